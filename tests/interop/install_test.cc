// The suite as a sysop gets it: installed with `cmake --install` into a
// scratch prefix and run from there on the example node, and packed into
// the Debian package whose control data, contents and node layout are
// checked: the conffiles, the installed configuration against the
// example, the batch job and its settings, the units (systemd-analyze),
// the logrotate file (logrotate -d), lintian, and the paths and names
// that README, README.Debian and the manual pages give.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/interop/debian_layout.h"
#include "tests/interop/programs.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

namespace fs = std::filesystem;

const char* const build_dir = QEB_BUILD_DIR;
const char* const cmake_program = QEB_CMAKE;
const char* const cpack_program = QEB_CPACK;
const char* const pktbuild_program = QEB_PKTBUILD;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The names of the files of a source directory that end in the suffix.
std::set<std::string> source_files(const std::string& dir, const std::string& suffix) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(std::string(source_dir) + "/" + dir)) {
    std::string name = entry.path().filename().string();
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.insert(name);
    }
  }
  return names;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> listed(const Sandbox& box, const std::string& dir) {
  auto names = box.list(dir);
  return {names.begin(), names.end()};
}

// The version the checker's banner shows: "QEB ... version 3.10 for ...".
std::string banner_version(const std::string& banner) {
  std::size_t at = banner.find(", version ");
  if (at == std::string::npos) return "";
  at += 10;
  return banner.substr(at, banner.find(' ', at) - at);
}

// The version of the newest entry of the Debian changelog ("3.10-1").
std::string changelog_version() {
  std::string text = file_bytes(std::string(source_dir) + "/packaging/debian/changelog");
  std::size_t open = text.find(" (");
  std::size_t close = text.find(')');
  if (text.rfind("qeb (", 0) != 0 || close == std::string::npos) return "";
  return text.substr(open + 2, close - open - 2);
}

// Builds the Debian package with CPack into package/ of the sandbox; its
// path, or "" (with a failure recorded) when there is not exactly one.
std::string build_package(const Sandbox& box) {
  RunResult packed = box.run(
      cpack_program, {"-G", "DEB", "--config", std::string(build_dir) + "/CPackConfig.cmake", "-B",
                      box.path("package")});
  EXPECT_EQ(packed.exit_code, 0) << packed.out << packed.err;
  std::string deb;
  for (const auto& name : box.list("package")) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".deb") {
      if (!deb.empty()) {
        ADD_FAILURE() << "two packages: " << deb << " and " << name;
        return "";
      }
      deb = box.path("package/" + name);
    }
  }
  EXPECT_FALSE(deb.empty()) << packed.out;
  return deb;
}

// A packet from the hub 2:250/100 for the example node 2:250/10, dated now
// so that the date checks pass: one clean message and one without SEEN-BY
// lines, which the example configuration deletes and reports.
std::string example_packet_description() {
  char now[32];
  std::time_t t = std::time(nullptr);
  std::strftime(now, sizeof now, "%d %b %y  %H:%M:%S", std::localtime(&t));
  std::string date = now;
  return "packet\n  from 2:250/100\n  to 2:250/10\n"
         "message\n  from 250/100\n  to 250/10\n  dateTime " +
         date +
         "\n  toUserName All\n  fromUserName Anna Lindqvist\n  subject Fresh news\n"
         "  text:\nAREA:FIDO_SYSOP\nHello all.\n--- \n"
         " * Origin: Northern Lights BBS (2:250/100)\nSEEN-BY: 250/10 100\n"
         "\\x01PATH: 250/100\n.\n"
         "message\n  from 250/100\n  to 250/10\n  dateTime " +
         date +
         "\n  toUserName All\n  fromUserName Bert Meyer\n  subject No seen-by\n"
         "  text:\nAREA:FIDO_SYSOP\nHello again.\n--- \n"
         " * Origin: Meyer's Mailbox (2:250/200)\n.\n";
}

// The names of the example files that are installed.
std::set<std::string> example_files() {
  std::set<std::string> examples = source_files("examples", ".tpl");
  examples.insert("QEB.Cfg");
  return examples;
}

