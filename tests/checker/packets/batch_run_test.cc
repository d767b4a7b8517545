// Runs of the checker over many packets, whose outputs wait until the last
// packet is done and are then made durable and put in place together: every
// packet must end exactly as if it had been replaced on its own, a fatal
// stop part-way must still replace the packets finished before it, and no
// temporary file may be left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/packet_reader.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

// Fails To.Length, which informs the sender and saves a copy: the message
// is kept.
PackedMessage kept_bad_echomail() {
  // The short body is only a marker: this message fails on its recipient name, so the replacement
  // packet must still hold it.
  PackedMessage m = clean_echomail("Kept, with a note.\r");
  m.toUserName = std::string(40, 't');
  return m;
}

// Fails From.Length, which the configuration below makes delete the message
// as well.
PackedMessage deleted_echomail(std::string_view body = "Deleted.\r") {
  // Callers that pass their own body can tell the saved copies apart afterwards, as the test with
  // "First words." and "Second words." does.
  PackedMessage m = clean_echomail(body);
  m.fromUserName = std::string(40, 'f');
  return m;
}

ConfigWriter deleting_config() {
  ConfigWriter config;
  // Only From.Length is changed. To.Length keeps the setting ConfigWriter starts with, so
  // kept_bad_echomail() is still kept under this configuration.
  config.set("From.Length", "y IDS");
  return config;
}

// Builds the exact bytes expected of a replacement: the inbound header with only the product code
// changed, the kept messages as they came, and the two zero bytes that end a packet. The header is
// taken by value, so the caller's copy keeps its own code.
std::string replacement_of(PacketHeader header, std::string_view kept) {
  header.prodCode = 163;
  // The length 2 must be given: built from the bare literal, the string would stop at the first
  // zero byte and be empty.
  return encode_header(header) + std::string(kept) + std::string("\0\0", 2);
}

bool is_own_name(const std::string& name) {
  // A result of exactly 8 proves that the first eight characters are upper-case hex digits and the
  // ninth is not. "10000000.Pkt" passes; "P00.Pkt" already fails on its length of 7.
  return name.size() == 12 && name.find_first_not_of("0123456789ABCDEF") == 8 &&
         name.substr(8) == ".Pkt";
}

// Compares whole seconds only, which is enough because set_mtime() writes times with no
// nanoseconds.
std::time_t mtime_of(const Sandbox& sb, const std::string& relative) {
  struct stat info;
  EXPECT_EQ(stat(sb.path(relative).c_str(), &info), 0) << relative;
  return info.st_mtim.tv_sec;
}

// Returns nothing because ASSERT_EQ needs a void function. A failure here leaves only this helper;
// the calling test is marked failed but runs on.
void set_mtime(const Sandbox& sb, const std::string& relative, std::time_t when) {
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, sb.path(relative).c_str(), times, 0), 0);
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test: the
// area line further down in a text does not count.
bool is_saved_copy(const ReadMessage& m) {
  return m.text.rfind("AREA:BAD_MSGS\r", 0) == 0;
}

// The names of the packets in the order of their packet lines in the log.
std::vector<std::string> packet_line_order(const std::string& log) {
  std::vector<std::string> names;
  const std::string mark = "+ hh:mm:ss  ";
  for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    std::size_t start = at + mark.size();
    // The ID mark has to lie before the line's end; otherwise a "+" line without one would borrow
    // the mark of a later packet line. On a last line without a newline, line_end is npos and the
    // test still holds.
    std::size_t end = log.find(" (ID=", start);
    std::size_t line_end = log.find('\n', start);
    if (end != std::string::npos && end < line_end) names.push_back(log.substr(start, end - start));
  }
  return names;
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  // The search resumes one character on, not after the whole match, so overlapping occurrences
  // would count too.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// What becomes of an inbound packet in a run over many.
enum class Kind { good, kept_bad, all_deleted, empty, broken, own };

