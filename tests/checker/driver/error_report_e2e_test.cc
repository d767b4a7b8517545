// End-to-end runs of the end of a checker run: the error report mailed to
// the sysop (its packet, header, totals and counters), the per-check summary
// in the log, and the exit code that follows the run totals, also when a
// fatal error stops a run that had already found bad messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "common/le.h"
#include "tests/checker/disposition/e2e_run.h"

namespace qeb::test {
namespace {

// Serves as sender or addressee, to fail From.Length or To.Length.
const std::string too_long = "Jane Sender with a far too long name";  // 36 bytes

PackedMessage message(bool bad_from, bool bad_to = false, std::string_view area = "TEST",
                      std::string_view first_lines = "") {
  PackedMessage m;
  // A name that is not replaced keeps the builder's default, which passes the length checks.
  if (bad_from) m.fromUserName = too_long;
  if (bad_to) m.toUserName = too_long;
  // first_lines goes in front of "Hello.", where a test can place a kludge line of its own.
  m.text = echomail_text(area, std::string(first_lines) + "Hello.\r");
  return m;
}

// The report packet: the last of the checker's packets, which must hold
// exactly one message.
const ReadMessage* report_of(const CheckerRun& run) {
  // The empty test has to come first, as back() needs at least one packet. The pointer returned
  // leads into run, so it is good only as long as run lives.
  if (run.own.empty() || run.own.back().messages.size() != 1) return nullptr;
  const ReadMessage& m = run.own.back().messages[0];
  // A run without a report can still end in a packet of one message, such as a saved copy. The
  // subject tells the two apart.
  return m.subject == "QEB error statistics:" ? &m : nullptr;
}

// The report text with the run time checked against its plural ending and
// replaced by "T".
std::string with_time_masked(const std::string& text) {
  std::smatch match;
  static const std::regex processed("Processed in ([0-9]+) second(s?)\\.");
  // Text without the time line is returned unchanged, so the caller's comparison fails and prints
  // it.
  if (!std::regex_search(text, match, processed)) return text;
  // Only "1" goes without the "s"; "0" takes it like the larger numbers.
  EXPECT_EQ(match[2].str(), match[1].str() == "1" ? "" : "s");
  // Written with "seconds" whatever was matched, so "Processed in 1 second." also becomes
  // "Processed in T seconds." and one expected text serves fast and slow runs.
  return match.prefix().str() + "Processed in T seconds." + match.suffix().str();
}

TEST(ErrorReport, IsOneExtraPacketWithAPrivateNetmailToTheSysop) {
  Sandbox sandbox;
  ConfigWriter config;
  config.set("From.Length", "y IS").set("Mail.Error_Stats", "y");
  CheckerRun run = run_checker_on(sandbox, config, {message(false), message(true)});
  EXPECT_EQ(run.result.exit_code, 1) << run.log;
  ASSERT_EQ(run.own.size(), 2u);  // the info packet and the report
  // The info message and the saved copy share this packet; the report gets one to itself.
  EXPECT_EQ(run.own[0].messages.size(), 2u);

  const ReadPacket& packet = run.own[1];
  EXPECT_EQ(packet.prodCode, 0xA3);
  EXPECT_EQ(packet.orig_zone, 2);
  EXPECT_EQ(packet.orig_net, 250);
  EXPECT_EQ(packet.orig_node, 10);
  EXPECT_EQ(packet.dest_zone, 2);
  EXPECT_EQ(packet.dest_net, 250);
  EXPECT_EQ(packet.dest_node, 10);
  // The header is read as raw bytes at fixed offsets, each number being 16 bits with its low byte
  // first.
  const auto* h = reinterpret_cast<const std::uint8_t*>(packet.header.data());
  EXPECT_EQ(get_u16(h, 18), 2);  // packet type
  // Stops the test before the null pointer would be followed in the next line.
  ASSERT_NE(report_of(run), nullptr);
  const ReadMessage& report = *report_of(run);
  EXPECT_EQ(report.message_type, 2);
  EXPECT_EQ(report.orig_net, 250);
  EXPECT_EQ(report.orig_node, 10);
  EXPECT_EQ(report.dest_net, 250);
  EXPECT_EQ(report.dest_node, 10);
  // The Private bit and no other.
  EXPECT_EQ(report.attribute, 0x0001);
  EXPECT_EQ(report.cost, 0);
  // Addressee and sender are the same, just as both addresses above are 2:250/10: the sysop gets
  // the report from his own system.
  EXPECT_EQ(report.toUserName, "Joe Sysop");
  EXPECT_EQ(report.fromUserName, "Joe Sysop");
  // Dated from the last message's start, one second on for each message written since.
  EXPECT_TRUE(dated_between(report.dateTime, run.started, run.ended + 2)) << report.dateTime;
  // The packet header carries the report's own date.
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The month counts from 0 for Jan, and a value of 12 or more would index past the table.
  ASSERT_LT(get_u16(h, 6), 12);
  char header_date[32];
  // Builds the form of the message date, for example "12 Mar 93  08:15:00" with two blanks before
  // the time. The header holds the full year, of which the last two digits are used.
  std::snprintf(header_date, sizeof header_date, "%02u %s %02u  %02u:%02u:%02u", get_u16(h, 8),
                months[get_u16(h, 6)], get_u16(h, 4) % 100u, get_u16(h, 10), get_u16(h, 12),
                get_u16(h, 14));
  EXPECT_EQ(report.dateTime, header_date);
  // All other header bytes are zero.
  EXPECT_EQ(get_u16(h, 16), 0);
  // Bytes 25 to 33.
  EXPECT_EQ(packet.header.substr(25, 9), std::string(9, '\0'));
  // Takes the rest from byte 38 on, so the comparison also fixes the header's length at 58 bytes.
  EXPECT_EQ(packet.header.substr(38), std::string(20, '\0'));

  // The report does not count itself: the one information message is the one sent about the bad
  // message. Checks that counted nothing get no line.
  EXPECT_EQ(with_time_masked(report.text),
            "QEB ended successfully.\r"
            "2 messages (1 bad) in 1 packet.  Processed in T seconds.\r\r"
            "    1 : Information messages\r"
            "    1 : Saved messages\r"
            "    1 : From name field too long\r");
}

struct TotalsCase {
  const char* name;
  std::vector<std::size_t> messages;  // per packet; the first message of each is bad
  // The second line of the report, with its time already masked.
  const char* totals;
  friend void PrintTo(const TotalsCase& c, std::ostream* os) { *os << c.name; }
};

class ReportRunTotals : public ::testing::TestWithParam<TotalsCase> {};

TEST_P(ReportRunTotals, UseSingularOnlyForOne) {
  Sandbox sandbox;
  ConfigWriter config;
  // S alone only saves a copy, so the exit code stays 0 although bad messages were found.
  config.set("From.Length", "y S").set("Mail.Error_Stats", "y");
  std::vector<PacketBuilder> packets;
  for (std::size_t n : GetParam().messages) {
    // Fills the packet with good messages and then replaces the first, so the number per packet
    // has to be at least 1. For {2, 1, 1} that makes 4 messages, 3 of them bad, in 3 packets.
    std::vector<PackedMessage> messages(n, message(false));
    messages[0] = message(true);
    packets.push_back(inbound_packet(messages));
  }
  CheckerRun run = run_checker_on(sandbox, config, packets);
  EXPECT_EQ(run.result.exit_code, 0);
  ASSERT_NE(report_of(run), nullptr);
  std::string text = with_time_masked(report_of(run)->text);
  // Keeps the text before the first empty line, which cuts off the counters. Should there be no
  // empty line, find gives npos, the whole text is kept and the comparison fails.
  EXPECT_EQ(text.substr(0, text.find("\r\r")),
            std::string("QEB ended successfully.\r") + GetParam().totals);
}

INSTANTIATE_TEST_SUITE_P(
    Plurals, ReportRunTotals,
    ::testing::Values(
        TotalsCase{"One", {1}, "1 message (1 bad) in 1 packet.  Processed in T seconds."},
        TotalsCase{
            "Several", {2, 1, 1}, "4 messages (3 bad) in 3 packets.  Processed in T seconds."}),
    [](const auto& info) { return info.param.name; });

TEST(ErrorReport, CountersComeInCatalogueOrderAlsoInTheLogSummary) {
  Sandbox sandbox;
  ConfigWriter config;
  // D brings an info message of its own, even without I. The first message fails both checks but
  // is informed, deleted and saved once each: those counters go by message, while the two name
  // counters go by check.
  config.set("From.Length", "y DS").set("To.Length", "y IS").set("Mail.Error_Stats", "y");
  // The second message already carries a report kludge: not informed again.
  CheckerRun run = run_checker_on(
      sandbox, config,
      {message(true, true), message(true, false, "TEST", "\x01QEB: 2:250/1\r"), message(false)});
  EXPECT_EQ(run.result.exit_code, 2) << run.log;
  ASSERT_NE(report_of(run), nullptr) << run.log;
  // The second message adds a deletion and a saved copy. Its info message is held back, which
  // counts both as a suppressed inform and as an uninformed delete.
  EXPECT_EQ(with_time_masked(report_of(run)->text),
            "QEB ended successfully.\r"
            "3 messages (2 bad) in 1 packet.  Processed in T seconds.\r\r"
            "    1 : Information messages\r"
            "    2 : Deleted messages\r"
            "    2 : Saved messages\r"
            "    1 : Suppressed inform messages\r"
            "    1 : Uninformed deletes\r"
            "    2 : From name field too long\r"
            "    1 : To name field too long\r");
  // One string from the heading to the line about the packets, so an additional counter or another
  // order in between would fail. Times in the log are masked as hh:mm:ss.
  EXPECT_NE(run.log.find("* hh:mm:ss  Summary:\n"
                         "* hh:mm:ss      1 Information messages\n"
                         "* hh:mm:ss      2 Deleted messages\n"
                         "* hh:mm:ss      2 Saved messages\n"
                         "* hh:mm:ss      1 Suppressed inform messages\n"
                         "* hh:mm:ss      1 Uninformed deletes\n"
                         "* hh:mm:ss      2 From name field too long\n"
                         "* hh:mm:ss      1 To name field too long\n"
                         "* hh:mm:ss  1 Packet ("),
            std::string::npos)
      << run.log;
}

struct NoReportCase {
  const char* name;
  const char* mail_error_stats;
  bool bad;  // the run finds a bad message
  friend void PrintTo(const NoReportCase& c, std::ostream* os) { *os << c.name; }
};

class NoReport : public ::testing::TestWithParam<NoReportCase> {};

TEST_P(NoReport, IsWrittenWithoutTheSettingOrWithoutBadMessages) {
  Sandbox sandbox;
  ConfigWriter config;
  // S writes a saved copy but no info message, so a bad message leaves one packet even with the
  // report switched off.
  config.set("From.Length", "y S").set("Mail.Error_Stats", GetParam().mail_error_stats);
  CheckerRun run = run_checker_on(sandbox, config, {message(GetParam().bad)});
  EXPECT_EQ(run.result.exit_code, 0);
  // Only the info packet with the saved copy, if anything.
  ASSERT_EQ(run.own.size(), GetParam().bad ? 1u : 0u);
  // The number of packets alone would not show a report that had taken the place of the saved
  // copy.
  for (const auto& packet : run.own) {
    for (const auto& m : packet.messages) EXPECT_NE(m.subject, "QEB error statistics:");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NoReport,
                         ::testing::Values(NoReportCase{"SettingOff", "n", true},
                                           NoReportCase{"NoBadMessage", "y", false}),
                         [](const auto& info) { return info.param.name; });

TEST(ErrorReport, OfARunStoppedByAFatalErrorSaysUnsuccessfully) {
  Sandbox sandbox;
  ConfigWriter config;
  // The first message is only saved; the second, in another area, is to be
  // deleted with an info message whose template is too big for the files
  // the run may write: its write fails and ends the run.
  config.set("From.Length", "y S")
      .set("Mail.Error_Stats", "y")
      .add_area("Echoes = OTHER\n  From.Length = y D\n  Info_Message.Delete_File = big.tpl\n");
  std::vector<PackedMessage> messages = {message(true), message(true, false, "OTHER")};
  PacketBuilder packet = inbound_packet(messages);
  std::string big_template;
  // 500 lines of 61 bytes make 30,500 bytes, well over the limit of 20,000 given to the run.
  for (int line = 0; line < 500; ++line) big_template += std::string(60, 'x') + "\n";
  CheckerRun run = run_checker_on(sandbox, config, std::vector<PacketBuilder>{packet}, 20000,
                                  {{"big.tpl", big_template}});
  // A fatal error gives 3, ahead of the 2 that a deleted message would give.
  EXPECT_EQ(run.result.exit_code, 3);
  EXPECT_NE(run.log.find("! hh:mm:ss  Could not write packet \"in/"), std::string::npos) << run.log;
  // The system's own text for EFBIG, the error of a write that goes beyond the file size limit.
  EXPECT_NE(run.log.find("\": File too large.\n"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("* hh:mm:ss  1 Packet ("), std::string::npos) << run.log;
  // The inbound packet stays as it was, for the next run.
  EXPECT_EQ(run.kept[0], packet.bytes());
  ASSERT_NE(report_of(run), nullptr) << run.log;
  // The second message counts as informed and deleted although its info message could not be
  // written. The saved copy is that of the first message.
  EXPECT_EQ(with_time_masked(report_of(run)->text),
            "QEB ended UNSUCCESSFULLY.\r"
            "2 messages (2 bad) in 1 packet.  Processed in T seconds.\r\r"
            "    1 : Information messages\r"
            "    1 : Deleted messages\r"
            "    1 : Saved messages\r"
            "    2 : From name field too long\r");
  EXPECT_NE(run.log.find("* hh:mm:ss  Summary:\n"), std::string::npos);
}

TEST(ErrorReport, OfARunWhoseInfoPacketCouldNotBeWrittenSaysUnsuccessfully) {
  Sandbox sandbox;
  ConfigWriter config;
  config.set("From.Length", "y DS").set("Mail.Error_Stats", "y");
  // The saved copy of a 20,000-byte message cannot be written within a
  // file size limit of 12,000 bytes; the report can.
  PackedMessage big = message(true);
  std::string body;
  // 300 lines of 51 bytes add 15,300 bytes, which alone exceeds the 12,000 allowed.
  for (int i = 0; i < 300; ++i) body += "A line of text that makes the message long enough.\r";
  // "AREA:TEST\r" is ten bytes long, so the filler goes in behind the area line and leaves it
  // whole.
  big.text.insert(10, body);
  PacketBuilder packet = inbound_packet({message(false), big});
  config.install(sandbox);
  sandbox.write_file("in/00000001.pkt", packet.bytes());
  // The last argument is the file size limit. It holds for each file by itself, so the short
  // report can still be written after the saved copy has failed.
  RunResult result = sandbox.run(qeb_program, {}, "", ".", 12000);
  EXPECT_EQ(result.exit_code, 3);
  std::string log = mask_times(sandbox.read_file("QEB.Log"));
  EXPECT_NE(log.find("! hh:mm:ss  Could not write packet \""), std::string::npos) << log;
  // Unchanged, so the next run can take up the packet again.
  EXPECT_EQ(sandbox.read_file("in/00000001.pkt"), packet.bytes());
  std::vector<std::string> names = sandbox.list("in");
  ASSERT_EQ(names.size(), 2u) << log;  // the inbound packet and the report, nothing partial
  // Relies on 00000001.pkt coming first in the list. The capital P in the ending tells a packet
  // written by the checker from the inbound one.
  EXPECT_EQ(names[1].substr(8), ".Pkt");
  ReadPacket report_packet = read_packet(sandbox.read_file("in/" + names[1]));
  ASSERT_EQ(report_packet.messages.size(), 1u);
  // The counters keep the info message, the deletion and the saved copy, even though no packet
  // with them was left behind.
  EXPECT_EQ(with_time_masked(report_packet.messages[0].text),
            "QEB ended UNSUCCESSFULLY.\r"
            "2 messages (1 bad) in 1 packet.  Processed in T seconds.\r\r"
            "    1 : Information messages\r"
            "    1 : Deleted messages\r"
            "    1 : Saved messages\r"
            "    1 : From name field too long\r");
}

TEST(ErrorReport, CountsTheBadMessagesOfABrokenPacket) {
  Sandbox sandbox;
  ConfigWriter config;
  config.set("From.Length", "y IS").set("Mail.Error_Stats", "y");
  PacketBuilder packet = inbound_packet({message(true)});
  // The length is given because the bytes contain zeros. They begin like a message, type 2 with
  // its low byte first, and the empty end leaves out the closing bytes, so the packet stops in the
  // middle of that message.
  packet.add_raw(std::string("\x02\x00\x01\x00", 4)).set_end("");  // a message cut short
  CheckerRun run = run_checker_on(sandbox, config, std::vector<PacketBuilder>{packet});
  // The 1 comes from the informed message; the broken packet does not raise it.
  EXPECT_EQ(run.result.exit_code, 1) << run.log;
  EXPECT_NE(run.log.find("+ hh:mm:ss  Packet is grunged at offset"), std::string::npos) << run.log;
  EXPECT_TRUE(sandbox.exists("in/00000001.Bad"));
  // The info packet went with the broken packet; the report remains.
  ASSERT_EQ(run.own.size(), 1u);
  ASSERT_NE(report_of(run), nullptr);
  // The message cut short is not counted. The good part of the packet is, including the info
  // message and the saved copy that are no longer there.
  EXPECT_EQ(with_time_masked(report_of(run)->text),
            "QEB ended successfully.\r"
            "1 message (1 bad) in 1 packet.  Processed in T seconds.\r\r"
            "    1 : Information messages\r"
            "    1 : Saved messages\r"
            "    1 : From name field too long\r");
}

// --- The per-check summary in the log ---

struct SummaryCase {
  const char* name;
  const char* log_error_stats;
  bool bad;
  bool summary;  // the log holds the summary
  friend void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.name; }
};

class LogSummary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(LogSummary, FollowsLogErrorStatsAndTheBadMessages) {
  Sandbox sandbox;
  ConfigWriter config;
  // Here the log setting varies and the report is not asked for, so the summary is tested by
  // itself.
  config.set("From.Length", "y S").set("Log.Error_Stats", GetParam().log_error_stats);
  CheckerRun run = run_checker_on(sandbox, config, {message(GetParam().bad)});
  EXPECT_EQ(run.result.exit_code, 0);
  std::string expected =
      "* hh:mm:ss  Summary:\n"
      "* hh:mm:ss      1 Saved messages\n"
      "* hh:mm:ss      1 From name field too long\n"
      "* hh:mm:ss  1 Packet (";
  // Presence has to equal the case's flag, so the same line serves the cases with and without a
  // summary.
  EXPECT_EQ(run.log.find(expected) != std::string::npos, GetParam().summary) << run.log;
  // Looks for the heading alone, since a summary with other contents would slip past the longer
  // text where none should be.
  EXPECT_EQ(run.log.find("Summary:") != std::string::npos, GetParam().summary);
  // The closing line about the packets is logged with or without a summary.
  EXPECT_NE(run.log.find("* hh:mm:ss  1 Packet ("), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, LogSummary,
                         ::testing::Values(SummaryCase{"On", "y", true, true},
                                           SummaryCase{"Off", "n", true, false},
                                           SummaryCase{"NoBadMessage", "y", false, false}),
                         [](const auto& info) { return info.param.name; });

// --- Exit codes over several packets ---

struct ExitCase {
  const char* name;
  std::vector<const char*> letters;  // From.Length letters of each packet's area ("" = good)
  int exit_code;
  friend void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }
};

class ExitCodes : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitCodes, FollowTheRunTotals) {
  Sandbox sandbox;
  ConfigWriter config;
  // Applies to areas without a group of their own. The groups added below override it for one area
  // each.
  config.set("From.Length", "y S");
  std::vector<PacketBuilder> packets;
  for (std::size_t i = 0; i < GetParam().letters.size(); ++i) {
    // Every packet gets an area of its own, AREA0, AREA1 and so on, so that one run can treat a
    // bad message differently from packet to packet.
    std::string area = "AREA" + std::to_string(i);
    std::string letters = GetParam().letters[i];
    if (!letters.empty())
      config.add_area("Echoes = " + area + "\n  From.Length = y " + letters + "\n");
    // Empty letters give a good message and no group for its area.
    packets.push_back(inbound_packet({message(!letters.empty(), false, area)}));
  }
  CheckerRun run = run_checker_on(sandbox, config, packets);
  EXPECT_EQ(run.result.exit_code, GetParam().exit_code) << run.log;
}

// The worst outcome decides, whatever the order: a deletion gives 2, an info message 1, and saving
// alone 0, the same as a run without bad messages. So "I" followed by "S" stays at 1, and "D"
// followed by "I" stays at 2.
INSTANTIATE_TEST_SUITE_P(Totals, ExitCodes,
                         ::testing::Values(ExitCase{"NothingBad", {"", ""}, 0},
                                           ExitCase{"OnlySaved", {"S", "S"}, 0},
                                           ExitCase{"SavedThenInformed", {"S", "I"}, 1},
                                           ExitCase{"InformedThenSaved", {"I", "S"}, 1},
                                           ExitCase{"DeletedThenInformed", {"D", "I"}, 2},
                                           ExitCase{"InformedThenDeleted", {"IS", "DS"}, 2}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qeb::test
