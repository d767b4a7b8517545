// The life of inbound packets through the real checker, case by case: the
// exact packet log lines (sizes with commas, product codes in hexadecimal,
// zones after they are filled in), skipping, the order in which packets are
// taken, ".Bad" names, the names and headers of the checker's own packets,
// the bare file names with and without a trailing "/" on Mail.Inbound, and
// the time stamps the output packets inherit.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/packet_reader.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

struct CheckerRun {
  RunResult result;
  std::vector<std::string> packet_lines;  // "+" and "!" lines, times masked
  std::time_t before = 0, after = 0;      // the clock around the run
};

CheckerRun run_checker(const Sandbox& sb) {
  CheckerRun run;
  run.before = std::time(nullptr);
  run.result = sb.run(qeb_program, {});
  run.after = std::time(nullptr);
  std::string log = sb.exists("QEB.Log") ? mask_times(sb.read_file("QEB.Log")) : "";
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    if (line.rfind("+ ", 0) == 0 || line.rfind("! ", 0) == 0) run.packet_lines.push_back(line);
    start = end + 1;
  }
  return run;
}

// Fails From.Length, which the configurations below set to inform, delete
// and save (or to inform and save): an info message and a saved copy.
PackedMessage bad_echomail() {
  PackedMessage m = clean_echomail();
  m.fromUserName = "Somebody With A Name Far Too Long For It";
  return m;
}

std::string hex_name(std::uint32_t number) {
  char name[16];
  std::snprintf(name, sizeof name, "%08lX.Pkt", static_cast<unsigned long>(number));
  return name;
}

// The checker's own packets ("%08lX.Pkt") among the names.
std::vector<std::string> own_packets(const std::vector<std::string>& names) {
  std::vector<std::string> own;
  for (const auto& name : names) {
    if (name.size() == 12 && name.find_first_not_of("0123456789ABCDEF") == 8 &&
        name.substr(8) == ".Pkt") {
      own.push_back(name);
    }
  }
  return own;
}

std::uint16_t u16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

TEST(PacketLife, PacketAndSkippingLines) {
  struct Case {
    const char* what;
    std::uint8_t product;
    std::uint16_t orig_zone, dest_zone;
    const char* ignore_to;  // nullptr: the key is not given
    bool skipped;
    const char* line;  // after the masked time, %s: the size with commas
  } cases[] = {
      {"zero zones become System.Zone", 0x0B, 0, 0, nullptr, false,
       "A.Pkt (ID=0B, %sb) from 2:250/100 to 2:250/1"},
      {"zones kept", 0xFE, 3, 4, nullptr, false, "A.Pkt (ID=FE, %sb) from 3:250/100 to 4:250/1"},
      {"own product code", 0xA3, 0, 5, nullptr, true,
       "Skipping A.Pkt (ID=A3, %sb) from 2:250/100 to 5:250/1"},
      {"ignored destination, zone 0 on both sides", 0x01, 0, 0, "250/1", true,
       "Skipping A.Pkt (ID=01, %sb) from 2:250/100 to 2:250/1"},
      {"ignored destination: zone 0 in the packet", 0x01, 0, 0, "2:250/1", true,
       "Skipping A.Pkt (ID=01, %sb) from 2:250/100 to 2:250/1"},
      {"an entry with a point does not match its node", 0x01, 2, 2, "2:250/1.7", false,
       "A.Pkt (ID=01, %sb) from 2:250/100 to 2:250/1"},
      {"another zone is not ignored", 0x01, 0, 0, "3:250/1", false,
       "A.Pkt (ID=01, %sb) from 2:250/100 to 2:250/1"},
      {"ignoring the origin does not skip", 0x01, 0, 0, nullptr, false,
       "A.Pkt (ID=01, %sb) from 2:250/100 to 2:250/1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    ConfigWriter config;
    if (c.ignore_to != nullptr) config.set("Ignore_Pkt_To", c.ignore_to);
    if (std::string(c.what).find("origin") != std::string::npos) {
      config.set("Ignore_Pkt_From", "2:250/100");
    }
    config.install(sb);
    PacketBuilder p;
    p.header.prodCode = c.product;
    p.header.orig_zone = c.orig_zone;
    p.header.dest_zone = c.dest_zone;
    for (int i = 0; i < 8; ++i) p.add(clean_echomail());  // more than 1,000 bytes
    const std::string bytes = p.bytes();
    ASSERT_GT(bytes.size(), 1000u);
    ASSERT_LT(bytes.size(), 10000u);
    sb.write_file("in/A.Pkt", bytes);
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, sb.path("in/A.Pkt").c_str(), times, 0), 0);

    CheckerRun run = run_checker(sb);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    std::string size = std::to_string(bytes.size());
    size.insert(size.size() - 3, ",");
    char line[160];
    std::snprintf(line, sizeof line, c.line, size.c_str());
    EXPECT_EQ(run.packet_lines, std::vector<std::string>{std::string("+ hh:mm:ss  ") + line});
    // Skipped or not, the packet and its bytes count in the run line.
    const std::string run_line = "* hh:mm:ss  1 Packet (" + size + "b), " +
                                 (c.skipped ? "0" : "8") + " msgs (0 bad), Time: ";
    EXPECT_NE(mask_times(sb.read_file("QEB.Log")).find(run_line), std::string::npos) << run_line;
    std::string left = sb.read_file("in/A.Pkt");
    if (c.skipped) {
      EXPECT_EQ(left, bytes);
      struct stat info;
      ASSERT_EQ(stat(sb.path("in/A.Pkt").c_str(), &info), 0);
      EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
    } else {
      std::string expected = bytes;
      expected[24] = static_cast<char>(0xA3);
      expected[34] = static_cast<char>(c.orig_zone != 0 ? c.orig_zone : 2);
      expected[36] = static_cast<char>(c.dest_zone != 0 ? c.dest_zone : 2);
      EXPECT_EQ(left, expected);
    }
  }
}

