// The end-of-run error report written into a real info packet in a
// temporary inbound directory: the packet header dated from the report, the
// private netmail from and to the sysop, the totals line with its plural
// endings and outcome, and the counter lines in catalogue order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "checker/base/run_state.h"
#include "checker/checks/catalogue.h"
#include "checker/config/settings.h"
#include "checker/disposition/disposition.h"
#include "checker/driver/error_report.h"
#include "checker/driver/run.h"
#include "checker/packets/inbound.h"
#include "checker/packets/writer.h"
#include "common/le.h"
#include "tests/checker/disposition/info_fixture.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

// Builds a checker run by hand, lets write_error_report fill the info packet, and reads the
// finished file back to compare header fields and message text. SetUp supplies the address, sysop,
// totals and start time the report draws on, and a test may replace totals or set counters before
// it writes the report. packet_bytes has to come after that call, because it closes and finishes
// the packet and only then opens the file by its name. The buffers taken in SetUp are given back
// in TearDown.
class ErrorReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zone is fixed so that the calendar fields expected below do not depend on the machine;
    // tzset makes the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    allocate_packet_buffers(run_.packets);
    inbound_ = sandbox_.dir() + "/";
    config_.general_info.mail_inbound = inbound_.data();
    run_.run.filename_time = 0x20000000;

    message_info_record& def = config_.def;
    def.system_zone = 2;
    def.system_net = 280;
    def.system_node = 5;
    def.system_point = 9;
    def.system_sysop = sysop_;

    run_.totals.messages = 1234;
    run_.totals.bad_messages = 17;
    run_.totals.packets = 3;
    run_.run.total_time = 65;
    // The last second of a year is a sharp test value: one second later is 1 Jan 2024 00:00:00, so
    // a stamp taken too late would change year, month, day, hour, minute and second at once.
    run_.disposition.start_time = 1704067199;  // 31 Dec 2023 23:59:59 UTC
  }

  void TearDown() override {
    // Runs also after packet_bytes has closed and finished the packet, so discarding has to accept
    // a packet that is already complete. The buffers are freed last.
    discard_outgoing_packet_file(info_packet);
    free_packet_buffers(run_.packets);
  }

  // Ends the packet and gives its bytes.
  std::string packet_bytes() {
    close_outgoing_packet_file(run_.packets, info_packet);
    finish_outgoing_packet_file(run_.packets, info_packet);
    std::ifstream in(info_packet.name, std::ios::binary);
    EXPECT_TRUE(in.good()) << info_packet.name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  Sandbox sandbox_;
  std::string inbound_;
  char sysop_[16] = "Sam Sysop";
  configuration config_;
  // Members are built in the order they are declared: run_ takes config_, and info_packet refers
  // into run_, so neither may move above what it depends on.
  checker_run run_{config_};
  packet_file& info_packet = run_.packets.info_packet;
};

TEST_F(ErrorReportTest, IsOnePrivateNetmailFromTheSysopToHimself) {
  run_.checks.error_stats[err_info_messages] = 12;
  run_.checks.error_stats[err_deleted_messages] = 3;
  // A counter of zero gets no line, which is why the expected text has no row for this one.
  run_.checks.error_stats[err_suppressed_informs] = 0;
  run_.checks.error_stats[err_date_past] = 2;
  // Above 32767, so a counter printed as a signed 16-bit number would come out negative.
  run_.checks.error_stats[err_no_origin] = 40000;
  run_.checks.error_stats[err_to_too_long] = 1;
  write_error_report(run_, 0);
  // Writing the report moves the start time on by one second, from 1704067199 to 1704067200. The
  // message still carries 23:59:59, so its date is the value before that step.
  EXPECT_EQ(run_.disposition.start_time, 1704067200);

  std::string bytes = packet_bytes();
  auto messages = read_packet_messages(bytes);
  ASSERT_EQ(messages.size(), 1u);
  const PacketMessage& m = messages[0];
  EXPECT_EQ(m.type, 2);
  EXPECT_EQ(m.orig_net, 280);
  EXPECT_EQ(m.orig_node, 5);
  EXPECT_EQ(m.dest_net, 280);
  EXPECT_EQ(m.dest_node, 5);
  // Bit 0 alone is set, the private flag of an FTS-0001 message.
  EXPECT_EQ(m.attribute, 0x0001);
  EXPECT_EQ(m.cost, 0);
  EXPECT_EQ(m.date, "31 Dec 23  23:59:59");
  EXPECT_EQ(m.to, "Sam Sysop");
  EXPECT_EQ(m.from, "Sam Sysop");
  EXPECT_EQ(m.subject, "QEB error statistics:");
  EXPECT_EQ(m.text,
            "QEB ended successfully.\r"
            "1234 messages (17 bad) in 3 packets.  Processed in 65 seconds.\r\r"
            "   12 : Information messages\r"
            "    3 : Deleted messages\r"
            "    2 : Date too far in past\r"
            "40000 : No ORIGIN line\r"
            "    1 : To name field too long\r");
}

