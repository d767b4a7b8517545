// A full disk: the checker's node on a small tmpfs that is filled up to a
// little free room before the run, the room growing page by page from run
// to run so that the disk fills at every moment of the run: in a
// replacement packet, in an info packet, in the end-of-run report, in the
// statistics file, in the log.  Whatever the moment, the inbound packets
// stay as they were (or are replaced whole), no partial packet is left
// under a packet name, nothing temporary is left behind, a failure is
// logged with type '!' and ends the run with 3, and the statistics file is
// the old one or a whole new one.  Mounting needs root; otherwise the test
// is skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/stat_records.h"
#include "tests/support/bundle_builder.h"
#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/packet_reader.h"
#include "tests/support/sandbox.h"
#include "tests/support/small_disk.h"

namespace qeb::test {
namespace {

constexpr long page = 4096;

// Fills the disk but for `room` bytes with one file; false when it fails.
bool fill_but(const std::string& filler, long room) {
  int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  static const std::string chunk(64 * 1024, 'f');
  long size = 0;
  while (true) {
    ssize_t n = write(fd, chunk.data(), chunk.size());
    if (n <= 0) break;
    size += n;
  }
  bool ok = errno == ENOSPC && ftruncate(fd, size > room ? size - room : 0) == 0;
  close(fd);
  return ok;
}

bool has_packet_name(const std::string& name) {
  return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".pkt") == 0;
}

// The node: three packets of different sizes with good messages and bad
// ones (informed and saved, but kept, so that no packet is simply deleted),
// an old statistics file of 8,000 node records (larger than the packets,
// so that the room the replaced packets give back cannot hold it), an error report at the end
// and a log of every message.
struct Node {
  ConfigWriter config;
  std::map<std::string, std::string> packets;
  std::string stats;

  // By default three packets of 40, 3 and 12 messages and 8,000 old
  // records; `sizes` gives packets of their own (messages, body bytes).
  explicit Node(const std::vector<std::array<int, 2>>& sizes = {{40, 3000}, {3, 200}, {12, 1500}},
                std::uint16_t old_records = 8000) {
    config.set("Stat.File", "QEB.Sta")
        .set("Mail.Error_Stats", "y")
        .set("From.Alphabet", "Plain IS")
        .set("Log.Screen_Level", "0");
    int serial = 0;
    for (const auto& size : sizes) {
      PacketBuilder builder;
      for (int k = 0; k < size[0]; ++k) {
        std::string body = "Message " + std::to_string(++serial) + ".\r";
        while (static_cast<int>(body.size()) < size[1]) body += "Some words to fill the text.\r";
        PackedMessage message = clean_echomail(body);
        if (k % 3 == 1) message.fromUserName = "Jos\xE9";
        message.orig_node = static_cast<std::uint16_t>(100 + k % 7);
        builder.add(message);
      }
      char name[32];
      std::snprintf(name, sizeof name, "%08X.pkt", 0xA0 + serial);
      packets[name] = builder.bytes();
    }
    stat_header header{};
    header.n_runs = 5;
    header.total_messages = 1234;
    std::uint8_t bytes[stat_header_size];
    put_stat_header(bytes, header);
    stats.assign(reinterpret_cast<const char*>(bytes), stat_header_size);
    for (std::uint16_t k = 0; k < old_records; ++k) {
      stat_record record{};
      record.word[word_zone] = 2;
      record.word[word_net] = 300;
      record.word[word_node] = k;
      record.word[word_info] = 1;
      std::uint8_t record_bytes[stat_record_size];
      put_stat_record(record_bytes, record);
      stats.append(reinterpret_cast<const char*>(record_bytes), stat_record_size);
    }
  }

