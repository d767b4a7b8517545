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
  RunResult packed = box.run(
      cpack_program, {"-G", "DEB", "--config", std::string(build_dir) + "/CPackConfig.cmake", "-B",
                      box.path("package")});
  ASSERT_EQ(packed.exit_code, 0) << packed.out << packed.err;
  std::string deb;
  for (const auto& name : box.list("package")) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".deb") {
      ASSERT_TRUE(deb.empty()) << "two packages: " << deb << " and " << name;
      deb = box.path("package/" + name);
    }
  }
  ASSERT_FALSE(deb.empty()) << packed.out;

  RunResult info = box.run(dpkg_deb, {"--info", deb});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  RunResult banner = box.run(qeb_program, {"?"});
  std::string version = banner_version(banner.out);
  ASSERT_FALSE(version.empty()) << banner.out;
  EXPECT_TRUE(contains(info.out, "\n Package: qeb\n")) << info.out;
  EXPECT_TRUE(contains(info.out, "\n Version: " + version + "\n")) << info.out;
  EXPECT_TRUE(contains(info.out, "\n Maintainer: ")) << info.out;
  EXPECT_TRUE(contains(info.out, "\n Description: echomail checker for FidoNet nodes")) << info.out;
  EXPECT_TRUE(contains(info.out, "\n Depends: ")) << info.out;
  EXPECT_TRUE(contains(info.out, "libc6")) << info.out;
  // The checker reads mail bundles with libarchive.
  EXPECT_TRUE(contains(info.out, "libarchive13")) << info.out;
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
  for (const auto& path : expected) {
    EXPECT_TRUE(contains(contents.out, " " + path)) << path << contents.out;
  }
  EXPECT_FALSE(contains(contents.out, "pktbuild")) << contents.out;
  EXPECT_FALSE(contains(contents.out, "pktdump")) << contents.out;

  // Unpacked, the package runs the example node like an installed tree.
  RunResult unpacked = box.run(dpkg_deb, {"-x", deb, box.path("root")});
  ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
  run_example_node(box, "root/usr");
}

}  // namespace
}  // namespace qeb::test