// Sets up the example node in node/ from the installed examples below the
// prefix, runs the installed checker on a packet from the hub and the
// sorter and reporter on the statistics it keeps.
void run_example_node(const Sandbox& box, const std::string& prefix) {
  for (const auto& name : example_files()) {
    box.write_file("node/" + name, box.read_file(prefix + "/share/doc/qeb/examples/" + name));
  }
  box.make_dir("node/inbound");
  box.write_file("node/packet.desc", example_packet_description());
  RunResult built = box.run(pktbuild_program, {"packet.desc", "inbound/00000001.pkt"}, "", "node");
  ASSERT_EQ(built.exit_code, 0) << built.err;

  RunResult checker = box.run(box.path(prefix + "/bin/QEB"), {}, "", "node");
  EXPECT_EQ(checker.exit_code, 2) << checker.out << checker.err;
  EXPECT_FALSE(banner_version(checker.out).empty()) << checker.out;
  std::string log = box.read_file("node/QEB.Log");
  EXPECT_TRUE(contains(log, "00000001.pkt (ID=00, ")) << log;
  EXPECT_TRUE(contains(log, "#2, Sender informed, message deleted, copy saved.\n")) << log;
  EXPECT_TRUE(contains(log, "1 Packet (")) << log;
  EXPECT_TRUE(contains(log, ", 2 msgs (1 bad)")) << log;
  // The rewritten packet keeps its name; the info packet and the error
  // report come new.
  EXPECT_EQ(box.list("node/inbound").size(), 3u);
  EXPECT_TRUE(box.exists("node/inbound/00000001.pkt"));
  ASSERT_TRUE(box.exists("node/QEB.Sta"));

  RunResult sorted =
      box.run(box.path(prefix + "/bin/QEB-Sort"), {"QEB.Sta", "-delete"}, "", "node");
  EXPECT_EQ(sorted.exit_code, 0) << sorted.out << sorted.err;
  RunResult report = box.run(box.path(prefix + "/bin/QEB-Rpt"), {"QEB.Sta"}, "", "node");
  EXPECT_EQ(report.exit_code, 0) << report.out << report.err;
  EXPECT_TRUE(contains(report.out, "2:250/100.0 ")) << report.out;
  EXPECT_TRUE(contains(report.out, "- QEB was executed 1 time and failed 0 times.\n"))
      << report.out;
}

TEST(InstallTest, InstalledProgramsRunOnTheExampleNode) {
  Sandbox box;
  RunResult install = box.run(cmake_program, {"--install", build_dir, "--prefix", box.path("usr")});
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  // The node's layout (/etc/qeb, the units) is the package's alone: a
  // plain install writes below its prefix only.
  for (std::size_t at = install.out.find("-- "); at != std::string::npos;
       at = install.out.find("\n-- ", at + 1)) {
    std::string line = install.out.substr(at, install.out.find('\n', at + 1) - at);
    if (!contains(line, "Installing: ") && !contains(line, "Up-to-date: ")) continue;
    EXPECT_TRUE(contains(line, ": " + box.path("usr") + "/")) << line;
  }

  // The three programs and nothing else in bin/; every manual page; the
  // example configuration with its templates.
  EXPECT_EQ(listed(box, "usr/bin"), (std::set<std::string>{"QEB", "QEB-Rpt", "QEB-Sort"}));
  EXPECT_EQ(listed(box, "usr/share/man/man1"), source_files("man", ".1"));
  std::set<std::string> section5 = source_files("man", ".5");
  if (!section5.empty()) {
    EXPECT_EQ(listed(box, "usr/share/man/man5"), section5);
  }
  EXPECT_EQ(listed(box, "usr/share/doc/qeb"),
            (std::set<std::string>{"README.md", "changelog.Debian", "copyright", "examples"}));
  for (const auto& [installed, source] : std::vector<std::pair<std::string, std::string>>{
           {"README.md", "README.md"},
           {"copyright", "packaging/debian/copyright"},
           {"changelog.Debian", "packaging/debian/changelog"}}) {
    EXPECT_EQ(box.read_file("usr/share/doc/qeb/" + installed),
              file_bytes(std::string(source_dir) + "/" + source))
        << installed;
  }
  EXPECT_EQ(listed(box, "usr/share/doc/qeb/examples"), example_files());
  for (const auto& name : example_files()) {
    EXPECT_EQ(box.read_file("usr/share/doc/qeb/examples/" + name),
              file_bytes(std::string(source_dir) + "/examples/" + name))
        << name;
  }

  run_example_node(box, "usr");
}

// The lines of a text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The directory part of a path.
std::string parent_of(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

// The value of NAME=value in a shell settings file ("" when not set).
std::string setting(const std::string& text, const std::string& name) {
  for (const auto& line : lines_of(text)) {
    if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
  }
  return "";
}

// The package, built once for the tests below and unpacked into root/.
class PackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dpkg_deb_ = find_program("dpkg-deb");
    if (dpkg_deb_.empty()) return;
    box_ = new Sandbox;
    deb_ = build_package(*box_);
    if (deb_.empty()) return;
    RunResult unpacked = box_->run(dpkg_deb_, {"-x", deb_, box_->path("root")});
    EXPECT_EQ(unpacked.exit_code, 0) << unpacked.err;
    RunResult contents = box_->run(dpkg_deb_, {"--contents", deb_});
    EXPECT_EQ(contents.exit_code, 0) << contents.err;
    contents_ = contents.out;
    RunResult control = box_->run(dpkg_deb_, {"-e", deb_, box_->path("control")});
    EXPECT_EQ(control.exit_code, 0) << control.err;
  }
  static void TearDownTestSuite() {
    delete box_;
    box_ = nullptr;
  }
  void SetUp() override {
    if (dpkg_deb_.empty()) GTEST_SKIP() << "dpkg-deb is not installed";
    ASSERT_FALSE(deb_.empty()) << "no package was built";
  }

  // A file of the unpacked package, by its absolute path.
  static std::string installed(const std::string& path) { return box_->read_file("root" + path); }

  // Every path of the package, absolute ("/etc/qeb/QEB.Cfg"), directories
  // without their final slash.
  static std::vector<std::string> package_paths() {
    std::vector<std::string> paths;
    for (const auto& line : lines_of(contents_)) {
      std::size_t at = line.find(" ./");
      if (at == std::string::npos) continue;
      std::string path = line.substr(at + 2);
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      if (path != "/") paths.push_back(path);
    }
    return paths;
  }

  // The package's regular files below a directory.
  static std::vector<std::string> files_below(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& line : lines_of(contents_)) {
      std::size_t at = line.find(" ./");
      if (line.empty() || line[0] != '-' || at == std::string::npos) continue;
      std::string path = line.substr(at + 2);
      if (path.rfind(dir + "/", 0) == 0) files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  static Sandbox* box_;
  static std::string dpkg_deb_, deb_, contents_;
};