  // Writes the node into a directory of the sandbox.
  void lay_out(const Sandbox& sandbox, const std::string& dir) const {
    sandbox.write_file(dir + "/QEB.Cfg", config.text());
    sandbox.write_file(dir + "/pass.tpl", ConfigWriter::pass_template());
    sandbox.write_file(dir + "/delete.tpl", ConfigWriter::delete_template());
    sandbox.write_file(dir + "/QEB.Sta", stats);
    sandbox.make_dir(dir + "/in");
    for (const auto& [name, bytes] : packets) sandbox.write_file(dir + "/in/" + name, bytes);
  }
};

// Deletes everything on the small disk.
void clear_disk(const Sandbox& sandbox) {
  std::error_code ignored;
  for (const std::string& name : sandbox.list("disk")) {
    std::filesystem::remove_all(sandbox.path("disk/" + name), ignored);
  }
}

// Every inbound packet of the node is still there, as it was or replaced
// whole by `replaced`; every other file with a packet name is a whole
// packet, and nothing else is left.  Returns how many stayed as they were.
int expect_packets_whole(const Sandbox& sandbox, const Node& node,
                         const std::map<std::string, std::string>& replaced,
                         const std::string& err) {
  int as_they_were = 0;
  for (const std::string& name : sandbox.list("disk/in")) {
    SCOPED_TRACE(name);
    std::string bytes = sandbox.read_file("disk/in/" + name);
    auto original = node.packets.find(name);
    if (original != node.packets.end()) {
      EXPECT_TRUE(bytes == original->second || bytes == replaced.at(name)) << err;
      if (bytes == original->second) ++as_they_were;
    } else {
      EXPECT_TRUE(has_packet_name(name)) << "left behind: " << name << "\n" << err;
      if (has_packet_name(name)) read_packet(bytes);
    }
  }
  for (const auto& [name, bytes] : node.packets) {
    EXPECT_TRUE(sandbox.exists("disk/in/" + name)) << name << " is gone\n" << err;
  }
  return as_they_were;
}

// Nothing but the node's own files is left on the disk; the state of the
// MSGID serials (there once an info netmail was written) is a whole
// number, or empty where the disk had no room for one: never half written.
void expect_files_whole(const Sandbox& sandbox) {
  std::vector<std::string> names = sandbox.list("disk");
  auto serials = std::find(names.begin(), names.end(), "QEB.Ser");
  if (serials != names.end()) {
    names.erase(serials);
    std::string state = sandbox.read_file("disk/QEB.Ser");
    EXPECT_TRUE(state.empty() || (state.back() == '\n' &&
                                  state.find_first_not_of("0123456789") == state.size() - 1))
        << state;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"QEB.Cfg", "QEB.Log", "QEB.Sta", "delete.tpl",
                                             "filler", "in", "pass.tpl"}));
}

std::uint16_t n_runs_of(const std::string& stats) {
  stat_header header{};
  get_stat_header(reinterpret_cast<const std::uint8_t*>(stats.data()), header);
  return header.n_runs;
}

