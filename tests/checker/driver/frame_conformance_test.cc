// The checker's frame end to end: the whole log of a run, where each level
// goes, the run line with real packets, the exit codes the batch job
// branches on, and the runs that must not touch the statistics file.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tests/common/stat_file.h"
#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

// Runs the real checker in a new sandbox for each configuration or command line and compares exit
// code, output streams, log and statistics file. A test installs a configuration, puts packets or
// a statistics file in place, runs the program once and then reads what it left. Clock times
// differ between runs, so text passes through mask_times before whole lines are compared. The
// helpers build the parts that vary: the dated log banner, byte counts with commas, and a packet
// whose message the checker reports as bad.
const std::string banner =
    "QEB - Quebrix Utility, version 3.10 for Linux.\n"
    "Checks the echomail of inbound FTS-0001 packets before they are tossed.\n"
    "Free to use and to change; see its README and manual page.\n"
    "\n";

// The date is in local time, as in "----------  Sun 31 Dec 23, QEB 3.10 for Linux.". mask_times
// leaves it alone, so callers have to pass the time of the run.
std::string log_banner(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char line[128];
  std::strftime(line, sizeof line, "----------  %a %d %b %y, QEB 3.10 for Linux.\n", &tm);
  return line;
}

// Inserts from the right so that earlier positions stay valid: 1234567 has 7 digits, giving
// "1234,567" at 4 and "1,234,567" at 1. The position is signed, so one or two digits start below
// zero and skip the loop.
std::string with_commas(unsigned long n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

std::string bad_packet(const char* subject = "Hello") {
  PackedMessage message;
  message.subject = subject;
  message.text = echomail_text("TEST", std::string(9000, 'x') + "\r");
  PacketBuilder packet;
  packet.add(message);
  return packet.bytes();
}

TEST(FrameConformance, TheWholeLogOfAnEmptyRun) {
  Sandbox sandbox;
  ConfigWriter().set("Stat.File", "QEB.Sta").install(sandbox);
  sandbox.write_file("QEB.Sta", stat_file_bytes(sample_header(), {node_record(1, 2, 3, 4)}));
  // The time is taken on both sides of the run, and a banner dated with either one passes, so a
  // run that crosses midnight does not fail.
  std::time_t before = std::time(nullptr);
  RunResult result = sandbox.run(qeb_program, {});
  std::time_t after = std::time(nullptr);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(result.err == "\n" + log_banner(after) || result.err == "\n" + log_banner(before))
      << result.err;
  const std::string lines =
      "* hh:mm:ss  1 node in stat file \"QEB.Sta\".\n"
      "* hh:mm:ss  0 Packets (0b), 0 msgs (0 bad), Time: 0:00\n";
  EXPECT_EQ(mask_times(result.out), "\n" + banner + lines);
  std::string log = mask_times(sandbox.read_file("QEB.Log"));
  EXPECT_TRUE(log == "\n" + log_banner(after) + lines || log == "\n" + log_banner(before) + lines)
      << log;
}

TEST(FrameConformance, LevelsSplitBetweenScreenAndLog) {
  // Screen level 0 and log level 5: a fatal error (an info message too big
  // for the files the run may write) goes to the error stream and the log;
  // the run line reaches only the log.
  Sandbox sandbox;
  ConfigWriter()
      .set("Log.Screen_Level", "0")
      .set("Log.Level", "5")
      .set("Message.Length", "8192 IS")
      .install(sandbox);
  std::string big_template;
  // 500 lines of 61 bytes make 30500 bytes, above the 20000 passed to the run below, while the
  // inbound packet with its text of about 9000 bytes stays under it.
  for (int line = 0; line < 500; ++line) big_template += std::string(60, 'x') + "\n";
  sandbox.write_file("pass.tpl", big_template);
  sandbox.write_file("in/00000001.Pkt", bad_packet());
  RunResult result = sandbox.run(qeb_program, {}, "", ".", 20000);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.out, "\n" + banner);
  std::string err = mask_times(result.err);
  std::string missing = "! hh:mm:ss  Could not write packet \"in/";
  EXPECT_NE(err.find(missing), std::string::npos) << err;
  // The search is case-sensitive: the error line says "packet" in lower case, so only the run
  // line's "Packet" would match.
  EXPECT_EQ(err.find("Packet"), std::string::npos) << err;
  std::string log = mask_times(sandbox.read_file("QEB.Log"));
  EXPECT_NE(log.find(missing), std::string::npos) << log;
  // The run line is logged even though the run ends with exit code 3.
  EXPECT_NE(log.find("* hh:mm:ss  1 Packet ("), std::string::npos) << log;
  EXPECT_NE(log.find("+ hh:mm:ss  "), std::string::npos) << log;

  // Screen level 1 and log level 1: the run line on both, no packet lines.
  Sandbox quiet;
  ConfigWriter().set("Log.Screen_Level", "1").set("Log.Level", "1").install(quiet);
  quiet.write_file("in/00000001.Pkt", bad_packet());
  RunResult second = quiet.run(qeb_program, {});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  for (const std::string& text : {mask_times(second.out), mask_times(quiet.read_file("QEB.Log"))}) {
    EXPECT_NE(text.find("* hh:mm:ss  1 Packet ("), std::string::npos) << text;
    EXPECT_EQ(text.find("+ hh:mm:ss"), std::string::npos) << text;
    EXPECT_EQ(text.find(": hh:mm:ss"), std::string::npos) << text;
  }
}