TEST(PacketLife, PacketsAreTakenInTheReverseOfTheDirectoryOrder) {
  Sandbox sb;
  ConfigWriter().install(sb);
  const char* names[] = {"P1.Pkt", "P2.pkt", "P3.PKT", "P4.Pkt", "P5.Pkt", "P6.pKt"};
  for (const char* name : names) sb.write_file(std::string("in/") + name, PacketBuilder().bytes());
  sb.write_file("in/.hidden.Pkt", PacketBuilder().bytes());
  sb.write_file("in/other.txt", PacketBuilder().bytes());
  sb.make_dir("in/dir.Pkt");

  std::vector<std::string> order;
  DIR* search = opendir(sb.path("in").c_str());
  ASSERT_NE(search, nullptr);
  while (dirent* found = readdir(search)) {
    std::string name = found->d_name;
    if (name.size() == 6 && name[0] == 'P') order.push_back(name);
  }
  closedir(search);
  std::reverse(order.begin(), order.end());

  CheckerRun run = run_checker(sb);
  std::vector<std::string> expected;
  for (const auto& name : order) {
    expected.push_back("+ hh:mm:ss  " + name + " (ID=00, 60b) from 2:250/100 to 2:250/1");
  }
  EXPECT_EQ(run.packet_lines, expected);
  EXPECT_EQ(sb.list("in"), (std::vector<std::string>{".hidden.Pkt", "dir.Pkt", "other.txt"}));
}