TEST(FullDisk, AtEveryMomentOfTheRunNothingIsLostOrLeftPartial) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the full-disk test mounts a small tmpfs and must run as root "
                    "(e.g. under `unshare --user --map-root-user --mount`)";
  }
  Sandbox sandbox;
  Node node;

  sandbox.make_dir("disk");
  SmallDisk disk(sandbox.path("disk"), 8 * 1024 * 1024);
  if (!disk.mounted()) {
    GTEST_SKIP() << "could not mount a tmpfs for the full-disk test: " << disk.error();
  }
  // The reference: the same run with room enough (on the same kind of file
  // system, which lists the packets in the same order).
  node.lay_out(sandbox, "disk");
  RunResult reference = sandbox.run(qeb_program, {}, "", "disk");
  ASSERT_EQ(reference.exit_code, 1) << reference.err;
  std::map<std::string, std::string> replaced;
  for (const auto& [name, bytes] : node.packets) {
    replaced[name] = sandbox.read_file("disk/in/" + name);
  }
  ASSERT_NE(mask_times(sandbox.read_file("disk/QEB.Log")).find("* hh:mm:ss  3 Packets ("),
            std::string::npos);

  int packet_failures = 0, stat_failures = 0, log_cut = 0, whole_runs = 0;
  for (long room = 0; room < 1000 * page && whole_runs < 3; room += page) {
    SCOPED_TRACE("free room " + std::to_string(room) + " bytes");
    clear_disk(sandbox);
    node.lay_out(sandbox, "disk");
    ASSERT_TRUE(fill_but(sandbox.path("disk/filler"), room));

    RunResult result = sandbox.run(qeb_program, {}, "", "disk");
    std::string err = mask_times(result.err);
    ASSERT_GE(result.exit_code, 0) << err;
    ASSERT_LE(result.exit_code, 3) << err;

    // Every inbound packet is as it was or replaced whole; every file with
    // a packet name is a whole packet; nothing temporary is left.
    expect_packets_whole(sandbox, node, replaced, err);
    expect_files_whole(sandbox);

    // The statistics file is the old one or a whole new one.
    std::string stats = sandbox.read_file("disk/QEB.Sta");
    if (stats != node.stats) {
      EXPECT_GE(stats.size(), stat_header_size);
      EXPECT_EQ((stats.size() - stat_header_size) % stat_record_size, 0u);
      EXPECT_EQ(n_runs_of(stats), 6);
    }

    bool packet_failed = err.find("! hh:mm:ss  Could not write packet") != std::string::npos ||
                         err.find("! hh:mm:ss  Could not create packet") != std::string::npos;
    bool stats_failed =
        err.find("! hh:mm:ss  Could not open statistics file \"QEB.Sta\" for output.\n") !=
        std::string::npos;
    std::string log = sandbox.read_file("disk/QEB.Log");
    // The run line comes near the end: a log without it was cut short.
    bool log_whole = mask_times(log).find("* hh:mm:ss  3 Packets (") != std::string::npos;
    if (!log_whole) ++log_cut;
    if (result.exit_code == 3) {
      // A failure of the mail, or of the statistics at the end: logged with
      // '!' and nothing of it half done.
      EXPECT_TRUE(packet_failed || stats_failed) << err;
      if (packet_failed) ++packet_failures;
    } else {
      EXPECT_FALSE(packet_failed) << err;
      for (const auto& [name, bytes] : replaced) {
        EXPECT_TRUE(sandbox.read_file("disk/in/" + name) == bytes) << name;
      }
    }
    if (stats_failed) {
      // The run's statistics are lost (the mail is done, or kept as it was,
      // and the run ends with 3); the old file is whole.
      EXPECT_EQ(result.exit_code, 3) << err;
      EXPECT_NE(err.find("for output.\n! hh:mm:ss  No space left on device.\n"), std::string::npos)
          << err;
      EXPECT_EQ(stats, node.stats);
      ++stat_failures;
    } else {
      EXPECT_EQ(n_runs_of(stats), 6);
    }
    if (result.exit_code != 3 && !stats_failed && log_whole) ++whole_runs;
  }
  // The disk filled at each of the moments.
  EXPECT_GT(packet_failures, 0);
  EXPECT_GT(stat_failures, 0);
  EXPECT_GT(log_cut, 0);
  EXPECT_GT(whole_runs, 0);
  std::printf(
      "full disk: %d runs stopped by a packet write, %d lost their statistics, %d "
      "log lines, %d whole\n",
      packet_failures, stat_failures, log_cut, whole_runs);
}

