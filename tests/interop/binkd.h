// binkd mailers on loopback, for the tests of a whole node: a free port,
// a node's binkd configuration, a program running beside the test as its
// child (the mailer's server) and stopped with it, and bounded waits.
//
// What binkd does, as found here: `binkd -s CONFIG` serves in the
// foreground and logs "servmgr listen on ADDRESS:PORT" once it listens;
// `binkd -p -P ADDRESS CONFIG` calls that node once, sends what the
// outbound holds for it, receives what it has, and exits.  Received files
// keep their names and file dates; a netmail packet (*.out) is sent under
// a fresh name ending in ".pkt", files listed in a flow file (*.flo) under
// their own names, and "^" before a listed name deletes the file once sent.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace qeb::test {

// One node's mailer: where it lives and where its server listens.
struct BinkdNode {
  std::string dir;      // the node's directory in the sandbox, e.g. "link"
  std::string address;  // its FidoNet address, e.g. "2:250/20"
  std::string sysop;    // its sysop's name
  int port = 0;         // the port its server listens on at 127.0.0.1
  // Its inbound and outbound, below its directory.
  std::string inbound = "in";
  std::string outbound = "out";
};

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0,
// read and released), or 0 when none could be had.
int free_loopback_port();

// The binkd configuration of `self`, whose one link is `link`, called on
// 127.0.0.1 at its port with the session password.  In the node's
// directory: the outbound (binkley-style, zone 2) and the inbound that the
// node names, partial files in partial/, mail of sessions without password
// in insecure/, the log binkd.log.
std::string binkd_config(const Sandbox& box, const BinkdNode& self, const BinkdNode& link,
                         const std::string& password);

// Creates the directories that binkd_config names.
void make_binkd_dirs(const Sandbox& box, const BinkdNode& node);

// A program running beside the test in a process group of its own, with
// its output in a file.  Stopped (the whole group) when the object goes,
// whatever the test's outcome; killed when the test process dies.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the program with the arguments, standard input from /dev/null,
  // standard output and error appended to the file `output`; false when it
  // could not be started.
  bool start(const std::string& program, const std::vector<std::string>& args,
             const std::string& output);

  // Whether it was started and has not ended yet.
  bool running() const;

  // Sends SIGTERM to its process group, SIGKILL after 5 seconds to whatever
  // of the group is left, and reaps it.  Does nothing when not running.
  void stop();

 private:
  pid_t pid_ = -1;  // the group's leader, -1 when none was started
};

// Polls ready() every 10 milliseconds until it is true, for at most
// `seconds`; the last answer of ready().
bool wait_until(const std::function<bool()>& ready, int seconds);

}  // namespace qeb::test