TEST(BatchRun, ManyPacketsEachEndAsIfReplacedAlone) {
  Sandbox sb;
  deleting_config().install(sb);
  // Thirty packets taken in turn from six kinds give five of each, mixed so that neighbouring
  // packets end differently.
  const Kind kinds[] = {Kind::good,  Kind::kept_bad, Kind::all_deleted,
                        Kind::empty, Kind::broken,   Kind::own};
  struct Inbound {
    Kind kind;
    std::string name;
    PacketBuilder packet;
    std::time_t mtime;
  };
  std::vector<Inbound> inbound;
  for (int i = 0; i < 30; ++i) {
    // Each packet gets its own time, 1000 seconds after the one before. The time is what later
    // ties an info packet, whose name can't be foretold, to its inbound packet.
    Inbound p{kinds[i % 6], "", {}, 1000000000 + 1000 * i};
    char name[16];
    std::snprintf(name, sizeof name, "P%02d.Pkt", i);
    p.name = name;
    // A different origin node per packet makes the headers differ, so a replacement written with
    // another packet's header fails the byte comparison.
    p.packet.header.orig_node = static_cast<std::uint16_t>(100 + i);
    switch (p.kind) {
      case Kind::good:
        // The number in the second text makes the contents differ too: packet 6 holds "Number 6.",
        // and a mix-up between outputs would show.
        p.packet.add(clean_echomail()).add(clean_echomail("Number " + std::to_string(i) + ".\r"));
        break;
      case Kind::kept_bad:
        p.packet.add(kept_bad_echomail()).add(clean_echomail());
        break;
      case Kind::all_deleted:
        p.packet.add(deleted_echomail()).add(deleted_echomail("Also deleted.\r"));
        break;
      case Kind::empty:
        break;
      case Kind::broken:
        // The bad message comes first so that there is something to report before the packet turns
        // out broken; that output must then vanish as well.
        p.packet.add(kept_bad_echomail()).add_raw("\x02\x00 broken");
        break;
      case Kind::own:
        // 163 is A3 in hexadecimal, the ID that the "Skipping" line is checked for below.
        p.packet.header.prodCode = 163;
        p.packet.add(clean_echomail());
        break;
    }
    sb.write_file("in/" + p.name, p.packet.bytes());
    // The time is set after the write, since writing the file would itself change it.
    set_mtime(sb, "in/" + p.name, p.mtime);
    inbound.push_back(std::move(p));
  }

  RunResult result = sb.run(qeb_program, {});
  std::string log = mask_times(sb.read_file("QEB.Log"));
  EXPECT_EQ(result.exit_code, 2) << result.err;
  EXPECT_EQ(count_of(log, "\n! "), 0u) << log;
  // The total covers all thirty, including the empty, broken and skipped packets.
  EXPECT_EQ(count_of(log, "* hh:mm:ss  30 Packets"), 1u) << log;

  // Every packet logged once; the info packets carry their packet's time.
  std::map<std::time_t, std::string> info_by_time;
  std::set<std::string> expected_names;
  for (const auto& name : sb.list("in")) {
    // The inbound names are seven characters long, so they can't be mistaken for info packets
    // here.
    if (is_own_name(name)) {
      std::time_t when = mtime_of(sb, "in/" + name);
      EXPECT_EQ(info_by_time.count(when), 0u) << "two info packets for one packet: " << name;
      info_by_time[when] = name;
    }
  }
  for (const Inbound& p : inbound) {
    SCOPED_TRACE(p.name);
    std::string path = "in/" + p.name;
    std::string input = p.packet.bytes();
    EXPECT_EQ(count_of(log, " " + p.name + " (ID="), 1u);
    std::string info_name = info_by_time.count(p.mtime) ? info_by_time[p.mtime] : "";
    switch (p.kind) {
      case Kind::good:
        // Bytes 0 to 57 are the header and the last two end the packet, so taking size minus 60
        // bytes from offset 58 leaves just the messages.
        EXPECT_EQ(sb.read_file(path),
                  replacement_of(p.packet.header, input.substr(58, input.size() - 60)));
        EXPECT_EQ(mtime_of(sb, path), p.mtime);
        EXPECT_EQ(info_name, "");
        expected_names.insert(p.name);
        break;
      case Kind::kept_bad: {
        ReadPacket replaced = read_packet(sb.read_file(path));
        ASSERT_EQ(replaced.messages.size(), 2u);
        EXPECT_EQ(replaced.prodCode, 163);
        // The failing message gains a QEB line, while the clean one after it must come through
        // byte for byte.
        EXPECT_NE(replaced.messages[0].text.find("\x01QEB: 2:250/10\r"), std::string::npos);
        EXPECT_EQ(replaced.messages[1].bytes, encode_message(clean_echomail()));
        EXPECT_EQ(mtime_of(sb, path), p.mtime);
        ASSERT_NE(info_name, "");
        ReadPacket info = read_packet(sb.read_file("in/" + info_name));
        ASSERT_EQ(info.messages.size(), 2u);
        EXPECT_FALSE(is_saved_copy(info.messages[0]));
        EXPECT_TRUE(is_saved_copy(info.messages[1]));
        expected_names.insert(p.name);
        expected_names.insert(info_name);
        break;
      }
      case Kind::all_deleted: {
        EXPECT_FALSE(sb.exists(path));
        ASSERT_NE(info_name, "");
        ReadPacket info = read_packet(sb.read_file("in/" + info_name));
        // Two deleted messages give two entries each, a note and a saved copy, hence four.
        EXPECT_EQ(info.messages.size(), 4u);
        expected_names.insert(info_name);
        break;
      }
      case Kind::empty:
        EXPECT_FALSE(sb.exists(path));
        EXPECT_EQ(info_name, "");
        break;
      case Kind::broken: {
        // Only the extension changes: packet 4, "P04.Pkt", must be found as "P04.Bad" with its
        // bytes untouched.
        std::string bad = "P" + p.name.substr(1, 2) + ".Bad";
        EXPECT_EQ(sb.read_file("in/" + bad), input);
        EXPECT_EQ(info_name, "");  // its info message is deleted with it
        expected_names.insert(bad);
        break;
      }
      case Kind::own:
        EXPECT_EQ(sb.read_file(path), input);
        EXPECT_EQ(count_of(log, "Skipping " + p.name + " (ID=A3"), 1u);
        expected_names.insert(p.name);
        break;
    }
  }
  // Exactly these files: nothing temporary, nothing else.
  std::vector<std::string> listed = sb.list("in");
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected_names);
  EXPECT_EQ(listed.size(), expected_names.size());
}