// Many small packets, so that the disk fills while the commit of one batch
// runs beside the checking of the next, or in the commit itself: every
// inbound packet is still as it was or replaced whole, nothing partial or
// temporary is left, and a failure is logged and ends the run with 3.
TEST(FullDisk, WhileABatchIsCommittedBesideTheNextNothingIsLostOrLeftPartial) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the full-disk test mounts a small tmpfs and must run as root "
                    "(e.g. under `unshare --user --map-root-user --mount`)";
  }
  Sandbox sandbox;
  std::vector<std::array<int, 2>> sizes;
  for (int k = 0; k < 300; ++k) sizes.push_back({1 + k % 3, 600 + 50 * (k % 9)});
  Node node(sizes, 100);

  sandbox.make_dir("disk");
  SmallDisk disk(sandbox.path("disk"), 4 * 1024 * 1024);
  if (!disk.mounted()) {
    GTEST_SKIP() << "could not mount a tmpfs for the full-disk test: " << disk.error();
  }
  node.lay_out(sandbox, "disk");
  RunResult reference = sandbox.run(qeb_program, {}, "", "disk");
  ASSERT_EQ(reference.exit_code, 1) << reference.err;
  std::map<std::string, std::string> replaced;
  for (const auto& [name, bytes] : node.packets) {
    replaced[name] = sandbox.read_file("disk/in/" + name);
  }

  int failures = 0, after_a_commit = 0, whole_runs = 0;
  for (long room = 0; room < 400 * page && whole_runs < 2; room += 9 * page) {
    SCOPED_TRACE("free room " + std::to_string(room) + " bytes");
    clear_disk(sandbox);
    node.lay_out(sandbox, "disk");
    ASSERT_TRUE(fill_but(sandbox.path("disk/filler"), room));
    RunResult result = sandbox.run(qeb_program, {}, "", "disk");
    std::string err = mask_times(result.err);
    ASSERT_GE(result.exit_code, 0) << err;
    ASSERT_LE(result.exit_code, 3) << err;
    int kept = expect_packets_whole(sandbox, node, replaced, err);
    expect_files_whole(sandbox);
    std::string stats = sandbox.read_file("disk/QEB.Sta");
    EXPECT_GE(stats.size(), stat_header_size);
    EXPECT_EQ((stats.size() - stat_header_size) % stat_record_size, 0u);
    if (result.exit_code == 3) {
      EXPECT_NE(err.find("! hh:mm:ss  Could not "), std::string::npos) << err;
      ++failures;
      // Batches committed before the disk filled stay committed.
      if (kept < static_cast<int>(node.packets.size()) - 64) ++after_a_commit;
    } else if (kept == 0) {
      ++whole_runs;
    }
  }
  EXPECT_GT(after_a_commit, 0);
  EXPECT_GT(whole_runs, 0);
  std::printf("full disk, many packets: %d runs stopped by a write (%d after a commit), %d whole\n",
              failures, after_a_commit, whole_runs);
}

// The messages ("Message <n>.") of the packets unpacked into the inbound
// ("xxxxxxxx.pkt"; the saved copies in the checker's own packets are not
// counted), each once per copy.
std::multiset<std::string> messages_in(const Sandbox& sandbox, const std::string& dir) {
  static const std::regex unpacked_name("[0-9a-f]{8}\\.pkt");
  std::multiset<std::string> found;
  for (const std::string& name : sandbox.list(dir)) {
    if (!std::regex_match(name, unpacked_name)) continue;
    for (const ReadMessage& message : read_packet(sandbox.read_file(dir + "/" + name)).messages) {
      std::size_t at = message.text.find("Message ");
      if (at != std::string::npos)
        found.insert(message.text.substr(at, message.text.find('\r', at) - at));
    }
  }
  return found;
}

