// The suite as a sysop gets it: installed with `cmake --install` into a
// scratch prefix and run from there on the example node, and packed into
// the Debian package whose control data and contents are checked.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

TEST(InstallTest, DebianPackageHoldsTheInstalledFiles) {
  std::string dpkg_deb = find_program("dpkg-deb");
  if (dpkg_deb.empty()) GTEST_SKIP() << "dpkg-deb is not installed";
  Sandbox box;
  std::string deb = build_package(box);
  ASSERT_FALSE(deb.empty());

  RunResult info = box.run(dpkg_deb, {"--info", deb});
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
  EXPECT_TRUE(contains(info.out, "\n Architecture: ")) << info.out;

  RunResult contents = box.run(dpkg_deb, {"--contents", deb});
  ASSERT_EQ(contents.exit_code, 0) << contents.err;
  std::vector<std::string> expected = {"./usr/bin/QEB\n", "./usr/bin/QEB-Sort\n",
                                       "./usr/bin/QEB-Rpt\n",
                                       "./usr/share/doc/qeb/examples/QEB.Cfg\n"};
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
  }
  // The documents Debian expects of every package, the changelog and the
  // README compressed like the pages.
  expected.push_back("./usr/share/doc/qeb/copyright\n");
  expected.push_back("./usr/share/doc/qeb/changelog.Debian" + compressed + "\n");
  expected.push_back("./usr/share/doc/qeb/README.md" + compressed + "\n");
  for (const auto& path : expected) {
    EXPECT_TRUE(contains(contents.out, " " + path)) << path << contents.out;
  }
  EXPECT_FALSE(contains(contents.out, "pktbuild")) << contents.out;
  EXPECT_FALSE(contains(contents.out, "pktdump")) << contents.out;

  // Unpacked, the package runs the example node like an installed tree.
  RunResult unpacked = box.run(dpkg_deb, {"-x", deb, box.path("root")});
  ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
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
           {"changelog.Debian.gz", "packaging/debian/changelog"}, {"README.md.gz", "README.md"}}) {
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

// lintian, Debian's package checker, finds no error in the package.  The
// one warning it gives, that the first upload closes no bug, belongs to
// uploads into Debian's archive, which this package is not part of.
TEST(InstallTest, DebianPackagePassesLintian) {
  std::string lintian = find_program("lintian");
  if (lintian.empty()) GTEST_SKIP() << "lintian is not installed";
  Sandbox box;
  std::string deb = build_package(box);
  ASSERT_FALSE(deb.empty());
  RunResult checked = box.run(lintian, {"--fail-on", "error", deb});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  std::vector<std::string> errors;
  std::size_t at = 0;
  while (at < checked.out.size()) {
    std::size_t end = checked.out.find('\n', at);
    if (end == std::string::npos) end = checked.out.size();
    std::string line = checked.out.substr(at, end - at);
    if (line.rfind("E: ", 0) == 0) errors.push_back(line);
    at = end + 1;
  }
  EXPECT_TRUE(errors.empty()) << checked.out;
}

}  // namespace
}  // namespace qeb::test
