// The commit with Mail.Keep_Originals, in process: an inbound packet that
// is replaced or deleted for its bad messages ends up in the keep
// directory byte for byte, by a second name and never a copy; one that is
// not to be kept is replaced as before.  Every call of the commit failed
// once leaves each inbound packet as it was or replaced, and each original
// that left the inbound in the keep directory or under its second name,
// which the next run's start moves there: never lost, never kept twice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "checker/config/settings.h"
#include "checker/packets/formats.h"
#include "checker/packets/inbound.h"
#include "checker/packets/keep.h"
#include "checker/packets/writer.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

class KeepCommit : public ::testing::Test {
 public:
  void SetUp() override { start(sandbox_); }
  void TearDown() override { stop(); }

  // A fresh packet state whose inbound is `in/` of `box` and whose keep
  // directory is `kept/`.
  void start(const Sandbox& box) {
    state_ = std::make_unique<packet_state>();
    state_->config = &config_;
    state_->filename_time = &filename_time_;
    allocate_packet_buffers(*state_);
    box.make_dir("in");
    box.make_dir("kept");
    inbound_ = box.path("in") + "/";
    keep_ = box.path("kept") + "/";
    config_.general_info.mail_inbound = inbound_.data();
    config_.general_info.mail_keep_originals = keep_.data();
    config_.general_info.mail_keep_days = 7;
    config_.def.system_zone = 2;
    config_.def.system_net = 250;
    config_.def.system_node = 10;
    std::tm january{};
    january.tm_year = 91;
    january.tm_mday = 5;
    build_info_packet_header(*state_, january);
    state_->replacement_packet.header = packet_header{};
    state_->replacement_packet.header.prodCode = qeb_product_code;
  }
  void stop() {
    discard_outgoing_packet_file(state_->replacement_packet);
    discard_outgoing_packet_file(state_->info_packet);
    free_packet_buffers(*state_);
  }

  // Writes the outputs of one inbound packet and puts them on the list.
  void finish_packet(const std::string& inbound, const std::string& info, const std::string& kept,
                     bool keep) {
    packet_state& p = *state_;
    if (!info.empty()) {
      write_bytes(p, info.data(), static_cast<std::uint16_t>(info.size()), p.info_packet);
    }
    if (!kept.empty()) {
      write_bytes(p, kept.data(), static_cast<std::uint16_t>(kept.size()), p.replacement_packet);
    }
    close_outgoing_packet_file(p, p.replacement_packet);
    close_outgoing_packet_file(p, p.info_packet);
    struct stat read {};
    stat(inbound.c_str(), &read);
    defer_packet_outputs(p, inbound.c_str(), {read.st_dev, read.st_ino}, keep);
  }

  // The files of the keep directory by their contents.
  static std::map<std::string, int> kept_contents(const Sandbox& box) {
    std::map<std::string, int> seen;
    for (const std::string& name : box.list("kept")) ++seen[box.read_file("kept/" + name)];
    return seen;
  }

  Sandbox sandbox_;
  std::string inbound_, keep_;
  configuration config_;
  std::uint32_t filename_time_ = 0x10000000;
  std::unique_ptr<packet_state> state_;
};