Sandbox* PackageTest::box_ = nullptr;
std::string PackageTest::dpkg_deb_;
std::string PackageTest::deb_;
std::string PackageTest::contents_;

TEST_F(PackageTest, HoldsTheInstalledFiles) {
  const Sandbox& box = *box_;
  RunResult info = box.run(dpkg_deb_, {"--info", deb_});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  RunResult banner = box.run(qeb_program, {"?"});
  std::string version = banner_version(banner.out);
  ASSERT_FALSE(version.empty()) << banner.out;
  EXPECT_TRUE(contains(info.out, "\n Package: qeb\n")) << info.out;
  // The Debian revision is that of the changelog's newest entry, whose
  // version is the checker's.
  std::string debian_version = changelog_version();
  EXPECT_EQ(debian_version.substr(0, debian_version.find('-')), version) << debian_version;
  EXPECT_TRUE(contains(info.out, "\n Version: " + debian_version + "\n")) << info.out;
  EXPECT_TRUE(contains(info.out, "\n Maintainer: ")) << info.out;
  EXPECT_TRUE(contains(info.out, "\n Description: echomail checker for FidoNet nodes")) << info.out;
  EXPECT_TRUE(contains(info.out, "\n Depends: ")) << info.out;
  EXPECT_TRUE(contains(info.out, "libc6")) << info.out;
  // The checker reads mail bundles with libarchive; postinst makes binkd's
  // user with adduser; the node's mailer and tosser are recommended.
  EXPECT_TRUE(contains(info.out, "libarchive13")) << info.out;
  EXPECT_TRUE(contains(info.out, "adduser")) << info.out;
  EXPECT_TRUE(contains(info.out, "\n Recommends: binkd, crashmail\n")) << info.out;
  EXPECT_TRUE(contains(info.out, "\n Architecture: ")) << info.out;

  std::vector<std::string> expected = {
      "./usr/bin/QEB\n", "./usr/bin/QEB-Sort\n", "./usr/bin/QEB-Rpt\n",
      "./usr/share/doc/qeb/examples/QEB.Cfg\n",
      // The node's layout.
      "./etc/qeb/QEB.Cfg\n", "./etc/default/qeb\n", "./etc/logrotate.d/qeb\n",
      "./usr/lib/qeb/process-mail\n", "./lib/systemd/system/qeb.service\n",
      "./lib/systemd/system/qeb.timer\n", "./lib/systemd/system/binkd.service.d/qeb.conf\n",
      "./usr/share/lintian/overrides/qeb\n"};
  // The manual pages are packed compressed, as Debian has them.
  std::string compressed = find_program("gzip").empty() ? "" : ".gz";
  for (const auto& name : source_files("man", ".1")) {
    expected.push_back("./usr/share/man/man1/" + name + compressed + "\n");
  }
  for (const auto& name : source_files("man", ".5")) {
    expected.push_back("./usr/share/man/man5/" + name + compressed + "\n");
  }
  for (const auto& name : source_files("examples", ".tpl")) {
    expected.push_back("./usr/share/doc/qeb/examples/" + name + "\n");
    expected.push_back("./etc/qeb/" + name + "\n");
  }
  // The documents Debian expects of every package, the changelog and the
  // READMEs compressed like the pages.
  expected.push_back("./usr/share/doc/qeb/copyright\n");
  expected.push_back("./usr/share/doc/qeb/changelog.Debian" + compressed + "\n");
  expected.push_back("./usr/share/doc/qeb/README.md" + compressed + "\n");
  expected.push_back("./usr/share/doc/qeb/README.Debian" + compressed + "\n");
  for (const auto& path : expected) {
    EXPECT_TRUE(contains(contents_, " " + path)) << path << contents_;
  }
  EXPECT_FALSE(contains(contents_, "pktbuild")) << contents_;
  EXPECT_FALSE(contains(contents_, "pktdump")) << contents_;
  // The units are not enabled by the package.
  EXPECT_FALSE(contains(contents_, "./etc/systemd/")) << contents_;

  // Unpacked, the package runs the example node like an installed tree.
  run_example_node(box, "root/usr");

  // The copyright file in the machine-readable format; the compressed
  // documents made by gzip -9n (no name, no time stamp, best compression)
  // and holding the shipped texts.
  const std::string doc = "root/usr/share/doc/qeb/";
  EXPECT_EQ(box.read_file(doc + "copyright"),
            file_bytes(std::string(source_dir) + "/packaging/debian/copyright"));
  EXPECT_EQ(
      box.read_file(doc + "copyright")
          .rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
      0u);
  if (compressed.empty()) return;
  std::string gunzip = find_program("gunzip");
  for (const auto& [packed_name, source] : std::vector<std::pair<std::string, std::string>>{
           {"changelog.Debian.gz", "packaging/debian/changelog"},
           {"README.md.gz", "README.md"},
           {"README.Debian.gz", "packaging/debian/README.Debian"}}) {
    SCOPED_TRACE(packed_name);
    std::string bytes = box.read_file(doc + packed_name);
    ASSERT_GE(bytes.size(), 10u);
    EXPECT_EQ(bytes.substr(0, 3), "\x1f\x8b\x08");            // gzip, deflate
    EXPECT_EQ(bytes[3], '\0') << "a file name is stored";     // no FNAME flag
    EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0'));      // no time stamp
    EXPECT_EQ(bytes[8], '\x02') << "not compressed with -9";  // best compression
    if (gunzip.empty()) continue;
    RunResult text = box.run(gunzip, {"-c", box.path(doc + packed_name)});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.out, file_bytes(std::string(source_dir) + "/" + source));
  }
}