TEST(BatchRun, AllMessagesDeletedLeavesTheInfoPacketWithItsSavedCopies) {
  Sandbox sb;
  deleting_config().install(sb);
  PacketBuilder p;
  p.add(deleted_echomail("First words.\r")).add(deleted_echomail("Second words.\r"));
  sb.write_file("in/A.Pkt", p.bytes());
  set_mtime(sb, "in/A.Pkt", 1000000000);
  RunResult result = sb.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 2) << result.err;
  std::vector<std::string> names = sb.list("in");
  ASSERT_EQ(names.size(), 1u);
  ASSERT_TRUE(is_own_name(names[0])) << names[0];
  EXPECT_EQ(mtime_of(sb, "in/" + names[0]), 1000000000);
  ReadPacket info = read_packet(sb.read_file("in/" + names[0]));
  EXPECT_TRUE(info.well_formed);
  EXPECT_EQ(info.prodCode, 163);
  ASSERT_EQ(info.messages.size(), 4u);
  std::vector<std::string> saved;
  // Sorts the four messages into copies and notes. With exactly two copies, the other two must
  // both carry the deletion subject, and the copies must follow the order of the inbound messages.
  for (const ReadMessage& m : info.messages) {
    if (is_saved_copy(m)) {
      saved.push_back(m.text);
    } else {
      EXPECT_EQ(m.subject, "Your message was deleted");
    }
  }
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_NE(saved[0].find("First words.\r"), std::string::npos) << saved[0];
  EXPECT_NE(saved[1].find("Second words.\r"), std::string::npos) << saved[1];
}

