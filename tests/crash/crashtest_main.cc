// crashtest: kills the checker with SIGKILL at random moments of its run and
// proves that no mail is lost or kept twice.
//
// It builds an inbound of a few hundred packets (clean messages, messages
// that are informed, saved, deleted, broken and skipped packets), each
// message carrying a unique id in its text, a good part of the whole
// packets packed into mail bundles of every format the checker reads (ZIP
// deflated and stored, a stored ZIP holding a stored ZIP beside its
// packets, 7z, RAR 4, RAR 5, and LHA where lha is installed), and a
// configuration that unpacks them, keeps, deletes, informs and saves.  A kill may thus land while a
// bundle is unpacked: the re-run must finish or redo that bundle so that
// its messages are there exactly once, and no bundle may be left.  One
// uninterrupted run on a copy gives the reference: the set of kept
// messages, byte for byte.  Then, many times, on a fresh copy: start the
// checker, kill it after a random delay spread over the whole run
// (sometimes again in the re-run after a kill), and check that every file
// with a packet name parses as a whole packet and that the statistics file
// is the old one or a whole new one that counts no message twice and none
// of a packet not done, missing at most the packets of the commit in
// flight; then run the checker to its end and check that every kept
// message is in the packets of the inbound exactly once, unchanged,
// nothing else came back, no temporary output is left and the statistics
// still count each message at most once.  Info netmails and saved copies
// in the bad area may repeat after a crash (the info packet is named
// before the inbound packet is replaced); their repeats are counted and
// shown, not failed.
//
//   crashtest [--kills N] [--packets N] [--seed N] [--work DIR] [--quiet]
//
// The same seed gives the same inbound and the same delays; where in the
// checker's work a delay lands still depends on the machine.  Exits with 0
// when nothing was lost, kept twice or left partial, 1 otherwise, 2 on a
// bad command line or a broken set-up.
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bundle_builder.h"
#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/packet_reader.h"
#include "tests/support/sandbox.h"

namespace fs = std::filesystem;
using namespace qeb::test;

