// The checker run end to end on packets in a sandbox: what becomes of each
// inbound packet (replaced, deleted, renamed to ".Bad", skipped), the bytes
// of the replacement packet, the packet log lines, and the reliability
// rules: a failing write keeps the inbound packet byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

PackedMessage net_mail() {
  PackedMessage m;
  m.fromUserName = "John Doe";
  m.toUserName = "Joe Sysop";
  m.text = "A private note.\r";
  return m;
}

struct CheckerRun {
  RunResult result;
  std::string log;  // the log file with its times masked
};

CheckerRun run_checker(const Sandbox& sb, long file_size_limit = -1) {
  CheckerRun run;
  run.result = sb.run(qeb_program, {}, "", ".", file_size_limit);
  if (sb.exists("QEB.Log")) run.log = mask_times(sb.read_file("QEB.Log"));
  return run;
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The replacement packet the checker should leave for an inbound packet:
// its header with zero zones filled in and product code 163, the kept bytes
// and the two zero bytes.
std::string replacement_of(PacketHeader header, std::string_view kept) {
  if (header.orig_zone == 0) header.orig_zone = 2;
  if (header.dest_zone == 0) header.dest_zone = 2;
  header.prodCode = 163;
  return encode_header(header) + std::string(kept) + std::string("\0\0", 2);
}

std::string grunged_line(std::size_t offset) {
  char line[96];
  std::snprintf(line, sizeof line, "+ hh:mm:ss  Packet is grunged at offset %zu (0x%zX).\n", offset,
                offset);
  return line;
}

const char* const ends_wrong_line = "+ hh:mm:ss  Packet does not end as specified in FTS-0001.\n";

TEST(InboundRun, ReplacementIsTheInputWithOnlyTheHeaderChanged) {
  struct Case {
    const char* name;
    std::uint16_t orig_zone, dest_zone;
  } cases[] = {{"zero zones filled in", 0, 0}, {"zones kept", 3, 4}, {"one zone", 0, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    ConfigWriter().install(sb);
    PacketBuilder p;
    p.header.orig_zone = c.orig_zone;
    p.header.dest_zone = c.dest_zone;
    p.header.dest_node = 10;
    p.header.packet_type = 7;  // not looked at, copied
    p.header.year = 2031;
    p.header.baud = 9600;
    p.header.password = "SECRET";
    p.header.fill = "filler bytes";
    p.add(clean_echomail()).add(net_mail()).add(clean_echomail("Second.\r"));
    sb.write_file("in/A.Pkt", p.bytes());
    CheckerRun run = run_checker(sb);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_EQ(sb.list("in"), std::vector<std::string>{"A.Pkt"});
    std::string body = p.bytes().substr(58, p.bytes().size() - 60);
    EXPECT_EQ(sb.read_file("in/A.Pkt"), replacement_of(p.header, body));
    char line[128];
    std::snprintf(line, sizeof line,
                  "+ hh:mm:ss  A.Pkt (ID=00, %zub) from %u:250/100 to %u:250/10\n",
                  p.bytes().size(), c.orig_zone ? c.orig_zone : 2, c.dest_zone ? c.dest_zone : 2);
    EXPECT_TRUE(contains(run.log, line)) << run.log;
    EXPECT_FALSE(contains(run.log, ends_wrong_line));

    // The checker's own packet is skipped on the next run.
    std::string replaced = sb.read_file("in/A.Pkt");
    CheckerRun again = run_checker(sb);
    EXPECT_TRUE(contains(again.log, "Skipping A.Pkt (ID=A3")) << again.log;
    EXPECT_EQ(sb.read_file("in/A.Pkt"), replaced);
  }
}

TEST(InboundRun, TheReplacementKeepsTheInboundPacketsFileTimes) {
  Sandbox sb;
  ConfigWriter().install(sb);
  sb.write_file("in/A.Pkt", PacketBuilder().add(clean_echomail()).bytes());
  struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, sb.path("in/A.Pkt").c_str(), times, 0), 0);
  run_checker(sb);
  struct stat info;
  ASSERT_EQ(stat(sb.path("in/A.Pkt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1100000000);
}

TEST(InboundRun, ShortAndEmptyPackets) {
  {
    SCOPED_TRACE("60 bytes: no messages, deleted, nothing replaces it");
    Sandbox sb;
    ConfigWriter().install(sb);
    sb.write_file("in/A.Pkt", PacketBuilder().bytes());
    CheckerRun run = run_checker(sb);
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_TRUE(sb.list("in").empty());
    EXPECT_TRUE(contains(run.log, "+ hh:mm:ss  A.Pkt (ID=00, 60b) from 2:250/100 to 2:250/1\n"));
    EXPECT_FALSE(contains(run.log, ends_wrong_line));
    EXPECT_TRUE(contains(run.log, "* hh:mm:ss  1 Packet (60b), 0 msgs (0 bad), Time: 0:00\n"));
  }
  {
    SCOPED_TRACE("59 bytes: broken at offset 0, renamed");
    Sandbox sb;
    ConfigWriter().install(sb);
    std::string bytes = PacketBuilder().truncate(59).bytes();
    sb.write_file("in/A.Pkt", bytes);
    CheckerRun run = run_checker(sb);
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(sb.list("in"), std::vector<std::string>{"A.Bad"});
    EXPECT_EQ(sb.read_file("in/A.Bad"), bytes);
    EXPECT_EQ(run.log.substr(run.log.find("+ ")),
              grunged_line(0) + "+ hh:mm:ss  Renamed to \"in/A.Bad\".\n" +
                  "* hh:mm:ss  1 Packet (59b), 0 msgs (0 bad), Time: 0:00\n");
  }
}

TEST(InboundRun, OwnAndIgnoredPacketsAreSkippedUntouched) {
  struct Case {
    const char* name;
    std::uint8_t product;
    std::uint16_t dest_zone;
    const char* ignore_to;
    const char* line;
  } cases[] = {
      {"own product code", 163, 2, nullptr,
       "+ hh:mm:ss  Skipping A.Pkt (ID=A3, %zub) from 2:250/100 to 2:250/1\n"},
      {"Ignore_Pkt_To", 0, 2, "2:250/1",
       "+ hh:mm:ss  Skipping A.Pkt (ID=00, %zub) from 2:250/100 to 2:250/1\n"},
      {"Ignore_Pkt_To without zone", 0, 2, "250/1",
       "+ hh:mm:ss  Skipping A.Pkt (ID=00, %zub) from 2:250/100 to 2:250/1\n"},
      {"packet without zone", 0, 0, "2:250/1",
       "+ hh:mm:ss  Skipping A.Pkt (ID=00, %zub) from 2:250/100 to 2:250/1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    ConfigWriter config;
    if (c.ignore_to != nullptr) config.set("Ignore_Pkt_To", c.ignore_to);
    config.install(sb);
    PacketBuilder p;
    p.header.prodCode = c.product;
    p.header.dest_zone = c.dest_zone;
    p.add(clean_echomail()).add_raw("junk");  // even a broken one is left alone
    sb.write_file("in/A.Pkt", p.bytes());
    CheckerRun run = run_checker(sb);
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(sb.list("in"), std::vector<std::string>{"A.Pkt"});
    EXPECT_EQ(sb.read_file("in/A.Pkt"), p.bytes());
    char line[128];
    std::snprintf(line, sizeof line, c.line, p.bytes().size());
    EXPECT_TRUE(contains(run.log, line)) << run.log;
  }
}

// What the checker makes of one inbound packet under one setting of
// Ignore_Illegal_Packet_Ending.
struct Outcome {
  long grunged_at;  // -1: not broken
  bool ends_wrong;
  std::string replacement;  // the kept bytes after the header; "-" for none
};

struct EndingRow {
  const char* name;
  std::string body;  // everything after the packet header
  Outcome strict, lenient;
};

std::string msg(const PackedMessage& m) {
  return encode_message(m);
}

PackedMessage without_nul(PackedMessage m) {
  m.text_nul = false;
  return m;
}

std::vector<EndingRow> ending_rows() {
  const std::string z2("\0\0", 2);
  const std::string a = msg(clean_echomail());
  const std::string b = msg(clean_echomail("Second.\r"));
  const std::string a_open = msg(without_nul(clean_echomail()));  // text without NUL
  PackedMessage huge = clean_echomail(std::string(65600, 'h') + "\r");
  return {
      {"well formed", a + b + z2, {-1, false, a + b}, {-1, false, a + b}},
      // A kept message without a NUL of its own is written with one.
      {"last NUL and one zero byte", a + std::string(1, '\0'), {-1, false, a}, {-1, false, a}},
      {"text without NUL before the next message",
       a_open + b + z2,
       {-1, false, a + b},
       {-1, false, a + b}},
      {"junk after the end", a + z2 + "\x1a", {58, false, "-"}, {-1, true, a}},
      {"header, end and 0x1A", z2 + "\x1a", {58, false, "-"}, {-1, true, "-"}},
      {"two bytes neither end nor message", "\x1a\x1a", {-1, true, "-"}, {-1, true, "-"}},
      {"message type 1 first",
       std::string("\x01\0", 2) + a + z2,
       {58, false, "-"},
       {-1, true, "-"}},
      // The message's NUL is followed by 0x01, neither 0x02 nor zero: that
      // message is where the structure breaks.
      {"message type 1 after a message",
       a + std::string("\x01\0", 2) + b + z2,
       {58, false, "-"},
       {58, false, "-"}},
      {"text running to the end of the file", a_open, {58, false, "-"}, {-1, false, a}},
      {"message longer than the window",
       a + msg(huge) + z2,
       {static_cast<long>(58 + a.size()), false, "-"},
       {static_cast<long>(58 + a.size()), false, "-"}},
  };
}

TEST(InboundRun, EndingsWithIgnoreIllegalPacketEndingOffAndOn) {
  for (const EndingRow& row : ending_rows()) {
    for (bool lenient : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (lenient ? ", lenient" : ", strict"));
      const Outcome& want = lenient ? row.lenient : row.strict;
      Sandbox sb;
      // End.Sequence judges a text's end, not the packet's structure.
      ConfigWriter()
          .set("Ignore_Illegal_Packet_Ending", lenient ? "y" : "n")
          .set("End.Sequence", "n")
          .install(sb);
      PacketBuilder p;
      p.add_raw(row.body).set_end("");
      std::string input = p.bytes();
      sb.write_file("in/A.Pkt", input);
      CheckerRun run = run_checker(sb);
      EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
      EXPECT_EQ(contains(run.log, ends_wrong_line), want.ends_wrong) << run.log;
      if (want.grunged_at >= 0) {
        EXPECT_TRUE(contains(run.log, grunged_line(static_cast<std::size_t>(want.grunged_at))))
            << run.log;
        EXPECT_EQ(sb.list("in"), std::vector<std::string>{"A.Bad"});
        if (sb.exists("in/A.Bad")) {
          EXPECT_EQ(sb.read_file("in/A.Bad"), input);
        }
      } else {
        EXPECT_FALSE(contains(run.log, "grunged")) << run.log;
        if (want.replacement == "-") {
          EXPECT_TRUE(sb.list("in").empty());
        } else {
          EXPECT_EQ(sb.list("in"), std::vector<std::string>{"A.Pkt"});
          if (sb.exists("in/A.Pkt")) {
            EXPECT_EQ(sb.read_file("in/A.Pkt"), replacement_of(p.header, want.replacement))
                << run.log;
          }
        }
      }
    }
  }
}

TEST(InboundRun, APacketLargerThanTheWindowIsCopiedWhole) {
  Sandbox sb;
  ConfigWriter().install(sb);
  PacketBuilder p;
  for (int i = 0; i < 120; ++i) {
    p.add(clean_echomail("Line " + std::to_string(i) + ": " + std::string(1500, 'a' + i % 26) +
                         "\r"));
  }
  std::string input = p.bytes();
  ASSERT_GT(input.size(), 2u * 65500u);
  sb.write_file("in/A.Pkt", input);
  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  EXPECT_EQ(sb.read_file("in/A.Pkt"),
            replacement_of(p.header, input.substr(58, input.size() - 60)));
  EXPECT_TRUE(contains(run.log, "120 msgs (0 bad)")) << run.log;
}

TEST(InboundRun, PacketNamesInAnyCaseAreCheckedOthersLeftAlone) {
  Sandbox sb;
  ConfigWriter().install(sb);
  std::string packet = PacketBuilder().add(clean_echomail()).bytes();
  for (const char* name : {"in/a.pkt", "in/B.PKT", "in/c.Pkt", "in/d.txt", "in/.hidden.Pkt",
                           "in/Pkt", "in/e.Pkt.old"}) {
    sb.write_file(name, packet);
  }
  sb.make_dir("in/dir.Pkt");
  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 0);
  for (const char* name : {"a.pkt", "B.PKT", "c.Pkt"}) {
    EXPECT_TRUE(contains(run.log, std::string("  ") + name + " (ID=00")) << name;
    EXPECT_EQ(sb.read_file(std::string("in/") + name).substr(24, 1), "\xA3") << name;
  }
  for (const char* name : {"in/d.txt", "in/.hidden.Pkt", "in/Pkt", "in/e.Pkt.old"}) {
    EXPECT_EQ(sb.read_file(name), packet) << name;
  }
  EXPECT_TRUE(contains(run.log, "* hh:mm:ss  3 Packets")) << run.log;
  EXPECT_EQ(sb.list("in").size(), 8u);
}

TEST(InboundRun, BrokenPacketNamesAndAnExistingBadFile) {
  Sandbox sb;
  ConfigWriter().install(sb);
  std::string broken = PacketBuilder().add_raw("\x02").bytes();
  sb.write_file("in/x.y.Pkt", broken);
  sb.write_file("in/old.Pkt", broken);
  sb.write_file("in/old.Bad", "an earlier broken packet");
  sb.write_file("in/old.1.Bad", "another");
  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_EQ(sb.read_file("in/x.y.Bad"), broken);
  EXPECT_TRUE(contains(run.log, "Renamed to \"in/x.y.Bad\".\n"));
  // The earlier .Bad files are never replaced, and the broken packet does
  // not stay under a name the tosser takes: it gets the first free name.
  EXPECT_EQ(sb.read_file("in/old.Bad"), "an earlier broken packet");
  EXPECT_EQ(sb.read_file("in/old.1.Bad"), "another");
  EXPECT_EQ(sb.read_file("in/old.2.Bad"), broken);
  EXPECT_FALSE(sb.exists("in/old.Pkt"));
  EXPECT_TRUE(contains(run.log, "Renamed to \"in/old.2.Bad\".\n")) << run.log;
}

// The names of the checker's own packets in a listing: "%08lX.Pkt".
std::vector<std::string> own_packet_names(const std::vector<std::string>& names) {
  std::vector<std::string> own;
  for (const auto& name : names) {
    if (name.size() == 12 && name.find_first_not_of("0123456789ABCDEF") == 8 &&
        name.substr(8) == ".Pkt") {
      own.push_back(name);
    }
  }
  return own;
}

// Mail.Inbound names a directory, with or without the trailing "/", or
// none for the current directory: the info packet is made inside it, the
// replacement takes the inbound packet's place, nothing of the checker's
// lands beside it, and the log names the packets by their bare names.
TEST(InboundRun, TheInboundIsADirectoryWithOrWithoutTheSlash) {
  struct Case {
    const char* name;
    const char* value;   // Mail.Inbound as written
    bool absolute;       // the value is put after the sandbox's own path
    const char* folder;  // where the packets are, relative to the sandbox
  };
  const Case cases[] = {
      {"relative, no slash", "in", false, "in"},
      {"relative, slash", "in/", false, "in"},
      {"absolute, no slash", "/in", true, "in"},
      {"empty: the current directory", "\"\"", false, "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    const std::string value = c.absolute ? sb.dir() + c.value : c.value;
    ConfigWriter().set("Mail.Inbound", value).install(sb);
    PackedMessage bad = clean_echomail();
    bad.fromUserName = "";  // From.Empty: inform and save
    PacketBuilder p;
    p.header.dest_node = 10;
    p.add(bad).add(clean_echomail());
    const std::string folder = c.folder;
    const std::string inbound = folder == "." ? "" : folder + "/";
    sb.write_file(inbound + "A.Pkt", p.bytes());
    CheckerRun run = run_checker(sb);
    EXPECT_EQ(run.result.exit_code, 1) << run.result.err << run.log;
    std::vector<std::string> own = own_packet_names(sb.list(folder));
    ASSERT_EQ(own.size(), 1u) << run.log;
    EXPECT_EQ(sb.read_file(inbound + own[0]).substr(24, 1), "\xA3");
    // Both messages are kept (From.Empty only informs and saves).
    EXPECT_EQ(sb.read_file(inbound + "A.Pkt").substr(24, 1), "\xA3") << "not replaced";
    if (folder != ".") {
      EXPECT_TRUE(own_packet_names(sb.list(".")).empty()) << "a packet beside the inbound";
    }
    for (const auto& name : sb.list(folder)) {
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
    EXPECT_TRUE(contains(run.log, "+ hh:mm:ss  A.Pkt (ID=00, ")) << run.log;

    // The next run finds the info packet in the inbound and skips it,
    // naming it by its bare name too.
    CheckerRun again = run_checker(sb);
    EXPECT_EQ(again.result.exit_code, 0) << again.result.err << again.log;
    EXPECT_TRUE(contains(again.log, "+ hh:mm:ss  Skipping " + own[0] + " (ID=A3, ")) << again.log;
    EXPECT_TRUE(contains(again.log, "+ hh:mm:ss  Skipping A.Pkt (ID=A3, ")) << again.log;
  }
}

TEST(InboundRun, BadMessagesGoToAnInfoPacketUnderAFreshName) {
  Sandbox sb;
  ConfigWriter().install(sb);
  PackedMessage bad = clean_echomail();
  bad.fromUserName = "";  // From.Empty: inform and save
  PacketBuilder p;
  p.header.dest_node = 10;
  p.add(bad).add(clean_echomail());
  sb.write_file("in/A.Pkt", p.bytes());
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, sb.path("in/A.Pkt").c_str(), times, 0), 0);
  std::time_t before = std::time(nullptr);
  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 1) << run.log;
  std::vector<std::string> names = sb.list("in");
  std::vector<std::string> own = own_packet_names(names);
  ASSERT_EQ(names.size(), 2u) << run.log;
  ASSERT_EQ(own.size(), 1u);
  EXPECT_TRUE(std::find(names.begin(), names.end(), "A.Pkt") != names.end());
  const std::string& info_name = own[0];
  // The name is the time of the run in 32 bits (it wraps in 2106), counted
  // on from there.
  const std::uint32_t name_number =
      static_cast<std::uint32_t>(std::stoul(info_name.substr(0, 8), nullptr, 16));
  EXPECT_LT(static_cast<std::uint32_t>(name_number - static_cast<std::uint32_t>(before)), 600u)
      << info_name;
  std::string info = sb.read_file("in/" + info_name);
  ASSERT_GT(info.size(), 60u);
  PacketHeader mine;  // from and to this system, type 2, product 163
  mine.orig_zone = mine.dest_zone = 2;
  mine.orig_net = mine.dest_net = 250;
  mine.orig_node = mine.dest_node = 10;
  mine.prodCode = 163;
  std::string header = encode_header(mine);
  EXPECT_EQ(info.substr(0, 4), header.substr(0, 4));      // nodes
  EXPECT_EQ(info.substr(16, 42), header.substr(16, 42));  // baud .. fill
  EXPECT_EQ(info.substr(info.size() - 2), std::string("\0\0", 2));
  // The info packet carries the inbound packet's time stamp.
  struct stat status;
  ASSERT_EQ(stat(sb.path("in/" + info_name).c_str(), &status), 0);
  EXPECT_EQ(status.st_mtim.tv_sec, 1000000000);

  // On the next run the checker's own packets are skipped.
  CheckerRun again = run_checker(sb);
  EXPECT_TRUE(contains(again.log, "Skipping " + info_name + " (ID=A3")) << again.log;
  EXPECT_TRUE(contains(again.log, "Skipping A.Pkt (ID=A3")) << again.log;
  EXPECT_EQ(sb.read_file("in/" + info_name), info);
}

TEST(InboundRun, TheEndOfRunReportGetsAPacketOfItsOwn) {
  Sandbox sb;
  ConfigWriter().set("Mail.Error_Stats", "y").install(sb);
  PackedMessage bad = clean_echomail();
  bad.fromUserName = "";
  sb.write_file("in/A.Pkt", PacketBuilder().add(bad).bytes());
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, sb.path("in/A.Pkt").c_str(), times, 0), 0);
  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 1) << run.log;
  std::vector<std::string> own = own_packet_names(sb.list("in"));
  ASSERT_EQ(own.size(), 2u) << run.log;
  // The first is the packet's info packet, the second the report's, which
  // keeps the time it was written at.
  struct stat status;
  ASSERT_EQ(stat(sb.path("in/" + own[1]).c_str(), &status), 0);
  EXPECT_GT(status.st_mtim.tv_sec, 1000000000);
  std::string report = sb.read_file("in/" + own[1]);
  EXPECT_EQ(report.substr(24, 1), "\xA3");
  EXPECT_EQ(report.substr(report.size() - 2), std::string("\0\0", 2));
  for (const auto& name : sb.list("in")) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST(InboundRun, ExistingNamesAreNeverOverwritten) {
  Sandbox sb;
  ConfigWriter().install(sb);
  // Names for the next seconds taken, as packets and as temporary files.
  PacketBuilder own;
  own.header.prodCode = 163;
  std::time_t now = std::time(nullptr);
  auto name_of = [now](long i) {
    char name[32];
    std::snprintf(name, sizeof name, "in/%08lX.%s", static_cast<unsigned long>(now + i),
                  i % 2 ? "Pkt" : "tmp");
    return std::string(name);
  };
  for (long i = 0; i < 40; ++i) sb.write_file(name_of(i), own.bytes() + std::to_string(i));
  PackedMessage bad = clean_echomail();
  bad.fromUserName = "";
  sb.write_file("in/A.Pkt", PacketBuilder().add(bad).bytes());
  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 1) << run.log;
  EXPECT_EQ(sb.list("in").size(), 42u);
  for (long i = 0; i < 40; ++i) {
    ASSERT_TRUE(sb.exists(name_of(i))) << name_of(i);
    EXPECT_EQ(sb.read_file(name_of(i)), own.bytes() + std::to_string(i)) << name_of(i);
  }
}

