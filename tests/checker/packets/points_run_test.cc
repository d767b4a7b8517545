// Mail from points, end to end: a type 2+ packet's origin point (and the
// real net of an FSC-0048 packet, which gives net 65535) reaches the bad
// message's log line, its statistics record and the info netmail's
// addressing, and the Ignore_Pkt_From and Ignore_Pkt_To lists match points.
// A header whose capability word does not check out reads as type 2.  The
// replacement packet carries the header's last 20 bytes over unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/le.h"
#include "tests/checker/disposition/e2e_run.h"
#include "tests/common/stat_file.h"
#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/packet_reader.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

// A message that fails From.Length (a From name of 36 bytes) and nothing
// else.
PackedMessage bad_message() {
  PackedMessage m = clean_echomail();
  m.fromUserName = std::string(36, 'x');
  return m;
}

// A packet of one bad message to the system 2:250/10 from 2:250/100, with
// product data in the header's last four bytes.
PacketBuilder packet_of_bad_message() {
  PacketBuilder p = inbound_packet({bad_message()});
  p.header.fill = std::string(16, '\0') + "PD\x01\x02";
  return p;
}

PacketBuilder from_point_5(PacketBuilder p) {
  p.header.two_plus = true;
  p.header.orig_point = 5;
  p.header.revision_minor = 7;
  p.header.prodCode_high = 0x01;
  return p;
}

PacketBuilder fsc0048_from_point_5(PacketBuilder p) {
  p = from_point_5(p);
  p.header.orig_net = 65535;
  p.header.auxNet = 250;
  return p;
}

std::string packet_line(const PacketBuilder& p) {
  char line[128];
  std::snprintf(line, sizeof line,
                "+ hh:mm:ss  00000001.pkt (ID=00, %zub) from 2:%u/100 to 2:250/10\n",
                p.bytes().size(), unsigned{p.header.orig_net});
  return line;
}