namespace {

using clock_type = std::chrono::steady_clock;

struct Options {
  std::uint64_t seed = 0;
  bool seed_given = false;
  int kills = 200;
  int packets = 300;
  std::string work;
  bool quiet = false;
};

// The statistics file's size rule and the two header fields we look at.
constexpr std::size_t stat_header_bytes = 56;
constexpr std::size_t stat_record_bytes = 40;
constexpr std::size_t n_runs_offset = 50;

std::uint16_t word_at(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

bool stat_file_whole(const std::string& bytes) {
  return bytes.size() >= stat_header_bytes &&
         (bytes.size() - stat_header_bytes) % stat_record_bytes == 0;
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool write_whole(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool has_packet_name(const std::string& name) {
  return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".pkt") == 0;
}

// ---------------------------------------------------------------------------
// The inbound.

// What becomes of a message by the configuration below.
enum class Kind { clean, informed, saved, deleted_informed, deleted_quietly, netmail };

std::string message_id(int id) {
  return "CRASH-" + std::to_string(id) + ".";
}

PackedMessage make_message(Kind kind, int id, std::mt19937_64& random) {
  std::string body = "Message " + message_id(id) + "\r";
  // Some long messages, so that packets outgrow the 65,500-byte buffers.
  int lines = random() % 8 == 0 ? 60 + static_cast<int>(random() % 120) : 1 + random() % 4;
  for (int line = 0; line < lines; ++line) {
    body += "Line " + std::to_string(line) + " of a message that takes up some room.\r";
  }
  PackedMessage m = clean_echomail(body);
  m.orig_node = static_cast<std::uint16_t>(100 + random() % 20);
  switch (kind) {
    case Kind::clean:
      break;
    case Kind::informed:  // To.Alphabet: inform only, kept with the report line
      m.toUserName = "Ren\xE9 Roe";
      break;
    case Kind::saved:  // Subject.Alphabet: saved only, kept as it is
      m.subject = "Caf\xE9 talk";
      break;
    case Kind::deleted_informed:  // From.Alphabet: informed, deleted and saved
      m.fromUserName = "Jos\xE9 Doe";
      break;
    case Kind::deleted_quietly:  // From.Length: deleted without a word
      m.fromUserName = "A Name Far Longer Than Thirty Six Characters";
      break;
    case Kind::netmail:
      m.text = body;
      m.toUserName = "Joe Sysop";
      break;
  }
  return m;
}

struct InboundFile {
  std::string name;
  std::string bytes;
  std::vector<std::string> members;  // a bundle's files, in the archive's order
};

// The formats of the bundles, and how many of each the inbound holds.
enum class Packing { zip_deflated, zip_stored, zip_holding_zip, seven_zip, rar4, rar5, lha };
constexpr int n_packings = 7;
const char* const packing_names[n_packings] = {
    "ZIP", "stored ZIP", "ZIP holding a ZIP", "7z", "RAR 4", "RAR 5", "LHA"};
int packings[n_packings];

// The bytes of the bundles' members that are no packets (the ZIP inside a
// ZIP): under a packet name they are a member waiting to be checked, not a
// partial packet.
std::set<std::string> other_members;

// A bundle of the packets in one of the formats, and its files in the
// archive's order.
std::string pack(const std::vector<std::string>& packets, Packing packing,
                 std::vector<std::string>& members) {
  members = packets;
  switch (packing) {
    case Packing::zip_deflated:
      return zip_of_packets(packets);
    case Packing::zip_stored:
      return zip_of_packets(packets, BundleFormat::zip_stored);
    case Packing::zip_holding_zip: {
      // A nodelist archive beside the packets, cut off from its own end
      // record's view only by the bundle's.
      std::string inner = zip_of_packets(packets, BundleFormat::zip_stored);
      std::vector<BundleMember> files;
      for (std::size_t p = 0; p < packets.size(); ++p) {
        files.push_back({std::to_string(p + 1) + ".pkt", packets[p]});
      }
      files.insert(files.begin() + static_cast<long>(files.size() / 2), {"NODELIST.Z12", inner});
      members.insert(members.begin() + static_cast<long>(packets.size() / 2), inner);
      other_members.insert(inner);
      return make_bundle(files, BundleFormat::zip_stored);
    }
    case Packing::seven_zip:
      return zip_of_packets(packets, BundleFormat::seven_zip);
    case Packing::rar4:
      return zip_of_packets(packets, BundleFormat::rar4);
    case Packing::rar5:
      return zip_of_packets(packets, BundleFormat::rar5);
    case Packing::lha:
      return lha_of_packets(packets);
  }
  return "";
}

std::vector<InboundFile> make_inbound(int n_packets, std::mt19937_64& random, int& n_messages) {
  std::vector<InboundFile> files;
  std::set<std::string> names;
  int id = 0;
  std::vector<std::string> bundled;  // packets waiting to be bundled
  auto flush_bundle = [&] {
    if (bundled.empty()) return;
    static const char* const days[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    std::string name;
    do {
      char text[16];
      std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(random()));
      name = std::string(text) + "." + days[random() % 7] + std::to_string(random() % 10);
    } while (!names.insert(name).second);
    Packing packing = static_cast<Packing>(random() % n_packings);
    std::vector<std::string> members;
    std::string bytes = pack(bundled, packing, members);
    if (bytes.empty()) {  // no lha
      packing = Packing::zip_deflated;
      bytes = pack(bundled, packing, members);
    }
    ++packings[static_cast<int>(packing)];
    files.push_back({name, bytes, members});
    bundled.clear();
  };
  for (int p = 0; p < n_packets; ++p) {
    PacketBuilder builder;
    builder.header.orig_node = static_cast<std::uint16_t>(100 + random() % 20);
    builder.header.dest_node = 10;
    int choice = static_cast<int>(random() % 100);
    if (choice < 2) builder.header.prodCode = 0xA3;  // looks like our own: skipped
    int n = 1 + static_cast<int>(random() % 8);
    for (int k = 0; k < n; ++k) {
      int r = static_cast<int>(random() % 100);
      Kind kind = r < 55   ? Kind::clean
                  : r < 65 ? Kind::informed
                  : r < 75 ? Kind::saved
                  : r < 85 ? Kind::deleted_informed
                  : r < 93 ? Kind::deleted_quietly
                           : Kind::netmail;
      builder.add(make_message(kind, ++id, random));
    }
    std::string bytes = builder.bytes();
    if (choice >= 2 && choice < 5) {
      bytes.resize(bytes.size() - 1 - random() % 40);  // broken: renamed to .Bad
    }
    // Two in five of the whole packets travel in bundles.
    if (choice >= 5 && random() % 5 < 2) {
      bundled.push_back(bytes);
      if (bundled.size() >= 1 + random() % 8) flush_bundle();
      continue;
    }
    std::string name;
    do {
      char text[16];
      std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(random()));
      name = text;
      name += (random() % 4 == 0) ? ".PKT" : ".pkt";
    } while (!names.insert(name).second);
    files.push_back({name, bytes, {}});
  }
  flush_bundle();
  n_messages = id;
  return files;
}

std::string configuration(const char* log_level = "3") {
  ConfigWriter config;
  config.set("Log.Level", log_level)
      .set("Log.Screen_Level", "0")
      .set("Mail.Error_Stats", "y")
      .set("Stat.File", "QEB.Sta")
      .set("Stat.Max_Nr_To_Node", "10")
      .set("Max_Nr_Per_Packet", "25")
      .set("From.Alphabet", "Plain IDS")
      .set("From.Length", "y D")
      .set("To.Alphabet", "Plain I")
      .set("Subject.Alphabet", "Plain S")
      .set("Mail.Unpack", "y")
      .set("Mail.Keep_Originals", "kept");
  return config.text();
}

// ---------------------------------------------------------------------------
// Running the checker.

struct RunOutcome {
  bool killed = false;  // ended by our SIGKILL
  int exit_code = -1;   // when it exited by itself
  double seconds = 0;   // from the start to the end (or the kill)
};

// Starts the checker in `dir`; kills it after `delay` seconds unless it
// ended before (a negative delay: never).
RunOutcome run_checker(const std::string& dir, double delay) {
  RunOutcome outcome;
  auto start = clock_type::now();
  pid_t child = fork();
  if (child < 0) {
    std::perror("crashtest: fork");
    std::exit(2);
  }
  if (child == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(qeb_program, qeb_program, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (delay >= 0) {
    auto deadline = start + std::chrono::duration<double>(delay);
    struct timespec until;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
    until.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
    until.tv_nsec = static_cast<long>(ns.count() % 1000000000);
    // steady_clock is CLOCK_MONOTONIC on Linux.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    kill(child, SIGKILL);
  }
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
    outcome.killed = true;
  } else if (WIFEXITED(status)) {
    outcome.exit_code = WEXITSTATUS(status);
  }
  return outcome;
}

// ---------------------------------------------------------------------------
// Looking at what a run left.

struct Census {
  std::vector<std::string> broken;               // packet names that do not parse whole
  std::map<int, std::vector<std::string>> ids;   // message id -> its bytes, per copy
  int info_netmails = 0;                         // messages without an id (info, report)
  int saved_copies = 0;                          // copies in the bad area
  std::map<std::string, std::string> bad_files;  // ".Bad" name of an inbound packet -> bytes
  std::multiset<std::string> unpacked_bad;       // the bytes of ".Bad" files of bundles' members
  int waiting = 0;       // whole inbound packets still there as they arrived, to be replaced
  int bundles = 0;       // bundles still there
  int unpack_temps = 0;  // temporaries of a bundle being unpacked (".QEB-*.unp")
  int journals = 0;      // journals of a bundle being unpacked (".QEB-*.jnl")
  int keep_names = 0;    // second names of packets to be kept (".QEB-*.keep")
};

// The kept originals (Mail.Keep_Originals) by their bytes.
std::multiset<std::string> kept_originals(const fs::path& dir) {
  std::multiset<std::string> kept;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) kept.insert(read_whole(entry.path()));
  return kept;
}

// The names make_inbound gives its bundles ("6B28A913.SU0").
bool has_bundle_name(const std::string& name) {
  static const std::string days = "MO TU WE TH FR SA SU";
  return name.size() == 12 && name[8] == '.' && name.find_first_not_of("0123456789ABCDEF") == 8 &&
         days.find(name.substr(9, 2)) != std::string::npos && std::isdigit(name[11]) != 0;
}

// A kept message without the checker's report line ("\x01QEB: z:n/f\r"),
// which it inserts when it informed the sender.  Whether it informs depends
// on the node's count of info netmails so far, and a killed run's counts
// never reach the statistics file, so the run after a kill may inform (and
// mark) a message that the uninterrupted run, counting on, did not.
std::string without_report_line(const std::string& bytes) {
  std::size_t at = bytes.find("\x01QEB: ");
  if (at == std::string::npos) return bytes;
  std::size_t end = bytes.find('\r', at);
  if (end == std::string::npos) return bytes;
  return bytes.substr(0, at) + bytes.substr(end + 1);
}

std::map<int, std::vector<std::string>> without_report_lines(
    const std::map<int, std::vector<std::string>>& ids) {
  std::map<int, std::vector<std::string>> plain;
  for (const auto& [id, copies] : ids) {
    for (const std::string& copy : copies) plain[id].push_back(without_report_line(copy));
  }
  return plain;
}

int id_in(const std::string& text) {
  std::size_t at = text.find("CRASH-");
  if (at == std::string::npos) return -1;
  return std::atoi(text.c_str() + at + 6);
}

// Parses a packet with the strict reader; false (with the reason) when it
// is not a whole packet.
bool parse_whole(const std::string& bytes, ReadPacket& packet, std::string& reason) {
  testing::TestPartResultArray failures;
  {
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
    packet = read_packet(bytes);
  }
  if (failures.size() > 0) {
    reason = failures.GetTestPartResult(0).message();
    return false;
  }
  if (!packet.well_formed) {
    reason = "not well formed";
    return false;
  }
  return true;
}

// The inbound packets as they arrived, by name: a packet that was broken on
// arrival is no partial packet while it still has its own name and bytes.
std::map<std::string, std::string> arrived;

Census take_census(const fs::path& inbound) {
  Census census;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(inbound, error)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(".QEB-", 0) == 0) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".unp") == 0) ++census.unpack_temps;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jnl") == 0) ++census.journals;
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".keep") == 0) ++census.keep_names;
      continue;
    }
    if (has_bundle_name(name)) {
      ++census.bundles;
      continue;
    }
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".bad") == 0) {
      // A member of a bundle gets a name of its own in every run.
      std::string stem = name.substr(0, name.size() - 4);
      bool inbound_packet = arrived.count(stem + ".pkt") != 0 || arrived.count(stem + ".PKT") != 0;
      if (inbound_packet) {
        census.bad_files[name] = read_whole(entry.path());
      } else {
        census.unpacked_bad.insert(read_whole(entry.path()));
      }
      continue;
    }
    if (!has_packet_name(name) || !entry.is_regular_file()) continue;
    std::string bytes = read_whole(entry.path());
    ReadPacket packet;
    std::string reason;
    if (!parse_whole(bytes, packet, reason)) {
      auto original = arrived.find(name);
      if (original != arrived.end() && original->second == bytes) continue;
      if (other_members.count(bytes) != 0) continue;  // unpacked, not yet checked
      census.broken.push_back(name + " (" + std::to_string(bytes.size()) + " bytes: " + reason +
                              ")");
      continue;
    }
    auto original = arrived.find(name);
    if (original != arrived.end() && original->second == bytes && packet.prodCode != 0xA3) {
      ++census.waiting;
    }
    for (const ReadMessage& message : packet.messages) {
      if (message.text.rfind("AREA:BAD_MSGS\r", 0) == 0) {
        ++census.saved_copies;
        continue;
      }
      int id = id_in(message.text);
      if (id < 0) {
        ++census.info_netmails;
        continue;
      }
      census.ids[id].push_back(message.bytes);
    }
  }
  return census;
}