TEST(InboundRun, ABrokenPacketLeavesNoInfoPacket) {
  Sandbox sb;
  ConfigWriter().install(sb);
  PackedMessage bad = clean_echomail();
  bad.fromUserName = "";
  PacketBuilder p;
  p.add(bad).add_raw("\x02\x00 broken");
  sb.write_file("in/A.Pkt", p.bytes());
  CheckerRun run = run_checker(sb);
  EXPECT_EQ(sb.list("in"), std::vector<std::string>{"A.Bad"}) << run.log;
  EXPECT_TRUE(contains(run.log, grunged_line(p.offset_of(1)))) << run.log;
}

TEST(InboundRun, AFailingWriteKeepsTheInboundPacketAndEndsWith3) {
  // Files may not grow beyond the limit, as on a full disk: the write of a
  // full buffer fails, or the last write when the packet is closed.
  struct Case {
    const char* name;
    int messages;
    long limit;
  } cases[] = {{"full buffers", 100, 100000}, {"the closing write", 2, 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    ConfigWriter().install(sb);
    PacketBuilder p;
    for (int i = 0; i < c.messages; ++i) p.add(clean_echomail(std::string(1500, 'w') + "\r"));
    std::string input = p.bytes();
    ASSERT_GT(input.size(), static_cast<std::size_t>(c.limit));
    sb.write_file("in/A.Pkt", input);
    CheckerRun run = run_checker(sb, c.limit);
    EXPECT_EQ(run.result.exit_code, 3);
    EXPECT_EQ(sb.list("in"), std::vector<std::string>{"A.Pkt"});
    EXPECT_EQ(sb.read_file("in/A.Pkt"), input);
    EXPECT_TRUE(contains(run.result.err, "Could not write packet \"in/")) << run.result.err;
    EXPECT_TRUE(contains(run.result.err, ".tmp\": File too large.\n")) << run.result.err;
  }
}

TEST(InboundRun, AnInboundThatCannotBeWrittenEndsTheRunAndKeepsThePacket) {
  // An inbound the checker may read but not write to: a directory without
  // write permission, or for root, who may write anyway, a read-only file
  // system mounted on it.  The run stops at its start, before the packet.
  Sandbox sb;
  ConfigWriter().install(sb);
  std::string input = PacketBuilder().add(clean_echomail()).bytes();
  const std::string inbound = sb.path("in");
  bool mounted = false;
  if (geteuid() == 0) {
    if (unshare(CLONE_NEWNS) == 0) mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    if (mount("tmpfs", inbound.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
      GTEST_SKIP() << "could not mount a file system on the inbound: " << std::strerror(errno);
    }
    mounted = true;
    sb.write_file("in/A.Pkt", input);
    if (mount(nullptr, inbound.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      umount2(inbound.c_str(), MNT_DETACH);
      GTEST_SKIP() << "could not make the inbound read-only: " << std::strerror(errno);
    }
  } else {
    sb.write_file("in/A.Pkt", input);
    ASSERT_EQ(chmod(inbound.c_str(), 0555), 0);
  }
  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 3);
  EXPECT_EQ(sb.list("in"), std::vector<std::string>{"A.Pkt"});
  EXPECT_EQ(sb.read_file("in/A.Pkt"), input);
  EXPECT_TRUE(contains(mask_times(run.result.err),
                       "! hh:mm:ss  Could not open inbound \"in/\" for reading and writing.\n"
                       "! hh:mm:ss  " +
                           std::string(mounted ? "Read-only file system" : "Permission denied") +
                           ".\n"))
      << run.result.err;
  if (mounted) umount2(inbound.c_str(), MNT_DETACH);
}

TEST(InboundRun, DamagedPacketsOfAnyBytesNeverStopTheRun) {
  // Good packets with bytes changed, cut short or grown with junk: each is
  // judged (replaced, deleted or renamed), none ends the run, and nothing
  // temporary is left behind.
  Sandbox sb;
  ConfigWriter().install(sb);
  PacketBuilder base;
  base.add(clean_echomail()).add(net_mail()).add(clean_echomail("Two\rlines.\r"));
  const std::string good = base.bytes();
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  const char* interesting = "\0\x01\x02\x1a\r";
  for (int i = 0; i < 60; ++i) {
    std::string bytes = good;
    switch (i % 4) {
      case 0:  // a few bytes changed after the header
        for (int k = 0; k < 3; ++k) {
          bytes[58 + next(static_cast<std::uint32_t>(bytes.size() - 58))] = interesting[next(5)];
        }
        break;
      case 1:  // cut short
        bytes.resize(next(static_cast<std::uint32_t>(bytes.size())));
        break;
      case 2:  // junk after the end
        for (std::uint32_t k = 0, n = 1 + next(8); k < n; ++k)
          bytes.push_back(interesting[next(5)]);
        break;
      default:  // a stretch of zero or 0x02 bytes
        std::fill_n(bytes.begin() + 58 + next(static_cast<std::uint32_t>(bytes.size() - 70)),
                    next(12), i % 8 == 3 ? '\0' : '\x02');
        break;
    }
    char name[32];
    std::snprintf(name, sizeof name, "in/F%02d.Pkt", i);
    sb.write_file(name, bytes);
  }
  CheckerRun run = run_checker(sb);
  EXPECT_GE(run.result.exit_code, 0) << run.result.err;
  EXPECT_LE(run.result.exit_code, 2) << run.result.err;
  EXPECT_TRUE(contains(run.log, "* hh:mm:ss  60 Packets")) << run.log;
  for (const auto& name : sb.list("in")) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

TEST(InboundRun, ManyPacketsAreAllPutInPlaceBatchAfterBatch) {
  // More packets than one commit takes: each is replaced by its own
  // rewritten packet, each bad one leaves its info packet, nothing is left
  // under a temporary name.
  Sandbox sb;
  ConfigWriter().set("From.Empty", "y S").install(sb);
  PackedMessage bad = clean_echomail("Bad.\r");
  bad.fromUserName = "";  // saved and passed on unchanged
  const int n_packets = 150;
  std::vector<std::string> expected(n_packets);
  int n_bad = 0;
  for (int k = 0; k < n_packets; ++k) {
    PacketBuilder p;
    p.header.orig_node = static_cast<std::uint16_t>(100 + k);
    PackedMessage good = clean_echomail("Packet " + std::to_string(k) + ".\r");
    std::string kept;
    if (k % 7 == 3) {
      p.add(bad);
      kept += msg(bad);
      ++n_bad;
    }
    p.add(good);
    kept += msg(good);
    char name[32];
    std::snprintf(name, sizeof name, "in/P%03d.Pkt", k);
    std::string bytes = p.bytes();
    if (k == 70) bytes.resize(bytes.size() - 10);  // one broken packet among them
    sb.write_file(name, bytes);
    expected[k] = k == 70 ? bytes : replacement_of(p.header, kept);
  }
  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 0) << run.log;
  for (int k = 0; k < n_packets; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, k == 70 ? "in/P%03d.Bad" : "in/P%03d.Pkt", k);
    EXPECT_EQ(sb.read_file(name), expected[k]) << name;
  }
  std::vector<std::string> names = sb.list("in");
  EXPECT_EQ(own_packet_names(names).size(), static_cast<std::size_t>(n_bad));
  EXPECT_EQ(names.size(), static_cast<std::size_t>(n_packets + n_bad));
  for (const auto& name : names) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

}  // namespace
}  // namespace qeb::test
