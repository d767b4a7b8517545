// Every write failure, one at a time: the checker runs in process over a
// realistic inbound (packets with good and bad messages, so that info
// packets and saved copies are written, one of whose messages are all
// deleted, a broken one, a ZIP bundle, statistics on and an error report)
// through the counting file system of the tests, which first counts the
// calls of a run without a fault.  Then, in a fresh copy each time, each of
// those calls fails once with EIO, once with ENOSPC, and a write once
// writes short.  After each run: the exit code is 3, or the run ended
// normally because the failure costs nothing (a close of a file only read,
// an unlink of a second name the next run removes, the directory sync
// after the statistics file's rename) or was logged with '!' and leaves
// what it touched for the next run (a packet that could not be opened or
// set aside, the statistics write); every inbound packet is as it was or
// replaced whole by its rewrite; no bundle is gone with a member missing;
// nothing half-written carries a packet name.  Then a clean run, after
// which every kept message is in the inbound exactly once, every info
// netmail and saved copy of the run without a fault is there (a repeat is
// allowed: an info packet is named before its inbound packet is
// replaced), nothing temporary is left, and the statistics count exactly
// what the run without a fault and its rerun count (a failed statistics
// write, which is logged, may only lose counts; a run that stopped before
// it read the statistics file counts in it not at all).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "checker/base/stop.h"
#include "checker/driver/run.h"
#include "common/stat_records.h"
#include "tests/common/stat_file.h"
#include "tests/fuzz/harness.h"
#include "tests/support/bundle_builder.h"
#include "tests/support/config_writer.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/packet_builder.h"
#include "tests/support/packet_reader.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

namespace stdfs = std::filesystem;

constexpr std::uint16_t system_node = 10;  // the configuration's System.Node

struct ended {
  int code;
};

[[noreturn]] void throw_ended(int code) {
  throw ended{code};
}

// Runs the checker in process in `dir`, its screen output thrown away but
// for the error output, which goes into `errors` when given (the lines of
// a run that could not open its log); the exit code.
int run_in(const std::string& dir, std::string* errors = nullptr) {
  qeb::fuzz::reset_checker();
  int cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (chdir(dir.c_str()) != 0) return -1;
  std::fflush(stdout);
  std::fflush(stderr);
  int saved_out = dup(1), saved_err = dup(2);
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::FILE* error_file = errors != nullptr ? std::tmpfile() : nullptr;
  dup2(null_fd, 1);
  dup2(error_file != nullptr ? fileno(error_file) : null_fd, 2);
  close(null_fd);
  char program[] = "QEB";
  char config[] = "-cQEB.Cfg";
  char* argv[] = {program, config, nullptr};
  set_exit_hook(throw_ended);
  int code = -1;
  try {
    run_checker(2, argv);
  } catch (const ended& end) {
    code = end.code;
  }
  set_exit_hook(nullptr);
  qeb::fuzz::reset_checker();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  if (error_file != nullptr) {
    errors->clear();
    std::rewind(error_file);
    char part[4096];
    for (std::size_t n; (n = std::fread(part, 1, sizeof part, error_file)) > 0;) {
      errors->append(part, n);
    }
    std::fclose(error_file);
  }
  if (fchdir(cwd) != 0) code = -1;
  close(cwd);
  return code;
}

std::string message_text(int id, const std::string& more = "") {
  return "Message " + std::to_string(id) + ".\r" + more;
}

// The "Message <n>." of a text, or "" for none.
std::string id_of(const std::string& text) {
  std::size_t at = text.find("Message ");
  if (at == std::string::npos) return "";
  return text.substr(at, text.find('.', at) - at);
}

bool has_packet_name(const std::string& name) {
  return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".pkt") == 0;
}

// The node: its files, and what they hold.
struct Node {
  std::string config;
  std::map<std::string, std::string> packets;  // the inbound packets by name
  std::string broken_name, broken;             // a packet whose structure is broken
  std::string bundle_name, bundle;             // a ZIP bundle of packets
  std::vector<std::string> members;            // its packets
  std::string stats;                           // the statistics file a run starts from