TEST_F(KeepCommit, ReplacedAndDeletedPacketsAreKeptAsTheyArrivedOthersNot) {
  sandbox_.write_file("in/A.pkt", "inbound A, with a bad message");
  sandbox_.write_file("in/B.pkt", "inbound B, every message deleted");
  sandbox_.write_file("in/C.pkt", "inbound C, all good");
  struct stat a_before {};
  stat(sandbox_.path("in/A.pkt").c_str(), &a_before);
  std::time_t before = std::time(nullptr);
  finish_packet(sandbox_.path("in/A.pkt"), "info A", "kept A", true);
  finish_packet(sandbox_.path("in/B.pkt"), "info B", "", true);
  finish_packet(sandbox_.path("in/C.pkt"), "", "kept C", false);
  commit_packet_outputs(*state_, false);
  std::time_t after = std::time(nullptr);

  // Nothing of the keeping is left in the inbound.
  std::vector<std::string> inbound = sandbox_.list("in");
  EXPECT_EQ(inbound.size(), 4u);  // A, C and two info packets
  for (const std::string& name : inbound) EXPECT_NE(name[0], '.') << name;

  // The originals of A and B, under their names with the time they were kept.
  std::vector<std::string> kept = sandbox_.list("kept");
  ASSERT_EQ(kept.size(), 2u);
  bool a_found = false, b_found = false;
  for (const std::string& name : kept) {
    ASSERT_GT(name.size(), 17u);
    EXPECT_EQ(name[8], 'T');
    EXPECT_EQ(name[15], 'Z');
    EXPECT_EQ(name[16], '-');
    std::tm utc{};
    strptime(name.substr(0, 15).c_str(), "%Y%m%dT%H%M%S", &utc);
    std::time_t when = timegm(&utc);
    EXPECT_GE(when, before);
    EXPECT_LE(when, after);
    std::string rest = name.substr(17);
    if (rest == "A.pkt") {
      a_found = true;
      EXPECT_EQ(sandbox_.read_file("kept/" + name), "inbound A, with a bad message");
      // The very file that arrived: no copy.
      struct stat info {};
      stat(sandbox_.path("kept/" + name).c_str(), &info);
      EXPECT_EQ(info.st_ino, a_before.st_ino);
      EXPECT_EQ(info.st_nlink, 1u);
    } else if (rest == "B.pkt") {
      b_found = true;
      EXPECT_EQ(sandbox_.read_file("kept/" + name), "inbound B, every message deleted");
    }
  }
  EXPECT_TRUE(a_found && b_found) << kept[0] << " " << kept[1];
  EXPECT_NE(sandbox_.read_file("in/A.pkt"), "inbound A, with a bad message");
}

TEST_F(KeepCommit, ANameTakenInTheKeepDirectoryIsNeverReplaced) {
  // Every name the packet could get in the next seconds is taken already.
  std::time_t now = std::time(nullptr);
  std::vector<std::string> taken;
  for (std::time_t t = now; t < now + 30; ++t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    taken.push_back(std::string(stamp) + "-A.pkt");
    sandbox_.write_file("kept/" + taken.back(), "an older packet A");
  }
  sandbox_.write_file("in/A.pkt", "inbound A");
  finish_packet(sandbox_.path("in/A.pkt"), "", "kept A", true);
  commit_packet_outputs(*state_, false);
  for (const std::string& name : taken) {
    EXPECT_EQ(sandbox_.read_file("kept/" + name), "an older packet A") << name;
  }
  std::vector<std::string> kept = sandbox_.list("kept");
  ASSERT_EQ(kept.size(), taken.size() + 1);
  int found = 0;
  for (const std::string& name : kept) {
    if (name.size() > 20 && name.substr(16) == "-2-A.pkt") {
      ++found;
      EXPECT_EQ(sandbox_.read_file("kept/" + name), "inbound A");
    }
  }
  EXPECT_EQ(found, 1);
}