TEST(PacketLife, BrokenPacketsAreRenamedFromTheirLastDot) {
  struct Case {
    const char* inbound;  // Mail.Inbound as written
    const char* file;     // the packet, in the sandbox
    const char* logged;   // the bare name in the packet line
    const char* bad;      // the new full path
  } cases[] = {
      {"in/", "in/A.Pkt", "A.Pkt", "in/A.Bad"},
      {"in/", "in/a.b.c.pkt", "a.b.c.pkt", "in/a.b.c.Bad"},
      {"in", "in/A.Pkt", "A.Pkt", "in/A.Bad"},
      {"in.d", "in.d/NODOT.Pkt", "NODOT.Pkt", "in.d/NODOT.Bad"},
      {"./in.d/", "in.d/X.Pkt", "X.Pkt", "./in.d/X.Bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Sandbox sb;
    ConfigWriter().set("Mail.Inbound", c.inbound).install(sb);
    sb.make_dir(std::string(c.file).substr(0, std::string(c.file).find('/')));
    // A good message, then one whose NUL is followed by neither 0x02 nor 0.
    PacketBuilder p;
    p.add(clean_echomail()).add_raw(encode_message(clean_echomail()) + "X");
    const std::string bytes = p.bytes();
    sb.write_file(c.file, bytes);
    CheckerRun run = run_checker(sb);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    const std::size_t offset = 58 + encode_message(clean_echomail()).size();
    char grunged[96];
    std::snprintf(grunged, sizeof grunged, "+ hh:mm:ss  Packet is grunged at offset %zu (0x%zX).",
                  offset, offset);
    char packet[128];
    std::snprintf(packet, sizeof packet, "+ hh:mm:ss  %s (ID=00, %zub) from 2:250/100 to 2:250/1",
                  c.logged, bytes.size());
    EXPECT_EQ(run.packet_lines,
              (std::vector<std::string>{packet, grunged,
                                        std::string("+ hh:mm:ss  Renamed to \"") + c.bad + "\"."}));
    std::string bad = c.bad;
    if (bad.rfind("./", 0) == 0) bad = bad.substr(2);
    EXPECT_EQ(sb.read_file(bad), bytes);
    EXPECT_FALSE(sb.exists(c.file));
  }
}

// The number in an own packet's name.
std::uint32_t number_of(const std::string& name) {
  return static_cast<std::uint32_t>(std::stoul(name.substr(0, 8), nullptr, 16));
}

TEST(PacketLife, OwnPacketsAreNumberedFromTheStartTimeSkippingTakenNames) {
  // Each packet the checker creates takes the next number, the replacement
  // packet included; names already there (here directories, which the scan
  // does not take up) are passed over.
  struct Case {
    const char* what;
    bool bad_first;
    std::uint32_t taken;  // numbers from the start time on that are in use
  } cases[] = {
      {"the info packet first", true, 0},
      {"the replacement packet first", false, 0},
      {"three names taken, the info packet first", true, 3},
      {"three names taken, the replacement first", false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    ConfigWriter().set("From.Length", "y IDS").install(sb);
    PacketBuilder p;
    if (c.bad_first) p.add(bad_echomail());
    p.add(clean_echomail());
    if (!c.bad_first) p.add(bad_echomail());
    sb.write_file("in/A.Pkt", p.bytes());
    std::time_t t0 = std::time(nullptr);
    for (std::uint32_t i = 0; i < c.taken; ++i) {
      sb.make_dir("in/" + hex_name(static_cast<std::uint32_t>(t0) + i));
    }
    CheckerRun run = run_checker(sb);
    EXPECT_EQ(run.result.exit_code, 2) << run.result.err;
    std::vector<std::string> own = own_packets(sb.list("in"));
    own.erase(std::remove_if(own.begin(), own.end(),
                             [&](const std::string& name) {
                               struct stat info;
                               return stat(sb.path("in/" + name).c_str(), &info) == 0 &&
                                      S_ISDIR(info.st_mode);
                             }),
              own.end());
    ASSERT_EQ(own.size(), 1u);
    // The first number free at or after the start time, plus one when the
    // replacement packet took a number first.
    std::uint32_t got = number_of(own[0]);
    bool explained = false;
    for (std::time_t start = run.before; start <= run.after; ++start) {
      std::uint32_t first =
          std::max(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(t0) + c.taken);
      if (got == first + (c.bad_first ? 0 : 1)) explained = true;
    }
    EXPECT_TRUE(explained) << own[0] << " started " << run.before;
    EXPECT_EQ(read_packet(sb.read_file("in/A.Pkt")).messages.size(), 1u);
  }
}

TEST(PacketLife, InfoAndReplacementPacketHeaders) {
  Sandbox sb;
  ConfigWriter()
      .set("System.Zone", "3")
      .set("System.Net", "777")
      .set("System.Node", "42")
      .add_area("Echoes = TEST\n  System.Node = 99\n  System.Net = 55\n")
      .install(sb);
  PacketBuilder p;
  p.header.orig_zone = 0;
  p.header.dest_zone = 0;
  p.header.year = 1980;
  p.header.month = 13;
  p.header.day = 77;
  p.header.baud = 2400;
  p.header.packet_type = 9;
  p.header.serial_no = 7;
  p.header.password = "PW";
  p.header.fill = "left over";
  p.header.prodCode = 0x42;
  p.add(bad_echomail());
  const std::string bytes = p.bytes();
  sb.write_file("in/A.Pkt", bytes);
  struct timespec times[2] = {{1200000000, 0}, {1100000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, sb.path("in/A.Pkt").c_str(), times, 0), 0);

  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 1) << run.result.err;
  ASSERT_FALSE(run.packet_lines.empty());
  EXPECT_EQ(run.packet_lines[0], "+ hh:mm:ss  A.Pkt (ID=42, " + std::to_string(bytes.size()) +
                                     "b) from 3:250/100 to 3:250/1");

  // The replacement: the inbound header with only zones and product code
  // changed.
  std::string replacement = sb.read_file("in/A.Pkt");
  std::string expected_header = bytes.substr(0, 58);
  expected_header[24] = static_cast<char>(0xA3);
  expected_header[34] = 3;
  expected_header[36] = 3;
  EXPECT_EQ(replacement.substr(0, 58), expected_header);

  // The info packet: from this system to this system, the default
  // section's address whatever the area's, the local time of the packet.
  std::vector<std::string> own = own_packets(sb.list("in"));
  ASSERT_EQ(own.size(), 1u);
  const std::string info = sb.read_file("in/" + own[0]);
  ReadPacket read = read_packet(info);
  EXPECT_TRUE(read.well_formed);
  EXPECT_EQ(u16(info, 0), 42);    // orig_node
  EXPECT_EQ(u16(info, 2), 42);    // dest_node
  EXPECT_EQ(u16(info, 16), 0);    // baud
  EXPECT_EQ(u16(info, 18), 2);    // packet_type
  EXPECT_EQ(u16(info, 20), 777);  // orig_net
  EXPECT_EQ(u16(info, 22), 777);  // dest_net
  EXPECT_EQ(static_cast<unsigned char>(info[24]), 0xA3);
  EXPECT_EQ(info[25], 0);
  EXPECT_EQ(info.substr(26, 8), std::string(8, '\0'));
  EXPECT_EQ(u16(info, 34), 3);
  EXPECT_EQ(u16(info, 36), 3);
  EXPECT_EQ(info.substr(38, 20), std::string(20, '\0'));
  std::tm stamp{};
  stamp.tm_year = u16(info, 4) - 1900;
  stamp.tm_mon = u16(info, 6);
  stamp.tm_mday = u16(info, 8);
  stamp.tm_hour = u16(info, 10);
  stamp.tm_min = u16(info, 12);
  stamp.tm_sec = u16(info, 14);
  stamp.tm_isdst = -1;
  std::time_t when = std::mktime(&stamp);
  EXPECT_GE(when, run.before);
  EXPECT_LE(when, run.after);
  // The messages in it come from the area's address.
  ASSERT_FALSE(read.messages.empty());
  EXPECT_EQ(read.messages[0].orig_node, 99);
  EXPECT_EQ(read.messages[0].orig_net, 55);

  // Both outputs carry the inbound packet's time stamps.
  for (const std::string& name : {std::string("in/A.Pkt"), "in/" + own[0]}) {
    struct stat st;
    ASSERT_EQ(stat(sb.path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1100000000) << name;
  }
}

TEST(PacketLife, WithoutATrailingSlashOwnPacketsStillGoIntoTheInbound) {
  Sandbox sb;
  ConfigWriter().set("Mail.Inbound", "in").set("From.Length", "y IDS").install(sb);
  PacketBuilder p;
  p.add(bad_echomail()).add(clean_echomail());
  sb.write_file("in/A.Pkt", p.bytes());
  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 2) << run.result.err;
  ASSERT_FALSE(run.packet_lines.empty());
  EXPECT_EQ(run.packet_lines[0].rfind("+ hh:mm:ss  A.Pkt (ID=00, ", 0), 0u) << run.packet_lines[0];
  // Nothing lands beside the inbound directory: the info packet is in it.
  for (const auto& name : sb.list(".")) {
    EXPECT_FALSE(name.rfind("in", 0) == 0 && name != "in") << name << " beside the inbound";
  }
  std::vector<std::string> names = sb.list("in");
  std::vector<std::string> own = own_packets(names);
  ASSERT_EQ(own.size(), 1u) << "no info packet in the inbound directory";
  EXPECT_EQ(names.size(), 2u);
  EXPECT_TRUE(read_packet(sb.read_file("in/" + own[0])).well_formed);
  EXPECT_EQ(read_packet(sb.read_file("in/A.Pkt")).messages.size(), 1u);
}

TEST(PacketLife, AnEmptyInboundDirectoryLogsNoPacketLine) {
  Sandbox sb;
  ConfigWriter().install(sb);
  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_TRUE(run.packet_lines.empty());
  EXPECT_TRUE(sb.list("in").empty());
}

}  // namespace
}  // namespace qeb::test
