// A whole FidoNet node on loopback: two nodes, the link 2:250/20 and this
// node 2:250/10, each with its own binkd (a server on its own port of
// 127.0.0.1, the session protected by a password) and its own crashmail
// (*.msg areas, netmail, a bad area).
//
// The link writes echomail with crashwrite and our packet builder, good and
// bad, and tosses it twice: crashmail exports it to this node with real
// SEEN-BY and PATH lines, packed in a ZIP bundle under an ARCmail name per
// toss, and routes a netmail to this node as a plain packet.  Two more
// plain packets, with messages that no tosser would export (one without
// SEEN-BY lines, one with a From name longer than its field), are listed in
// the flow file beside the bundles.  The link's binkd calls this node and
// delivers everything.
//
// This node is laid out as the Debian package sets a node up, below node/
// as its root: binkd's spool var/spool/ftn, the checker's configuration in
// etc/qeb (the package's paths, the tests' own checks), crashmail's
// settings in var/lib/ftn as README.Debian gives them (with the test's
// echo area added), the shipped settings of the batch job in
// etc/default/qeb.  After the session, this node's binkd runs the shipped
// batch job (packaging/debian/process-mail) by the exec line of
// README.Debian: the checker (unpacking on), then crashmail on what it
// left.  This node's binkd, and so the job, run as a user that is not root
// where the machine allows (as root, the node's files are given to the
// user nobody, and binkd runs as nobody through setpriv); stand-ins for
// logger and mail keep what the job reports.  This node's binkd calls the
// link and delivers the checker's info netmails, which the link tosses
// into its netmail area.
//
// The tests follow every message to the area it reaches at either node, and
// check that no packet or bundle is left behind, that neither tosser set
// anything aside and that the job reported nothing but what the checker
// did.  Without binkd, crashmail, crashwrite, zip, flock or timeout the
// tests are skipped; on failure both nodes' logs are printed.
#include <gtest/gtest.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/interop/binkd.h"
#include "tests/interop/crashmail.h"
#include "tests/interop/debian_layout.h"
#include "tests/interop/programs.h"
#include "tests/support/config_writer.h"
#include "tests/support/packet_reader.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

namespace fs = std::filesystem;

const char* const link_address = "2:250/20";
const char* const our_address = "2:250/10";
const char* const subject_high = "Bad subject \xE9";
// 40 bytes: the from-user name field holds 35 and its NUL.
const char* const long_from = "Alice Remote of the Very Long Name Node.";
// The seconds a delivery, a toss or a check may take before the test gives
// up on it.
const int step_seconds = 60;
// This node's inbound, binkd's spool as Debian's binkd has it.
const std::string our_inbound = "node/var/spool/ftn/inb";

// The current local time as a message date, "21 Dec 26  05:20:11".
std::string message_date() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%d %b %y  %H:%M:%S", &local);
  return text;
}

