// The checker run again and again inside one process, as the fuzz targets
// run it: a fatal end reaches the exit hook with its exit code instead of
// ending the process, and after the resets each run behaves like a fresh
// start of the program.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <bitset>
#include <string>
#include <vector>

#include "checker/base/stop.h"
#include "checker/driver/run.h"
#include "tests/common/stat_file.h"
#include "tests/fuzz/harness.h"
#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

struct ended {
  int code;
};

[[noreturn]] void throw_ended(int code) {
  throw ended{code};
}

// Runs the checker in process with these arguments; the exit code.
int run_in_process(std::vector<std::string> args) {
  qeb::fuzz::reset_checker();
  args.insert(args.begin(), "QEB");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  set_exit_hook(throw_ended);
  int code = -1;
  try {
    run_checker(static_cast<int>(args.size()), argv.data());
  } catch (const ended& end) {
    code = end.code;
  }
  set_exit_hook(nullptr);
  qeb::fuzz::reset_checker();
  return code;
}

// A configuration whose files are all in the sandbox, by absolute paths.
ConfigWriter sandbox_config(const Sandbox& sandbox) {
  ConfigWriter config;
  config.set("Mail.Inbound", sandbox.path("in") + "/")
      .set("Log.File", sandbox.path("QEB.Log"))
      .set("Stat.File", sandbox.path("QEB.Sta"))
      .set("Log.Screen_Level", "0")
      .set("Info_Message.Pass_File", sandbox.path("pass.tpl"))
      .set("Info_Message.Delete_File", sandbox.path("delete.tpl"));
  return config;
}

TEST(InProcessRuns, AFatalErrorReachesTheHookWithExitCode3) {
  EXPECT_EQ(run_in_process({"-x"}), 3);
  Sandbox sandbox;
  sandbox.write_file("QEB.Cfg", "general:\n  Log.Level = 9\n");
  EXPECT_EQ(run_in_process({"-c" + sandbox.path("QEB.Cfg")}), 3);
}

// The open file descriptors among the first 64.
std::bitset<64> open_descriptors() {
  std::bitset<64> open_set;
  for (int fd = 0; fd < 64; ++fd) open_set[fd] = fcntl(fd, F_GETFD) != -1;
  return open_set;
}

TEST(InProcessRuns, AMalformedStatisticsFileReachesTheHookClosedAndAsItWas) {
  Sandbox sandbox;
  sandbox_config(sandbox).install(sandbox);
  // Too short for a header, records cut short, a header alone cut short.
  for (const std::string& bytes :
       {std::string(57, 'x'), std::string(56 + 41, 'x'), std::string(30, 'x')}) {
    sandbox.write_file("QEB.Sta", bytes);
    std::bitset<64> before = open_descriptors();
    EXPECT_EQ(run_in_process({"-c" + sandbox.path("QEB.Cfg")}), 3);
    EXPECT_EQ(open_descriptors(), before) << "the file was left open";
    EXPECT_EQ(sandbox.read_file("QEB.Sta"), bytes);
  }
}

TEST(InProcessRuns, EachRunStartsFromTheStartUpState) {
  Sandbox sandbox;
  sandbox_config(sandbox).install(sandbox);
  PackedMessage bad = clean_echomail();
  bad.dateTime = "no date";
  std::string config = "-c" + sandbox.path("QEB.Cfg");

  // A configuration error between two runs leaves nothing behind for the next.
  for (int run = 1; run <= 3; ++run) {
    PacketBuilder packet;
    packet.add(bad).add(clean_echomail());
    sandbox.write_file("in/00000001.pkt", packet.bytes());
    EXPECT_EQ(run_in_process({config}), 1) << "run " << run;
    EXPECT_EQ(run_in_process({config, "-t", "-t"}), 3) << "run " << run;
  }
  StatFile stats = parse_stat_file(sandbox.read_file("QEB.Sta"));
  EXPECT_EQ(stats.header.n_runs, 3);
  EXPECT_EQ(stats.header.n_failed_runs, 0);
  // Each run also takes up (and skips) the info packets of the runs before.
  EXPECT_EQ(stats.header.total_packets, 1 + 2 + 3);
  EXPECT_EQ(stats.header.total_messages, 6u);
  EXPECT_EQ(stats.header.total_bad_messages, 3);
  ASSERT_EQ(stats.records.size(), 1u);
  EXPECT_EQ(stats.records[0].word[word_info], 3);
}

}  // namespace
}  // namespace qeb::test