  Node() {
    ConfigWriter c;
    c.set("Log.Level", "2")
        .set("Log.Screen_Level", "0")
        .set("Mail.Error_Stats", "y")
        .set("Stat.File", "QEB.Sta")
        .set("Stat.Max_Nr_To_Node", "10")
        .set("From.Length", "y D")
        .set("To.Alphabet", "Plain I")
        .set("Subject.Alphabet", "Plain S")
        .set("Mail.Unpack", "y");
    config = c.text();
    int id = 0;
    auto packet = [&id](std::uint16_t node, const std::vector<char>& kinds) {
      PacketBuilder builder;
      builder.header.orig_node = node;
      for (char kind : kinds) {
        PackedMessage m = clean_echomail(message_text(++id, "Some more words.\r"));
        m.orig_node = node;
        if (kind == 'I') m.toUserName = "Ren\xE9 Roe";
        if (kind == 'D') m.fromUserName = "A Name Far Longer Than Thirty Six Characters";
        if (kind == 'S') m.subject = "Caf\xE9 talk";
        builder.add(m);
      }
      return builder.bytes();
    };
    packets["0000000a.pkt"] = packet(100, {'c', 'I', 'c'});
    packets["0000000b.pkt"] = packet(101, {'D', 'c'});
    packets["0000000c.pkt"] = packet(102, {'S', 'c', 'I'});
    packets["0000000d.pkt"] = packet(103, {'D'});  // nothing kept: deleted
    broken_name = "0000000e.pkt";
    broken = packet(104, {'c', 'c'});
    broken.resize(broken.size() - 40);
    bundle_name = "6B28A913.SU0";
    members = {packet(105, {'c', 'I'}), packet(106, {'D', 'c'})};
    bundle = zip_of_packets(members);
    stats = stat_file_bytes(sample_header(), {node_record(2, 250, 100, 0, {1, 0, 2}),
                                              node_record(2, 300, 7, 0, {3})});
  }

  void lay_out(const std::string& dir) const {
    std::error_code ignored;
    stdfs::remove_all(dir, ignored);
    stdfs::create_directories(dir + "/in");
    auto write = [](const std::string& path, const std::string& bytes) {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr) << path;
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
      std::fclose(f);
    };
    write(dir + "/QEB.Cfg", config);
    write(dir + "/pass.tpl", ConfigWriter::pass_template());
    write(dir + "/delete.tpl", ConfigWriter::delete_template());
    write(dir + "/QEB.Sta", stats);
    for (const auto& [name, bytes] : packets) write(dir + "/in/" + name, bytes);
    write(dir + "/in/" + broken_name, broken);
    write(dir + "/in/" + bundle_name, bundle);
  }
};