// Every file in /etc is a conffile, and nothing else is; the maintainer
// scripts make binkd's user and the job's directories, and enable nothing.
TEST_F(PackageTest, ControlFilesListTheConffilesAndEnableNothing) {
  const Sandbox& box = *box_;
  std::vector<std::string> conffiles = lines_of(box.read_file("control/conffiles"));
  std::sort(conffiles.begin(), conffiles.end());
  EXPECT_EQ(conffiles, files_below("/etc"));
  EXPECT_EQ(conffiles, (std::vector<std::string>{"/etc/default/qeb", "/etc/logrotate.d/qeb",
                                                 "/etc/qeb/QEB.Cfg", "/etc/qeb/delete.tpl",
                                                 "/etc/qeb/pass.tpl"}));
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    SCOPED_TRACE(script);
    struct stat about {};
    ASSERT_EQ(stat(box.path(std::string("control/") + script).c_str(), &about), 0);
    EXPECT_EQ(about.st_mode & 07777, 0755u);
    std::string text = box.read_file(std::string("control/") + script);
    EXPECT_EQ(text, source_text(std::string("packaging/debian/") + script));
    EXPECT_FALSE(contains(text, "deb-systemd-helper enable")) << text;
    EXPECT_FALSE(contains(text, "systemctl enable")) << text;
    RunResult syntax = box.run("/bin/sh", {"-n", box.path(std::string("control/") + script)});
    EXPECT_EQ(syntax.exit_code, 0) << syntax.err;
  }
  std::string postinst = box.read_file("control/postinst");
  EXPECT_TRUE(contains(postinst, "adduser --system --home /var/spool/ftn")) << postinst;
  EXPECT_TRUE(contains(postinst, "install -d -o ftn -g ftn -m 0755 /var/lib/qeb")) << postinst;
  EXPECT_TRUE(contains(postinst, "install -d -o ftn -g ftn -m 0750 /var/log/qeb")) << postinst;
}

// /etc/qeb/QEB.Cfg is the example with the layout's paths and a header:
// line for line the same but for the keys of QEB.Cfg.paths, whose values
// are the layout's; the checker runs on it; the templates are the
// example's.
TEST_F(PackageTest, InstalledConfigurationIsTheExampleWithTheLayoutsPaths) {
  std::vector<std::string> example = lines_of(source_text("examples/QEB.Cfg"));
  std::vector<std::string> config = lines_of(installed("/etc/qeb/QEB.Cfg"));
  std::vector<std::string> head = lines_of(source_text("packaging/debian/QEB.Cfg.head"));
  ASSERT_EQ(config.size(), head.size() + example.size());
  EXPECT_TRUE(std::equal(head.begin(), head.end(), config.begin()));
  auto paths = installed_config_paths();
  ASSERT_FALSE(paths.empty());
  std::set<std::string> changed;
  for (std::size_t i = 0; i < example.size(); ++i) {
    const std::string& line = config[head.size() + i];
    if (line == example[i]) continue;
    bool explained = false;
    for (const auto& [key, value] : paths) {
      std::size_t at = example[i].find(key);
      std::size_t start = example[i].find_first_not_of(" \t");
      if (at == std::string::npos || at != start) continue;
      std::size_t value_at = example[i].find_first_not_of(" \t=", at + key.size());
      std::size_t value_end = example[i].find_first_of(" \t;", value_at);
      std::string expected = example[i].substr(0, value_at) + value +
                             (value_end == std::string::npos ? "" : example[i].substr(value_end));
      EXPECT_EQ(line, expected);
      explained = changed.insert(key).second;
    }
    EXPECT_TRUE(explained) << "changed beyond its path: " << example[i] << "\n-> " << line;
  }
  EXPECT_EQ(changed.size(), paths.size()) << "a key of QEB.Cfg.paths is not in the example";
  for (const auto& name : source_files("examples", ".tpl")) {
    EXPECT_EQ(installed("/etc/qeb/" + name), source_text("examples/" + name)) << name;
  }

  // The checker takes it, with its paths below a root of the sandbox.
  Sandbox node;
  std::string root = node.path("root");
  for (const char* dir : {"etc/qeb", "var/lib/qeb", "var/log/qeb", "var/spool/ftn/inb"}) {
    node.make_dir(std::string("root/") + dir);
  }
  node.write_file("root/etc/qeb/QEB.Cfg", in_root(installed("/etc/qeb/QEB.Cfg"), root));
  for (const auto& name : source_files("examples", ".tpl")) {
    node.write_file("root/etc/qeb/" + name, installed("/etc/qeb/" + name));
  }
  RunResult checked = node.run(qeb_program, {"-c" + root + "/etc/qeb/QEB.Cfg", "-t"});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  EXPECT_TRUE(node.exists("root/var/log/qeb/QEB.Log")) << checked.err;
  EXPECT_TRUE(node.exists("root/var/lib/qeb/QEB.Sta")) << checked.err;
}