// ---------------------------------------------------------------------------
// The statistics against what is done.  A packet is done once it no longer
// stands in the inbound as it arrived (replaced, deleted or set aside as
// ".Bad").  The statistics must count every message of the packets done at
// most once, and none of a packet not done; they may miss only the packets
// committed since the last write of a killed run.

// What the statistics count of one packet, or of several.
struct StatFigures {
  long messages = 0;
  long bad = 0;
  long deleted = 0;
  long saved = 0;

  StatFigures& operator+=(const StatFigures& other) {
    messages += other.messages;
    bad += other.bad;
    deleted += other.deleted;
    saved += other.saved;
    return *this;
  }
  bool at_most(const StatFigures& other) const {
    return messages <= other.messages && bad <= other.bad && deleted <= other.deleted &&
           saved <= other.saved;
  }
  std::string text() const {
    return std::to_string(messages) + " messages, " + std::to_string(bad) + " bad, " +
           std::to_string(deleted) + " deleted, " + std::to_string(saved) + " saved";
  }
};

StatFigures operator-(StatFigures a, const StatFigures& b) {
  a.messages -= b.messages;
  a.bad -= b.bad;
  a.deleted -= b.deleted;
  a.saved -= b.saved;
  return a;
}

// The figures of a statistics file: the header's message totals and the
// sums of the nodes' delete and save counters.
StatFigures figures_of(const std::string& bytes) {
  StatFigures figures;
  if (!stat_file_whole(bytes)) return figures;
  figures.messages = static_cast<long>(word_at(bytes, 40)) | static_cast<long>(word_at(bytes, 42))
                                                                 << 16;
  figures.bad = word_at(bytes, 44);
  for (std::size_t at = stat_header_bytes; at + stat_record_bytes <= bytes.size();
       at += stat_record_bytes) {
    figures.deleted += word_at(bytes, at + 12);
    figures.saved += word_at(bytes, at + 16);
  }
  return figures;
}

