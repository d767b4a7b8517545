// End-to-end runs of the checker's frame: the usage page, the command line,
// an empty run with its run line, a missing configuration file, and where
// each log level goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/config_writer.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

// Starts the checker as a separate process and checks what a user or batch job sees of it: exit
// code, both output streams, the log and the files left behind. Each case gets its own sandbox,
// where ConfigWriter usually installs a working configuration that the test then changes, moves or
// removes. Comparing the directory listing before and after shows whether a run that stops early
// created a file. The constants here are the exact texts expected, with clock times in the masked
// form that mask_times gives.
const std::string banner =
    "QEB - Quebrix Utility, version 3.10 for Linux.\n"
    "Checks the echomail of inbound FTS-0001 packets before they are tossed.\n"
    "Free to use and to change; see its README and manual page.\n"
    "\n";

// Compared byte for byte, so spacing counts too, such as the two blanks before "default".
const std::string usage =
    "Usage:  QEB [-c<config_file>] [-t]\n"
    "        QEB [-c <config_file>] [-t]\n"
    "        QEB -h | --help | ?\n"
    "\n"
    "Where:  <config_file> is the name of the QEB configuration file.\n"
    "        -t sets test mode.\n"
    "        -h, --help and ? show this page.\n"
    "\n"
    " Note:  If the <config_file> is not specified, the  default file is \"QEB.Cfg\"\n"
    "        in the current directory.  If it is not found there, \"/etc/qeb/QEB.Cfg\"\n"
    "        is tried, and then the directory containing QEB is searched for\n"
    "        \"QEB.Cfg\".\n"
    "\n";

// The masked run line of a run without packets. Zero takes the plural "Packets", and the closing
// newline lets tests match it against the very end of the output.
const std::string empty_run_line = "* hh:mm:ss  0 Packets (0b), 0 msgs (0 bad), Time: 0:00\n";

// "?" as the first argument, and -h or --help anywhere (in any case),
// show the usage page and end with 0 before anything else is looked at.
TEST(Signon, TheHelpSwitchesShowTheUsagePageAndWriteNothing) {
  // The mixed lines show that help wins over other errors: "-cnone.cfg" names no existing file and
  // "x" is no known switch, yet both runs end with 0.
  const std::vector<std::vector<std::string>> command_lines = {
      {"?"},
      {"-h"},
      {"-H"},
      {"--help"},
      {"--HELP"},
      {"-t", "-h"},
      {"-cnone.cfg", "--help"},
      {"?", "x"},
      {"x", "-h"},
  };
  for (const auto& args : command_lines) {
    SCOPED_TRACE(args.back());
    Sandbox sandbox;
    ConfigWriter().install(sandbox);
    auto before = sandbox.list();
    RunResult result = sandbox.run(qeb_program, args);
    EXPECT_EQ(result.exit_code, 0);
    // The usage page follows 25 newlines, where a normal run puts a single one before the banner.
    EXPECT_EQ(result.out, std::string(25, '\n') + banner + usage);
    EXPECT_EQ(result.err, "");
    // An unchanged listing also means that no log was created, although a valid configuration was
    // there to name one.
    EXPECT_EQ(sandbox.list(), before);
  }
}

TEST(Signon, NormalRunStartsWithAnEmptyLineAndTheBanner) {
  Sandbox sandbox;
  // Screen level 0 keeps the run line off the output, so the whole stream can be compared with the
  // banner.
  ConfigWriter().set("Log.Screen_Level", "0").install(sandbox);
  RunResult result = sandbox.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "\n" + banner);
}

// The error is everything after the first masked prefix. A message of two lines therefore carries
// the prefix of its second line itself, as the cases for NONE.CFG do.
struct CommandLineCase {
  std::vector<std::string> args;
  std::string error;
};

// Found by GoogleTest through the argument's namespace, so a failing case is shown by its command
// line. It has to stay in the same namespace as CommandLineCase.
void PrintTo(const CommandLineCase& c, std::ostream* os) {
  for (const auto& arg : c.args) *os << arg << ' ';
}

class CommandLineErrors : public ::testing::TestWithParam<CommandLineCase> {};

// Compares the whole error stream, so a second message or a log banner would fail the test, and
// checks that the run created no file.
TEST_P(CommandLineErrors, AreFatalWithTheirMessage) {
  Sandbox sandbox;
  ConfigWriter().install(sandbox);
  auto before = sandbox.list();
  RunResult result = sandbox.run(qeb_program, GetParam().args);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(mask_times(result.err), "! hh:mm:ss  " + GetParam().error);
  EXPECT_EQ(sandbox.list(), before);
}