// The batch job as shipped, its settings file, and the paths they name
// agreeing with the installed configuration and README.Debian.
TEST_F(PackageTest, BatchJobAndItsSettingsNameTheLayout) {
  const Sandbox& box = *box_;
  std::string job = installed("/usr/lib/qeb/process-mail");
  EXPECT_EQ(job, source_text("packaging/debian/process-mail"));
  EXPECT_EQ(job.rfind("#!/bin/sh\n", 0), 0u);
  struct stat about {};
  ASSERT_EQ(stat(box.path("root/usr/lib/qeb/process-mail").c_str(), &about), 0);
  EXPECT_EQ(about.st_mode & 07777, 0755u);
  RunResult syntax = box.run("/bin/sh", {"-n", box.path("root/usr/lib/qeb/process-mail")});
  EXPECT_EQ(syntax.exit_code, 0) << syntax.err;

  // The settings file, read by the shell as the job reads it.
  std::string defaults = installed("/etc/default/qeb");
  EXPECT_EQ(defaults, source_text("packaging/debian/qeb.default"));
  RunResult sourced = box.run(
      "/bin/sh", {"-c", ". " + box.path("root/etc/default/qeb") +
                            " && echo \"$QEB|$QEB_CONFIG|$STATE_DIR|$TOSSER|$CRASHMAIL_SETTINGS|"
                            "$TOSS_TIMEOUT|$JOB_WAIT|$MAILTO\""});
  EXPECT_EQ(sourced.out,
            "/usr/bin/QEB|/etc/qeb/QEB.Cfg|/var/lib/qeb|crashmail|/var/lib/ftn/crashmail.prefs|"
            "1800|3600|root\n")
      << sourced.err;
  // The job's own defaults, for a settings file that is gone, are the
  // file's.
  for (const char* name : {"QEB", "QEB_CONFIG", "STATE_DIR", "TOSSER", "CRASHMAIL_SETTINGS",
                           "TOSS_TIMEOUT", "JOB_WAIT", "MAILTO"}) {
    EXPECT_EQ(setting(job, name), setting(defaults, name)) << name;
  }
  // The checker it runs is the package's; its state directory holds the
  // statistics file of the installed configuration; crashmail's settings
  // are those README.Debian gives.
  EXPECT_TRUE(contains(contents_, " ." + setting(defaults, "QEB") + "\n"));
  EXPECT_TRUE(contains(contents_, " ." + setting(defaults, "QEB_CONFIG") + "\n"));
  std::string stat_file, log_file;
  for (const auto& [key, value] : installed_config_paths()) {
    if (key == "Stat.File") stat_file = value;
    if (key == "Log.File") log_file = value;
  }
  EXPECT_EQ(parent_of(stat_file), setting(defaults, "STATE_DIR"));
  std::string readme = source_text("packaging/debian/README.Debian");
  EXPECT_TRUE(contains(readme, "\n; " + setting(defaults, "CRASHMAIL_SETTINGS") + ": crashmail's"))
      << "README.Debian's crashmail settings are not for "
      << setting(defaults, "CRASHMAIL_SETTINGS");
  // The drop-in for binkd lets its hook write the job's directories.
  std::string drop_in = installed("/lib/systemd/system/binkd.service.d/qeb.conf");
  EXPECT_TRUE(contains(drop_in, "\n[Service]\n")) << drop_in;
  for (const std::string& dir : {parent_of(stat_file), parent_of(log_file)}) {
    EXPECT_TRUE(contains(drop_in, "\nReadWritePaths=-" + dir + "/\n")) << dir << "\n" << drop_in;
  }
}