// The figures of each packet, read from the log of an uninterrupted run at
// level 5: a packet line, then a line per message ("#n, From:"), with the
// bad ones' lines saying what was done.
std::map<std::string, StatFigures> figures_per_packet(const std::string& log) {
  std::map<std::string, StatFigures> packets;
  StatFigures* current = nullptr;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 12) continue;
    std::string text = line.substr(12);
    if (line[0] == '+' && text.rfind("Skipping ", 0) != 0 &&
        text.find(" (ID=") != std::string::npos) {
      current = &packets[text.substr(0, text.find(" (ID="))];
    } else if (current != nullptr && (line[0] == '-' || line[0] == ':') && text[0] == '#') {
      if (text.find(", From: ") != std::string::npos) ++current->messages;
      if (text.find(", Problem with message ") != std::string::npos) ++current->bad;
      if (text.find(", message deleted, ") != std::string::npos) ++current->deleted;
      if (text.find(", copy saved.") != std::string::npos) ++current->saved;
    }
  }
  return packets;
}

// A packet that came in a bundle, under the name the run that logs every
// message gave it: the bundle, and the packet's bytes.  Every run gives
// such packets names of its own, so whether one is done is told by its
// bytes: its bundle is gone and no file of the inbound holds them any more.
struct BundledPacket {
  std::string bundle;
  std::string bytes;
};
std::map<std::string, BundledPacket> bundled_packets;

// Which packet names of the logged run came from which bundle: the bundles
// are unpacked one after the other, as their log lines say, each packet
// getting the next free number counted up, in the order of the archive.
void name_bundled_packets(const std::string& log, const std::vector<InboundFile>& inbound,
                          const std::map<std::string, StatFigures>& per_packet) {
  std::vector<std::string> fresh;
  for (const auto& [name, figures] : per_packet) {
    if (arrived.count(name) == 0) fresh.push_back(name);
  }
  std::sort(fresh.begin(), fresh.end(), [](const std::string& a, const std::string& b) {
    return std::strtoul(a.c_str(), nullptr, 16) < std::strtoul(b.c_str(), nullptr, 16);
  });
  std::size_t next = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 12 || line[0] != '+' || line.find(" unpacked") == std::string::npos) continue;
    std::string bundle = line.substr(12, line.find(" (", 12) - 12);
    for (const InboundFile& file : inbound) {
      if (file.name != bundle) continue;
      for (const std::string& member : file.members) {
        if (next < fresh.size()) bundled_packets[fresh[next++]] = {bundle, member};
      }
    }
  }
  if (next != fresh.size() || bundled_packets.size() != fresh.size()) {
    std::fprintf(stderr, "crashtest: %zu packets of the logged run came from no known bundle\n",
                 fresh.size() - next);
    std::exit(2);
  }
}

// The figures of the packets that are done.
StatFigures figures_done(const fs::path& inbound,
                         const std::map<std::string, StatFigures>& per_packet) {
  StatFigures done;
  std::set<std::string> contents;  // of every file in the inbound, read once
  bool contents_read = false;
  for (const auto& [name, figures] : per_packet) {
    std::error_code error;
    auto bundled = bundled_packets.find(name);
    if (bundled == bundled_packets.end()) {
      fs::path path = inbound / name;
      if (!fs::exists(path, error) || read_whole(path) != arrived[name]) done += figures;
      continue;
    }
    if (fs::exists(inbound / bundled->second.bundle, error)) continue;  // not unpacked yet
    if (!contents_read) {
      for (const auto& entry : fs::directory_iterator(inbound, error)) {
        if (entry.is_regular_file(error)) contents.insert(read_whole(entry.path()));
      }
      contents_read = true;
    }
    if (contents.count(bundled->second.bytes) == 0) done += figures;
  }
  return done;
}

