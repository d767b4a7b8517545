// The Debian package's batch job, /usr/lib/qeb/process-mail, as shipped in
// packaging/debian, run with its shipped settings file (its paths put into
// a sandbox) on stand-ins for the checker and the tosser that end with
// each exit code, and with stand-ins for logger and mail that keep what
// they are given: which code makes it toss, what it sends to the system
// log and by mail, and what it ends with; crashmail's lock; one run at a
// time, without the false alarm of a checker that gives up on its lock.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/interop/binkd.h"
#include "tests/interop/crashmail.h"
#include "tests/interop/debian_layout.h"
#include "tests/interop/programs.h"
#include "tests/support/config_writer.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

namespace fs = std::filesystem;

const char* const banner = "\n----------  Mon 21 Dec 26, QEB 3.10 for Linux.\n";

std::string host_name() {
  utsname name{};
  uname(&name);
  return name.nodename;
}

// What a stand-in does: the lines it writes, its exit code, or a kill.
struct StandIn {
  int exit_code = 0;
  std::string output;     // to standard error (the checker) or out (the tosser)
  std::string body = "";  // more shell commands, run before it ends
};

// The sandbox of one job: root/ is the node's root (its /etc, /var), bin/
// holds the stand-ins, which record what they are asked in root/.
class Job {
 public:
  Job() {
    for (const char* dir : {"root/var/lib/qeb", "root/var/lib/ftn", "root/var/log/qeb",
                            "root/var/spool/ftn/inb", "root/etc/qeb", "bin"}) {
      box.make_dir(dir);
    }
    box.write_file("root/var/lib/ftn/crashmail.prefs", "; the tests' crashmail settings\n");
    defaults_ = in_root(source_text("packaging/debian/qeb.default"), root());
    set("QEB=" + box.path("bin/QEB"));
    script("logger",
           "priority=\n"
           "while [ $# -gt 0 ]; do\n"
           "  case $1 in\n"
           "    -t) shift 2 ;;\n"
           "    -p) priority=${2#mail.}; shift 2 ;;\n"
           "    --) shift; break ;;\n"
           "    --*=*) shift ;;\n"
           "    *) break ;;\n"
           "  esac\n"
           "done\n"
           "printf '%s %s\\n' \"$priority\" \"$*\" >>" +
               box.path("journal") + "\n");
    script("mail", "{ printf 'To: %s\\nSubject: %s\\n\\n' \"$3\" \"$2\"; cat; } >>" +
                       box.path("mailbox") + "\n");
    checker({});
    tosser({});
  }

  std::string root() const { return box.path("root"); }
  std::string settings() const { return box.path("root/var/lib/ftn/crashmail.prefs"); }
  std::string busy() const { return settings() + ".busy"; }

  // logger as where there is no system log: it fails.
  void no_system_log() { script("logger", "exit 1\n"); }

  // A line appended to the settings file, after the shipped ones.
  void set(const std::string& line) { defaults_ += line + "\n"; }

  // The checker's stand-in: it notes its arguments and directory.
  void checker(const StandIn& it) {
    box.write_file("qeb.err", it.output);
    script("QEB", "printf '%s %s\\n' \"$*\" \"$(pwd)\" >>" + box.path("qeb.args") +
                      "\necho check-start >>" + box.path("events") + "\ncat " +
                      box.path("qeb.err") + " >&2\n" + it.body + "echo check-end >>" +
                      box.path("events") + "\nexit " + std::to_string(it.exit_code) + "\n");
  }

  // crashmail's stand-in (or another tosser's, by name).
  void tosser(const StandIn& it, const std::string& name = "crashmail") {
    box.write_file(name + ".out", it.output);
    script(name, "printf '%s\\n' \"$*\" >>" + box.path("toss.args") + "\necho toss-start >>" +
                     box.path("events") + "\ncat " + box.path(name + ".out") + "\n" + it.body +
                     "echo toss-end >>" + box.path("events") + "\nexit " +
                     std::to_string(it.exit_code) + "\n");
  }

  // Runs the job to its end.
  RunResult run() const { return box.run(find_program("env"), environment()); }

  // Writes the settings file and gives the arguments of env that run the
  // job with it and with the stand-ins first in PATH.
  std::vector<std::string> environment() const {
    box.write_file("root/etc/default/qeb", defaults_);
    const char* path = std::getenv("PATH");
    return {"QEB_DEFAULTS=" + box.path("root/etc/default/qeb"),
            "PATH=" + box.path("bin") + ":" + (path ? path : "/usr/bin:/bin"), "/bin/sh",
            batch_job()};
  }