// qeb.service and qeb.timer: what they run and as whom, the directories
// systemd makes, binkd.service's hardening; systemd-analyze finds nothing
// wrong in them or in binkd.service with the package's drop-in.
TEST_F(PackageTest, UnitsRunTheJobAsBinkdsUserHardenedAsBinkd) {
  const Sandbox& box = *box_;
  std::string service = installed("/lib/systemd/system/qeb.service");
  for (const char* line : {"\nType=oneshot\n", "\nUser=ftn\n", "\nGroup=ftn\n",
                           "\nExecStart=/usr/lib/qeb/process-mail\n", "\nStateDirectory=qeb\n",
                           "\nLogsDirectory=qeb\n", "\nReadWritePaths=-/var/spool/ftn/\n",
                           "\nReadWritePaths=-/var/lib/ftn/\n", "\nKillSignal=SIGINT\n"}) {
    EXPECT_TRUE(contains(service, line)) << line << service;
  }
  EXPECT_FALSE(contains(service, "[Install]")) << "started by the timer only";
  std::string timer = installed("/lib/systemd/system/qeb.timer");
  for (const char* line :
       {"\nOnCalendar=*:0/15\n", "\nPersistent=true\n", "\n[Install]\nWantedBy=timers.target\n"}) {
    EXPECT_TRUE(contains(timer, line)) << line << timer;
  }
  // binkd's exec hook runs the same job: the service is hardened alike.
  const std::string binkd_unit = "/lib/systemd/system/binkd.service";
  std::string binkd = file_bytes(binkd_unit);
  if (binkd.empty()) {
    std::cout << "binkd is not installed: its hardening is not compared\n";
  } else {
    int hardening = 0;
    for (const auto& line : lines_of(binkd)) {
      for (const char* kind :
           {"Private", "Protect", "Restrict", "LockPersonality", "MemoryDenyWriteExecute",
            "NoNewPrivileges", "CapabilityBoundingSet", "SystemCall"}) {
        if (line.rfind(kind, 0) == 0) {
          ++hardening;
          EXPECT_TRUE(contains(service, "\n" + line + "\n")) << line;
        }
      }
    }
    EXPECT_GT(hardening, 10);
  }

  std::string analyze = find_program("systemd-analyze");
  if (analyze.empty()) {
    std::cout << "systemd-analyze is not installed: the units are not verified\n";
    return;
  }
  // A root of the package's files and the system's targets, and stand-ins
  // for binkd.service's commands.
  Sandbox verify;
  RunResult copied = verify.run("/bin/cp", {"-a", box.path("root"), verify.path("root")});
  ASSERT_EQ(copied.exit_code, 0) << copied.err;
  verify.make_dir("root/usr/lib/systemd/system");
  for (const auto& entry : fs::directory_iterator("/lib/systemd/system")) {
    if (entry.path().extension() == ".target" && entry.is_regular_file() && !entry.is_symlink()) {
      fs::copy_file(entry.path(),
                    verify.path("root/usr/lib/systemd/system/" + entry.path().filename().string()));
    }
  }
  std::vector<std::string> units = {"qeb.service", "qeb.timer"};
  if (!binkd.empty()) {
    verify.write_file("root" + binkd_unit, binkd);
    for (const auto& line : lines_of(binkd)) {
      if (line.rfind("Exec", 0) != 0) continue;
      std::string command = line.substr(line.find('=') + 1);
      command = command.substr(command.find('/'), command.find(' ') - command.find('/'));
      verify.write_file("root" + command, "#!/bin/sh\n");
      chmod(verify.path("root" + command).c_str(), 0755);
    }
    units.push_back("binkd.service");
  }
  for (const auto& unit : units) {
    SCOPED_TRACE(unit);
    RunResult verified =
        verify.run(analyze, {"verify", "--man=no", "--root=" + verify.path("root"), unit});
    EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
    // It warns about unknown keys and bad values, and still ends with 0.
    EXPECT_EQ(verified.out + verified.err, "");
  }
}

// /etc/logrotate.d/qeb rotates the checker's log and crashmail's, as the
// installed configuration and README.Debian name them; logrotate takes it.
TEST_F(PackageTest, LogrotateFileRotatesBothLogs) {
  std::string rotate = installed("/etc/logrotate.d/qeb");
  std::string log_file;
  for (const auto& [key, value] : installed_config_paths()) {
    if (key == "Log.File") log_file = value;
  }
  std::string crashmail_log;
  for (const auto& line : lines_of(readme_debian_block("crashmail.prefs"))) {
    if (line.rfind("LOGFILE \"", 0) == 0) crashmail_log = line.substr(9, line.size() - 10);
  }
  ASSERT_FALSE(crashmail_log.empty());
  EXPECT_TRUE(contains(rotate, "\n" + log_file + " " + crashmail_log + " {\n")) << rotate;
  for (const char* line : {"\n\tsu ftn ftn\n", "\n\tnocreate\n", "\n\tmissingok\n"}) {
    EXPECT_TRUE(contains(rotate, line)) << line;
  }
  std::string logrotate = find_program("logrotate");
  if (logrotate.empty()) logrotate = find_program("/usr/sbin/logrotate");
  if (logrotate.empty() || getpwnam("ftn") == nullptr) {
    GTEST_SKIP() << "logrotate or the user ftn (binkd's) is missing";
  }
  Sandbox rotated;
  rotated.write_file("qeb", rotate);
  RunResult debugged =
      rotated.run(logrotate, {"--debug", "--state", rotated.path("state"), rotated.path("qeb")});
  EXPECT_EQ(debugged.exit_code, 0) << debugged.out << debugged.err;
  EXPECT_FALSE(contains(debugged.out + debugged.err, "error")) << debugged.out << debugged.err;
  EXPECT_TRUE(contains(debugged.out + debugged.err, "considering log " + log_file))
      << debugged.out << debugged.err;
}