TEST(FrameConformance, ExitCodesAndTheRunLine) {
  struct Case {
    const char* actions;
    int exit_code;
  };
  const Case cases[] = {// The subject holds a character outside the alphabet Plain.
                        {"Plain S", 0},
                        {"Plain IS", 1},
                        {"Plain DS", 2},
                        {"Plain IDS", 2},
                        {"Plain D", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actions);
    Sandbox sandbox;
    ConfigWriter().set("Subject.Alphabet", c.actions).set("Log.Error_Stats", "n").install(sandbox);
    std::string packet = bad_packet("Caf\xe9");
    sandbox.write_file("in/00000001.Pkt", packet);
    sandbox.write_file("in/00000002.Pkt", packet);
    RunResult result = sandbox.run(qeb_program, {});
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    // Both packets count towards the size, which is taken from the bytes as built and not from the
    // files after the run. Each holds over 9000 bytes of text, so the sum passes 18000 and always
    // needs a comma.
    std::string line = "* hh:mm:ss  2 Packets (" + with_commas(2 * packet.size()) +
                       "b), 2 msgs (2 bad), Time: 0:00\n";
    std::string out = mask_times(result.out);
    // Without this check a shorter output would make the subtraction below wrap around and substr
    // throw.
    ASSERT_GE(out.size(), line.size());
    EXPECT_EQ(out.substr(out.size() - line.size()), line);
  }
}

TEST(FrameConformance, StopsBeforeLoadingLeaveTheStatisticsFileAlone) {
  const std::vector<std::vector<std::string>> command_lines = {
      {"?"}, {"-t", "?"}, {"-t", "-t"}, {"-c", "-c"}, {"-x"}, {"-cNONE.CFG"}};
  for (const auto& args : command_lines) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    Sandbox sandbox;
    ConfigWriter().set("Stat.File", "QEB.Sta").install(sandbox);
    std::string bytes = stat_file_bytes(sample_header(), {node_record(1, 2, 3, 4)});
    sandbox.write_file("QEB.Sta", bytes);
    RunResult result = sandbox.run(qeb_program, args);
    // Only "?" as the first argument is a request for help and ends with 0; after "-t" it is an
    // unknown switch and ends with 3 like the others.
    EXPECT_EQ(result.exit_code, args[0] == "?" ? 0 : 3);
    EXPECT_EQ(sandbox.read_file("QEB.Sta"), bytes);
    // These runs stop before a log file is created, so the messages can be found only on the
    // program's own streams.
    EXPECT_FALSE(sandbox.exists("QEB.Log"));
    EXPECT_EQ(result.out.find("Packet"), std::string::npos);
  }
}

}  // namespace
}  // namespace qeb::test
