// The checker's failures that would otherwise let mail pass unchecked or
// go unseen, run through the real programs: an inbound it cannot use, a
// root run on another user's inbound, a template missing at start, and a
// statistics file whose dates no run can have written (refused by the sorter and the reporter too).
// Each ends with its line, the system's reason where there is one, and its exit code, and leaves
// the inbound as it was.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/stat_file.h"
#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A packet of one echomail message too long for the default configuration,
// which saves a copy of it.
std::string bad_packet() {
  PackedMessage message;
  message.text = echomail_text("TEST", std::string(9000, 'x') + "\r");
  PacketBuilder packet;
  packet.add(message);
  return packet.bytes();
}

// --- The inbound ---

struct InboundCase {
  const char* what;
  const char* inbound;  // Mail.Inbound
  const char* reason;
};

TEST(LoudFailures, AnInboundThatCannotBeUsedEndsTheRunBeforeAnythingIsTouched) {
  const InboundCase cases[] = {
      {"missing", "nowhere", "No such file or directory"},
      {"a regular file", "file", "Not a directory"},
      {"below a regular file", "file/in", "Not a directory"},
  };
  for (const InboundCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    ConfigWriter()
        .set("Mail.Inbound", c.inbound)
        .set("Stat.File", "QEB.Sta")
        .set("Log.Screen_Level", "0")
        .install(sandbox);
    sandbox.write_file("file", "a file, not the inbound");
    const std::string stats = stat_file_bytes(sample_header(), {node_record(2, 250, 1, 0, {1})});
    sandbox.write_file("QEB.Sta", stats);
    sandbox.write_file("in/00000001.pkt", bad_packet());
    RunResult result = sandbox.run(qeb_program, {});
    EXPECT_EQ(result.exit_code, 3);
    const std::string lines = "! hh:mm:ss  Could not open inbound \"" + std::string(c.inbound) +
                              "/\" for reading and writing.\n! hh:mm:ss  " + c.reason + ".\n";
    EXPECT_TRUE(contains(mask_times(result.err), lines)) << result.err;
    EXPECT_TRUE(contains(mask_times(sandbox.read_file("QEB.Log")), lines));
    // Nothing else was touched: the statistics stay, the packets stay.
    EXPECT_EQ(sandbox.read_file("QEB.Sta"), stats);
    EXPECT_EQ(sandbox.list("in"), std::vector<std::string>{"00000001.pkt"});
    EXPECT_EQ(sandbox.read_file("in/00000001.pkt"), bad_packet());
    EXPECT_EQ(sandbox.read_file("file"), "a file, not the inbound");
  }
}

TEST(LoudFailures, AnInboundReachedThroughASymbolicLinkIsUsed) {
  Sandbox sandbox;
  ConfigWriter().set("Mail.Inbound", "link").install(sandbox);
  ASSERT_EQ(symlink("in", sandbox.path("link").c_str()), 0);
  sandbox.write_file("in/00000001.pkt", bad_packet());
  RunResult result = sandbox.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(sandbox.read_file("in/00000001.pkt").size(), bad_packet().size());
}

// Run as root on an inbound of another user, the checker would leave a
// root-owned log and packets that the user's later runs cannot write.
TEST(LoudFailures, RootOnAnotherUsersInboundStopsBeforeItCreatesAFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Sandbox sandbox;
  ConfigWriter().set("Stat.File", "QEB.Sta").install(sandbox);
  sandbox.write_file("in/00000001.pkt", bad_packet());
  const uid_t other = 65534;
  ASSERT_EQ(chown(sandbox.path("in").c_str(), other, other), 0);
  const passwd* entry = getpwuid(other);
  const std::string user = entry != nullptr ? entry->pw_name : std::to_string(other);
  const std::vector<std::string> before = sandbox.list();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-t"}}) {
    RunResult result = sandbox.run(qeb_program, args);
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_TRUE(contains(mask_times(result.err),
                         "! hh:mm:ss  QEB runs as root, but inbound \"in/\" belongs to " + user +
                             ": run QEB as " + user + " (runuser -u " + user + " -- QEB ...).\n"))
        << result.err;
    EXPECT_EQ(sandbox.list(), before);
    EXPECT_EQ(sandbox.list("in"), std::vector<std::string>{"00000001.pkt"});
  }
  // The inbound given back to root: the run goes on.
  ASSERT_EQ(chown(sandbox.path("in").c_str(), 0, 0), 0);
  EXPECT_EQ(sandbox.run(qeb_program, {}).exit_code, 0);
}