TEST(BatchRun, AFatalStopReplacesThePacketsFinishedBeforeIt) {
  // Files may not grow beyond 100,000 bytes: the large packet cannot be
  // written, whenever its turn comes; the small ones before it are done.
  Sandbox sb;
  ConfigWriter().install(sb);
  const long limit = 100000;
  std::map<std::string, PacketBuilder> packets;
  // The large one is created in the middle, so that some small ones come
  // before it in whatever order the directory lists them.
  std::vector<std::string> created;
  for (int i = 0; i < 12; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "S%02d.Pkt", i);
    packets[name].add(kept_bad_echomail()).add(clean_echomail());
    created.push_back(name);
    // Gives the order S00 to S05, Large, S06 to S11. The separate list is needed because the map
    // would yield "Large.Pkt" first, as L sorts before S.
    if (i == 5) created.push_back("Large.Pkt");
  }
  for (int i = 0; i < 100; ++i) {
    // The texts alone come to 100 times 1501, or 150,100 bytes, well over the limit; the assertion
    // below guards this if the builder changes.
    packets["Large.Pkt"].add(clean_echomail(std::string(1500, 'w') + "\r"));
  }
  ASSERT_GT(packets["Large.Pkt"].bytes().size(), static_cast<std::size_t>(limit));
  std::time_t when = 1000000000;
  std::map<std::string, std::time_t> mtimes;
  for (const std::string& name : created) {
    sb.write_file("in/" + name, packets[name].bytes());
    set_mtime(sb, "in/" + name, when);
    mtimes[name] = when;
    when += 1000;
  }

  RunResult result = sb.run(qeb_program, {}, "", ".", limit);
  std::string log = mask_times(sb.read_file("QEB.Log"));
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_NE(result.err.find(".tmp\": File too large.\n"), std::string::npos) << result.err;

  std::vector<std::string> order = packet_line_order(log);
  std::size_t stop = 0;
  while (stop < order.size() && order[stop] != "Large.Pkt") ++stop;
  ASSERT_LT(stop, order.size()) << log;
  // The large packet must be the last one logged: with seven small ones before it, stop is 7 and
  // the log names eight packets.
  EXPECT_EQ(order.size(), stop + 1) << "packets taken up after the fatal error:\n" << log;
  char run_line[64];
  // The packet that failed is counted too, so seven finished ones give "8 Packets"; if the large
  // one came first, the line reads "1 Packet".
  std::snprintf(run_line, sizeof run_line, "* hh:mm:ss  %zu Packet%s", stop + 1,
                stop == 0 ? "" : "s");
  EXPECT_NE(log.find(run_line), std::string::npos) << log;

  // Leaves out the large packet itself: only those logged before it count as finished.
  std::set<std::string> done(order.begin(), order.begin() + static_cast<long>(stop));
  std::size_t info_packets = 0;
  for (const auto& name : sb.list("in")) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    if (!is_own_name(name)) continue;
    ++info_packets;
    ReadPacket info = read_packet(sb.read_file("in/" + name));
    EXPECT_EQ(info.messages.size(), 2u) << name;
  }
  // One info packet per finished packet, so neither the large packet nor those after it may leave
  // one.
  EXPECT_EQ(info_packets, done.size());
  for (auto& [name, packet] : packets) {
    SCOPED_TRACE(name);
    std::string now = sb.read_file("in/" + name);
    if (done.count(name)) {
      ReadPacket replaced = read_packet(now);
      EXPECT_EQ(replaced.prodCode, 163);
      ASSERT_EQ(replaced.messages.size(), 2u);
      EXPECT_EQ(replaced.messages[1].bytes, encode_message(clean_echomail()));
      EXPECT_EQ(mtime_of(sb, "in/" + name), mtimes[name]);
    } else {
      EXPECT_EQ(now, packet.bytes());  // the large one and those not reached
    }
  }
}

}  // namespace
}  // namespace qeb::test