// ---------------------------------------------------------------------------
// One trial directory.

struct Setup {
  std::string config;
  std::vector<InboundFile> inbound;
  std::string stats;  // the statistics file every trial starts from
};

void lay_out(const fs::path& dir, const Setup& setup) {
  std::error_code error;
  fs::remove_all(dir, error);
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "kept");
  bool ok = write_whole(dir / "QEB.Cfg", setup.config) &&
            write_whole(dir / "pass.tpl", ConfigWriter::pass_template()) &&
            write_whole(dir / "delete.tpl", ConfigWriter::delete_template());
  if (!setup.stats.empty()) ok = ok && write_whole(dir / "QEB.Sta", setup.stats);
  for (const InboundFile& file : setup.inbound)
    ok = ok && write_whole(dir / "in" / file.name, file.bytes);
  if (!ok) {
    std::fprintf(stderr, "crashtest: could not write the trial files in %s\n", dir.c_str());
    std::exit(2);
  }
}

struct Figures {
  int kills = 0;
  int chains = 0;
  int kills_in_reruns = 0;
  int ended_before_kill = 0;
  long messages_checked = 0;
  long info_repeats = 0;
  long saved_repeats = 0;
  long leftovers = 0;  // statistics temporaries of killed runs, still there at the end of the chain
  int stat_checks = 0;           // statistics files checked against the packets done
  int stats_exact = 0;           // of them, those that counted exactly what was done
  long max_missed = 0;           // most messages done but not yet counted after a kill
  long final_missed = 0;         // messages never counted, over all chains (commits in flight)
  long report_line_differs = 0;  // kept messages marked as informed in one run only
  long kept_checked = 0;         // kept originals found after the chains' last runs
  long kept_repeats = 0;         // of them, kept twice (a bundle's packet checked again)
  int failures = 0;
  int bins[10] = {};
  int late = 0;  // kills set beyond the reference run's duration
  int phase[3] = {};
  int in_unpacking = 0;      // kills that found temporaries of a bundle being unpacked
  int with_journal = 0;      // kills that found a journal (after the commit of a bundle)
  int with_bundles = 0;      // kills that found bundles not yet unpacked
  int in_stat_write = 0;     // kills that found a statistics file being written
  int after_stat_write = 0;  // kills that found the new statistics file in place  // kills before,
                             // during and after the replacement of the inbound packets
};