// --- The templates ---

struct TemplateCase {
  const char* what;
  ConfigWriter config;
  std::string missing;  // the file removed after the install, as the sandbox names it
  std::string key;
  bool absolute;  // the key names it by an absolute path
};

TEST(LoudFailures, ATemplateThatCannotBeOpenedIsFoundAtStartAlsoInTestMode) {
  const TemplateCase cases[] = {
      {"the pass template", ConfigWriter(), "pass.tpl", "Info_Message.Pass_File", false},
      {"the delete template", ConfigWriter(), "delete.tpl", "Info_Message.Delete_File", false},
      {"an area's template",
       ConfigWriter().add_area("Echoes = OTHER\n  Info_Message.Delete_File = other.tpl\n"),
       "other.tpl", "Info_Message.Delete_File", false},
      {"a template named by its path",
       ConfigWriter().add_area("Echoes = OTHER\n  Info_Message.Pass_File = /nonexistent/p.tpl\n"),
       "/nonexistent/p.tpl", "Info_Message.Pass_File", true},
  };
  for (const TemplateCase& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"-t"}}) {
      SCOPED_TRACE(std::string(c.what) + (args.empty() ? "" : " -t"));
      Sandbox sandbox;
      c.config.install(sandbox);
      sandbox.write_file("other.tpl", "Other.\n");
      if (!c.absolute) {
        ASSERT_EQ(unlink(sandbox.path(c.missing).c_str()), 0);
      }
      sandbox.write_file("in/00000001.pkt", bad_packet());
      RunResult result = sandbox.run(qeb_program, args);
      EXPECT_EQ(result.exit_code, 3);
      const std::string path = c.absolute ? c.missing : sandbox.path(c.missing);
      const std::string lines = "! hh:mm:ss  Could not open template file \"" + path + "\" (" +
                                c.key + ").\n! hh:mm:ss  No such file or directory.\n";
      EXPECT_TRUE(contains(mask_times(result.err), lines)) << result.err;
      EXPECT_TRUE(contains(mask_times(sandbox.read_file("QEB.Log")), lines));
      // Before any packet.
      EXPECT_TRUE(contains(mask_times(result.out), "0 Packets (0b)")) << result.out;
      EXPECT_EQ(sandbox.list("in"), std::vector<std::string>{"00000001.pkt"});
      EXPECT_EQ(sandbox.read_file("in/00000001.pkt"), bad_packet());
    }
  }
}

// --- The statistics file that cannot be opened ---