TEST(PointOrigin, DrivesTheLogTheStatisticsAndTheInfoNetmail) {
  struct Case {
    const char* name;
    PacketBuilder packet;
    const char* address;  // as the log shows it
    std::uint16_t net, point;
    const char* kludges;  // the info netmail's addressing lines
  };
  PacketBuilder wrong_copy = from_point_5(packet_of_bad_message());
  wrong_copy.header.capability_copy = 0x0001;
  PacketBuilder wrong_copy_0048 = fsc0048_from_point_5(packet_of_bad_message());
  wrong_copy_0048.header.capability_copy = 0x0001;
  PacketBuilder bit_0_clear = packet_of_bad_message();
  // A type 2 packet whose fill holds a matching copy of a capability word
  // without bit 0, and a point.
  bit_0_clear.header.fill = std::string("\0\0\x02\x00\0\0\x00\x02\0\0\0\0\x05\0\0\0PD\x01\x02", 20);
  const Case cases[] = {
      {"type 2 from the node", packet_of_bad_message(), "2:250/100.0", 250, 0,
       "\x01INTL 2:250/100 2:250/10\r"},
      {"2+ from the point", from_point_5(packet_of_bad_message()), "2:250/100.5", 250, 5,
       "\x01TOPT 5\r\x01INTL 2:250/100 2:250/10\r"},
      {"FSC-0048 from the point", fsc0048_from_point_5(packet_of_bad_message()), "2:250/100.5", 250,
       5, "\x01TOPT 5\r\x01INTL 2:250/100 2:250/10\r"},
      {"2+ with a wrong copy reads as type 2", wrong_copy, "2:250/100.0", 250, 0,
       "\x01INTL 2:250/100 2:250/10\r"},
      {"FSC-0048 with a wrong copy reads as type 2", wrong_copy_0048, "2:65535/100.0", 65535, 0,
       "\x01INTL 2:65535/100 2:250/10\r"},
      {"type 2 with a capability word without bit 0", bit_0_clear, "2:250/100.0", 250, 0,
       "\x01INTL 2:250/100 2:250/10\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    ConfigWriter config;
    config.set("From.Length", "y I").set("Stat.File", "QEB.Sta");
    CheckerRun run = run_checker_on(sandbox, config, std::vector<PacketBuilder>{c.packet});
    EXPECT_EQ(run.result.exit_code, 1) << run.result.err;

    // The packet line shows the header as found; the message line the origin.
    EXPECT_NE(run.log.find(packet_line(c.packet)), std::string::npos) << run.log;
    EXPECT_NE(run.log.find(std::string(": hh:mm:ss  #1, Problem with message from ") + c.address +
                           " at offset 58 (0x3A)\n"),
              std::string::npos)
        << run.log;

    // The info netmail goes to the origin's node, with TOPT for a point.
    ASSERT_EQ(run.own.size(), 1u);
    ASSERT_EQ(run.own[0].messages.size(), 1u);
    const ReadMessage& info = run.own[0].messages[0];
    EXPECT_EQ(info.dest_net, c.net);
    EXPECT_EQ(info.dest_node, 100);
    EXPECT_EQ(info.orig_net, 250);
    EXPECT_EQ(info.orig_node, 10);
    EXPECT_EQ(info.toUserName, "SysOp");
    EXPECT_EQ(info.text.rfind(c.kludges, 0), 0u) << info.text;

    // One statistics record, the origin's, point included.
    StatFile stats = parse_stat_file(sandbox.read_file("QEB.Sta"));
    ASSERT_EQ(stats.records.size(), 1u);
    const stat_record& record = stats.records[0];
    EXPECT_EQ(record.word[word_zone], 2);
    EXPECT_EQ(record.word[word_net], c.net);
    EXPECT_EQ(record.word[word_node], 100);
    EXPECT_EQ(record.word[word_point], c.point);
    EXPECT_EQ(record.word[word_info], 1);

    // The message was passed on: the replacement's header is the inbound
    // one with the product code 163, its last 20 bytes untouched.
    ASSERT_EQ(run.kept.size(), 1u);
    std::string header = encode_header(c.packet.header);
    header[24] = '\xA3';
    EXPECT_EQ(run.kept[0].substr(0, 58), header);
  }
}

// A bad message that only informs and saves: from an origin on
// Ignore_Pkt_From it is passed on without either.
bool origin_is_ignored(const PacketBuilder& packet, const char* ignore_from) {
  Sandbox sandbox;
  ConfigWriter config;
  config.set("From.Length", "y IS").set("Ignore_Pkt_From", ignore_from);
  CheckerRun run = run_checker_on(sandbox, config, std::vector<PacketBuilder>{packet});
  const bool ignored =
      run.log.find("#1, Sender not informed, message not deleted, copy not saved.\n") !=
      std::string::npos;
  const bool checked =
      run.log.find("#1, Sender informed, message not deleted, copy saved.\n") != std::string::npos;
  EXPECT_NE(ignored, checked) << run.log;
  return ignored;
}

TEST(PointOrigin, IgnorePktFromMatchesAPointOnlyByItsOwnEntryOrItsNodes) {
  struct Packet {
    const char* name;
    PacketBuilder packet;
  };
  PacketBuilder wrong_copy = from_point_5(packet_of_bad_message());
  wrong_copy.header.capability_copy = 0x0001;
  const Packet packets[] = {
      {"the node 2:250/100", packet_of_bad_message()},
      {"its point 5 (2+)", from_point_5(packet_of_bad_message())},
      {"its point 5 (FSC-0048)", fsc0048_from_point_5(packet_of_bad_message())},
      {"its point 5 with a wrong copy, read as the node", wrong_copy},
  };
  struct Entry {
    const char* list;
    bool node, point, fsc0048, wrong_copy;  // whether each packet is ignored
  };
  const Entry entries[] = {
      {"2:250/100", true, true, true, true},          {"250/100", true, true, true, true},
      {"2:250/100.5", false, true, true, false},      {"2:250/100.6", false, false, false, false},
      {"2:250/99.6 100.5", false, true, true, false}, {"2:250/101", false, false, false, false},
      {"2:65535/100", false, false, false, false},    {"3:250/100", false, false, false, false},
  };
  for (const Entry& e : entries) {
    const bool expected[] = {e.node, e.point, e.fsc0048, e.wrong_copy};
    for (std::size_t k = 0; k < 4; ++k) {
      SCOPED_TRACE(std::string("Ignore_Pkt_From = ") + e.list + ", packet from " + packets[k].name);
      EXPECT_EQ(origin_is_ignored(packets[k].packet, e.list), expected[k]);
    }
  }
}

TEST(PointDestination, IgnorePktToMatchesAPointOnlyByItsOwnEntryOrItsNodes) {
  auto to_point_3 = [](bool valid_copy) {
    PacketBuilder p = inbound_packet({clean_echomail()});
    p.header.two_plus = true;
    p.header.dest_point = 3;
    if (!valid_copy) p.header.capability_copy = 0x0001;
    return p;
  };
  struct Packet {
    const char* name;
    PacketBuilder packet;
  };
  const Packet packets[] = {
      {"the node 2:250/10", inbound_packet({clean_echomail()})},
      {"its point 3 (2+)", to_point_3(true)},
      {"its point 3 with a wrong copy, read as the node", to_point_3(false)},
  };
  struct Entry {
    const char* list;
    bool node, point, wrong_copy;  // whether each packet is skipped
  };
  const Entry entries[] = {
      {"2:250/10", true, true, true},
      {"2:250/10.3", false, true, false},
      {"2:250/10.4", false, false, false},
      {"2:250/9.4 10.3", false, true, false},
  };
  for (const Entry& e : entries) {
    const bool expected[] = {e.node, e.point, e.wrong_copy};
    for (std::size_t k = 0; k < 3; ++k) {
      SCOPED_TRACE(std::string("Ignore_Pkt_To = ") + e.list + ", packet to " + packets[k].name);
      Sandbox sandbox;
      ConfigWriter config;
      config.set("Ignore_Pkt_To", e.list);
      CheckerRun run =
          run_checker_on(sandbox, config, std::vector<PacketBuilder>{packets[k].packet});
      EXPECT_EQ(run.result.exit_code, 0);
      char skipped[128];
      std::snprintf(skipped, sizeof skipped,
                    "+ hh:mm:ss  Skipping 00000001.pkt (ID=00, %zub) from 2:250/100 to 2:250/10\n",
                    packets[k].packet.bytes().size());
      EXPECT_EQ(run.log.find(skipped) != std::string::npos, expected[k]) << run.log;
      // A skipped packet stays as it was; a checked one is rewritten.
      std::string bytes = packets[k].packet.bytes();
      EXPECT_EQ(run.kept[0] == bytes, expected[k]);
      EXPECT_EQ(run.kept[0].substr(38), bytes.substr(38));
    }
  }
}

}  // namespace
}  // namespace qeb::test
