// Finding the configuration file, run through the real checker: -c's name,
// QEB.Cfg in the current directory, then next to the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/checker/config/config_helpers.h"

namespace qeb::test {
namespace {

// A sandbox with the checker linked into bin/ and an empty work/ directory
// to run it in; the templates and the inbound directory are in work/.
class OpenConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_.make_dir("bin");
    sandbox_.make_dir("work/in");
    ASSERT_EQ(symlink(qeb_program, sandbox_.path("bin/QEB").c_str()), 0);
    sandbox_.write_file("work/pass.tpl", ConfigWriter::pass_template());
    sandbox_.write_file("work/delete.tpl", ConfigWriter::delete_template());
  }
  RunResult run(const std::vector<std::string>& args = {}) {
    return sandbox_.run(sandbox_.path("bin/QEB"), args, "", "work");
  }
  Sandbox sandbox_;
};

const std::string broken = "general:\n  Nonsense\n";

TEST_F(OpenConfig, CommandLineName) {
  sandbox_.write_file("work/QEB.Cfg", broken);
  sandbox_.write_file("work/other.cfg", ConfigWriter().text());
  RunResult result = run({"-cother.cfg"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(sandbox_.exists("work/QEB.Log"));
}

TEST_F(OpenConfig, CommandLineNameThatCannotBeOpened) {
  sandbox_.write_file("work/QEB.Cfg", ConfigWriter().text());
  struct Case {
    std::string argument, name, reason;
  };
  const Case cases[] = {
      {"-cmissing.cfg", "missing.cfg", "No such file or directory"},
      {"-cin", "in", "Is a directory"},
      {"-c/dev/null", "/dev/null", "Not a regular file"},
  };
  for (const auto& [argument, name, reason] : cases) {
    RunResult result = run({argument});
    EXPECT_EQ(result.exit_code, 3) << argument;
    EXPECT_EQ(mask_times(result.err), "! hh:mm:ss  Could not open the configuration file \"" +
                                          name + "\".\n! hh:mm:ss  " + reason + ".\n")
        << argument;
    EXPECT_FALSE(sandbox_.exists("work/QEB.Log")) << argument;
  }
}

TEST_F(OpenConfig, CurrentDirectoryBeforeProgramDirectory) {
  sandbox_.write_file("work/QEB.Cfg", ConfigWriter().text());
  sandbox_.write_file("bin/QEB.Cfg", broken);
  RunResult result = run();
  EXPECT_EQ(result.exit_code, 0) << result.err;
}

TEST_F(OpenConfig, ProgramDirectory) {
  sandbox_.write_file("bin/QEB.Cfg", ConfigWriter().set("Log.File", "../work/QEB.Log").text());
  RunResult result = run();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(sandbox_.exists("work/QEB.Log"));
}

TEST_F(OpenConfig, ErrorPositionNamesTheFileFoundNextToTheProgram) {
  sandbox_.write_file("bin/QEB.Cfg", broken);
  RunResult result = run();
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.err, config_error(sandbox_.path("bin/QEB.Cfg"), 2, 10,
                                     "Invalid field name: \"Nonsense\".\n"));
}

TEST_F(OpenConfig, NoConfigurationAnywhere) {
  if (std::filesystem::exists("/etc/qeb/QEB.Cfg")) {
    GTEST_SKIP() << "/etc/qeb/QEB.Cfg exists on this machine";
  }
  sandbox_.write_file("work/qeb.cfg", ConfigWriter().text());  // names are matched with case
  sandbox_.make_dir("bin/QEB.Cfg");                            // a directory is no file
  RunResult result = run();
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(mask_times(result.err),
            "! hh:mm:ss  Could not open the configuration file.\n"
            "! hh:mm:ss  Tried \"" + sandbox_.path("work/QEB.Cfg") +
                "\": No such file or directory.\n"
                "! hh:mm:ss  Tried \"/etc/qeb/QEB.Cfg\": No such file or directory.\n"
                "! hh:mm:ss  Tried \"" + sandbox_.path("bin/QEB.Cfg") + "\": Is a directory.\n");
  EXPECT_EQ(sandbox_.list("work"),
            (std::vector<std::string>{"delete.tpl", "in", "pass.tpl", "qeb.cfg"}));
}

// A configuration error stops the run before the log is opened and before
// the statistics are read: the statistics file stays as it was.
TEST(ConfigErrorRun, LeavesTheStatisticsFileAlone) {
  Sandbox sandbox;
  const std::string stats = std::string("not touched\0\x01\x02", 14);
  sandbox.write_file("QEB.Sta", stats);
  RunResult result = run_with_config(
      sandbox, ConfigWriter().set("Stat.File", "QEB.Sta").set("Date.Old", "7 IS").text());
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_NE(result.err.find("Field \"Date.Old\" must be zero or between 20 and 255.\n"),
            std::string::npos);
  EXPECT_EQ(sandbox.read_file("QEB.Sta"), stats);
  EXPECT_FALSE(sandbox.exists("QEB.Log"));
}

TEST(ConfigErrorRun, ValidConfigurationInTestMode) {
  Sandbox sandbox;
  RunResult result =
      run_with_config(sandbox, ConfigWriter().set("From.Length", "y D").text(), {"-t"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err.find("Error"), std::string::npos);
}

}  // namespace
}  // namespace qeb::test