// Duplicates are found whatever the case or form of the switch, and "-c" does not take a following
// "-t" as its file name. It takes exactly one argument, so in "-c A.CFG B.CFG" the second name is
// an unknown switch. A.CFG does not exist either, yet the switch error is the one reported: the
// command line is checked in full before a configuration is opened.
INSTANTIATE_TEST_SUITE_P(
    All, CommandLineErrors,
    ::testing::Values(
        CommandLineCase{{"-t", "?"}, "Unknown switch \"?\" on command line.\n"},
        CommandLineCase{{"-t", "-T"}, "\"-t\" switch duplicated on command line.\n"},
        CommandLineCase{{"-cA.CFG", "-Cb"}, "\"-c\" switch duplicated on command line.\n"},
        CommandLineCase{{"-tx"}, "Unknown switch \"-tx\" on command line.\n"},
        CommandLineCase{{"x"}, "Unknown switch \"x\" on command line.\n"},
        CommandLineCase{{"-c"}, "\"-c\" switch without a file name on command line.\n"},
        CommandLineCase{{"-C", "-t"}, "\"-c\" switch without a file name on command line.\n"},
        CommandLineCase{{"-c", "A.CFG", "-cB"}, "\"-c\" switch duplicated on command line.\n"},
        CommandLineCase{{"-c", "A.CFG", "B.CFG"}, "Unknown switch \"B.CFG\" on command line.\n"},
        CommandLineCase{{"-cNONE.CFG"},
                        "Could not open the configuration file \"NONE.CFG\".\n! hh:mm:ss  No such "
                        "file or directory.\n"},
        CommandLineCase{{"-c", "NONE.CFG"},
                        "Could not open the configuration file \"NONE.CFG\".\n! hh:mm:ss  No such "
                        "file or directory.\n"}));

// The name glued to -c or as the next argument, before or after -t, the
// switches in any case.
TEST(CommandLine, SwitchesAreCaseInsensitiveAndTheNameIsGluedToCOrFollowsIt) {
  const std::vector<std::vector<std::string>> command_lines = {
      {"-T", "-cFOO.CFG"}, {"-c", "FOO.CFG"}, {"-C", "FOO.CFG", "-t"}, {"-t", "-c", "FOO.CFG"}};
  for (const auto& args : command_lines) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    Sandbox sandbox;
    ConfigWriter config;
    config.install(sandbox, "FOO.CFG");
    // With the default file gone, exit code 0 can only come from FOO.CFG having been read.
    // Removing a file that does not exist is no error here.
    std::filesystem::remove(sandbox.path("QEB.Cfg"));
    RunResult result = sandbox.run(qeb_program, args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(mask_times(result.out).find(empty_run_line), std::string::npos) << result.out;
  }
}

// Without -c: the current directory, /etc/qeb, the program's directory,
// each place named with the reason when none holds the file.
TEST(Configuration, MissingEverywhereIsFatalAndNamesEveryPlaceTried) {
  // A file in this place would be found before the program's own directory is tried, and the run
  // would not fail as the test expects.
  if (std::filesystem::exists("/etc/qeb/QEB.Cfg")) {
    GTEST_SKIP() << "/etc/qeb/QEB.Cfg exists on this machine";
  }
  Sandbox sandbox;
  RunResult result = sandbox.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 3);
  std::string program_dir = std::filesystem::path(qeb_program).parent_path().string();
  // The order of the lines is the order of the search: current directory, /etc/qeb, program
  // directory. The last one is where the tested program itself lies, so no QEB.Cfg may be kept
  // beside it.
  EXPECT_EQ(mask_times(result.err),
            "! hh:mm:ss  Could not open the configuration file.\n"
            "! hh:mm:ss  Tried \"" +
                sandbox.path("QEB.Cfg") +
                "\": No such file or directory.\n"
                "! hh:mm:ss  Tried \"/etc/qeb/QEB.Cfg\": No such file or directory.\n"
                "! hh:mm:ss  Tried \"" +
                program_dir + "/QEB.Cfg\": No such file or directory.\n");
  EXPECT_TRUE(sandbox.list().empty());
}

TEST(Configuration, IsFoundNextToTheProgram) {
  Sandbox sandbox;
  sandbox.make_dir("bin");
  // A copy is run from inside the sandbox, so that a configuration can be put beside the program
  // without touching the directory it was built in.
  std::filesystem::copy_file(qeb_program, sandbox.path("bin/QEB"));
  std::filesystem::permissions(sandbox.path("bin/QEB"), std::filesystem::perms::owner_all);
  ConfigWriter().install(sandbox, "bin/QEB.Cfg");
  // The current directory is searched first, so a file left there would hide whether the one
  // beside the program is found.
  std::filesystem::remove(sandbox.path("QEB.Cfg"));
  RunResult result = sandbox.run(sandbox.path("bin/QEB"), {});
  EXPECT_EQ(result.exit_code, 0) << result.err;
}