  std::vector<std::string> lines(const std::string& file) const {
    std::vector<std::string> found;
    if (!box.exists(file)) return found;
    std::string text = box.read_file(file);
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      found.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return found;
  }
  std::vector<std::string> journal() const { return lines("journal"); }
  // The journal's lines of the priorities err and warning.
  std::vector<std::string> alarms() const {
    std::vector<std::string> found;
    for (const auto& line : journal()) {
      if (line.starts_with("err ") || line.starts_with("warning ")) found.push_back(line);
    }
    return found;
  }
  std::vector<std::string> events() const { return lines("events"); }
  bool tossed() const { return box.exists("toss.args"); }
  std::string mailbox() const { return box.exists("mailbox") ? box.read_file("mailbox") : ""; }

  Sandbox box;

 private:
  void script(const std::string& name, const std::string& body) {
    box.write_file("bin/" + name, "#!/bin/sh\n" + body);
    chmod(box.path("bin/" + name).c_str(), 0755);
  }

  std::string defaults_;
};

// The journal lines of a report: each line with its priority.
std::vector<std::string> as_journal(const std::string& priority,
                                    const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(priority + " " + line);
  return out;
}

TEST(ProcessMailTest, TossesAfterEachNormalEndOfTheCheckerAndReportsFailures) {
  const std::string host = host_name();
  const std::string stats_line =
      "! 14:03:59  Could not open statistics file \"QEB.Sta\" for input.";
  const std::string reason_line = "! 14:03:59  No such file or directory.";
  // A problem that the run goes on after, in its two lines.
  const std::string packet_line =
      "! 14:03:59  Could not open packet \"/var/spool/ftn/inb/0000BEEF.pkt\".";
  const std::string packet_reason = "! 14:03:59  Permission denied.";
  const std::string format_line = "! 14:03:59  Incorrect format for stat file \"QEB.Sta\".";
  const std::string toss_failed = "The toss on " + host + " failed: crashmail ended with ";
  const std::string left =
      ". The checked mail that it did not toss waits in the inbound for the next run.";
  struct Case {
    const char* name;
    StandIn checker, tosser;
    int job_exit;
    bool tossed;
    std::vector<std::string> journal;
    const char* mail_subject;  // "" for no mail
  };
  const Case cases[] = {
      {"clean run", {0, banner}, {0, "Tossing files in /var/spool/ftn/inb...\n"}, 0, true, {}, ""},
      {"senders informed",
       {1, banner},
       {},
       0,
       true,
       {"info Checked the inbound: QEB ended with 1 (senders informed); tossed it."},
       ""},
      {"messages deleted",
       {2, banner},
       {},
       0,
       true,
       {"info Checked the inbound: QEB ended with 2 (messages deleted); tossed it."},
       ""},
      {"a new statistics file",
       {0, "\n" + stats_line + "\n" + reason_line + banner},
       {},
       0,
       true,
       {"notice QEB started a new statistics file: " + stats_line + " No such file or directory."},
       ""},
      {"a new statistics file, told without its reason",
       {0, "\n" + stats_line + banner},
       {},
       0,
       true,
       {"notice QEB started a new statistics file: " + stats_line},
       ""},
      {"a problem that does not end the check",
       {0, packet_line + "\n" + packet_reason + "\n" + banner},
       {},
       0,
       true,
       as_journal("warning", {"QEB ended with 0 on " + host +
                                  " and reported these problems; the inbound is tossed.",
                              packet_line, packet_reason}),
       "qeb: QEB reported problems on "},
      {"a fatal error",
       {3, banner + format_line + "\n"},
       {},
       1,
       false,
       as_journal("err", {"QEB ended with 3 (a fatal error) on " + host +
                              ": nothing was tossed, and the mail waits in the inbound for the "
                              "next run.",
                          "Its standard error:", format_line}),
       "qeb: QEB failed on "},
      {"the checker killed",
       {0, banner, "kill -9 $$\n"},
       {},
       1,
       false,
       as_journal("err", {"QEB ended with 137 (killed by signal 9) on " + host +
                              ": nothing was tossed, and the mail waits in the inbound for the "
                              "next run.",
                          // The shell's word on its child.
                          "Its standard error:", "Killed"}),
       "qeb: QEB failed on "},
      {"the tosser cannot lock its settings",
       {0, banner},
       {10, "Failed to lock configuration file /var/lib/ftn/crashmail.prefs\n"},
       2,
       true,
       as_journal("err", {toss_failed + "10 (it failed)" + left, "The end of its output:",
                          "Failed to lock configuration file /var/lib/ftn/crashmail.prefs"}),
       "qeb: the toss failed on "},
      {"the tosser's errors after exit code 0",
       {0, banner},
       {0,
        "Tossing files in /nowhere...\nFailed to read directory \"/nowhere\"\n"
        "Error: No such file or directory\nCrashMail end\n"},
       2,
       true,
       as_journal("err", {toss_failed + "0 (it reported errors)" + left, "The end of its output:",
                          "Tossing files in /nowhere...", "Failed to read directory \"/nowhere\"",
                          "Error: No such file or directory", "CrashMail end"}),
       "qeb: the toss failed on "},
      {"the tosser killed",
       {0, banner},
       {0, "", "kill -9 $$\n"},
       2,
       true,
       as_journal("err", {toss_failed + "137 (killed by signal 9)" + left,
                          "The end of its output:", "Killed"}),
       "qeb: the toss failed on "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job job;
    job.checker(c.checker);
    job.tosser(c.tosser);
    RunResult result = job.run();
    EXPECT_EQ(result.exit_code, c.job_exit) << result.out << result.err;
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(job.tossed(), c.tossed);
    EXPECT_EQ(job.journal(), c.journal);
    std::string mailbox = job.mailbox();
    if (*c.mail_subject == '\0') {
      EXPECT_EQ(mailbox, "");
    } else {
      // To root, under the subject, with the journal's lines as its text.
      std::string text;
      for (const auto& line : c.journal) text += line.substr(line.find(' ') + 1) + "\n";
      EXPECT_EQ(mailbox,
                "To: root\nSubject: " + std::string(c.mail_subject) + host + "\n\n" + text);
    }
    // The checker ran in the state directory with the installed
    // configuration; the tosser with crashmail's settings.
    EXPECT_EQ(job.lines("qeb.args"),
              std::vector<std::string>{"-c" + job.root() + "/etc/qeb/QEB.Cfg " + job.root() +
                                       "/var/lib/qeb"});
    if (c.tossed) {
      EXPECT_EQ(job.lines("toss.args"),
                std::vector<std::string>{"SETTINGS " + job.settings() + " TOSS"});
    }
    EXPECT_FALSE(job.box.exists("root/var/lib/qeb/crashmail.running"));
  }
}

TEST(ProcessMailTest, RunsTheTosserNamedInItsSettings) {
  {
    SCOPED_TRACE("another tosser: its whole command");
    Job job;
    job.tosser({}, "othertoss");
    job.set("TOSSER=\"othertoss -c /etc/other.cfg toss\"");
    RunResult result = job.run();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(job.lines("toss.args"), std::vector<std::string>{"-c /etc/other.cfg toss"});
    EXPECT_EQ(job.journal(), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("none: the check only");
    Job job;
    job.checker({2, banner});
    job.set("TOSSER=none");
    RunResult result = job.run();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(job.tossed());
    EXPECT_EQ(job.journal(), std::vector<std::string>{
                                 "info Checked the inbound: QEB ended with 2 (messages deleted)."});
  }
  {
    SCOPED_TRACE("crashmail without its settings file");
    Job job;
    fs::remove(job.settings());
    RunResult result = job.run();
    EXPECT_EQ(result.exit_code, 2) << result.err;
    EXPECT_FALSE(job.tossed());
    ASSERT_EQ(job.journal().size(), 1u);
    EXPECT_EQ(job.journal()[0].rfind(
                  "err crashmail's settings file " + job.settings() + " cannot be read by ", 0),
              0u)
        << job.journal()[0];
  }
}

TEST(ProcessMailTest, HandlesCrashmailsLock) {
  {
    SCOPED_TRACE("left by a crashmail of an earlier run that was killed");
    Job job;
    job.box.write_file("root/var/lib/ftn/crashmail.prefs.busy", "");
    job.box.write_file("root/var/lib/qeb/crashmail.running", "");
    RunResult result = job.run();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(job.tossed());
    EXPECT_FALSE(job.box.exists("root/var/lib/ftn/crashmail.prefs.busy"));
    EXPECT_EQ(job.journal(), std::vector<std::string>{"warning Removed " + job.busy() +
                                                      ", the lock that a crashmail stopped in an "
                                                      "earlier run left."});
  }
  {
    SCOPED_TRACE("left by the job's own crashmail, killed in this run");
    Job job;
    job.tosser({0, "", ": >" + job.busy() + "\nkill -9 $$\n"});
    RunResult result = job.run();
    EXPECT_EQ(result.exit_code, 2) << result.err;
    EXPECT_FALSE(job.box.exists("root/var/lib/ftn/crashmail.prefs.busy"));
    EXPECT_FALSE(job.box.exists("root/var/lib/qeb/crashmail.running"));
    ASSERT_FALSE(job.journal().empty());
    EXPECT_EQ(job.journal()[0],
              "warning Removed " + job.busy() + ", the lock that the stopped crashmail left.");
  }
  {
    SCOPED_TRACE("no crashmail runs, and none of the job's left it: not waited for");
    Job job;
    job.box.write_file("root/var/lib/ftn/crashmail.prefs.busy", "");
    RunResult result = job.run();
    EXPECT_EQ(result.exit_code, 2) << result.err;
    EXPECT_FALSE(job.tossed());
    EXPECT_TRUE(job.box.exists("root/var/lib/ftn/crashmail.prefs.busy"));
    ASSERT_EQ(job.journal().size(), 1u);
    const std::string line = job.journal()[0];
    EXPECT_EQ(line.rfind("err crashmail is locked: " + job.busy() + " is there (since ", 0), 0u)
        << line;
    EXPECT_TRUE(contains(line,
                         ") and no crashmail runs, so crashmail would wait for ever. Nothing "
                         "was tossed; the checked mail waits in the inbound. Unless "
                         "crashmail was locked on purpose, unlock it: runuser -u "))
        << line;
    EXPECT_TRUE(line.ends_with(" -- crashmail SETTINGS " + job.settings() + " UNLOCK")) << line;
    EXPECT_NE(job.mailbox(), "");
  }
  {
    SCOPED_TRACE("a crashmail that has ended but is not yet reaped (a zombie) runs no more");
    Job job;
    ChildProcess ended;
    ASSERT_TRUE(ended.start(job.box.path("bin/crashmail"), {"SETTINGS", job.settings(), "QUIT"},
                            job.box.path("ended.out")));
    // Its parent, this test, reaps it only at stop().
    ASSERT_TRUE(wait_until([&] { return !ended.running(); }, 10));
    job.box.write_file("root/var/lib/ftn/crashmail.prefs.busy", "");
    RunResult result = job.run();
    ended.stop();
    EXPECT_EQ(result.exit_code, 2) << result.err;
    EXPECT_EQ(job.lines("toss.args"),
              (std::vector<std::string>{"SETTINGS " + job.settings() + " QUIT"}));
    ASSERT_EQ(job.journal().size(), 1u);
    EXPECT_EQ(job.journal()[0].rfind("err crashmail is locked: " + job.busy() + " is there", 0),
              0u)
        << job.journal()[0];
  }
  {
    SCOPED_TRACE("the lock of a crashmail that runs with the same settings: waited for");
    Job job;
    // The other crashmail: the stand-in, holding on.
    job.tosser({0, "", "case $3 in HOLD) sleep 30 ;; esac\n"});
    ChildProcess other;
    ASSERT_TRUE(other.start(job.box.path("bin/crashmail"), {"SETTINGS", job.settings(), "HOLD"},
                            job.box.path("other.out")));
    ASSERT_TRUE(wait_until([&] { return job.events().size() == 1; }, 10));
    job.box.write_file("root/var/lib/ftn/crashmail.prefs.busy", "");
    RunResult result = job.run();
    other.stop();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(job.lines("toss.args"),
              (std::vector<std::string>{"SETTINGS " + job.settings() + " HOLD",
                                        "SETTINGS " + job.settings() + " TOSS"}));
    EXPECT_EQ(job.journal(),
              std::vector<std::string>{"notice Another crashmail runs with " + job.settings() +
                                       "; the toss waits for it (at most 1800 seconds)."});
  }
}

// Where no system log takes them (logger fails), the reports go to
// standard error, which cron mails and a service's journal keeps.
TEST(ProcessMailTest, WithoutASystemLogReportsGoToStandardError) {
  Job job;
  job.no_system_log();
  job.checker({3, banner});
  RunResult result = job.run();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "qeb: QEB ended with 3 (a fatal error) on " + host_name() +
                            ": nothing was tossed, and the mail waits in the inbound for the next "
                            "run.\nqeb: Its standard error:\n");
  EXPECT_NE(job.mailbox(), "");
}

// The job runs as the owner of its state directory, the node's user: run
// as root there, it would leave files the node cannot write.
TEST(ProcessMailTest, RunsOnlyAsTheOwnerOfItsStateDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the directory to another user";
  const passwd* other = getpwuid(65534);
  if (other == nullptr) GTEST_SKIP() << "no user 65534";
  const std::string name = other->pw_name;
  Job job;
  ASSERT_EQ(chown(job.box.path("root/var/lib/qeb").c_str(), 65534, 65534), 0);
  RunResult result = job.run();
  EXPECT_EQ(result.exit_code, 3) << result.err;
  EXPECT_FALSE(job.box.exists("qeb.args"));
  EXPECT_EQ(job.journal(),
            std::vector<std::string>{"err process-mail runs as " + name + ", the owner of " +
                                     job.root() + "/var/lib/qeb, not as root: runuser -u " + name +
                                     " -- " + batch_job()});
}

// One run checks and tosses at a time: a run that starts while another
// tosses waits for it whole, so the check never runs beside a toss, and
// the checker never waits for (and gives up on) its own lock on the
// inbound, even when it would give up after a second.
TEST(ProcessMailTest, OneRunAtATimeWithoutFalseAlarm) {
  Job job;
  job.box.write_file("root/etc/qeb/QEB.Cfg",
                     with_installed_paths(ConfigWriter(), job.root()).text());
  job.box.write_file("root/etc/qeb/pass.tpl", ConfigWriter::pass_template());
  job.box.write_file("root/etc/qeb/delete.tpl", ConfigWriter::delete_template());
  // The real checker, between two lines of its stand-in.
  job.checker({0, "", std::string(qeb_program) + " \"$@\" 2>&1 | grep '^!' >&2\n"});
  job.set("QEB_LOCK_WAIT=1");
  job.tosser({0, "", "sleep 3\n"});

  ChildProcess first;
  std::vector<std::string> command = job.environment();
  std::string shell_line = "\"$0\" \"$@\"; echo $? >" + job.box.path("first.exit");
  command.insert(command.begin(), {"-c", shell_line, find_program("env")});
  ASSERT_TRUE(first.start("/bin/sh", command, job.box.path("first.out")));
  ASSERT_TRUE(
      wait_until([&] { return job.events().size() == 3 && job.events()[2] == "toss-start"; }, 30));
  RunResult second = job.run();
  ASSERT_TRUE(wait_until([&] { return job.box.exists("first.exit"); }, 30));
  first.stop();

  EXPECT_EQ(job.box.read_file("first.exit"), "0\n") << job.box.read_file("first.out");
  EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_EQ(job.events(),
            (std::vector<std::string>{"check-start", "check-end", "toss-start", "toss-end",
                                      "check-start", "check-end", "toss-start", "toss-end"}));
  EXPECT_EQ(job.alarms(), std::vector<std::string>{});
  EXPECT_EQ(job.box.read_file("first.out") + second.out + second.err, "");
}

TEST(ProcessMailTest, GivesUpAfterJobWaitWithAnAlarm) {
  Job job;
  job.set("JOB_WAIT=1");
  job.tosser({0, "", "sleep 4\n"});
  ChildProcess first;
  std::vector<std::string> command = job.environment();
  ASSERT_TRUE(first.start(find_program("env"), command, job.box.path("first.out")));
  ASSERT_TRUE(wait_until([&] { return job.events().size() == 3; }, 30));
  RunResult second = job.run();
  EXPECT_EQ(second.exit_code, 3) << second.err;
  EXPECT_EQ(job.journal(),
            std::vector<std::string>{"err Another run of process-mail has held " + job.root() +
                                     "/var/lib/qeb/process-mail.lock for more than 1 seconds; "
                                     "this run gave up, and its mail waits for the next run."});
  ASSERT_TRUE(wait_until([&] { return job.events().size() == 4; }, 30));
  first.stop();
}

// Stopped (systemctl stop, binkd's end), the job and the checker get the
// signal together; the job ends without an alarm and without tossing.
TEST(ProcessMailTest, StoppedWithoutAlarm) {
  Job job;
  job.checker({0, banner, "sleep 30\n"});
  ChildProcess run;
  ASSERT_TRUE(run.start(find_program("env"), job.environment(), job.box.path("run.out")));
  ASSERT_TRUE(wait_until([&] { return job.events().size() == 1; }, 30))
      << job.box.read_file("run.out");
  run.stop();
  EXPECT_FALSE(job.tossed());
  EXPECT_EQ(job.journal(),
            std::vector<std::string>{"notice Stopped while QEB checked the inbound (QEB ended "
                                     "with 143); nothing was tossed."});
  EXPECT_EQ(job.mailbox(), "");
}

}  // namespace
}  // namespace qeb::test