void fail(Figures& figures, const std::string& what) {
  ++figures.failures;
  if (figures.failures <= 30) std::printf("FAIL: %s\n", what.c_str());
  if (figures.failures == 30) std::printf("(further failures are counted, not shown)\n");
}

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "crashtest: %s needs a value\n", what);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--kills") {
      options.kills = std::atoi(value("--kills"));
    } else if (arg == "--packets") {
      options.packets = std::atoi(value("--packets"));
    } else if (arg == "--seed") {
      options.seed = std::strtoull(value("--seed"), nullptr, 0);
      options.seed_given = true;
    } else if (arg == "--work") {
      options.work = value("--work");
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else {
      return false;
    }
  }
  return options.kills > 0 && options.packets > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fprintf(stderr,
                 "Usage: crashtest [--kills N] [--packets N] [--seed N] [--work DIR] [--quiet]\n");
    return 2;
  }
  if (!options.seed_given) {
    options.seed = static_cast<std::uint64_t>(clock_type::now().time_since_epoch().count()) ^
                   static_cast<std::uint64_t>(getpid());
  }
  std::printf("crashtest: seed %llu (repeat with --seed %llu), %d kills wanted, %d packets\n",
              static_cast<unsigned long long>(options.seed),
              static_cast<unsigned long long>(options.seed), options.kills, options.packets);
  std::fflush(stdout);
  std::mt19937_64 random(options.seed);

  std::unique_ptr<Sandbox> sandbox;
  fs::path root;
  if (options.work.empty()) {
    sandbox = std::make_unique<Sandbox>();
    root = sandbox->dir();
  } else {
    root = options.work;
    fs::create_directories(root);
  }
  fs::path trial = root / "trial";

  // The set-up: the inbound, the configuration, and a statistics file of
  // an earlier run (one bad message), so that "the old one" has content.
  Setup setup;
  setup.config = configuration();
  {
    Setup first{setup.config, {}, {}};
    std::mt19937_64 other(options.seed + 1);
    PacketBuilder builder;
    builder.add(make_message(Kind::deleted_informed, 0, other));
    first.inbound.push_back({"00000001.pkt", builder.bytes(), {}});
    lay_out(trial, first);
    RunOutcome outcome = run_checker(trial.string(), -1);
    setup.stats = read_whole(trial / "QEB.Sta");
    if (outcome.exit_code != 2 || !stat_file_whole(setup.stats)) {
      std::fprintf(stderr, "crashtest: the set-up run failed (exit %d)\n", outcome.exit_code);
      return 2;
    }
    // Records of many other nodes, so that writing the file back takes a
    // while and some kills land in it.
    for (int k = 0; k < 6000; ++k) {
      std::string record(stat_record_bytes, '\0');
      record[0] = 2;                            // zone 2
      record[2] = 0x2C, record[3] = 0x01;       // net 300
      record[4] = static_cast<char>(k & 0xFF);  // node k
      record[5] = static_cast<char>(k >> 8);
      record[8] = 1;  // one info netmail
      setup.stats += record;
    }
  }
  int n_messages = 0;
  setup.inbound = make_inbound(options.packets, random, n_messages);
  for (const InboundFile& file : setup.inbound) arrived[file.name] = file.bytes;
  std::uint16_t old_runs = word_at(setup.stats, n_runs_offset);

  // The reference: uninterrupted runs, which must all keep the same.
  Census reference;
  std::set<std::string> reference_kept;  // the originals an uninterrupted run keeps
  std::vector<double> durations;
  for (int r = 0; r < 3; ++r) {
    lay_out(trial, setup);
    RunOutcome outcome = run_checker(trial.string(), -1);
    if (outcome.killed || outcome.exit_code < 0 || outcome.exit_code > 2) {
      std::fprintf(stderr, "crashtest: the uninterrupted run failed (exit %d)\n",
                   outcome.exit_code);
      return 2;
    }
    durations.push_back(outcome.seconds);
    Census census = take_census(trial / "in");
    if (!census.broken.empty()) {
      std::fprintf(stderr, "crashtest: the uninterrupted run left a broken packet: %s\n",
                   census.broken.front().c_str());
      return 2;
    }
    std::multiset<std::string> kept_now = kept_originals(trial / "kept");
    std::set<std::string> kept_distinct(kept_now.begin(), kept_now.end());
    if (kept_distinct.size() != kept_now.size() || (r != 0 && kept_distinct != reference_kept)) {
      std::fprintf(stderr, "crashtest: the uninterrupted runs kept different originals\n");
      return 2;
    }
    for (const std::string& bytes : kept_distinct) {
      bool arrived_so = false;
      for (const InboundFile& file : setup.inbound) {
        arrived_so = arrived_so || file.bytes == bytes ||
                     std::find(file.members.begin(), file.members.end(), bytes) !=
                         file.members.end();
      }
      if (!arrived_so) {
        std::fprintf(stderr, "crashtest: the uninterrupted run kept what never arrived\n");
        return 2;
      }
    }
    if (r == 0) {
      reference = census;
      reference_kept = kept_distinct;
    } else if (without_report_lines(census.ids) != without_report_lines(reference.ids)) {
      // (The unpacked packets' names come from the clock, so the order in
      // which packets are checked, and with it which messages' senders are
      // informed within Stat.Max_Nr_To_Node, differs from run to run.)
      std::fprintf(stderr, "crashtest: two uninterrupted runs kept different messages\n");
      return 2;
    }
  }
  // The figures of each packet, from one more uninterrupted run that logs
  // every message.
  std::map<std::string, StatFigures> per_packet;
  {
    Setup logged = setup;
    logged.config = configuration("5");
    lay_out(trial, logged);
    RunOutcome outcome = run_checker(trial.string(), -1);
    const std::string log = read_whole(trial / "QEB.Log");
    per_packet = figures_per_packet(log);
    name_bundled_packets(log, setup.inbound, per_packet);
    if (outcome.exit_code < 0 || outcome.exit_code > 2 || per_packet.empty()) {
      std::fprintf(stderr, "crashtest: the run that logs every message failed (exit %d)\n",
                   outcome.exit_code);
      return 2;
    }
  }
  const StatFigures base = figures_of(setup.stats);
  StatFigures all;
  for (const auto& [name, figures] : per_packet) all += figures;

  std::sort(durations.begin(), durations.end());
  double duration = durations[1];
  std::size_t kept = reference.ids.size();
  std::printf(
      "reference: %d messages in %zu files (packets and bundles); %zu kept, %zu broken packet%s "
      "set aside, %d info "
      "netmail%s, %d saved cop%s; run %.1f ms (median of 3)\n",
      n_messages, setup.inbound.size(), kept, reference.bad_files.size(),
      reference.bad_files.size() == 1 ? "" : "s", reference.info_netmails,
      reference.info_netmails == 1 ? "" : "s", reference.saved_copies,
      reference.saved_copies == 1 ? "y" : "ies", duration * 1000);
  std::printf("bundles:");
  for (int k = 0; k < n_packings; ++k)
    std::printf(" %d %s%s", packings[k], packing_names[k], k + 1 < n_packings ? "," : "\n");
  for (const auto& [id, copies] : reference.ids) {
    if (copies.size() != 1) {
      std::fprintf(stderr, "crashtest: message %d is kept %zu times by the uninterrupted run\n", id,
                   copies.size());
      return 2;
    }
  }
  // A killed run misses at most its commit in flight: 64 whole packets and
  // the broken ones among them, of at most 8 messages each.
  const long commit_messages = 8 * (64 + static_cast<long>(reference.bad_files.size()));
  std::fflush(stdout);

  lay_out(trial, setup);
  const Census first_census = take_census(trial / "in");
  Figures figures;
  double max_delay = duration * 1.05;
  int attempts = 0;
  auto test_start = clock_type::now();
  while (figures.kills < options.kills && attempts < options.kills * 4) {
    ++attempts;
    ++figures.chains;
    lay_out(trial, setup);
    std::string stats_before = setup.stats;
    std::uint16_t runs_before = old_runs;
    int chain_kills = 0;
    std::string label = "chain " + std::to_string(figures.chains);
    // Kill once, and now and then again in the re-run after a kill.
    while (true) {
      double delay = std::uniform_real_distribution<double>(0, max_delay)(random);
      RunOutcome outcome = run_checker(trial.string(), delay);
      if (!outcome.killed) {
        // It ended before the kill: the run is whole, its outputs are checked
        // below like those of the final run.
        ++figures.ended_before_kill;
        if (outcome.exit_code < 0 || outcome.exit_code > 2) {
          fail(figures, label + ": a run ended with " + std::to_string(outcome.exit_code));
        }
        stats_before = read_whole(trial / "QEB.Sta");
        runs_before = stat_file_whole(stats_before) ? word_at(stats_before, n_runs_offset) : 0;
        break;
      }
      ++figures.kills;
      ++chain_kills;
      if (chain_kills > 1) ++figures.kills_in_reruns;
      double fraction = delay / duration;
      if (fraction >= 1) {
        ++figures.late;
      } else {
        ++figures.bins[static_cast<int>(fraction * 10)];
      }
      char at[64];
      std::snprintf(at, sizeof at, " kill %d at %.2f ms", chain_kills, delay * 1000);
      std::string where = label + at;

      Census census = take_census(trial / "in");
      ++figures.phase[census.waiting == first_census.waiting ? 0 : census.waiting > 0 ? 1 : 2];
      if (census.unpack_temps > 0) ++figures.in_unpacking;
      if (census.journals > 0) ++figures.with_journal;
      if (census.bundles > 0) ++figures.with_bundles;
      for (const std::string& broken : census.broken) {
        fail(figures, where + ": a partial packet under a packet name: " + broken);
      }
      std::string stats = read_whole(trial / "QEB.Sta");
      for (const auto& entry : fs::directory_iterator(trial)) {
        if (entry.path().filename().string().rfind("QEB.Sta.", 0) == 0) {
          ++figures.in_stat_write;  // a new statistics file was being written
          break;
        }
      }
      if (stat_file_whole(stats)) {
        ++figures.stat_checks;
        StatFigures counted = figures_of(stats) - base;
        StatFigures done = figures_done(trial / "in", per_packet);
        long missed = done.messages - counted.messages;
        if (!counted.at_most(done)) {
          fail(figures, where + ": the statistics count more than is done: " + counted.text() +
                            " against " + done.text());
        } else if (missed > commit_messages * chain_kills) {
          fail(figures, where + ": the statistics miss more than the commits in flight: " +
                            counted.text() + " against " + done.text());
        }
        if (missed == 0) ++figures.stats_exact;
        figures.max_missed = std::max(figures.max_missed, missed);
      }
      if (stats != stats_before) {
        ++figures.after_stat_write;
        if (!stat_file_whole(stats)) {
          fail(figures,
               where + ": the statistics file is cut (" + std::to_string(stats.size()) + " bytes)");
        } else if (word_at(stats, n_runs_offset) != static_cast<std::uint16_t>(runs_before + 1)) {
          fail(figures, where + ": the statistics file is neither the old one nor a new whole one");
        }
        stats_before = stats;
        runs_before = stat_file_whole(stats) ? word_at(stats, n_runs_offset) : 0;
      }
      if (figures.kills >= options.kills || random() % 4 != 0 || chain_kills == 3) break;
    }

    // To the end.
    RunOutcome last = run_checker(trial.string(), -1);
    if (last.killed || last.exit_code < 0 || last.exit_code > 2) {
      fail(figures,
           label + ": the run after the kills ended with " + std::to_string(last.exit_code));
    }
    Census census = take_census(trial / "in");
    for (const std::string& broken : census.broken) {
      fail(figures, label + ": after the last run a packet is not whole: " + broken);
    }
    if (census.bundles != 0 || census.unpack_temps != 0 || census.journals != 0) {
      fail(figures, label + ": after the last run " + std::to_string(census.bundles) +
                        " bundles, " + std::to_string(census.unpack_temps) + " temporaries and " +
                        std::to_string(census.journals) + " journals of the unpacker are left");
    }
    for (const auto& [id, copies] : reference.ids) {
      auto found = census.ids.find(id);
      std::size_t n = found == census.ids.end() ? 0 : found->second.size();
      ++figures.messages_checked;
      if (n == 0) {
        fail(figures, label + ": message " + message_id(id) + " is lost");
      } else if (n > 1) {
        fail(figures,
             label + ": message " + message_id(id) + " is there " + std::to_string(n) + " times");
      } else if (found->second.front() != copies.front()) {
        if (without_report_line(found->second.front()) != without_report_line(copies.front())) {
          fail(figures, label + ": message " + message_id(id) + " is changed");
        } else {
          ++figures.report_line_differs;
        }
      }
    }
    for (const auto& [id, copies] : census.ids) {
      if (reference.ids.count(id) == 0) {
        fail(figures,
             label + ": message " + message_id(id) + ", which the checker removes, is back");
      }
    }
    if (census.bad_files != reference.bad_files || census.unpacked_bad != reference.unpacked_bad) {
      fail(figures, label + ": the broken packets set aside differ from the uninterrupted run's");
    }
    std::string stats = read_whole(trial / "QEB.Sta");
    if (!stat_file_whole(stats) ||
        word_at(stats, n_runs_offset) != static_cast<std::uint16_t>(runs_before + 1)) {
      fail(figures, label + ": the statistics file after the last run is not a whole new one");
    }
    {
      StatFigures counted = figures_of(stats) - base;
      StatFigures done = figures_done(trial / "in", per_packet);
      ++figures.stat_checks;
      if (done.messages != all.messages) {
        fail(figures, label + ": after the last run not every packet is done");
      } else if (!counted.at_most(done) ||
                 done.messages - counted.messages > commit_messages * chain_kills) {
        fail(figures, label + ": the statistics after the last run count " + counted.text() +
                          " of " + done.text());
      }
      if (counted.messages == done.messages) ++figures.stats_exact;
      figures.final_missed += done.messages - counted.messages;
    }
    std::error_code list_error;
    for (const fs::path& dir : {trial / "in", trial}) {
      for (const auto& entry : fs::directory_iterator(dir, list_error)) {
        std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
          // The run after a kill removes the temporaries of the killed one.
          fail(figures, label + ": a temporary output is left after the last run: " + name);
        } else if (name.rfind("QEB.Sta.", 0) == 0) {
          ++figures.leftovers;
        }
      }
    }
    if (census.info_netmails > reference.info_netmails) {
      figures.info_repeats += census.info_netmails - reference.info_netmails;
    }
    if (census.saved_copies > reference.saved_copies) {
      figures.saved_repeats += census.saved_copies - reference.saved_copies;
    }
    // Every original the uninterrupted run keeps is kept, nothing else, and
    // no second name for keeping is left.
    if (census.keep_names != 0) {
      fail(figures, label + ": after the last run " + std::to_string(census.keep_names) +
                        " second names of kept packets are left in the inbound");
    }
    {
      std::multiset<std::string> kept_now = kept_originals(trial / "kept");
      std::set<std::string> kept_distinct(kept_now.begin(), kept_now.end());
      for (const std::string& bytes : reference_kept) {
        if (kept_distinct.count(bytes) == 0) fail(figures, label + ": a kept original is lost");
      }
      for (const std::string& bytes : kept_distinct) {
        if (reference_kept.count(bytes) == 0) {
          fail(figures, label + ": a kept file is no original the uninterrupted run keeps");
        }
      }
      figures.kept_repeats += static_cast<long>(kept_now.size() - kept_distinct.size());
      figures.kept_checked += static_cast<long>(kept_distinct.size());
    }
    if (!options.quiet && figures.chains % 25 == 0) {
      std::printf("  ... %d kills, %d failures\n", figures.kills, figures.failures);
      std::fflush(stdout);
    }
  }
  double elapsed = std::chrono::duration<double>(clock_type::now() - test_start).count();

  std::printf(
      "kills: %d in %d chains (%d of them in a re-run after a kill); %d run%s ended "
      "before their kill\n",
      figures.kills, figures.chains, figures.kills_in_reruns, figures.ended_before_kill,
      figures.ended_before_kill == 1 ? "" : "s");
  std::printf("kill moments, by tenths of the uninterrupted run (%.1f ms):", duration * 1000);
  for (int bin : figures.bins) std::printf(" %d", bin);
  std::printf("; beyond it: %d\n", figures.late);
  std::printf(
      "kills by what they interrupted: %d before any inbound packet was replaced, %d while they "
      "were replaced, %d after\n",
      figures.phase[0], figures.phase[1], figures.phase[2]);
  std::printf(
      "kills while bundles were unpacked: %d found temporaries, %d a journal; %d found bundles "
      "still to unpack (of %d bundles)\n",
      figures.in_unpacking, figures.with_journal, figures.with_bundles, first_census.bundles);
  std::printf(
      "kills that found the statistics being written: %d (the old file in place); after the new "
      "one was in place: %d\n",
      figures.in_stat_write, figures.after_stat_write);
  std::printf("messages checked: %ld (%zu kept messages x %d chains)\n", figures.messages_checked,
              kept, figures.chains);
  std::printf("repeated after a crash (allowed): %ld info netmail%s, %ld saved cop%s\n",
              figures.info_repeats, figures.info_repeats == 1 ? "" : "s", figures.saved_repeats,
              figures.saved_repeats == 1 ? "y" : "ies");
  std::printf(
      "statistics checked against the packets done: %d (after every kill and every last run), "
      "%d exact; at most %ld messages done but not yet counted after a kill; %ld never counted "
      "over all chains (commits in flight when killed); none counted twice or before done\n",
      figures.stat_checks, figures.stats_exact, figures.max_missed, figures.final_missed);
  std::printf(
      "statistics temporaries (QEB.Sta.*) that killed runs left behind: %ld; temporary outputs "
      "left after a chain's last run: none allowed\n",
      figures.leftovers);
  std::printf(
      "kept messages whose report line differs from the uninterrupted run's (a killed run's\n"
      "  info counts are not in the statistics; allowed): %ld\n",
      figures.report_line_differs);
  std::printf(
      "kept originals after the chains' last runs: %ld, each byte for byte as it arrived (%zu per "
      "run); kept twice (a bundle redone; allowed): %ld\n",
      figures.kept_checked, reference_kept.size(), figures.kept_repeats);
  std::printf("failures: %d; time %.1f s\n", figures.failures, elapsed);
  if (figures.kills < options.kills) {
    std::printf("FAIL: only %d kills landed in %d attempts\n", figures.kills, attempts);
    return 1;
  }
  return figures.failures == 0 ? 0 : 1;
}
