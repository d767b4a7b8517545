// Driving the crashmail package in tests: a node's crashmail configuration,
// crashwrite writing a message into a packet, crashmail run under timeout,
// its log's problem lines, and the *.msg areas it tosses into read back.
//
// What crashmail expects, as found here: absolute paths in its
// configuration; packets named xxxxxxxx.pkt (it takes ".Pkt" too), tossed
// in the order of the files' dates; it exits with 0 even when it refused
// something, so its log is the only witness; and it waits for ever while
// "<config>.busy" exists.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace qeb::test {

// One message of a *.msg area: the 190-byte stored header and the text up
// to its NUL.
struct StoredMessage {
  std::string file;                     // the message's file, e.g. "node/msg/bad/2.msg"
  std::string from, to, subject, date;  // the header strings
  std::uint16_t dest_node = 0, orig_node = 0, orig_net = 0, dest_net = 0;  // the addresses
  std::uint16_t dest_point = 0;  // as crashmail stores it, from the TOPT line
  std::uint16_t attribute = 0;   // the attribute word (0x0001 Private, 0x0080 KillSent)
  std::string text;              // the text without its NUL
};

// Every *.msg file of an area directory (none when it does not exist), in
// the order of their numbers.
std::vector<StoredMessage> read_area(const Sandbox& box, const std::string& dir);

// The messages of an area whose subject is the given one.
std::vector<StoredMessage> with_subject(const std::vector<StoredMessage>& area,
                                        const std::string& subject);

// The subjects of an area's messages, sorted.
std::vector<std::string> subjects(const std::vector<StoredMessage>& area);

// Whether the text holds the part, begins with it, and how often it holds it.
bool contains(const std::string& text, const std::string& part);
bool starts_with(const std::string& text, const std::string& part);
std::size_t count_of(const std::string& text, const std::string& part);

// The lines of a crashmail log whose type character marks a problem: "!"
// (a message refused, a dupe, an unlinked area) and "%" (an error).
std::vector<std::string> problem_lines(const std::string& log);

// The programs of the crashmail package and the timeout they run under; an
// empty path when one is not installed.
struct CrashmailTools {
  std::string crashmail;   // the tosser
  std::string crashwrite;  // writes one message into a packet
  std::string timeout;     // coreutils' timeout, so that nothing waits for ever
  // Finds the three programs in PATH.
  static CrashmailTools find();
  // Whether all three were found.
  bool complete() const { return !crashmail.empty() && !crashwrite.empty() && !timeout.empty(); }
};

// A crashmail configuration for the node in the directory `node` of the
// sandbox: the paths and switches every node here shares (log, dupes,
// outbound <node>/out, temporary and packet directories), the inbound, the
// sysop, then `rest` (the node's own address, its links and areas).
std::string crashmail_prefs(const Sandbox& box, const std::string& node, const std::string& inbound,
                            const std::string& sysop, const std::string& rest);

// One area line of a node's configuration ("NETMAIL" or "AREA"), a *.msg
// area in <node>/msg/<tag in lower case>.
std::string crashmail_area(const Sandbox& box, const std::string& node, const std::string& keyword,
                           const std::string& tag, const std::string& aka);

// Creates the directories a node's configuration names: out, tmp, pkt, msg.
void make_crashmail_dirs(const Sandbox& box, const std::string& node);

// Runs a program under timeout for at most `seconds`, so that a tool waiting
// on a lock cannot hang the tests (exit code 124 when it was stopped).
RunResult run_with_timeout(const Sandbox& box, const CrashmailTools& tools, int seconds,
                           const std::string& program, const std::vector<std::string>& args);

// Runs crashmail with <node>/crashmail.prefs and the arguments, first
// removing the lock that a run stopped by the timeout would have left.
RunResult run_crashmail(const Sandbox& box, const CrashmailTools& tools, const std::string& node,
                        const std::vector<std::string>& args);

// Has crashwrite write a packet of one message with the given keys and text
// into the directory; the new packet's name, when asked for, is stored.
void crashwrite_message(const Sandbox& box, const CrashmailTools& tools, const std::string& dir,
                        const std::vector<std::string>& keys, const std::string& text,
                        std::string* packet = nullptr);

}  // namespace qeb::test