std::string read_whole(const std::string& path) {
  std::string bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : stdfs::directory_iterator(dir, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What the inbound holds after a run: the kept messages (whole, as they
// stand in their packets) and the messages of the checker's own packets
// (the info netmails, by their addressee, and the saved copies, by the
// message they copy), each with its count.
struct Inbound {
  std::multiset<std::string> kept;
  std::multiset<std::string> own;
};

Inbound inbound_of(const std::string& dir, const std::string& broken_name) {
  Inbound in;
  for (const std::string& name : names_in(dir + "/in")) {
    if (!has_packet_name(name) || name == broken_name) continue;
    ReadPacket packet = read_packet(read_whole(dir + "/in/" + name));
    for (const ReadMessage& m : packet.messages) {
      if (packet.orig_node == system_node) {
        in.own.insert(m.subject + " to " + std::to_string(m.dest_node) + " " + id_of(m.text));
      } else {
        in.kept.insert(m.bytes);
      }
    }
  }
  return in;
}

// The names, one a line, for a failure's message.
std::string listing(const std::vector<std::string>& names) {
  std::string text = "files:";
  for (const std::string& name : names) text += " " + name;
  return text + "\n";
}

int error_lines(const std::string& log) {
  int n = 0;
  for (std::size_t at = log.find("\n! "); at != std::string::npos; at = log.find("\n! ", at + 1)) {
    ++n;
  }
  return n;
}

// The node records by address, and the header's totals that do not count
// the files taken up (the packets and bytes count every file a run skips
// too, so they follow what a run left for the next).
struct Figures {
  std::map<std::vector<std::uint16_t>, std::vector<std::uint16_t>> nodes;
  std::uint32_t messages = 0;
  std::uint16_t bad = 0, bad_packets = 0, runs = 0, failed_runs = 0;

  bool operator==(const Figures&) const = default;
  // Every count at most the other's.
  bool at_most(const Figures& other) const {
    for (const auto& [address, counters] : nodes) {
      auto there = other.nodes.find(address);
      if (there == other.nodes.end()) {
        if (std::any_of(counters.begin(), counters.end(), [](std::uint16_t c) { return c != 0; }) &&
            address != std::vector<std::uint16_t>{2, 250, 100, 0} &&
            address != std::vector<std::uint16_t>{2, 300, 7, 0}) {
          return false;
        }
        continue;
      }
      for (std::size_t k = 0; k < counters.size(); ++k) {
        if (counters[k] > there->second[k]) return false;
      }
    }
    return messages <= other.messages && bad <= other.bad && bad_packets <= other.bad_packets;
  }
};

Figures figures_of(const std::string& bytes) {
  Figures f;
  StatFile file = parse_stat_file(bytes);
  for (const stat_record& r : file.records) {
    f.nodes[{r.word[0], r.word[1], r.word[2], r.word[3]}] =
        std::vector<std::uint16_t>(r.word + 4, r.word + n_stat_words);
  }
  f.messages = file.header.total_messages;
  f.bad = file.header.total_bad_messages;
  f.bad_packets = file.header.total_bad_packets;
  f.runs = file.header.n_runs;
  f.failed_runs = file.header.n_failed_runs;
  return f;
}

bool stat_file_whole(const std::string& bytes) {
  return bytes.size() >= stat_header_size && (bytes.size() - stat_header_size) % stat_record_size == 0;
}

TEST(WriteFailureSweep, EveryFailedCallLeavesThePacketsWholeAndTheRerunExact) {
  auto started = std::chrono::steady_clock::now();
  Node node;
  Sandbox sandbox;
  const std::string dir = sandbox.path("node");
  fault_file_system faults;
  faults.skip_syncs = true;
  scoped_file_system in_use(faults);

  // The run without a fault, and its rerun.
  node.lay_out(dir);
  faults.arm({});
  std::string reference_errors;
  const int reference_code = run_in(dir, &reference_errors);
  ASSERT_EQ(reference_code, 2);
  const std::uint64_t n_calls = faults.calls();
  const std::string reference_log = read_whole(dir + "/QEB.Log");
  std::map<std::string, std::string> after;  // the inbound after the run, by name
  std::set<std::string> whole;               // every whole content a packet name may hold
  for (const auto& [name, bytes] : node.packets) whole.insert(bytes);
  for (const std::string& member : node.members) whole.insert(member);
  for (const std::string& name : names_in(dir + "/in")) {
    after[name] = read_whole(dir + "/in/" + name);
    if (has_packet_name(name) && read_packet(after[name]).orig_node != system_node) {
      whole.insert(after[name]);
    }
  }
  ASSERT_EQ(after.count("0000000d.pkt"), 0u);  // deleted: nothing of it was kept
  ASSERT_EQ(after.count("0000000e.Bad"), 1u);
  ASSERT_EQ(after.count(node.bundle_name), 0u);
  faults.arm({});
  ASSERT_EQ(run_in(dir), 0);
  const Inbound reference = inbound_of(dir, node.broken_name);
  const Figures reference_figures = figures_of(read_whole(dir + "/QEB.Sta"));
  ASSERT_FALSE(reference.own.empty());
  ASSERT_GT(n_calls, 50u);

  int trials = 0, fatal = 0, normal = 0, stats_lost = 0;
  std::map<std::string, int> normal_by_kind;
  for (std::uint64_t nth = 1; nth <= n_calls; ++nth) {
    bool is_write = false;
    for (int variant = 0; variant < 3; ++variant) {
      if (variant == 2 && !is_write) break;
      fs_fault fault;
      fault.nth = nth;
      fault.error = variant == 1 ? ENOSPC : EIO;
      fault.short_write = variant == 2;
      node.lay_out(dir);
      faults.arm(fault);
      std::string errors;
      const int code = run_in(dir, &errors);
      ASSERT_TRUE(faults.hit()) << "call " << nth;
      const std::string kind = fs_call_name(faults.hit_kind());
      is_write = faults.hit_kind() == fs_call::write;
      SCOPED_TRACE("call " + std::to_string(nth) + " (" + kind + "), " +
                   (variant == 0 ? "EIO" : variant == 1 ? "ENOSPC" : "short"));
      ++trials;
      const std::string log = read_whole(dir + "/QEB.Log");
      ASSERT_GE(code, 0);
      ASSERT_LE(code, 3);

      // Every inbound packet as it was or replaced whole; every file with
      // a packet name whole; a bundle gone only with every member out.
      bool as_reference = code == reference_code;
      const std::vector<std::string> names = names_in(dir + "/in");
      for (const auto& [name, bytes] : node.packets) {
        std::string now = read_whole(dir + "/in/" + name);
        bool there = stdfs::exists(dir + "/in/" + name);
        auto replaced = after.find(name);
        if (replaced == after.end()) {
          EXPECT_TRUE(!there || now == bytes) << name << "\n" << log;
        } else {
          EXPECT_TRUE(there && (now == bytes || now == replaced->second)) << name << "\n" << log;
        }
        as_reference = as_reference && there == (replaced != after.end()) &&
                       (!there || now == replaced->second);
      }
      const bool broken_there = stdfs::exists(dir + "/in/" + node.broken_name);
      EXPECT_NE(broken_there, stdfs::exists(dir + "/in/0000000e.Bad"));
      EXPECT_EQ(read_whole(dir + "/in/" + (broken_there ? node.broken_name : "0000000e.Bad")),
                node.broken);
      as_reference = as_reference && !broken_there;
      if (stdfs::exists(dir + "/in/" + node.bundle_name)) {
        EXPECT_EQ(read_whole(dir + "/in/" + node.bundle_name), node.bundle);
        as_reference = false;
      }
      std::set<std::string> ids_in_packets;
      for (const std::string& name : names) {
        if (!has_packet_name(name) || name == node.broken_name) continue;
        const std::string bytes = read_whole(dir + "/in/" + name);
        ReadPacket packet = read_packet(bytes);
        EXPECT_TRUE(packet.well_formed) << name;
        if (packet.orig_node != system_node) {
          EXPECT_EQ(whole.count(bytes), 1u) << name << " is no whole packet of the node\n" << log;
          for (const ReadMessage& m : packet.messages) ids_in_packets.insert(id_of(m.text));
        }
      }
      if (!stdfs::exists(dir + "/in/" + node.bundle_name)) {
        for (const std::string& member : node.members) {
          for (const ReadMessage& m : read_packet(member).messages) {
            // A deleted message of a member is gone once its packet is checked.
            if (m.fromUserName.size() > 36) continue;
            EXPECT_EQ(ids_in_packets.count(id_of(m.text)), 1u)
                << id_of(m.text) << " of the bundle is missing\n" << log;
          }
        }
      }
      const std::string stats = read_whole(dir + "/QEB.Sta");
      EXPECT_TRUE(stat_file_whole(stats)) << stats.size();

      // A failure that changed the run's outcome is said, with '!': in the
      // log, or on the screen when the log itself could not be opened.
      const bool logged = error_lines(log) > error_lines(reference_log) ||
                          error_lines("\n" + errors) > error_lines("\n" + reference_errors);
      if (code == 3) {
        ++fatal;
        EXPECT_TRUE(logged) << log;
      } else {
        ++normal;
        ++normal_by_kind[kind];
        EXPECT_TRUE(logged || as_reference) << log;
      }
      const bool stats_failed = (log.find("statistics file") != std::string::npos ||
                                 log.find("Statistics file") != std::string::npos) &&
                                reference_log.find("statistics file") == std::string::npos &&
                                reference_log.find("Statistics file") == std::string::npos;
      // A run that ended before it read the statistics file (its
      // configuration, its log, the inbound or a template could not be
      // opened) has touched nothing and counts in it neither as a run nor
      // as a failed one.
      const bool before_statistics =
          code == 3 && log.find(" in stat file ") == std::string::npos &&
          reference_log.find(" in stat file ") != std::string::npos;

      // The clean rerun: every kept message once, every info netmail and
      // saved copy at least once, nothing temporary left, and the
      // statistics exact.
      faults.arm({});
      const int rerun = run_in(dir);
      EXPECT_GE(rerun, 0);
      EXPECT_LE(rerun, 2);
      const Inbound now = inbound_of(dir, node.broken_name);
      EXPECT_EQ(now.kept, reference.kept) << log;
      for (const std::string& own : reference.own) {
        // The error report is the summary of the run that failed, which
        // then says why it could not write it and ends with 3; a rerun
        // that finds nothing bad has none.
        if (code == 3 && own.rfind("QEB error statistics", 0) == 0) continue;
        EXPECT_GE(now.own.count(own), 1u) << own << "\n" << log << listing(names);
      }
      for (const std::string& name : names_in(dir + "/in")) {
        EXPECT_NE(name.rfind(".QEB-", 0), 0u) << name << " left behind\n" << log;
      }
      for (const std::string& name : names_in(dir)) {
        EXPECT_NE(name.rfind("QEB.Sta.", 0), 0u) << name << " left behind";
      }
      Figures figures = figures_of(read_whole(dir + "/QEB.Sta"));
      if (stats_failed) {
        ++stats_lost;
        EXPECT_TRUE(figures.at_most(reference_figures)) << log;
      } else {
        Figures expected = reference_figures;
        if (before_statistics) {
          --expected.runs;
        } else if (code == 3) {
          ++expected.failed_runs;
        }
        EXPECT_EQ(figures.nodes, expected.nodes) << log;
        EXPECT_EQ(figures.messages, expected.messages) << log;
        EXPECT_EQ(figures.bad, expected.bad) << log;
        EXPECT_EQ(figures.bad_packets, expected.bad_packets) << log;
        EXPECT_EQ(figures.runs, expected.runs) << log;
        EXPECT_EQ(figures.failed_runs, expected.failed_runs) << log;
      }
      if (testing::Test::HasFailure()) return;
    }
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::string kinds;
  for (const auto& [kind, n] : normal_by_kind) kinds += " " + kind + " " + std::to_string(n);
  std::printf(
      "write failure sweep: %llu calls, %d runs with a failure: %d ended with 3, %d normally "
      "(%s), %d lost statistics; %.1f s\n",
      static_cast<unsigned long long>(n_calls), trials, fatal, normal, kinds.c_str(), stats_lost,
      seconds);
}

}  // namespace
}  // namespace qeb::test
