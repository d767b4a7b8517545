// Finding the configuration file, run through the real checker: -c's name,
// QEB.Cfg in the current directory, then next to the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/checker/config/config_helpers.h"

namespace qeb::test {
namespace {

// A sandbox with the checker linked into bin/ and an empty work/ directory
// to run it in; the templates and the inbound directory are in work/.
class OpenConfig : public ::testing::Test {
 protected:
  // bin/ holds the program and work/ is where it runs, so the search can tell the two directories
  // apart. No QEB.Cfg is made here; each test puts one where it needs it.
  void SetUp() override {
    sandbox_.make_dir("bin");
    sandbox_.make_dir("work/in");
    // The tests expect bin/ as the program's directory, so the checker must go by the link it was
    // started through and not by the link's target.
    ASSERT_EQ(symlink(qeb_program, sandbox_.path("bin/QEB").c_str()), 0);
    sandbox_.write_file("work/pass.tpl", ConfigWriter::pass_template());
    sandbox_.write_file("work/delete.tpl", ConfigWriter::delete_template());
  }
  RunResult run(const std::vector<std::string>& args = {}) {
    return sandbox_.run(sandbox_.path("bin/QEB"), args, "", "work");
  }
  Sandbox sandbox_;
};

// Used as bait: reading it ends the run with code 3, so a run that ends with 0 must have used
// another file. The error is at 2, 10, after two blanks and eight letters, with the line end as
// look-ahead.
const std::string broken = "general:\n  Nonsense\n";

// The broken QEB.Cfg would be found first without -c, so code 0 shows that the named file was read
// in its place.
TEST_F(OpenConfig, CommandLineName) {
  sandbox_.write_file("work/QEB.Cfg", broken);
  sandbox_.write_file("work/other.cfg", ConfigWriter().text());
  RunResult result = run({"-cother.cfg"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(sandbox_.exists("work/QEB.Log"));
}

// A valid QEB.Cfg lies in the current directory, so falling back to it would give code 0 and a
// log. A name given with -c is final: if it cannot be used, the run ends.
TEST_F(OpenConfig, CommandLineNameThatCannotBeOpened) {
  sandbox_.write_file("work/QEB.Cfg", ConfigWriter().text());
  struct Case {
    std::string argument, name, reason;
  };
  // One name that does not exist and two that exist but are no regular file; a directory gets a
  // reason of its own.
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
  // Bait in the place that comes later in the search.
  sandbox_.write_file("bin/QEB.Cfg", broken);
  RunResult result = run();
  EXPECT_EQ(result.exit_code, 0) << result.err;
}

TEST_F(OpenConfig, ProgramDirectory) {
  // ../work/QEB.Log leads to the same file from work/ and from bin/, so the test does not depend
  // on which of the two the name is relative to.
  sandbox_.write_file("bin/QEB.Cfg", ConfigWriter().set("Log.File", "../work/QEB.Log").text());
  RunResult result = run();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(sandbox_.exists("work/QEB.Log"));
}

// Started by its bare name, the program gets no directory in its first argument and has to work
// out bin/ in another way before it can try bin/QEB.Cfg.
TEST_F(OpenConfig, ProgramDirectoryOfAProgramStartedThroughPath) {
  sandbox_.write_file("bin/QEB.Cfg", ConfigWriter().set("Log.File", "../work/QEB.Log").text());
  RunResult result = sandbox_.run(
      "/bin/sh", {"-c", "PATH=\"" + sandbox_.path("bin") + ":$PATH\" exec QEB"}, "", "work");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(sandbox_.exists("work/QEB.Log"));
}

// /etc/qeb/QEB.Cfg comes after the current directory and before the
// program's directory.  The run sees an /etc of its own: in a mount
// namespace of a child, a file system over /etc that links every entry
// of the real one and holds qeb/QEB.Cfg; nothing of the machine's /etc
// changes, and the namespace ends with the child.
TEST_F(OpenConfig, SystemConfigurationBetweenTheTwo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  // An existing qeb would be linked into the new /etc like the other entries, and the child's
  // mkdir would then fail on it.
  if (std::filesystem::exists("/etc/qeb")) GTEST_SKIP() << "/etc/qeb exists on this machine";
  sandbox_.write_file("bin/QEB.Cfg", broken);
  sandbox_.make_dir("hold");
  // Full path names, because this configuration is read from /etc/qeb, away from the sandbox.
  const std::string system_config =
      ConfigWriter()
          .set("Log.File", sandbox_.path("work/system.log"))
          .set("Mail.Inbound", sandbox_.path("work/in"))
          .set("Info_Message.Pass_File", sandbox_.path("work/pass.tpl"))
          .set("Info_Message.Delete_File", sandbox_.path("work/delete.tpl"))
          .text();
  const std::string hold = sandbox_.path("hold"), program = sandbox_.path("bin/QEB");
  const std::string work = sandbox_.path("work"), err = sandbox_.path("err");
  // Returns the checker's exit code, or 77 to 81 when a step before it fails: namespace and
  // mounts, links, configuration file, error file or directory, and the exec itself. -1 means that
  // the child did not exit normally.
  auto run_in_own_etc = [&](bool with_config) {
    pid_t child = fork();
    // The child has to leave through execl or _exit. Returning would run the rest of the test a
    // second time, and exit() would flush buffers copied from the parent.
    if (child == 0) {
      // The order matters. The namespace comes first and is then made private, so that later
      // mounts do not spread to the machine. The real /etc is bound to hold/etc before an empty
      // file system covers it, since afterwards its entries can no longer be reached under /etc.
      // The chain stops at the first step that fails.
      bool ok = unshare(CLONE_NEWNS) == 0 &&
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                mount("tmpfs", hold.c_str(), "tmpfs", 0, "size=1m") == 0 &&
                mkdir((hold + "/etc").c_str(), 0755) == 0 &&
                mount("/etc", (hold + "/etc").c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
                mount("tmpfs", "/etc", "tmpfs", 0, "size=1m") == 0;
      if (!ok) _exit(77);
      // /etc/passwd, for example, becomes a link to hold/etc/passwd, so what the program needs
      // from the real /etc is still found.
      for (const auto& entry : std::filesystem::directory_iterator(hold + "/etc")) {
        std::string name = entry.path().filename().string();
        if (symlink(entry.path().c_str(), ("/etc/" + name).c_str()) != 0) _exit(78);
      }
      if (with_config) {
        if (mkdir("/etc/qeb", 0755) != 0) _exit(79);
        FILE* file = std::fopen("/etc/qeb/QEB.Cfg", "w");
        if (file == nullptr) _exit(79);
        std::fputs(system_config.c_str(), file);
        std::fclose(file);
      }
      // err lies beside hold and not in it, so the parent can read it after the namespace has
      // ended. O_TRUNC clears the first run's text before the second.
      int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || chdir(work.c_str()) != 0) _exit(80);
      dup2(fd, 2);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(81);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  int code = run_in_own_etc(true);
  // 77 alone means that the system does not allow the set-up; the other codes are left to the next
  // check, which reports them as failures.
  if (code == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(code, 0) << sandbox_.read_file("err");
  EXPECT_TRUE(sandbox_.exists("work/system.log"));
  // Without it, the program's directory is tried next, and its file read.
  EXPECT_EQ(run_in_own_etc(false), 3);
  EXPECT_EQ(sandbox_.read_file("err"), config_error(sandbox_.path("bin/QEB.Cfg"), 2, 10,
                                                    "Invalid field name: \"Nonsense\".\n"));
}

// A file found next to the program is reported by its full path, so the reader of the message can
// tell it from a QEB.Cfg in the current directory.
TEST_F(OpenConfig, ErrorPositionNamesTheFileFoundNextToTheProgram) {
  sandbox_.write_file("bin/QEB.Cfg", broken);
  RunResult result = run();
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.err, config_error(sandbox_.path("bin/QEB.Cfg"), 2, 10,
                                     "Invalid field name: \"Nonsense\".\n"));
}

TEST_F(OpenConfig, NoConfigurationAnywhere) {
  // A file there would be found by the search, and the run would not end with the expected list.
  if (std::filesystem::exists("/etc/qeb/QEB.Cfg")) {
    GTEST_SKIP() << "/etc/qeb/QEB.Cfg exists on this machine";
  }
  sandbox_.write_file("work/qeb.cfg", ConfigWriter().text());  // names are matched with case
  sandbox_.make_dir("bin/QEB.Cfg");                            // a directory is no file
  RunResult result = run();
  EXPECT_EQ(result.exit_code, 3);
  // The places are listed in the order in which they were tried, each with its own reason.
  EXPECT_EQ(mask_times(result.err),
            "! hh:mm:ss  Could not open the configuration file.\n"
            "! hh:mm:ss  Tried \"" +
                sandbox_.path("work/QEB.Cfg") +
                "\": No such file or directory.\n"
                "! hh:mm:ss  Tried \"/etc/qeb/QEB.Cfg\": No such file or directory.\n"
                "! hh:mm:ss  Tried \"" +
                sandbox_.path("bin/QEB.Cfg") + "\": Is a directory.\n");
  // These are the entries made by SetUp() and by this test, so the failed run added no log.
  EXPECT_EQ(sandbox_.list("work"),
            (std::vector<std::string>{"delete.tpl", "in", "pass.tpl", "qeb.cfg"}));
}

// A configuration error stops the run before the log is opened and before
// the statistics are read: the statistics file stays as it was.
TEST(ConfigErrorRun, LeavesTheStatisticsFileAlone) {
  Sandbox sandbox;
  // The length is given because the text holds a zero byte, at which the plain constructor would
  // stop: 11 characters and 3 further bytes make 14.
  const std::string stats = std::string("not touched\0\x01\x02", 14);
  sandbox.write_file("QEB.Sta", stats);
  // 7 is neither zero nor within 20 to 255, so the configuration is refused although Stat.File
  // names an existing file.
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
  // Other output on the stream is allowed; just the word Error must not appear.
  EXPECT_EQ(result.err.find("Error"), std::string::npos);
}

}  // namespace
}  // namespace qeb::test