// A missing file is started anew after the line and its reason; one that
// is there but cannot be opened ends the run, its history kept.
TEST(LoudFailures, AStatisticsFileThatCannotBeOpenedIsLoggedWithItsReason) {
  struct Case {
    const char* what;
    bool loop;  // a link to itself, else missing
    int exit_code;
    const char* reason;
  } cases[] = {
      {"missing", false, 0, "No such file or directory"},
      {"a link to itself", true, 3, "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    ConfigWriter().set("Stat.File", "QEB.Sta").install(sandbox);
    if (c.loop) {
      ASSERT_EQ(symlink("QEB.Sta", sandbox.path("QEB.Sta").c_str()), 0);
    }
    RunResult result = sandbox.run(qeb_program, {});
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_TRUE(contains(mask_times(result.err),
                         "! hh:mm:ss  Could not open statistics file \"QEB.Sta\" for input.\n"
                         "! hh:mm:ss  " +
                             std::string(c.reason) + ".\n"))
        << result.err;
    if (!c.loop) {
      EXPECT_EQ(sandbox.read_file("QEB.Sta").size(), stat_header_size);
    }
  }
}

// --- Impossible dates in the statistics file's header ---

struct DateCase {
  const char* what;
  time_record first_run;
  time_record last_run;
};

// Fields: second, minute, hour, day, month, year, day of week, of year,
// daylight flag.
constexpr time_record zero{0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr time_record good{59, 58, 23, 31, 11, 126, 4, 364, 1};

TEST(LoudFailures, AStatisticsHeaderOfImpossibleDatesIsRefusedByEveryProgram) {
  const DateCase impossible[] = {
      {"second 61", {61, 0, 12, 1, 0, 127, 5, 0, 0}, good},
      {"negative second", {-1, 0, 12, 1, 0, 127, 5, 0, 0}, good},
      {"minute 60", good, {0, 60, 12, 1, 0, 127, 5, 0, 0}},
      {"hour 24", good, {0, 0, 24, 1, 0, 127, 5, 0, 0}},
      {"day 0 in a set time", {0, 0, 12, 0, 0, 127, 5, 0, 0}, good},
      {"day 32", {0, 0, 12, 32, 0, 127, 5, 0, 0}, good},
      {"month 12", good, {0, 0, 12, 1, 12, 127, 5, 0, 0}},
      {"year before 1900", good, {0, 0, 12, 1, 0, -1, 5, 0, 0}},
      {"weekday 7", good, {0, 0, 12, 1, 0, 127, 7, 0, 0}},
      {"day of year 366", good, {0, 0, 12, 1, 0, 127, 5, 366, 0}},
      // What random bytes read as: "? 4421, 8014 at -18949:-23567:24438".
      {"random", {24438, -23567, -18949, 8014, 77, 2521, 9, -4, 3}, good},
  };
  for (const DateCase& c : impossible) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    ConfigWriter().set("Stat.File", "QEB.Sta").install(sandbox);
    struct stat_header header = sample_header();
    header.first_run = c.first_run;
    header.last_run = c.last_run;
    const std::string bytes = stat_file_bytes(header, {node_record(2, 250, 1, 0, {1})});
    sandbox.write_file("QEB.Sta", bytes);
    sandbox.write_file("in/00000001.pkt", bad_packet());

    RunResult checker = sandbox.run(qeb_program, {});
    EXPECT_EQ(checker.exit_code, 3);
    EXPECT_TRUE(contains(mask_times(checker.err),
                         "! hh:mm:ss  Incorrect format for stat file \"QEB.Sta\".\n"))
        << checker.err;
    EXPECT_EQ(sandbox.read_file("in/00000001.pkt"), bad_packet());

    RunResult sorter = sandbox.run(sort_program, {"QEB.Sta"});
    EXPECT_EQ(sorter.exit_code, 1);
    EXPECT_EQ(sorter.out, "\nIncorrect format for stat file \"QEB.Sta\".\n");

    RunResult reporter = sandbox.run(report_program, {"QEB.Sta"});
    EXPECT_EQ(reporter.exit_code, 1);
    EXPECT_EQ(reporter.out, "");
    EXPECT_EQ(reporter.err, "Incorrect format for stat file \"QEB.Sta\".\n");

    EXPECT_EQ(sandbox.read_file("QEB.Sta"), bytes);
  }
}

// Every header the checker writes passes: a new one of zeros, one whose
// last run is not set yet, one with a leap second, any daylight flag.
TEST(LoudFailures, EveryHeaderTheCheckerWritesIsTaken) {
  const DateCase possible[] = {
      {"all zeros", zero, zero},
      {"no last run yet", good, zero},
      {"a leap second", {60, 59, 23, 31, 11, 126, 4, 365, 0}, good},
      {"a daylight flag of -1", good, {0, 0, 0, 1, 0, 0, 1, 0, -1}},
  };
  for (const DateCase& c : possible) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    ConfigWriter().set("Stat.File", "QEB.Sta").install(sandbox);
    struct stat_header header = sample_header();
    header.first_run = c.first_run;
    header.last_run = c.last_run;
    sandbox.write_file("QEB.Sta", stat_file_bytes(header, {node_record(2, 250, 1, 0, {1})}));
    EXPECT_EQ(sandbox.run(qeb_program, {}).exit_code, 0);
    EXPECT_EQ(sandbox.run(sort_program, {"QEB.Sta"}).exit_code, 0);
    EXPECT_EQ(sandbox.run(report_program, {"QEB.Sta"}).exit_code, 0);
    // The file the run wrote is taken again.
    EXPECT_EQ(sandbox.run(qeb_program, {}).exit_code, 0);
  }
  // A file of no bytes is a new one.
  Sandbox sandbox;
  ConfigWriter().set("Stat.File", "QEB.Sta").install(sandbox);
  sandbox.write_file("QEB.Sta", "");
  EXPECT_EQ(sandbox.run(qeb_program, {}).exit_code, 0);
  EXPECT_EQ(sandbox.run(report_program, {"QEB.Sta"}).exit_code, 0);
}

}  // namespace
}  // namespace qeb::test