// lintian, Debian's package checker, finds nothing but that the first
// upload closes no bug, which belongs to uploads into Debian's archive,
// which this package is not part of.  A build without Debian's hardening
// flags (no dpkg-buildflags) may lack them.
TEST_F(PackageTest, PassesLintian) {
  std::string lintian = find_program("lintian");
  if (lintian.empty()) GTEST_SKIP() << "lintian is not installed";
  const Sandbox& box = *box_;
  bool debian_flags = contains(file_bytes(std::string(build_dir) + "/CMakeCache.txt"),
                               "\nQEB_DEBIAN_FLAGS:BOOL=ON\n");
  RunResult checked = box.run(lintian, {"-I", "--fail-on", "error", deb_});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  std::vector<std::string> others;
  for (const auto& line : lines_of(checked.out)) {
    if (line.rfind("W: qeb: initial-upload-closes-no-bugs ", 0) == 0) continue;
    if (!debian_flags && (line.rfind("I: qeb: hardening-no-bindnow ", 0) == 0 ||
                          line.rfind("I: qeb: hardening-no-fortify-functions ", 0) == 0)) {
      continue;
    }
    others.push_back(line);
  }
  EXPECT_EQ(others, std::vector<std::string>{}) << checked.out;
}

// README, README.Debian and the manual pages name the package's paths and
// no others: every path they give below /etc, /var, /lib/systemd,
// /usr/lib/qeb or /usr/share/doc/qeb is a file or directory of the
// package, a path its files name (the installed configuration's, the
// job's, the units', README.Debian's crashmail settings), a file in the
// inbound, or one of binkd's; a configuration given with -c is the
// installed one; crashmail is run with the package's settings file and an
// upper-case command; a temporary packet is ".QEB-XXXXXXXX.tmp".
TEST_F(PackageTest, DocumentsNameThePackagesPaths) {
  const std::string defaults = installed("/etc/default/qeb");
  const std::string config = setting(defaults, "QEB_CONFIG");
  const std::string settings = setting(defaults, "CRASHMAIL_SETTINGS");
  std::string inbound;
  for (const auto& [key, value] : installed_config_paths()) {
    if (key == "Mail.Inbound") inbound = value;
  }
  ASSERT_FALSE(config.empty());
  ASSERT_FALSE(settings.empty());
  ASSERT_FALSE(inbound.empty());

  auto layout_path = [](const std::string& path) {
    for (const char* prefix :
         {"/etc/", "/var/", "/lib/systemd/", "/usr/lib/qeb", "/usr/share/doc/qeb"}) {
      if (path.rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
  // The absolute paths of a text, ending before a blank, a quote, a
  // backquote or a bracket, without a final slash or stop.
  auto paths_in = [&](const std::string& text) {
    std::set<std::string> found;
    for (std::size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1)) {
      if (at > 0 && std::string(" \t\n\"'`(=<:*").find(text[at - 1]) == std::string::npos) {
        continue;
      }
      std::size_t end = text.find_first_of(" \t\n\"'`)<>,;|*", at);
      std::string path = text.substr(at, end == std::string::npos ? end : end - at);
      while (!path.empty() && (path.back() == '.' || path.back() == '/' || path.back() == ':')) {
        path.pop_back();
      }
      if (layout_path(path)) found.insert(path);
      if (end == std::string::npos) break;
      at = end - 1;
    }
    return found;
  };

  // What the package has and names.
  std::set<std::string> known;
  for (const auto& path : package_paths()) {
    known.insert(path);
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0) {
      known.insert(path.substr(0, path.size() - 3));
    }
  }
  for (const auto& path : files_below("/etc")) known.merge(paths_in(installed(path)));
  for (const char* file :
       {"/usr/lib/qeb/process-mail", "/lib/systemd/system/qeb.service",
        "/lib/systemd/system/qeb.timer", "/lib/systemd/system/binkd.service.d/qeb.conf"}) {
    known.merge(paths_in(installed(file)));
  }
  for (const char* script : {"postinst", "postrm"}) {
    known.merge(paths_in(box_->read_file(std::string("control/") + script)));
  }
  known.merge(paths_in(readme_debian_block("crashmail.prefs")));
  known.insert(settings + ".busy");
  // binkd's own files, which the documents point to.
  for (const char* path : {"/etc/binkd/binkd.cfg", "/var/log/binkd",
                           "/lib/systemd/system/binkd.service", "/var/log/mail.log"}) {
    known.insert(path);
  }
  std::set<std::string> with_parents = known;
  for (const auto& path : known) {
    for (std::size_t at = path.rfind('/'); at != std::string::npos && at > 0;
         at = path.rfind('/', at - 1)) {
      with_parents.insert(path.substr(0, at));
    }
  }

  // The documents as text: the manual pages with their roff turned into
  // what they print.
  auto roff_text = [](const std::string& page) {
    std::string text;
    for (const auto& raw : lines_of(page)) {
      std::string line = raw;
      std::string macro = line.substr(0, line.find(' '));
      bool alternating = macro == ".BI" || macro == ".IB" || macro == ".BR" || macro == ".RB" ||
                         macro == ".IR" || macro == ".RI";
      if (alternating || macro == ".B" || macro == ".I") {
        std::vector<std::string> words;
        std::string rest = line.size() > macro.size() ? line.substr(macro.size() + 1) : "";
        for (std::size_t at = 0; at < rest.size();) {
          if (rest[at] == ' ') {
            ++at;
          } else if (rest[at] == '"') {
            std::size_t close = rest.find('"', at + 1);
            words.push_back(rest.substr(at + 1, close - at - 1));
            at = close == std::string::npos ? rest.size() : close + 1;
          } else {
            std::size_t space = rest.find(' ', at);
            words.push_back(rest.substr(at, space - at));
            at = space == std::string::npos ? rest.size() : space;
          }
        }
        line.clear();
        for (const auto& word : words) line += (alternating || line.empty() ? "" : " ") + word;
      } else if (!line.empty() && line[0] == '.') {
        continue;
      }
      for (const auto& [escape, plain] :
           std::vector<std::pair<std::string, std::string>>{{"\\fB", ""},
                                                            {"\\fI", ""},
                                                            {"\\fR", ""},
                                                            {"\\fP", ""},
                                                            {"\\-", "-"},
                                                            {"\\&", ""},
                                                            {"\\(dq", "\""},
                                                            {"\\%", ""},
                                                            {"\\e", "\\"}}) {
        for (std::size_t at = line.find(escape); at != std::string::npos;
             at = line.find(escape, at + plain.size())) {
          line.replace(at, escape.size(), plain);
        }
      }
      text += line + "\n";
    }
    return text;
  };
  std::vector<std::pair<std::string, std::string>> documents = {
      {"README.md", source_text("README.md")},
      {"README.Debian", source_text("packaging/debian/README.Debian")}};
  for (const char* section : {".1", ".5"}) {
    for (const auto& name : source_files("man", section)) {
      documents.emplace_back(name, roff_text(source_text("man/" + name)));
    }
  }

  for (const auto& [name, text] : documents) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(text.empty());
    for (const auto& path : paths_in(text)) {
      bool in_inbound = path.rfind(inbound + "/", 0) == 0 &&
                        path.find('/', inbound.size() + 1) == std::string::npos;
      EXPECT_TRUE(with_parents.count(path) || in_inbound) << path << " is no path of the package";
    }
    // "-c<file>" names the installed configuration.
    for (std::size_t at = text.find("-c/"); at != std::string::npos;
         at = text.find("-c/", at + 1)) {
      std::string named = text.substr(at + 2, text.find_first_of(" \t\n`\"),", at) - at - 2);
      EXPECT_EQ(named, config);
    }
    // crashmail: its settings file, and commands in capitals.
    for (std::size_t at = text.find("crashmail SETTINGS "); at != std::string::npos;
         at = text.find("crashmail SETTINGS ", at + 1)) {
      std::size_t start = at + 19;
      std::string named = text.substr(start, text.find_first_of(" \t\n`\"", start) - start);
      EXPECT_EQ(named, settings);
    }
    for (const std::string wrong : {"crashmail toss", "crashmail TOSS", "crashmail scan"}) {
      for (std::size_t at = text.find(wrong); at != std::string::npos;
           at = text.find(wrong, at + 1)) {
        char next = at + wrong.size() < text.size() ? text[at + wrong.size()] : ' ';
        EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(next)))
            << text.substr(at, text.find('\n', at) - at);
      }
    }
    // Temporaries: eight digits and ".tmp" come after ".QEB-".
    for (std::size_t at = text.find(".tmp"); at != std::string::npos;
         at = text.find(".tmp", at + 1)) {
      if (at < 8) continue;
      std::string digits = text.substr(at - 8, 8);
      if (!std::all_of(digits.begin(), digits.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) || c == 'X';
          })) {
        continue;
      }
      EXPECT_TRUE(at >= 13 && text.compare(at - 13, 5, ".QEB-") == 0)
          << text.substr(at >= 20 ? at - 20 : 0, 30);
    }
  }
}

}  // namespace
}  // namespace qeb::test