TEST(FullDisk, ABundleThatFillsTheDiskStaysAndNothingExtractedIsLeft) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the full-disk test mounts a small tmpfs and must run as root "
                    "(e.g. under `unshare --user --map-root-user --mount`)";
  }
  Sandbox sandbox;
  Node node;
  // No reserve: the bundle is unpacked as soon as what it declares fits,
  // so that the disk also fills while it is unpacked.
  node.config.set("Mail.Unpack", "y").set("Mail.Unpack_Reserve", "0");
  // The node's packets travel in one bundle; they are stored, not deflated,
  // so that the bundle takes as much room as what it holds.
  std::vector<std::string> packets;
  std::multiset<std::string> all_messages;
  for (const auto& [name, bytes] : node.packets) {
    packets.push_back(bytes);
    for (const ReadMessage& message : read_packet(bytes).messages) {
      std::size_t at = message.text.find("Message ");
      all_messages.insert(message.text.substr(at, message.text.find('\r', at) - at));
    }
  }
  node.packets.clear();
  const std::string bundle = zip_of_packets(packets, BundleFormat::zip_stored);

  sandbox.make_dir("disk");
  SmallDisk disk(sandbox.path("disk"), 8 * 1024 * 1024);
  if (!disk.mounted()) {
    GTEST_SKIP() << "could not mount a tmpfs for the full-disk test: " << disk.error();
  }
  static const std::regex unpacked_name("[0-9a-f]{8}\\.pkt");

  int unpack_failures = 0, left_runs = 0, later_failures = 0, whole_runs = 0;
  for (long room = 0; room < 1000 * page && whole_runs < 2; room += 2 * page) {
    SCOPED_TRACE("free room " + std::to_string(room) + " bytes");
    clear_disk(sandbox);
    node.lay_out(sandbox, "disk");
    sandbox.write_file("disk/in/6B28A913.SU0", bundle);
    ASSERT_TRUE(fill_but(sandbox.path("disk/filler"), room));

    RunResult result = sandbox.run(qeb_program, {}, "", "disk");
    std::string err = mask_times(result.err);
    ASSERT_GE(result.exit_code, 0) << err;
    ASSERT_LE(result.exit_code, 3) << err;
    for (const std::string& name : sandbox.list("disk/in")) {
      EXPECT_NE(name.rfind(".QEB-", 0), 0u) << "left behind: " << name << "\n" << err;
    }
    if (sandbox.exists("disk/in/6B28A913.SU0")) {
      // Left for want of room, or stopped while unpacking: the bundle as
      // it was, nothing of it kept.
      EXPECT_EQ(sandbox.read_file("disk/in/6B28A913.SU0"), bundle);
      if (err.find("free beyond the reserve (Mail.Unpack_Reserve); left for the next run.\n") !=
          std::string::npos) {
        // The error report says so, when it fits.
        static const std::regex report_name("[0-9A-F]{8}\\.Pkt");
        for (const std::string& name : sandbox.list("disk/in")) {
          EXPECT_TRUE(name == "6B28A913.SU0" || std::regex_match(name, report_name)) << name;
        }
        // A report or statistics file that the disk had no room for ends
        // the run with 3.
        bool report_failed = err.find("Could not write packet") != std::string::npos ||
                             err.find("Could not open statistics file") != std::string::npos;
        EXPECT_EQ(result.exit_code, report_failed ? 3 : 0) << err;
        ++left_runs;
        continue;
      }
      EXPECT_EQ(sandbox.list("disk/in"), std::vector<std::string>{"6B28A913.SU0"}) << err;
      EXPECT_EQ(result.exit_code, 3) << err;
      EXPECT_TRUE(err.find("! hh:mm:ss  Could not write packet \"in/.QEB-") != std::string::npos ||
                  err.find("! hh:mm:ss  Could not create packet \"in/.QEB-") != std::string::npos ||
                  err.find("! hh:mm:ss  Could not write journal \"in/.QEB-") != std::string::npos)
          << err;
      ++unpack_failures;
    } else {
      // Unpacked: every message is in the inbound exactly once, checked
      // or still waiting for the next run.
      EXPECT_EQ(messages_in(sandbox, "disk/in"), all_messages) << err;
      int unpacked = 0;
      for (const std::string& name : sandbox.list("disk/in")) {
        if (std::regex_match(name, unpacked_name)) ++unpacked;
      }
      EXPECT_EQ(unpacked, 3) << err;
      if (result.exit_code == 3) {
        ++later_failures;
      } else {
        ++whole_runs;
      }
    }
  }
  // The room a bundle declares is looked at before it is unpacked, so that
  // a write fails while it is unpacked only when something else takes the
  // room meanwhile (the unpacker's seam test fails every such write).
  EXPECT_GT(left_runs, 0);
  EXPECT_GT(whole_runs, 0);
  std::printf(
      "full disk with a bundle: %d runs left it for want of room, %d stopped while unpacking, "
      "%d after it, %d whole\n",
      left_runs, unpack_failures, later_failures, whole_runs);
}

}  // namespace
}  // namespace qeb::test