// Each call of a commit of three packets to be kept (one replaced, one
// deleted, one with both outputs) fails in its turn.
TEST(KeepCommitFailures, EveryFailedCallLosesNoOriginalAndKeepsNoneTwice) {
  fault_file_system faults;
  faults.skip_syncs = true;
  scoped_file_system in_use(faults);
  const std::map<std::string, std::string> originals = {
      {"A.pkt", "inbound A"}, {"B.pkt", "inbound B"}, {"C.pkt", "inbound C"}};
  for (std::uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("call " + std::to_string(nth) + " fails");
    Sandbox box;
    struct Harness : KeepCommit {
      void TestBody() override {}
    } h;
    h.start(box);
    for (const auto& [name, bytes] : originals) box.write_file("in/" + name, bytes);
    h.finish_packet(box.path("in/A.pkt"), "", "kept A", true);
    h.finish_packet(box.path("in/B.pkt"), "info B", "", true);
    h.finish_packet(box.path("in/C.pkt"), "info C", "kept C", true);
    faults.arm({true, fs_call::open, nth, 5, false});
    ::testing::internal::CaptureStderr();
    commit_packet_outputs(*h.state_, true);
    ::testing::internal::GetCapturedStderr();
    const bool hit = faults.hit();
    faults.arm({});

    // Each inbound packet is as it was or replaced (B: gone).
    std::vector<std::string> gone;
    for (const auto& [name, bytes] : originals) {
      if (box.exists("in/" + name) && box.read_file("in/" + name) == bytes) continue;
      gone.push_back(name);
    }
    // The next run's start settles what the commit left.
    h.stop();
    h.start(box);
    remove_leftover_outputs(*h.state_);
    start_keeping_originals(*h.state_);
    std::map<std::string, int> kept = KeepCommit::kept_contents(box);
    for (const std::string& name : gone) {
      EXPECT_EQ(kept[originals.at(name)], 1) << name << " is not kept once";
    }
    int n_kept = 0;
    for (const auto& [bytes, count] : kept) n_kept += count;
    EXPECT_EQ(n_kept, static_cast<int>(gone.size())) << "an original kept that is still in use";
    for (const std::string& name : box.list("in")) EXPECT_NE(name[0], '.') << "left: " << name;
    h.stop();
    if (!hit) {
      EXPECT_EQ(gone.size(), 3u);
      break;
    }
  }
}

// What a commit killed between its steps leaves in the inbound, and what
// the next run's start makes of it.
TEST_F(KeepCommit, TheNextStartSettlesTheSecondNamesOfAKilledCommit) {
  // Killed after its replacement took its place: the original is only
  // under its second name.
  sandbox_.write_file("in/.QEB-A.pkt.keep", "original A");
  // Killed before the replacement: the packet is under both names.
  sandbox_.write_file("in/B.pkt", "inbound B");
  ASSERT_EQ(link(sandbox_.path("in/B.pkt").c_str(), sandbox_.path("in/.QEB-B.pkt.keep").c_str()),
            0);
  start_keeping_originals(*state_);
  EXPECT_EQ(sandbox_.list("in"), std::vector<std::string>{"B.pkt"});
  EXPECT_EQ(sandbox_.read_file("in/B.pkt"), "inbound B");
  std::vector<std::string> kept = sandbox_.list("kept");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].substr(16), "-A.pkt");
  EXPECT_EQ(sandbox_.read_file("kept/" + kept[0]), "original A");
}

TEST_F(KeepCommit, TheStartDeletesOnlyKeptPacketsOlderThanTheDays) {
  auto stamp = [](std::time_t t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return std::string(text);
  };
  std::time_t now = std::time(nullptr);
  const std::string old1 = stamp(now - 20 * 86400) + "-0000BEEF.pkt";
  const std::string old2 = stamp(now - 7 * 86400 - 60) + "-2-0000BEEF.pkt";
  const std::string young = stamp(now - 7 * 86400 + 60) + "-0000BEEF.pkt";
  const std::string mine[] = {"notes.txt", "20200101T000000Z", "20200101T000000Z.pkt",
                              "20201301T000000Z-x.pkt", "2020-01-01-x.pkt"};
  for (const std::string& name : {old1, old2, young}) sandbox_.write_file("kept/" + name, name);
  for (const std::string& name : mine) sandbox_.write_file("kept/" + name, name);
  sandbox_.make_dir("kept/" + stamp(now - 30 * 86400) + "-a-directory");
  sandbox_.write_file("kept/.QEB-0000ABCD.tmp", "");  // a probe a killed start left
  start_keeping_originals(*state_);
  std::vector<std::string> left = sandbox_.list("kept");
  std::vector<std::string> expected(std::begin(mine), std::end(mine));
  expected.push_back(young);
  expected.push_back(stamp(now - 30 * 86400) + "-a-directory");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

}  // namespace
}  // namespace qeb::test