TEST(EmptyRun, LogsTheRunLineAndEndsWithZero) {
  Sandbox sandbox;
  ConfigWriter().install(sandbox);
  RunResult result = sandbox.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::string out = mask_times(result.out);
  EXPECT_EQ(out.substr(out.size() - empty_run_line.size()), empty_run_line);
  // The log holds the two banner lines and the run line.
  std::string log = mask_times(sandbox.read_file("QEB.Log"));
  // The 13 characters are the newline, ten dashes and two blanks. The date that follows varies and
  // is left out of the comparison.
  EXPECT_EQ(log.substr(0, 13), "\n----------  ");
  EXPECT_NE(log.find(", QEB 3.10 for Linux.\n"), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - empty_run_line.size()), empty_run_line);
  // The log is the one file the run adds to what was installed. Capitals sort before small
  // letters, hence QEB.Log ahead of delete.tpl.
  EXPECT_EQ(sandbox.list(),
            (std::vector<std::string>{"QEB.Cfg", "QEB.Log", "delete.tpl", "in", "pass.tpl"}));
}

TEST(EmptyRun, TheLogIsAppendedToOnEveryRun) {
  Sandbox sandbox;
  ConfigWriter().install(sandbox);
  sandbox.write_file("QEB.Log", "earlier run\n");
  ASSERT_EQ(sandbox.run(qeb_program, {}).exit_code, 0);
  ASSERT_EQ(sandbox.run(qeb_program, {}).exit_code, 0);
  std::string log = mask_times(sandbox.read_file("QEB.Log"));
  // A reverse search limited to position 0 finds the text only at the start, so this checks that
  // the old content still comes first.
  EXPECT_EQ(log.rfind("earlier run\n", 0), 0u);
  std::size_t first = log.find(empty_run_line);
  // Has to end the test on failure: npos + 1 wraps to 0, and the next search would start over from
  // the beginning.
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find(empty_run_line, first + 1), std::string::npos);
}

TEST(LogLevels, ScreenZeroShowsOnlyLevelZeroOnTheErrorStream) {
  Sandbox sandbox;
  ConfigWriter().set("Log.Screen_Level", "0").set("Log.Level", "5").install(sandbox);
  RunResult result = sandbox.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 0);
  // The banner lines are level 0 without prefix: on the error stream and in
  // the log; the run line (level 1) only in the log.
  std::string err = mask_times(result.err);
  EXPECT_EQ(err.substr(0, 13), "\n----------  ");
  EXPECT_EQ(err.find("Packets"), std::string::npos);
  EXPECT_EQ(result.out, "\n" + banner);
  std::string log = mask_times(sandbox.read_file("QEB.Log"));
  // The log begins with exactly what the error stream received, so level 0 lines reach both in the
  // same order.
  EXPECT_EQ(log.substr(0, err.size()), err);
  EXPECT_NE(log.find(empty_run_line), std::string::npos);
}

TEST(LogLevels, LogLevelZeroKeepsTheSummaryOutOfTheLog) {
  Sandbox sandbox;
  // The reverse of the test above: the run line has level 1, so screen level 1 shows it and log
  // level 0 drops it.
  ConfigWriter().set("Log.Screen_Level", "1").set("Log.Level", "0").install(sandbox);
  RunResult result = sandbox.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(mask_times(result.out).find(empty_run_line), std::string::npos);
  EXPECT_EQ(sandbox.read_file("QEB.Log").find("Packets"), std::string::npos);
}

// A run whose lines nobody would see has not done its job: the failure
// with its reason, exit code 3, and the inbound untouched.
TEST(LogFile, ThatCannotBeOpenedEndsTheRunWithThreeBeforeTheInbound) {
  Sandbox sandbox;
  ConfigWriter().set("Log.File", "missing/dir/QEB.Log").install(sandbox);
  // The content is no valid packet, so a run that got as far as the inbound would have something
  // to complain about or change; the exact error text and the unchanged file rule out both.
  sandbox.write_file("in/00000001.pkt", "not even a packet");
  RunResult result = sandbox.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(mask_times(result.err),
            "! hh:mm:ss  Could not open log file \"missing/dir/QEB.Log\".\n"
            "! hh:mm:ss  No such file or directory.\n");
  EXPECT_EQ(sandbox.list("in"), std::vector<std::string>{"00000001.pkt"});
  EXPECT_EQ(sandbox.read_file("in/00000001.pkt"), "not even a packet");
}

}  // namespace
}  // namespace qeb::test