// Whether the name is an ARCmail bundle's: eight hex digits, a dot, a
// weekday's two letters and a digit or letter ("6b28b70b.mo0").
bool arcmail_name(const std::string& name) {
  static const char* const days[] = {"su", "mo", "tu", "we", "th", "fr", "sa"};
  if (name.size() != 12 || name[8] != '.') return false;
  for (int i = 0; i < 8; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  std::string day = name.substr(9, 2);
  for (char& c : day) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::find(std::begin(days), std::end(days), day) != std::end(days) &&
         std::isalnum(static_cast<unsigned char>(name[11]));
}

// Whether the name is a packet's a tosser takes: eight hex digits and
// ".pkt" in either case.
bool packet_name(const std::string& name) {
  if (name.size() != 12 || strcasecmp(name.c_str() + 8, ".pkt") != 0) return false;
  return std::all_of(name.begin(), name.begin() + 8,
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The lines of a text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The files below a directory of the sandbox, as paths relative to it.
std::vector<std::string> files_below(const Sandbox& box, const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ignored;
  fs::path root = box.path(dir);
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (!it->is_directory()) found.push_back(fs::relative(it->path(), root).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The whole road of the mail, run once per test program.
struct Mail {
  Sandbox box;
  CrashmailTools tools;
  std::string binkd, flock, zip;
  BinkdNode link{"link", link_address, "Alice Remote"};
  BinkdNode ours{"node", our_address, "Joe Sysop", 0, "var/spool/ftn/inb", "var/spool/ftn/outb"};
  ChildProcess link_server, our_server;

  // The link's side before the first session.
  RunResult link_toss;                  // the link tossing what it wrote
  std::vector<std::string> link_spool;  // what its outbound lists for this node
  RunResult link_call;                  // the link's binkd calling this node
  std::vector<std::string> arrived;     // our inbound after that session
  std::vector<std::pair<std::string, std::uintmax_t>> bundles;  // those of them, with sizes
  // Our batch job and the way back.
  uid_t job_user = 0;                      // the user it and our binkd ran as
  std::vector<std::string> as_node_user;   // the words that run a program as that user
  std::vector<std::string> environment;    // env and the job's environment
  RunResult job;                           // its run: the checker, then crashmail
  std::vector<std::string> after_checker;  // what the checker left in our inbound
  std::vector<std::string> after_toss;     // our inbound after the job
  std::vector<std::string> our_spool;      // our outbound after it
  RunResult our_call;                      // our binkd calling the link
  std::vector<std::string> returned;       // the link's inbound after that
  RunResult link_toss_back;                // the link tossing it
  // The areas at the end.
  std::vector<StoredMessage> echo, saved, netmail, our_bad;      // ours
  std::vector<StoredMessage> link_echo, link_netmail, link_bad;  // the link's
};

class NodeTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { mail_.reset(); }

  void SetUp() override {
    CrashmailTools tools = CrashmailTools::find();
    std::string binkd = find_program("binkd");
    // Debian installs binkd in /usr/sbin, which a normal user's PATH lacks.
    if (binkd.empty()) binkd = find_program("/usr/sbin/binkd");
    std::string flock = find_program("flock");
    std::string zip = find_program("zip");
    std::string missing;
    for (const auto& [name, path] : {std::pair<const char*, const std::string&>{"binkd", binkd},
                                     {"crashmail", tools.crashmail},
                                     {"crashwrite", tools.crashwrite},
                                     {"zip", zip},
                                     {"flock", flock},
                                     {"timeout", tools.timeout}}) {
      if (path.empty()) missing += std::string(missing.empty() ? "" : ", ") + name;
    }
    if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
    if (!mail_) {
      mail_ = std::make_unique<Mail>();
      mail_->tools = tools;
      mail_->binkd = binkd;
      mail_->flock = flock;
      mail_->zip = zip;
      ASSERT_NO_FATAL_FAILURE(deliver(*mail_));
    }
    ASSERT_FALSE(broken_) << "the mail could not be delivered";
  }

  void TearDown() override {
    if (HasFailure() && mail_ && !logs_shown_) {
      logs_shown_ = true;
      show_logs(*mail_);
    }
  }

  // Both nodes' logs, for the output of a failed test.
  static void show_logs(const Mail& mail) {
    const Sandbox& box = mail.box;
    for (const char* file : {"node/var/log/qeb/QEB.Log", "node/var/log/qeb/crashmail.log",
                             "node/journal", "node/mailbox", "node/binkd.log", "node/server.out",
                             "link/crashmail.log", "link/binkd.log", "link/server.out"}) {
      std::cout << "----- " << file << "\n"
                << (box.exists(file) ? box.read_file(file) : "(none)\n");
    }
    std::cout << "----- our batch job, as user " << mail.job_user << "\n"
              << mail.job.out << mail.job.err;
  }

  // A one-shot call of the node's binkd to its link: it sends what the
  // outbound holds and exits.
  // This node's binkd runs as its user, with the job's environment.
  static RunResult call(const Mail& mail, const BinkdNode& from, const BinkdNode& to) {
    std::vector<std::string> command = {mail.binkd, "-p", "-P", to.address,
                                        mail.box.path(from.dir + "/binkd.cfg")};
    if (&from == &mail.ours) command = ours_as_node_user(mail, command);
    return run_with_timeout(mail.box, mail.tools, step_seconds, command[0],
                            {command.begin() + 1, command.end()});
  }

  // A command of this node, run as its user with the job's environment.
  static std::vector<std::string> ours_as_node_user(const Mail& mail,
                                                    const std::vector<std::string>& command) {
    std::vector<std::string> all = mail.as_node_user;
    all.insert(all.end(), mail.environment.begin(), mail.environment.end());
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }

  // Starts a node's binkd server and waits until it listens.
  static void serve(Mail& mail, const BinkdNode& node, ChildProcess& server) {
    const Sandbox& box = mail.box;
    std::vector<std::string> command = {mail.binkd, "-s", box.path(node.dir + "/binkd.cfg")};
    if (&node == &mail.ours) command = ours_as_node_user(mail, command);
    ASSERT_TRUE(server.start(command[0], {command.begin() + 1, command.end()},
                             box.path(node.dir + "/server.out")));
    std::string listening = "servmgr listen on 127.0.0.1:" + std::to_string(node.port);
    bool up = wait_until(
        [&] {
          return !server.running() || (box.exists(node.dir + "/binkd.log") &&
                                       contains(box.read_file(node.dir + "/binkd.log"), listening));
        },
        step_seconds);
    ASSERT_TRUE(up && server.running()) << node.dir << "'s binkd does not listen";
  }

  // Writes a packet of our own builder from a description into the file.
  static void build_packet(const Mail& mail, const std::string& description,
                           const std::string& file) {
    mail.box.write_file("descriptions/" + fs::path(file).filename().string(), description);
    RunResult built = mail.box.run(
        QEB_PKTBUILD, {"descriptions/" + fs::path(file).filename().string(), mail.box.path(file)});
    ASSERT_EQ(built.exit_code, 0) << built.err;
  }

  static void set_up_link(Mail& mail) {
    const Sandbox& box = mail.box;
    make_crashmail_dirs(box, "link");
    make_binkd_dirs(box, mail.link);
    box.make_dir("link/drop");
    box.make_dir("link/later");
    box.write_file("link/binkd.cfg", binkd_config(box, mail.link, mail.ours, "Pa55link"));
    // The link packs echomail for this node in ZIP bundles and routes
    // netmail for it straight there, as a plain packet.
    std::string packer =
        "PACKER \"ZIP\" \"" + mail.zip + " -j -q %a %f\" \"unzip -j -o -q %a\" \"PK\"\n";
    box.write_file(
        "link/crashmail.prefs",
        crashmail_prefs(box, "link", "link/in", "Alice Remote",
                        "WEEKDAYNAMING\n" + packer +
                            "AKA 2:250/20.0\nDOMAIN \"fidonet\"\n"
                            "NODE 2:250/10.0 \"ZIP\" \"\"\n"
                            "ROUTE \"2:250/10.0\" \"2:250/10.0\" 2:250/20.0\n" +
                            crashmail_area(box, "link", "NETMAIL", "NETMAIL", "2:250/20.0") +
                            crashmail_area(box, "link", "AREA", "BAD", "2:250/20.0") +
                            crashmail_area(box, "link", "AREA", "TESTECHO", "2:250/20.0") +
                            "EXPORT 2:250/10.0\n"));
  }

  // Writes an executable shell script.
  static void write_script(const Sandbox& box, const std::string& file, const std::string& body) {
    box.write_file(file, "#!/bin/sh\n" + body);
    chmod(box.path(file).c_str(), 0755);
  }

  // This node as the Debian package lays it out, below node/.
  static void set_up_ours(Mail& mail) {
    const Sandbox& box = mail.box;
    const std::string root = box.path("node");
    make_binkd_dirs(box, mail.ours);
    for (const char* dir : {"var/lib/qeb", "var/log/qeb", "var/lib/ftn", "var/spool/ftn/tmp",
                            "var/spool/ftn/msg", "etc/qeb", "etc/default", "bin"}) {
      box.make_dir(std::string("node/") + dir);
    }
    // binkd runs the job after a session that received mail, by the exec
    // line of README.Debian.
    std::string exec_line;
    std::string readme = source_text("packaging/debian/README.Debian");
    std::size_t exec_at = readme.find("exec \"/usr/lib/qeb/process-mail\"");
    ASSERT_NE(exec_at, std::string::npos) << "README.Debian gives no exec line";
    exec_line = readme.substr(exec_at, readme.find('\n', exec_at) - exec_at);
    box.write_file("node/binkd.cfg", binkd_config(box, mail.ours, mail.link, "Pa55link") +
                                         in_root(exec_line, root) + "\n");
    // At the path of the exec line: the shipped job, behind a script that
    // notes what binkd received (names and sizes) and how the job ended.
    write_script(box, "node/usr/lib/qeb/process-mail",
                 "cd " + root +
                     "/var/spool/ftn/inb && for f in *; do echo \"$f $(stat -c %s \"$f\")\"; "
                     "done >" +
                     root + "/arrived\n/bin/sh " + batch_job() + " \"$@\" >" + root +
                     "/job.out 2>" + root + "/job.err\necho $? >" + root + "/job.exit\n");
    // crashmail's settings as README.Debian gives them, with the echo area
    // of these tests.
    std::string prefs = readme_debian_block("crashmail.prefs");
    ASSERT_FALSE(prefs.empty()) << "README.Debian gives no crashmail settings";
    box.write_file("node/var/lib/ftn/crashmail.prefs",
                   in_root(prefs, root) + "AREA \"TESTECHO\" 2:250/10.0 MSG \"" + root +
                       "/var/spool/ftn/msg/testecho\"\nEXPORT 2:250/20.0\n");

    // The checker, with the package's paths: an 8-bit subject, a missing
    // SEEN-BY line and a From name that is too long delete (and so inform)
    // and save; a missing ORIGIN line informs and saves.  Info messages are
    // sent kill-sent and the run's report goes to the sysop.
    ConfigWriter config;
    config.set("Log.Level", "4")
        .set("Mail.Error_Stats", "y")
        .set("Info_Message.Kill_Sent", "y")
        .set("Subject.Alphabet", "Plain IDS")
        .set("Seen_By.Exist", "y IDS")
        .set("From.Length", "y IDS")
        .set("Origin.Exist", "y IS")
        .set("Mail.Unpack", "y");
    box.write_file("node/etc/qeb/QEB.Cfg", with_installed_paths(config, root).text());
    box.write_file("node/etc/qeb/pass.tpl", ConfigWriter::pass_template());
    box.write_file("node/etc/qeb/delete.tpl", ConfigWriter::delete_template());

    // The batch job's shipped settings, with the built checker and a time
    // limit within the test's.
    box.write_file("node/etc/default/qeb",
                   in_root(source_text("packaging/debian/qeb.default"), root) + "QEB=" +
                       qeb_program + "\nTOSS_TIMEOUT=" + std::to_string(step_seconds) + "\n");
    // Stand-ins that keep what the job reports, and crashmail behind a
    // script that first notes what the checker left in the inbound.
    write_script(box, "node/bin/logger",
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
                     root + "/journal\n");
    write_script(box, "node/bin/mail", "cat >>" + root + "/mailbox\n");
    write_script(box, "node/bin/crashmail",
                 "ls " + root + "/var/spool/ftn/inb >" + root + "/after_checker\nexec " +
                     mail.tools.crashmail + " \"$@\"\n");

    const char* path = std::getenv("PATH");
    mail.environment = {find_program("env"), "QEB_DEFAULTS=" + root + "/etc/default/qeb",
                        "PATH=" + root + "/bin:" + (path ? path : "/usr/bin:/bin")};
    mail.job_user = geteuid();
    ASSERT_NO_FATAL_FAILURE(run_node_as_another_user(mail));
  }

  // As root, gives the node's files to the user nobody and has its binkd,
  // and so the job, run as nobody, when setpriv is there and nobody may
  // run the programs; otherwise they run as the tests do.
  static void run_node_as_another_user(Mail& mail) {
    const Sandbox& box = mail.box;
    std::string setpriv = find_program("setpriv");
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || setpriv.empty() || nobody == nullptr) return;
    // Under a faked clock (make test-dates) the clock that the tests'
    // processes share has a semaphore only the tests' user may open: the
    // switch to nobody runs without the preloaded library, which the
    // programs run as nobody get back after it, with a clock of their own.
    const char* preload = std::getenv("LD_PRELOAD");
    const bool preloaded = preload != nullptr && *preload != '\0';
    std::vector<std::string> as_nobody;
    if (preloaded) as_nobody = {find_program("env"), "-u", "LD_PRELOAD", "-u", "FAKETIME_SHARED"};
    for (const std::string& word : {setpriv, "--reuid=" + std::to_string(nobody->pw_uid),
                                    "--regid=" + std::to_string(nobody->pw_gid),
                                    std::string("--clear-groups"), std::string("--")}) {
      as_nobody.push_back(word);
    }
    if (preloaded) {
      as_nobody.push_back(find_program("env"));
      as_nobody.push_back(std::string("LD_PRELOAD=") + preload);
    }
    // The sandbox is root's alone until its directory opens to others.
    chmod(box.dir().c_str(), 0755);
    std::vector<std::string> probe = as_nobody;
    for (const std::string& word :
         {std::string("/bin/sh"), std::string("-c"),
          "test -x " + std::string(qeb_program) + " && test -r " + batch_job() + " && test -x " +
              mail.tools.crashmail + " && test -x " + mail.binkd}) {
      probe.push_back(word);
    }
    RunResult allowed = box.run(probe[0], {probe.begin() + 1, probe.end()});
    if (allowed.exit_code != 0) {
      chmod(box.dir().c_str(), 0700);
      return;
    }
    for (const auto& entry : fs::recursive_directory_iterator(box.path("node"))) {
      ASSERT_EQ(lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0) << entry.path();
    }
    ASSERT_EQ(chown(box.path("node").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    mail.as_node_user = as_nobody;
    mail.job_user = nobody->pw_uid;
  }

  // The link's mail for this node: echomail and a netmail, tossed and
  // exported by its crashmail, and two plain packets put beside them.
  static void write_link_mail(Mail& mail) {
    const Sandbox& box = mail.box;
    const std::vector<std::string> alice = {"FROMNAME", "Alice Remote", "FROMADDR", link_address,
                                            "TONAME",   "All",          "AREA",     "TESTECHO"};
    auto echo = [&](const std::string& dir, std::vector<std::string> keys,
                    const std::string& text) {
      keys.insert(keys.begin(), alice.begin(), alice.end());
      crashwrite_message(box, mail.tools, dir, keys, text);
    };
    ASSERT_NO_FATAL_FAILURE(echo("link/drop", {"SUBJECT", "Clean one", "ORIGIN", "Link node"},
                                 "A clean message.\nSecond line.\n"));
    ASSERT_NO_FATAL_FAILURE(echo("link/drop", {"SUBJECT", subject_high, "ORIGIN", "Link node"},
                                 "The subject is bad.\n"));
    // crashwrite always writes an ORIGIN line; our builder writes one
    // without.
    std::string date = message_date();
    ASSERT_NO_FATAL_FAILURE(
        build_packet(mail,
                     "packet\n  from 2:250/20\n  to 2:250/20\n"
                     "message\n  from 250/20\n  to 250/20\n  dateTime " +
                         date +
                         "\n  fromUserName Alice Remote\n  toUserName All\n  subject No origin\n"
                         "  text AREA:TESTECHO\\r\\x01MSGID: 2:250/20 5fe1a001\\r"
                         "There is no origin line below.\\r\\r--- Handmade\\r\n",
                     "link/later/5fe1a001.pkt"));
    std::string netmail;
    ASSERT_NO_FATAL_FAILURE(
        crashwrite_message(box, mail.tools, "link/drop",
                           {"FROMNAME", "Alice Remote", "FROMADDR", link_address, "TONAME",
                            "Joe Sysop", "TOADDR", our_address, "SUBJECT", "Private note"},
                           "Hello Joe,\nthis is netmail.\n", &netmail));
    // Two tosses, and so two bundles, the second with what came later: the
    // netmail and the message without ORIGIN line.  (crashwrite makes its
    // MSGIDs from the time and the packet names in the directory, so all of
    // its packets of this second are written into one.)
    fs::rename(box.path("link/drop/" + netmail), box.path("link/later/" + netmail));
    for (const char* dir : {"link/drop", "link/later"}) {
      mail.link_toss =
          run_crashmail(box, mail.tools, "link", {"TOSSDIR", box.path(dir), "NOSECURITY"});
      ASSERT_EQ(mail.link_toss.exit_code, 0) << mail.link_toss.out;
    }
    std::string log = box.read_file("link/crashmail.log");
    ASSERT_EQ(problem_lines(log), std::vector<std::string>{}) << log;

    // Straight from a broken tosser at the link: no SEEN-BY, no PATH, and no
    // MSGID (one written now, in another directory, would repeat one of
    // above).  And from our builder: a From name too long for its field,
    // and a clean message after it.
    std::string no_seen_by;
    ASSERT_NO_FATAL_FAILURE(crashwrite_message(
        box, mail.tools, "link/pkt",
        {"FROMNAME", "Alice Remote", "FROMADDR", link_address, "TONAME", "All", "AREA", "TESTECHO",
         "PKTTOADDR", our_address, "SUBJECT", "No seen-by", "ORIGIN", "Broken tosser", "NOMSGID"},
        "Straight from the editor.\n", &no_seen_by));
    const std::string routing =
        "--- Handmade\\r * Origin: Link node (2:250/20)\\r"
        "SEEN-BY: 250/10 20\\r\\x01PATH: 250/20\\r";
    ASSERT_NO_FATAL_FAILURE(build_packet(
        mail,
        "packet\n  from 2:250/20\n  to 2:250/10\n"
        "message\n  from 250/20\n  to 250/10\n  dateTime " +
            date + "\n  fromUserName " + long_from +
            "\n  toUserName All\n  subject Long from\n"
            "  text AREA:TESTECHO\\r\\x01MSGID: 2:250/20 5fe1a002\\rMy name is long.\\r" +
            routing + "\nmessage\n  from 250/20\n  to 250/10\n  dateTime " + date +
            "\n  fromUserName Alice Remote\n  toUserName All\n  subject Builder clean\n"
            "  text AREA:TESTECHO\\r\\x01MSGID: 2:250/20 5fe1a003\\rA clean one of ours.\\r" +
            routing + "\n",
        "link/pkt/5fe1a002.pkt"));

    // What the link's outbound holds for this node: the flow file (the
    // echomail) and the netmail packet.  The two plain packets join the
    // flow file, to be deleted once sent.
    ASSERT_TRUE(box.exists("link/out/00fa000a.flo")) << log;
    ASSERT_TRUE(box.exists("link/out/00fa000a.out")) << log;
    std::string flow = box.read_file("link/out/00fa000a.flo");
    flow += "^" + box.path("link/pkt/" + no_seen_by) + "\n";
    flow += "^" + box.path("link/pkt/5fe1a002.pkt") + "\n";
    box.write_file("link/out/00fa000a.flo", flow);
    mail.link_spool = files_below(box, "link/out");
  }

  static void deliver(Mail& mail) {
    broken_ = true;
    const Sandbox& box = mail.box;
    mail.link.port = free_loopback_port();
    mail.ours.port = free_loopback_port();
    ASSERT_TRUE(mail.link.port != 0 && mail.ours.port != 0 && mail.link.port != mail.ours.port);
    set_up_link(mail);
    set_up_ours(mail);
    ASSERT_NO_FATAL_FAILURE(serve(mail, mail.link, mail.link_server));
    ASSERT_NO_FATAL_FAILURE(serve(mail, mail.ours, mail.our_server));
    ASSERT_NO_FATAL_FAILURE(write_link_mail(mail));

    // The link calls: the two bundles, the netmail packet and the two plain
    // packets arrive in our inbound, and after the session our binkd runs
    // the batch job: the checker, then crashmail.
    mail.link_call = call(mail, mail.link, mail.ours);
    ASSERT_EQ(mail.link_call.exit_code, 0) << mail.link_call.out << mail.link_call.err;
    ASSERT_TRUE(wait_until([&] { return box.exists("node/job.exit"); }, step_seconds))
        << "binkd did not run the batch job";
    // (The job.exit line is written last.)
    ASSERT_TRUE(wait_until([&] { return box.read_file("node/job.exit").ends_with("\n"); }, 5));
    mail.job.exit_code = std::stoi(box.read_file("node/job.exit"));
    mail.job.out = box.read_file("node/job.out");
    mail.job.err = box.read_file("node/job.err");
    for (const auto& line : lines_of(box.read_file("node/arrived"))) {
      std::string name = line.substr(0, line.find(' '));
      mail.arrived.push_back(name);
      if (arcmail_name(name))
        mail.bundles.emplace_back(name, std::stoull(line.substr(name.size() + 1)));
    }
    mail.after_checker = box.exists("node/after_checker")
                             ? lines_of(box.read_file("node/after_checker"))
                             : std::vector<std::string>{};
    mail.after_toss = box.list(our_inbound);
    mail.our_spool = files_below(box, "node/var/spool/ftn/outb");

    // We call the link: the info netmails go back to it, and it tosses them.
    mail.our_call = call(mail, mail.ours, mail.link);
    ASSERT_EQ(mail.our_call.exit_code, 0) << mail.our_call.out << mail.our_call.err;
    wait_until([&] { return !box.list("link/in").empty() && box.list("link/partial").empty(); },
               step_seconds);
    mail.returned = box.list("link/in");
    mail.link_toss_back = run_crashmail(box, mail.tools, "link", {"TOSS"});
    ASSERT_NE(mail.link_toss_back.exit_code, 124) << "crashmail hung";

    mail.echo = read_area(box, "node/var/spool/ftn/msg/testecho");
    mail.saved = read_area(box, "node/var/spool/ftn/msg/bad_msgs");
    mail.netmail = read_area(box, "node/var/spool/ftn/msg/netmail");
    mail.our_bad = read_area(box, "node/var/spool/ftn/msg/bad");
    mail.link_echo = read_area(box, "link/msg/testecho");
    mail.link_netmail = read_area(box, "link/msg/netmail");
    mail.link_bad = read_area(box, "link/msg/bad");
    // Both servers end here, so that the checks below see quiet spools.
    mail.link_server.stop();
    mail.our_server.stop();
    broken_ = false;
  }

  static std::unique_ptr<Mail> mail_;
  static bool broken_;
  static bool logs_shown_;
};

std::unique_ptr<Mail> NodeTest::mail_;
bool NodeTest::broken_ = false;
bool NodeTest::logs_shown_ = false;

TEST_F(NodeTest, LinkDeliversOverPasswordProtectedSessions) {
  const Mail& mail = *mail_;
  // The link's outbound held the flow file and the netmail packet for this
  // node; binkd delivered it all and cleared the outbound.
  EXPECT_EQ(mail.link_spool, (std::vector<std::string>{"00fa000a.flo", "00fa000a.out"}));
  std::string link_log = mail.box.read_file("link/binkd.log");
  std::string our_log = mail.box.read_file("node/binkd.log");
  // Each node's log tells of two sessions, its call and the other's, both
  // protected by the password.
  EXPECT_EQ(count_of(link_log, "pwd protected session"), 2u) << link_log;
  EXPECT_EQ(count_of(our_log, "pwd protected session"), 2u) << our_log;
  EXPECT_TRUE(contains(link_log, "done (to 2:250/10@fidonet, OK, S/R: 5/0")) << link_log;
  EXPECT_TRUE(contains(our_log, "done (from 2:250/20@fidonet, OK, S/R: 0/5")) << our_log;
  EXPECT_TRUE(contains(our_log, "done (to 2:250/20@fidonet, OK, S/R: 1/0")) << our_log;
  EXPECT_TRUE(contains(link_log, "done (from 2:250/10@fidonet, OK, S/R: 0/1")) << link_log;
  // Five files arrived: the echomail in two bundles, and three packets.
  ASSERT_EQ(mail.arrived.size(), 5u);
  int packets = 0;
  for (const auto& name : mail.arrived) packets += packet_name(name);
  EXPECT_EQ(packets, 3);
  EXPECT_EQ(mail.bundles.size(), 2u);
  EXPECT_TRUE(files_below(mail.box, "node/insecure").empty());
  // README.Debian's exec line: our binkd ran the batch job once, after the
  // session that received the five files, and it ended with 0.
  const std::string job = mail.box.path("node/usr/lib/qeb/process-mail");
  EXPECT_EQ(count_of(our_log, "] executing `" + job + "'\n"), 1u) << our_log;
  std::size_t ran = our_log.find("] executing `" + job + "'\n");
  ASSERT_NE(ran, std::string::npos) << our_log;
  EXPECT_LT(our_log.find("done (from 2:250/20@fidonet, OK, S/R: 0/5"), ran) << our_log;
  EXPECT_TRUE(contains(our_log.substr(ran, 200), "] rc=0\n")) << our_log;
  EXPECT_TRUE(files_below(mail.box, "link/insecure").empty());
}

TEST_F(NodeTest, CheckerUnpacksTheBundles) {
  const Mail& mail = *mail_;
  ASSERT_EQ(mail.bundles.size(), 2u) << "the bundles did not arrive";
  // The bundles are gone, and only packets are left for the tosser.
  for (const auto& name : mail.after_checker) EXPECT_TRUE(packet_name(name)) << name;
  std::string log = mask_times(mail.box.read_file("node/var/log/qeb/QEB.Log"));
  for (const auto& [name, size] : mail.bundles) {
    EXPECT_TRUE(contains(log, "\n+ hh:mm:ss  " + name + " (ZIP, " + std::to_string(size) +
                                  "b): 1 packet unpacked\n"))
        << log;
  }
  // Their packets took fresh names in the inbound and were checked in the
  // same run: in the log, the two packet lines of names that did not
  // arrive, both of the link's crashmail.
  std::vector<std::string> unpacked;
  const std::string packet_line = "\n+ hh:mm:ss  ";
  for (std::size_t at = log.find(packet_line); at != std::string::npos;
       at = log.find(packet_line, at + 1)) {
    std::size_t start = at + packet_line.size();
    std::string line = log.substr(start, log.find('\n', start) - start);
    std::string name = line.substr(0, 12);
    if (packet_name(name) && line.compare(12, 2, " (") == 0 &&
        std::count(mail.arrived.begin(), mail.arrived.end(), name) == 0) {
      unpacked.push_back(line);
    }
  }
  ASSERT_EQ(unpacked.size(), 2u) << log;
  for (const auto& line : unpacked) {
    EXPECT_TRUE(contains(line, " (ID=FE, ")) << line;
    EXPECT_TRUE(contains(line, "b) from 2:250/20 to 2:250/10")) << line;
  }
}

TEST_F(NodeTest, CheckerDeletesInformsAndSaves) {
  const Mail& mail = *mail_;
  // The job tells that the checker ended with 2, and nothing else: the
  // checker's standard error held no error (a new statistics file aside),
  // and neither did the toss.
  EXPECT_EQ(mail.job.exit_code, 0) << mail.job.out << mail.job.err;
  EXPECT_EQ(mail.job.out + mail.job.err, "");
  std::string journal = mail.box.read_file("node/journal");
  EXPECT_EQ(mask_times(journal),
            "notice QEB started a new statistics file: ! hh:mm:ss  Could not open statistics "
            "file \"" +
                mail.box.path("node/var/lib/qeb/QEB.Sta") +
                "\" for input. No such file or directory.\n"
                "info Checked the inbound: QEB ended with 2 (messages deleted); tossed it.\n");
  EXPECT_FALSE(mail.box.exists("node/mailbox"));
  std::string log = mail.box.read_file("node/var/log/qeb/QEB.Log");
  EXPECT_EQ(count_of(log, ", Sender informed, message not deleted, copy saved.\n"), 1u) << log;
  EXPECT_EQ(count_of(log, ", Sender informed, message deleted, copy saved.\n"), 3u) << log;
  EXPECT_TRUE(contains(log, " 5 Packets (")) << log;
  EXPECT_TRUE(contains(log, ", 7 msgs (4 bad)")) << log;
  // The one error, in two lines: the first run starts the statistics file.
  EXPECT_EQ(count_of(log, "\n! "), 2u) << log;
  EXPECT_TRUE(contains(mask_times(log), "\n! hh:mm:ss  Could not open statistics file \"")) << log;
  EXPECT_TRUE(contains(mask_times(log), "\" for input.\n! hh:mm:ss  No such file or directory.\n"))
      << log;
  // Left for the tosser: the four packets that kept messages (the two of
  // echomail, the netmail, our builder's), not the one whose only message
  // was deleted; the info packets of the four with bad messages; the
  // report.
  EXPECT_EQ(mail.after_checker.size(), 9u);
  for (const auto& name : mail.after_checker) EXPECT_TRUE(packet_name(name)) << name;
}

TEST_F(NodeTest, OurTosserFilesEveryMessage) {
  const Mail& mail = *mail_;
  EXPECT_EQ(mail.job.exit_code, 0) << mail.job.out << mail.job.err;
  std::string log = mail.box.read_file("node/var/log/qeb/crashmail.log");
  for (const auto& name : mail.after_checker) {
    EXPECT_TRUE(contains(log, "Tossing " + name + " ")) << name << "\n" << log;
  }
  EXPECT_EQ(problem_lines(log), std::vector<std::string>{}) << log;
  EXPECT_TRUE(contains(log, "Bad messages:      0")) << log;
  EXPECT_TRUE(contains(log, "Duplicate messages:      0")) << log;
  EXPECT_TRUE(mail.our_bad.empty());
  // The kept echomail; only the message whose sender was informed carries
  // the report line.
  EXPECT_EQ(subjects(mail.echo),
            (std::vector<std::string>{"Builder clean", "Clean one", "No origin"}));
  for (const auto& message : mail.echo) {
    SCOPED_TRACE(message.subject);
    EXPECT_EQ(message.from, "Alice Remote");
    EXPECT_EQ(message.to, "All");
    EXPECT_TRUE(contains(message.text, "\rSEEN-BY: 250/10 20\r")) << message.text;
    EXPECT_TRUE(contains(message.text, "\x01PATH: 250/20")) << message.text;
    bool informed = message.subject == "No origin";
    EXPECT_EQ(count_of(message.text, "\x01QEB: 2:250/10\r"), informed ? 1u : 0u) << message.text;
  }
  // The report line goes first, where the tosser took the AREA line away.
  auto no_origin = with_subject(mail.echo, "No origin");
  ASSERT_EQ(no_origin.size(), 1u);
  EXPECT_TRUE(starts_with(no_origin[0].text,
                          "\x01QEB: 2:250/10\r\x01MSGID: 2:250/20 5fe1a001\r"
                          "There is no origin line below.\r"))
      << no_origin[0].text;
  auto ours = with_subject(mail.echo, "Builder clean");
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_TRUE(starts_with(ours[0].text, "\x01MSGID: 2:250/20 5fe1a003\rA clean one of ours.\r"))
      << ours[0].text;
  auto clean = with_subject(mail.echo, "Clean one");
  ASSERT_EQ(clean.size(), 1u);
  EXPECT_TRUE(contains(clean[0].text, "\rA clean message.\rSecond line.\r")) << clean[0].text;
  EXPECT_TRUE(contains(clean[0].text, "\r * Origin: Link node (2:250/20.0)\r")) << clean[0].text;
  // Netmail: Alice's note and the checker's report.
  EXPECT_EQ(subjects(mail.netmail),
            (std::vector<std::string>{"Private note", "QEB error statistics:"}));
  auto note = with_subject(mail.netmail, "Private note");
  ASSERT_EQ(note.size(), 1u);
  EXPECT_EQ(note[0].from, "Alice Remote");
  EXPECT_EQ(note[0].to, "Joe Sysop");
  EXPECT_TRUE(contains(note[0].text, "Hello Joe,\rthis is netmail.\r")) << note[0].text;
}

TEST_F(NodeTest, SavedCopiesReachTheBadArea) {
  const Mail& mail = *mail_;
  EXPECT_EQ(subjects(mail.saved), sorted({"Long from", "No origin", "No seen-by", subject_high}));
  struct Case {
    const char* subject;
    const char* from;
    const char* note;
    std::vector<std::string> reasons;
    const char* original;  // the start of the original text after the AREA line
  };
  const Case cases[] = {
      {subject_high,
       "Alice Remote",
       "  (Sender informed (kill sent), message deleted.)\r\r",
       {"    1)  Illegal character 0xE9 found at offset 12 (0x0C) in 'Subject' field.\r"},
       "\x01MSGID: 2:250/20.0 "},
      {"No origin",
       "Alice Remote",
       "  (Sender informed (kill sent), message not deleted.)\r\r",
       {"    1)  Message has no ORIGIN line.\r"},
       "\x01MSGID: 2:250/20 5fe1a001\rThere is no origin line below.\r\r--- Handmade\r"},
      {"No seen-by",
       "Alice Remote",
       "  (Sender informed (kill sent), message deleted.)\r\r",
       {"    1)  Message has no SEEN-BY lines.\r", "    2)  Message has no PATH lines.\r"},
       "Straight from the editor.\r"},
      // The copy's From name is cut to the 35 bytes its field holds, else
      // crashmail would set the whole info packet aside.
      {"Long from",
       "Alice Remote of the Very Long Name ",
       "  (Sender informed (kill sent), message deleted.)\r\r",
       {"    1)  'From' name field of 40 bytes exceeds maximum of 35 bytes\r"},
       "\x01MSGID: 2:250/20 5fe1a002\rMy name is long.\r--- Handmade\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    auto found = with_subject(mail.saved, c.subject);
    ASSERT_EQ(found.size(), 1u);
    const StoredMessage& copy = found[0];
    EXPECT_EQ(copy.from, c.from);
    EXPECT_EQ(copy.to, "All");
    EXPECT_TRUE(starts_with(copy.text, c.note)) << copy.text;
    std::string reasons;
    for (const auto& reason : c.reasons) reasons += reason;
    EXPECT_TRUE(contains(copy.text, "This message saved by QEB for the following reasons:\r\r" +
                                        reasons +
                                        "\rOriginal text of message follows:\r\r"
                                        "AREA:TESTECHO\r" +
                                        c.original))
        << copy.text;
  }
}

TEST_F(NodeTest, ErrorReportReachesOurSysop) {
  const Mail& mail = *mail_;
  auto report = with_subject(mail.netmail, "QEB error statistics:");
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].from, "Joe Sysop");
  EXPECT_EQ(report[0].to, "Joe Sysop");
  EXPECT_EQ(report[0].orig_node, 10);
  EXPECT_EQ(report[0].dest_node, 10);
  EXPECT_TRUE(report[0].attribute & 0x0001) << "not private";
  EXPECT_TRUE(starts_with(
      report[0].text, "QEB ended successfully.\r7 messages (4 bad) in 5 packets.  Processed in "))
      << report[0].text;
  // The counters in catalogue order, the dispositions first; the text ends
  // with them.
  const std::string counters =
      ".\r\r"
      "    4 : Information messages\r"
      "    3 : Deleted messages\r"
      "    4 : Saved messages\r"
      "    1 : From name field too long\r"
      "    1 : No ORIGIN line\r"
      "    1 : No PATH lines\r"
      "    1 : No SEEN-BY lines\r"
      "    1 : Subject field has illegal character\r";
  const std::string& text = report[0].text;
  EXPECT_TRUE(text.size() > counters.size() &&
              text.compare(text.size() - counters.size(), counters.size(), counters) == 0)
      << report[0].text;
}

TEST_F(NodeTest, InfoNetmailsReachTheLink) {
  const Mail& mail = *mail_;
  // Our outbound held the routed netmail for the link and nothing else.
  EXPECT_EQ(mail.our_spool, std::vector<std::string>{"00fa0014.out"});
  ASSERT_EQ(mail.returned.size(), 1u);
  EXPECT_TRUE(packet_name(mail.returned[0])) << mail.returned[0];
  EXPECT_EQ(mail.link_toss_back.exit_code, 0) << mail.link_toss_back.out;
  std::string log = mail.box.read_file("link/crashmail.log");
  EXPECT_TRUE(contains(log, "Tossing " + mail.returned[0] + " ")) << log;
  EXPECT_EQ(problem_lines(log), std::vector<std::string>{}) << log;
  EXPECT_TRUE(mail.link_bad.empty());

  ASSERT_EQ(mail.link_netmail.size(), 4u);
  struct Case {
    const char* subject;
    const char* greeting;
    const char* said;
  };
  const Case cases[] = {
      {"Your message was deleted", "Hello Alice Remote,\r",
       "\ryour message in TESTECHO was deleted because:\r    1)  Illegal character 0xE9 found at "
       "offset 12 (0x0C) in 'Subject' field.\r"},
      {"Your message was deleted", "Hello Alice Remote,\r",
       "\ryour message in TESTECHO was deleted because:\r    1)  Message has no SEEN-BY lines.\r"
       "    2)  Message has no PATH lines.\r"},
      {"Your message was deleted", "Hello Alice Remote of the Very Long Name Node.,\r",
       "\ryour message in TESTECHO was deleted because:\r    1)  'From' name field of 40 bytes "
       "exceeds maximum of 35 bytes\r"},
      {"Your message was passed on", "Hello Alice Remote,\r",
       "\ryour message in TESTECHO had these problems:\r    1)  Message has no ORIGIN line.\r"
       "It was passed on.\r"},
  };
  // The INTL line and the MSGID line (its serial masked), then the template.
  const std::string intl = "\x01INTL 2:250/20 2:250/10\r\x01MSGID: 2:250/10@fidonet ########\r";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    std::vector<StoredMessage> found;
    for (const auto& message : with_subject(mail.link_netmail, c.subject)) {
      if (contains(message.text, c.said)) found.push_back(message);
    }
    ASSERT_EQ(found.size(), 1u);
    const StoredMessage& info = found[0];
    EXPECT_EQ(info.from, "Joe Sysop");
    EXPECT_EQ(info.to, "SysOp");
    EXPECT_EQ(info.orig_net, 250);
    EXPECT_EQ(info.orig_node, 10);
    EXPECT_EQ(info.dest_net, 250);
    EXPECT_EQ(info.dest_node, 20);
    EXPECT_TRUE(info.attribute & 0x0001) << "not private";
    EXPECT_TRUE(starts_with(msgid_masked(info.text), intl + c.greeting)) << info.text;
    EXPECT_TRUE(contains(info.text, c.said)) << info.text;
    EXPECT_TRUE(contains(info.text, "\rJoe Sysop\r")) << info.text;
  }
}

TEST_F(NodeTest, NothingIsLeftBehind) {
  const Mail& mail = *mail_;
  // No packet, bundle, flow file, lock or partial file anywhere in either
  // node's spool.
  for (const char* dir :
       {"node/var/spool/ftn/inb", "node/var/spool/ftn/outb", "node/var/spool/ftn/tmp",
        "node/partial", "node/insecure", "link/in", "link/out", "link/pkt", "link/partial",
        "link/insecure", "link/drop", "link/later"}) {
    SCOPED_TRACE(dir);
    std::vector<std::string> files = files_below(mail.box, dir);
    // crashmail's own record of the bundles it made is no mail.
    files.erase(std::remove(files.begin(), files.end(), "cmindex"), files.end());
    EXPECT_EQ(files, std::vector<std::string>{});
  }
  EXPECT_TRUE(mail.after_toss.empty());
  // Neither crashmail's lock nor the job's mark of a running crashmail.
  EXPECT_FALSE(mail.box.exists("node/var/lib/ftn/crashmail.prefs.busy"));
  EXPECT_FALSE(mail.box.exists("node/var/lib/qeb/crashmail.running"));
  EXPECT_FALSE(mail.box.exists("link/crashmail.prefs.busy"));
  // Nothing came back to the link's echo area: it holds the three
  // messages it wrote itself.
  EXPECT_EQ(subjects(mail.link_echo), sorted({"Clean one", "No origin", subject_high}));
  EXPECT_TRUE(mail.our_bad.empty());
  EXPECT_TRUE(mail.link_bad.empty());
}

// The job ran as the node's user, not root: the files it and its programs
// made are that user's.
TEST_F(NodeTest, BatchJobRunsAsTheNodesUser) {
  const Mail& mail = *mail_;
  if (mail.job_user == 0) {
    GTEST_SKIP() << "the job could not be run as a user that is not root (needs setpriv and "
                    "the user nobody)";
  }
  for (const char* file : {"node/var/log/qeb/QEB.Log", "node/var/lib/qeb/QEB.Sta",
                           "node/var/log/qeb/crashmail.log", "node/var/lib/ftn/crashmail.dupes"}) {
    struct stat about {};
    ASSERT_EQ(stat(mail.box.path(file).c_str(), &about), 0) << file;
    EXPECT_EQ(about.st_uid, mail.job_user) << file;
  }
}

}  // namespace
}  // namespace qeb::test
