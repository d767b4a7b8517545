// The content checks through the real checker: a packet with one message
// in a sandbox, the base configuration with a few overrides, and the
// numbered failure lines of the log compared in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/checker/checks/failure_lines.h"
#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

using Texts = std::vector<std::string>;

struct EndToEndCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> config;  // key, value
  PackedMessage message;
  // Needed for a text without its own NUL, which then ends where the next message begins instead
  // of at the end of the packet's messages.
  bool followed_by_another;  // a second, clean message follows in the packet
  Texts expected;
};

// The defaults give a date with two spaces before the hour and a short sender name, so a case that
// names only the text adds no header failures.
PackedMessage with(std::string text, bool nul = true, std::string date = "31 Jan 91  12:00:00",
                   std::string from = "Joe Sysop") {
  PackedMessage m;
  m.text = std::move(text);
  m.text_nul = nul;
  m.dateTime = std::move(date);
  m.fromUserName = std::move(from);
  return m;
}

TEST(ChecksEndToEnd, FailureLinesInTheLog) {
  const std::string origin = " * Origin: A test node (2:250/100)\r";
  const EndToEndCase cases[] = {
      {"clean", {}, with(echomail_text("TEST", "Hello.\r")), false, {}},
      {"header fields and text in order",
       {{"Date.One_Space_OK", "n"}, {"Subject.Empty", "y IS"}},
       with(echomail_text("TEST", "Hi\x01there\r"), true, "1 Jan 91 12:00:00",
            std::string(36, 'j')),
       false,
       {"Date \"1 Jan 91 12:00:00\" has only one space between year and hour.",
        "'From' name field of 36 bytes exceeds maximum of 35 bytes",
        "Illegal character 0x01 found at offset 12 (0x000C) in message text."}},
      {"a text without NUL keeps its PATH line",
       {},
       with(echomail_text("TEST", "Hello.\r"), false),
       true,
       {"Message not terminated with null, ^Z, or two CRs."}},
      {"control lines",
       {{"Path.Node_4D_OK", "n"}},
       with("AREA:TEST\rHi\r" + origin + "SEEN-BY: 250/1 100\rSEEN-BY: 250/99\r" +
            "\x01PATH: 2:250/100\r" + origin),
       false,
       {"SEEN-BY line at offset 67 (0x0043) has invalid or unsorted nodes.",
        "PATH line at offset 83 (0x0053) has invalid syntax.",
        "ORIGIN line at offset 100 (0x0064) out of sequence.",
        "The number of ORIGIN lines (2) exceeds the maximum of 1."}},
      {"origin zone and ending",
       {},
       with("AREA:TEST\r * Origin: x (7:250/100) \rSEEN-BY: 250/1\r\x01PATH: 250/100\r"),
       false,
       {"ORIGIN line at offset 10 (0x000A) has characters after final \")\".",
        "Zone on ORIGIN line (7) at offset 10 (0x000A) not legal."}},
  };
  for (const EndToEndCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each case keeps its log apart from the others, so the failure lines read
    // below come from one run.
    Sandbox sandbox;
    ConfigWriter config;
    for (const auto& [key, value] : c.config) config.set(key, value);
    // The overrides have to be set before the configuration is installed, and the packet has to be
    // in the inbound directory before the program runs.
    config.install(sandbox);
    PacketBuilder packet;
    packet.header.dest_node = 10;
    packet.add(c.message);
    if (c.followed_by_another) packet.add(with(echomail_text("TEST", "Next.\r")));
    sandbox.write_file("in/00000001.pkt", packet.bytes());
    RunResult result = sandbox.run(qeb_program, {});
    std::string log = sandbox.read_file("QEB.Log");
    EXPECT_EQ(failure_lines(log), c.expected) << log;
    // The exit code tells only whether there was a failure, not how many: three failure lines
    // still give 1.
    EXPECT_EQ(result.exit_code, 0 + (c.expected.empty() ? 0 : 1)) << log;
  }
}

}  // namespace
}  // namespace qeb::test