TEST_F(ErrorReportTest, PacketHeaderIsDatedFromTheReport) {
  write_error_report(run_, 0);
  std::string bytes = packet_bytes();
  // An assertion that ends the test, since the reads below go up to byte 37 and must not run past
  // a short packet.
  ASSERT_GE(bytes.size(), 58u);
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  EXPECT_EQ(get_u16(p, 0), 5);     // orig_node
  EXPECT_EQ(get_u16(p, 2), 5);     // dest_node
  EXPECT_EQ(get_u16(p, 4), 2023);  // year
  EXPECT_EQ(get_u16(p, 6), 11);    // month, 0 = January
  EXPECT_EQ(get_u16(p, 8), 31);    // day
  EXPECT_EQ(get_u16(p, 10), 23);   // hour
  EXPECT_EQ(get_u16(p, 12), 59);   // minute
  EXPECT_EQ(get_u16(p, 14), 59);   // second
  EXPECT_EQ(get_u16(p, 18), 2);    // packet type
  EXPECT_EQ(get_u16(p, 20), 280);  // orig_net
  EXPECT_EQ(get_u16(p, 22), 280);  // dest_net
  EXPECT_EQ(p[24], 163);           // product code: the checker skips it
  EXPECT_EQ(get_u16(p, 34), 2);    // orig_zone
  EXPECT_EQ(get_u16(p, 36), 2);    // dest_zone
}

// One set of totals with the opening lines it must produce. The name becomes the suffix of the
// test's name, so it may hold only letters, digits and underscores; PrintTo shows it in failures
// in place of the raw bytes.
struct TotalsCase {
  std::string name;
  int code;
  std::uint16_t messages, bad, packets, time;
  std::string first_lines;
  friend void PrintTo(const TotalsCase& c, std::ostream* os) { *os << c.name; }
};

// WithParamInterface adds only the parameter, because the fixture already brings the
// ::testing::Test base; TestWithParam would bring a second one.
class ReportTotals : public ErrorReportTest, public ::testing::WithParamInterface<TotalsCase> {};

TEST_P(ReportTotals, ReadAsSentences) {
  run_.totals.messages = GetParam().messages;
  run_.totals.bad_messages = GetParam().bad;
  run_.totals.packets = GetParam().packets;
  run_.run.total_time = GetParam().time;
  // One counter is filled so that the text ends in a known row after the totals. It needs a bad
  // count above zero in each case, as a zero counter prints no row.
  run_.checks.error_stats[err_saved_messages] = GetParam().bad;
  write_error_report(run_, GetParam().code);
  auto messages = read_packet_messages(packet_bytes());
  ASSERT_EQ(messages.size(), 1u);
  char saved[64];
  std::snprintf(saved, sizeof saved, "%5u : Saved messages\r", GetParam().bad);
  EXPECT_EQ(messages[0].text, GetParam().first_lines + saved);
}

// Only a count of exactly 1 drops the plural ending, so 0 seconds stays plural. FatalEnd repeats
// the totals of AllSingular, which leaves the exit code as the cause of the different first line.
// 65535 is the largest value the 16-bit fields hold.
INSTANTIATE_TEST_SUITE_P(
    Report, ReportTotals,
    ::testing::Values(
        TotalsCase{"AllSingular", 0, 1, 1, 1, 1,
                   "QEB ended successfully.\r"
                   "1 message (1 bad) in 1 packet.  Processed in 1 second.\r\r"},
        TotalsCase{"ZeroTimeIsPlural", 0, 2, 1, 2, 0,
                   "QEB ended successfully.\r"
                   "2 messages (1 bad) in 2 packets.  Processed in 0 seconds.\r\r"},
        TotalsCase{"FatalEnd", 3, 1, 1, 1, 1,
                   "QEB ended UNSUCCESSFULLY.\r"
                   "1 message (1 bad) in 1 packet.  Processed in 1 second.\r\r"},
        TotalsCase{"LargeNumbersWithoutSeparators", 0, 65535, 65535, 4096, 3600,
                   "QEB ended successfully.\r"
                   "65535 messages (65535 bad) in 4096 packets.  Processed in 3600 seconds.\r\r"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ErrorReportTest, EveryCounterInCatalogueOrder) {
  std::string expected =
      "QEB ended successfully.\r"
      "1234 messages (17 bad) in 3 packets.  Processed in 65 seconds.\r\r";
  for (int i = 0; i < n_errors; ++i) {
    // Each counter gets its own value above zero, 1 for index 0, 2 for index 1 and so on, so a
    // skipped, repeated or swapped row changes the text.
    run_.checks.error_stats[i] = static_cast<std::uint16_t>(i + 1);
    char line[128];
    std::snprintf(line, sizeof line, "%5d : %s\r", i + 1, check_catalogue[i].short_text);
    expected += line;
  }
  write_error_report(run_, 0);
  auto messages = read_packet_messages(packet_bytes());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, expected);
}

}  // namespace
}  // namespace qeb::test
