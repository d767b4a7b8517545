// End-to-end runs of the checker that read its info packet back: every
// template macro in one template, the info netmail's header and addressing
// kludges for the settings of the system and of an area, Kill_Sent, saved
// copies and info messages continued in two parts, and a message with more
// failures than its list holds.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/le.h"
#include "tests/checker/disposition/e2e_run.h"

namespace qeb::test {
namespace {

const std::string too_long_from = "Jane Sender with a far too long name";  // 36 bytes
const std::string from_failure = "'From' name field of 36 bytes exceeds maximum of 35 bytes";

// An echomail message from 2:250/100 whose From name fails From.Length.
PackedMessage bad_message(std::string_view origin_address = "2:250/100") {
  PackedMessage m;
  m.fromUserName = too_long_from;
  m.subject = "Macros";
  m.attribute = 0x0101;  // Private, Local
  m.text = echomail_text("TEST", "\x01MSGID: 2:250/100 1\rHello.\r", origin_address);
  return m;
}

// Looks through the packets the run wrote and returns the first message with exactly this subject,
// or nullptr. The pointer leads into run, so it must not be used after run is gone.
const ReadMessage* find_message(const CheckerRun& run, const std::string& subject) {
  for (const auto& packet : run.own) {
    for (const auto& m : packet.messages) {
      if (m.subject == subject) return &m;
    }
  }
  return nullptr;
}

// --- Templates ---

TEST(InfoTemplate, EveryMacroExpandsToTheBadMessagesFields) {
  Sandbox sandbox;
  ConfigWriter config;
  config.set("From.Length", "y I");
  config.set("Info_Message.Pass_File", "custom.tpl");
  // Names work in any case, but need the closing period: "&WHY." expands, while "&From " and the
  // last "&why" stay as typed. "&&" gives one "&", so "&&why." comes out as "&why." and "&&&&" as
  // "&&".
  sandbox.write_file("custom.tpl",
                     "A &from./&to./&subject./&date./&area./&SysOp./&flags.\n"
                     "&&why. &WHY.B &Area. &From &&&&\n"
                     "[&body.][&routing.]\n"
                     "&why\n");
  CheckerRun run = run_checker_on(sandbox, config, std::vector<PackedMessage>{bad_message()});
  // In these runs the exit code is 1 when a message was passed on and its sender informed, 2 when
  // a message was deleted, and 0 when it was just saved.
  EXPECT_EQ(run.result.exit_code, 1) << run.log;
  const ReadMessage* info = find_message(run, "Your message was passed on");
  ASSERT_NE(info, nullptr) << run.log;
  // The body runs up to the ORIGIN line and the routing begins there. Their kludge lines show "^a"
  // in place of the byte 0x01, so quoted kludges don't act as kludges of the netmail. The reasons
  // end in a CR of their own, which puts "B" on a new line.
  EXPECT_EQ(info->text,
            "\x01INTL 2:250/100 2:250/10\r\x01MSGID: 2:250/10@fidonet ########\r"
            "A " +
                too_long_from +
                "/All/Macros/31 Jan 91  12:00:00/TEST/Joe Sysop/Private, Local\r"
                "&why.     1)  " +
                from_failure +
                "\rB TEST &From &&\r"
                "[AREA:TEST\r^aMSGID: 2:250/100 1\rHello.\r--- \r]"
                "[ * Origin: A test node (2:250/100)\rSEEN-BY: 250/1 100\r^aPATH: 250/100\r]\r"
                "&why\r");
}

// A hostile author's header fields begin no line of the info netmail and
// no kludge line: its only kludges are the checker's INTL and MSGID lines, its only line
// ends the template's, and the saved copy's list of reasons quotes the date
// the same way.
TEST(InfoTemplate, HeaderFieldsBeginNoLineOfTheInfoNetmail) {
  Sandbox sandbox;
  ConfigWriter config;
  config.set("Info_Message.Pass_File", "custom.tpl");
  sandbox.write_file("custom.tpl", "&from./&to./&subject./&date./&area.\n&why.");
  PackedMessage m = bad_message();
  // The fields carry LF, CR and 0x01, each of which could end a line or begin a kludge if it were
  // copied as it is.
  m.fromUserName = "John\n* 00:00:00  Forged\x1b[31m";
  m.toUserName = "All\r\x01TOPT 7";
  // The literal is split after the last \x01 because F is a hex digit: "\x01FLAGS" would be read
  // as the longer escape \x01F.
  m.subject =
      "Hello\r\x01INTL 1:1/1 2:250/10\r\x01"
      "FLAGS IMM DIR\rAREA:FAKE";
  m.dateTime = "31 Jan 91\r\x01INTL 1:1/1 2:250/10";
  CheckerRun run = run_checker_on(sandbox, config, std::vector<PackedMessage>{m});
  EXPECT_EQ(run.result.exit_code, 1) << run.log;
  const ReadMessage* info = find_message(run, "Your message was passed on");
  ASSERT_NE(info, nullptr) << run.log;
  // A control byte is shown as "^" and the letter 0x60 above it: 0x0A gives "^j", 0x0D gives "^m"
  // and 0x01 gives "^a". The escape byte 0x1b neither ends a line nor begins a kludge, and it
  // stays.
  const std::string first_lines =
      "\x01INTL 2:250/100 2:250/10\r\x01MSGID: 2:250/10@fidonet ########\r"
      "John^j* 00:00:00  Forged\x1b[31m/All^m^aTOPT 7/"
      "Hello^m^aINTL 1:1/1 2:250/10^m^aFLAGS IMM DIR^mAREA:FAKE/"
      "31 Jan 91^m^aINTL 1:1/1 2:250/10/TEST\r";
  EXPECT_EQ(info->text.substr(0, first_lines.size()), first_lines);
  // The two allowed bytes are those of the INTL and MSGID lines.
  EXPECT_EQ(count_of(info->text, "\x01"), 2u) << info->text;
  EXPECT_EQ(count_of(info->text, "\n"), 0u) << info->text;
  const std::string date_failure =
      "    2)  Date format \"31 Jan 91^m^aINTL 1:1/1 2:250/10\" not valid.\r";
  EXPECT_NE(info->text.find(date_failure), std::string::npos) << info->text;
  // One line per failure after the template's first.
  std::string why = info->text.substr(first_lines.size());
  // Each reason has one ")  " after its number and one CR at its end. If a quoted field brought a
  // CR of its own, the first count would be the larger.
  EXPECT_EQ(count_of(why, "\r"), count_of(why, ")  "));

  // Searches with the subject as sent, control bytes included: the copy's header field keeps them,
  // and only the quoted report rewrites them.
  const ReadMessage* copy = find_message(run, m.subject);
  ASSERT_NE(copy, nullptr) << run.log;
  // Stops before the original text, whose kludge lines rightly hold the byte 0x01 and would spoil
  // the count below.
  std::string reasons = copy->text.substr(0, copy->text.find("Original text of message follows"));
  EXPECT_NE(reasons.find(date_failure), std::string::npos) << reasons;
  EXPECT_EQ(count_of(reasons, "\x01"), 0u) << reasons;
}

TEST(InfoTemplate, DeletedMessageUsesTheDeleteTemplateAndSubject) {
  Sandbox sandbox;
  ConfigWriter config;
  config.set("From.Length", "y D");
  config.set("Info_Message.Delete_File", "custom.tpl");
  sandbox.write_file("custom.tpl", "Gone: &subject.\n");
  CheckerRun run = run_checker_on(sandbox, config, std::vector<PackedMessage>{bad_message()});
  EXPECT_EQ(run.result.exit_code, 2);
  const ReadMessage* info = find_message(run, "Your message was deleted");
  ASSERT_NE(info, nullptr) << run.log;
  EXPECT_EQ(info->text, "\x01INTL 2:250/100 2:250/10\r\x01MSGID: 2:250/10@fidonet ########\rGone: Macros\r");
  // The inbound packet held this one message, so nothing of it is kept after the deletion.
  EXPECT_EQ(run.kept[0], "");
}

// --- The info netmail's header and kludges ---

struct AddressCase {
  std::string name;
  std::uint16_t packet_zone;   // the inbound packet's origin zone
  std::string system_point;    // System.Point of the default section
  std::string origin_address;  // the address in the message's ORIGIN line
  std::string kludges;         // the kludge lines that begin the info message
  std::string log_address;     // the sender in the "Problem with message" line
  friend void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }
};

class InfoAddress : public ::testing::TestWithParam<AddressCase> {};

// Runs one message through the checker and checks the info packet in layers: the packet header,
// the netmail's header, its kludge lines, and the sender's address in the log.
TEST_P(InfoAddress, FollowsThePacketsOriginAndTheSystem) {
  const AddressCase& c = GetParam();
  Sandbox sandbox;
  ConfigWriter config;
  config.set("From.Length", "y I").set("System.Point", c.system_point);
  config.set("Info_Message.Pass_File", "custom.tpl");
  sandbox.write_file("custom.tpl", "Text\n");
  PacketBuilder packet = inbound_packet({bad_message(c.origin_address)});
  // The sender is taken from the packet's header, so the origin is set here by hand; the zone is
  // what the cases vary.
  packet.header.orig_zone = c.packet_zone;
  packet.header.orig_net = 250;
  packet.header.orig_node = 100;
  CheckerRun run = run_checker_on(sandbox, config, std::vector<PacketBuilder>{packet});
  EXPECT_EQ(run.result.exit_code, 1) << run.log;
  ASSERT_EQ(run.own.size(), 1u);
  const ReadPacket& info_packet = run.own[0];
  // The info packet goes from the system to itself.
  EXPECT_EQ(info_packet.prodCode, 0xA3);
  EXPECT_EQ(info_packet.orig_zone, 2);
  EXPECT_EQ(info_packet.orig_net, 250);
  EXPECT_EQ(info_packet.orig_node, 10);
  EXPECT_EQ(info_packet.dest_zone, 2);
  EXPECT_EQ(info_packet.dest_net, 250);
  EXPECT_EQ(info_packet.dest_node, 10);
  ASSERT_EQ(info_packet.messages.size(), 1u);
  const ReadMessage& m = info_packet.messages[0];
  EXPECT_EQ(m.message_type, 2);
  EXPECT_EQ(m.orig_net, 250);
  EXPECT_EQ(m.orig_node, 10);
  EXPECT_EQ(m.dest_net, 250);
  EXPECT_EQ(m.dest_node, 100);
  EXPECT_EQ(m.attribute, 0x0001);
  EXPECT_EQ(m.cost, 0);
  // The netmail is dated from the real clock, so it can only be placed between the start and the
  // end of the run.
  EXPECT_TRUE(dated_between(m.dateTime, run.started, run.ended)) << m.dateTime;
  EXPECT_EQ(m.toUserName, "SysOp");
  EXPECT_EQ(m.fromUserName, "Joe Sysop");
  EXPECT_EQ(m.text, c.kludges + "Text\r");
  // 58 is the length of a packet header, so the first message starts there. The log gives the
  // address with its point, even a point of 0.
  EXPECT_NE(run.log.find("#1, Problem with message from " + c.log_address + " at offset 58 (0x3A)"),
            std::string::npos)
      << run.log;
}

// A packet zone of 0 gives 2:250/100, just like the case with zone 2. System point 3 adds the FMPT
// line and turns the MSGID address into 2:250/10.3. The sender's address in the log is the same
// with and without a system point.
INSTANTIATE_TEST_SUITE_P(
    Senders, InfoAddress,
    ::testing::Values(AddressCase{"SameZone", 2, "0", "2:250/100",
                                  "\x01INTL 2:250/100 2:250/10\r\x01MSGID: 2:250/10@fidonet ########\r",
                                  "2:250/100.0"},
                      AddressCase{"ZoneOne", 1, "0", "1:250/100",
                                  "\x01INTL 1:250/100 2:250/10\r\x01MSGID: 2:250/10@fidonet ########\r",
                                  "1:250/100.0"},
                      // A packet without an origin zone comes from the system's own zone.
                      AddressCase{"ZeroZone", 0, "0", "2:250/100",
                                  "\x01INTL 2:250/100 2:250/10\r\x01MSGID: 2:250/10@fidonet ########\r",
                                  "2:250/100.0"},
                      AddressCase{"SystemIsAPoint", 2, "3", "2:250/100",
                                  "\x01"
                                  "FMPT 3\r\x01INTL 2:250/100 2:250/10\r"
                                  "\x01MSGID: 2:250/10.3@fidonet ########\r",
                                  "2:250/100.0"},
                      // The sender is addressed by the packet's origin, which has no point
                      // and no domain: an ORIGIN line of a point gives no TOPT line.
                      AddressCase{"PointInOriginLine", 2, "0", "2:250/100.5",
                                  "\x01INTL 2:250/100 2:250/10\r\x01MSGID: 2:250/10@fidonet ########\r",
                                  "2:250/100.0"}),
    [](const auto& info) { return info.param.name; });

TEST(AreaSettings, AnAreasOwnSystemSettingsAddressItsMessages) {
  Sandbox sandbox;
  ConfigWriter config;
  // The area sets net, node, point and sysop but no zone, so its messages carry zone 2 from the
  // default section: 2:300/7.2.
  config.set("From.Length", "y IS")
      .add_area(
          "Echoes = TEST\n  System.Net = 300\n  System.Node = 7\n  System.Point = 2\n"
          "  System.Sysop = \"Area Sysop\"\n");
  config.set("Info_Message.Pass_File", "custom.tpl");
  sandbox.write_file("custom.tpl", "From &SysOp.\n");
  CheckerRun run = run_checker_on(sandbox, config, std::vector<PackedMessage>{bad_message()});
  EXPECT_EQ(run.result.exit_code, 1) << run.log;
  ASSERT_EQ(run.own.size(), 1u);
  // The packet header is the default section's, the messages the area's.
  EXPECT_EQ(run.own[0].orig_net, 250);
  EXPECT_EQ(run.own[0].orig_node, 10);
  // The info netmail comes first and the saved copy second; the indexes below rely on this order.
  ASSERT_EQ(run.own[0].messages.size(), 2u);
  const ReadMessage& info = run.own[0].messages[0];
  EXPECT_EQ(info.orig_net, 300);
  EXPECT_EQ(info.orig_node, 7);
  EXPECT_EQ(info.fromUserName, "Area Sysop");
  // The area's point appears in FMPT and MSGID but not in INTL. The literal is split after \x01
  // because F would be read as part of the hex escape.
  EXPECT_EQ(info.text,
            "\x01"
            "FMPT 2\r\x01INTL 2:250/100 2:300/7\r\x01MSGID: 2:300/7.2@fidonet ########\r"
            "From Area Sysop\r");
  // The copy is addressed from the area's system to itself, so both pairs of numbers are 300 and
  // 7.
  const ReadMessage& copy = run.own[0].messages[1];
  EXPECT_EQ(copy.orig_net, 300);
  EXPECT_EQ(copy.orig_node, 7);
  EXPECT_EQ(copy.dest_net, 300);
  EXPECT_EQ(copy.dest_node, 7);
  // The kept message's report kludge names the area's system.
  ReadPacket kept = read_packet(run.kept[0]);
  ASSERT_EQ(kept.messages.size(), 1u);
  // The report kludge stands right after the AREA line and before the message's first own kludge,
  // and it gives the address without the point.
  const std::string start = "AREA:TEST\r\x01QEB: 2:300/7\r\x01MSGID";
  EXPECT_EQ(kept.messages[0].text.substr(0, start.size()), start);
}

// The setting decides two things together: the attribute of the info netmail, 0x0081 against
// 0x0001, and the words added to the saved copy's note.
struct KillSentCase {
  const char* kill_sent;  // Info_Message.Kill_Sent
  std::uint16_t attribute;
  const char* note;
  friend void PrintTo(const KillSentCase& c, std::ostream* os) { *os << c.kill_sent; }
};

class KillSent : public ::testing::TestWithParam<KillSentCase> {};

TEST_P(KillSent, MarksTheInfoMessageAndTheSavedCopysNote) {
  Sandbox sandbox;
  ConfigWriter config;
  config.set("From.Length", "y IS").set("Info_Message.Kill_Sent", GetParam().kill_sent);
  CheckerRun run = run_checker_on(sandbox, config, std::vector<PackedMessage>{bad_message()});
  ASSERT_EQ(run.own.size(), 1u);
  ASSERT_EQ(run.own[0].messages.size(), 2u);
  EXPECT_EQ(run.own[0].messages[0].attribute, GetParam().attribute);
  // The flag belongs to the info netmail; the copy's attribute stays 0 with both settings.
  EXPECT_EQ(run.own[0].messages[1].attribute, 0);
  const std::string note = std::string("AREA:BAD_MSGS\r  (Sender informed") + GetParam().note +
                           ", message not deleted.)\r\r";
  EXPECT_EQ(run.own[0].messages[1].text.substr(0, note.size()), note);
}

INSTANTIATE_TEST_SUITE_P(Settings, KillSent,
                         ::testing::Values(KillSentCase{"y", 0x0081, " (kill sent)"},
                                           KillSentCase{"n", 0x0001, ""}),
                         [](const auto& info) {
                           // The setting's value is a single letter, so a prefix makes the test's
                           // name readable.
                           return std::string("KillSent_") + info.param.kill_sent;
                         });

// --- Saved copies ---

TEST(SavedCopy, OfAShortMessageIsOneEchomailInTheBadArea) {
  Sandbox sandbox;
  ConfigWriter config;
  // D and S together: the message leaves the packet, its sender gets a netmail, and the copy
  // follows as the second message.
  config.set("From.Length", "y DS");
  PackedMessage bad = bad_message();
  CheckerRun run = run_checker_on(sandbox, config, std::vector<PackedMessage>{bad});
  EXPECT_EQ(run.result.exit_code, 2);
  ASSERT_EQ(run.own.size(), 1u);
  ASSERT_EQ(run.own[0].messages.size(), 2u);
  const ReadMessage& copy = run.own[0].messages[1];
  EXPECT_EQ(copy.orig_net, 250);
  EXPECT_EQ(copy.orig_node, 10);
  EXPECT_EQ(copy.dest_net, 250);
  EXPECT_EQ(copy.dest_node, 10);
  EXPECT_EQ(copy.attribute, 0);
  EXPECT_EQ(copy.dateTime, bad.dateTime);
  EXPECT_EQ(copy.toUserName, bad.toUserName);
  EXPECT_EQ(copy.fromUserName, bad.fromUserName.substr(0, 35));  // cut to its field
  EXPECT_EQ(copy.subject, bad.subject);
  // The report holds the one reason, and the original text comes after it unchanged to its last
  // byte.
  EXPECT_EQ(copy.text,
            "AREA:BAD_MSGS\r"
            "  (Sender informed, message deleted.)\r\r"
            "This message saved by QEB for the following reasons:\r\r"
            "    1)  " +
                from_failure +
                "\r"
                "\rOriginal text of message follows:\r\r" +
                bad.text);
}

// A message of about 9,000 bytes: body lines of 60 characters.
PackedMessage long_message() {
  PackedMessage m;
  std::string body;
  // A line is 55 characters and a CR, so the body has 150 * 56 = 8400 bytes. That alone is over
  // the limit of 8192, whatever the header and the control area add.
  for (int i = 0; i < 150; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "Line %03d of a long message, written to fill some space.\r",
                  i);
    body += line;
  }
  m.text = echomail_text("TEST", body);
  return m;
}

TEST(SavedCopy, InTwoPartsEndsEachPartWithTheControlArea) {
  Sandbox sandbox;
  ConfigWriter config;
  config.set("Message.Length", "8192 S");
  PackedMessage bad = long_message();
  // Makes sure of the test's premise. If the message were shortened to fit the limit, there would
  // be no failure and no saved copy to look at.
  ASSERT_GT(encode_message(bad).size(), 8192u);
  CheckerRun run = run_checker_on(sandbox, config, std::vector<PackedMessage>{bad});
  EXPECT_EQ(run.result.exit_code, 0) << run.log;
  ASSERT_EQ(run.own.size(), 1u);
  ASSERT_EQ(run.own[0].messages.size(), 2u) << run.log;
  const ReadMessage& first = run.own[0].messages[0];
  const ReadMessage& second = run.own[0].messages[1];
  EXPECT_LE(first.bytes.size(), 8192u);

  // The control area as it stands in the original. The saved copy repeats it with the real byte
  // 0x01, unlike the "^a" of text quoted in an info netmail.
  const std::string routing =
      " * Origin: A test node (2:250/100)\rSEEN-BY: 250/1 100\r\x01PATH: 250/100\r";
  const std::string heading = "\rOriginal text of message follows:\r\r";
  const std::string cont_next = "\r(Continued in next message)\r";
  const std::string cont_prev = "(Continued from previous message)\r\r";
  ASSERT_GE(first.text.size(), cont_next.size() + routing.size());
  EXPECT_EQ(first.text.substr(first.text.size() - routing.size()), routing);
  EXPECT_EQ(second.text.substr(second.text.size() - routing.size()), routing);
  std::size_t body_start = first.text.find(heading);
  ASSERT_NE(body_start, std::string::npos);
  body_start += heading.size();
  // The position just after the quoted text in the first part: counted from the end, before the
  // control area and the continuation line.
  std::size_t first_end = first.text.size() - routing.size() - cont_next.size();
  EXPECT_EQ(first.text.substr(first_end, cont_next.size()), cont_next);
  const std::string second_start = "AREA:BAD_MSGS\r" + cont_prev;
  ASSERT_EQ(second.text.substr(0, second_start.size()), second_start);

  // Between them the two parts hold the text before its origin line whole,
  // cut where a line ends.
  std::string rejoined =
      first.text.substr(body_start, first_end - body_start) +
      second.text.substr(second_start.size(),
                         second.text.size() - second_start.size() - routing.size());
  // The control area was taken off both parts, so it is added once to get the original text back.
  EXPECT_EQ(rejoined + routing, bad.text);
  EXPECT_EQ(first.text[first_end - 1], '\r');

  // The first part carries the message's own date, the second the time of
  // its processing.
  EXPECT_EQ(first.dateTime, bad.dateTime);
  EXPECT_TRUE(dated_between(second.dateTime, run.started, run.ended)) << second.dateTime;
  EXPECT_EQ(second.toUserName, bad.toUserName);
  EXPECT_EQ(second.subject, bad.subject);
}

// A text whose last line, an ORIGIN line, has no line end has no control
// area; the saved copy holds it whole.
TEST(SavedCopy, OfATextWithoutControlAreaHoldsItWhole) {
  Sandbox sandbox;
  ConfigWriter config;
  config.set("Origin.Exist", "y S");
  PackedMessage bad;
  // The missing CR at the end is the point of this text: the log below says there is no ORIGIN
  // line, although the words are there.
  bad.text = "AREA:TEST\rHello.\r * Origin: A test node (2:250/100)";
  CheckerRun run = run_checker_on(sandbox, config, std::vector<PackedMessage>{bad});
  EXPECT_EQ(run.result.exit_code, 0) << run.log;
  EXPECT_NE(run.log.find("#1, 1) Message has no ORIGIN line.\n"), std::string::npos) << run.log;
  ASSERT_EQ(run.own.size(), 1u);
  ASSERT_EQ(run.own[0].messages.size(), 1u);
  const std::string heading = "\rOriginal text of message follows:\r\r";
  const std::string& copy = run.own[0].messages[0].text;
  std::size_t at = copy.find(heading);
  ASSERT_NE(at, std::string::npos);
  // Compares up to the end of the copy, so a CR added after the unfinished last line would fail
  // the test.
  EXPECT_EQ(copy.substr(at + heading.size()), bad.text);
}

TEST(InfoMessage, InTwoPartsRepeatsTheHeaderOneSecondLater) {
  Sandbox sandbox;
  ConfigWriter config;
  config.set("Message.Length", "8192 I");
  config.set("Info_Message.Pass_File", "custom.tpl");
  // The body alone is 8400 bytes and more, so quoting it makes the netmail too long for one part.
  sandbox.write_file("custom.tpl", "Your text:\n&body.\nEnd.\n");
  PackedMessage bad = long_message();
  CheckerRun run = run_checker_on(sandbox, config, std::vector<PackedMessage>{bad});
  EXPECT_EQ(run.result.exit_code, 1) << run.log;
  ASSERT_EQ(run.own.size(), 1u);
  ASSERT_EQ(run.own[0].messages.size(), 2u);
  const ReadMessage& first = run.own[0].messages[0];
  const ReadMessage& second = run.own[0].messages[1];
  EXPECT_LE(first.bytes.size(), 8192u);
  const std::string intl = "\x01INTL 2:250/100 2:250/10\r\x01MSGID: 2:250/10@fidonet ########\r";
  const std::string cont_next = "\r(Continued in next message)\r";
  const std::string cont_prev = "(Continued from previous message)\r\r";
  ASSERT_EQ(first.text.substr(0, intl.size()), intl);
  ASSERT_EQ(second.text.substr(0, intl.size() + cont_prev.size()), intl + cont_prev);
  ASSERT_GT(first.text.size(), cont_next.size());
  ASSERT_EQ(first.text.substr(first.text.size() - cont_next.size()), cont_next);
  // The quoted body stops before the ORIGIN line and ends in a CR of its own. The template's line
  // end after "&body." adds another, which leaves an empty line before "End.".
  std::string expanded =
      "Your text:\r" + bad.text.substr(0, bad.text.find(" * Origin:")) + "\rEnd.\r";
  EXPECT_EQ(first.text.substr(intl.size(), first.text.size() - intl.size() - cont_next.size()) +
                second.text.substr(intl.size() + cont_prev.size()),
            expanded);
  for (const ReadMessage* m : {&first, &second}) {
    EXPECT_EQ(m->attribute, 0x0001);
    EXPECT_EQ(m->toUserName, "SysOp");
    EXPECT_EQ(m->subject, "Your message was passed on");
  }
  EXPECT_TRUE(dated_between(first.dateTime, run.started, run.ended)) << first.dateTime;
  bool one_second_later = false;
  // The exact second of the first part isn't known, so each second of the run is tried. Formatting
  // t and t + 1 and comparing the strings also works when the minute or the day changes between
  // the parts.
  for (std::time_t t = run.started; t <= run.ended; ++t) {
    one_second_later = one_second_later || (message_date(t) == first.dateTime &&
                                            message_date(t + 1) == second.dateTime);
  }
  EXPECT_TRUE(one_second_later) << first.dateTime << " / " << second.dateTime;
}

// --- More failures than the list holds ---

TEST(FailureList, FortyFailuresListThirtyTwoTextsAndCountForty) {
  Sandbox sandbox;
  ConfigWriter config;
  config.set("Seen_By.Sequence", "y IS").set("Stat.File", "QEB.Sta");
  config.set("Info_Message.Pass_File", "custom.tpl");
  sandbox.write_file("custom.tpl", "&why.");
  // Forty SEEN-BY lines, each after a text line of the control area, so
  // each is out of sequence.
  PackedMessage bad;
  bad.text = "AREA:TEST\rHello.\r * Origin: A test node (2:250/100)\r";
  // The "x" line before each SEEN-BY line breaks the sequence, so the loop gives forty separate
  // failures of one kind.
  for (int i = 0; i < 40; ++i) bad.text += "x\rSEEN-BY: 250/1 100\r";
  bad.text += "\x01PATH: 250/100\r";
  CheckerRun run = run_checker_on(sandbox, config, std::vector<PackedMessage>{bad});
  EXPECT_EQ(run.result.exit_code, 1) << run.log;

  // The log stops listing at 32, but the total counts on: the lines numbered 1 to 32 are there, 33
  // is not, and the summary says 40.
  EXPECT_EQ(count_of(run.log, ") SEEN-BY line at offset"), 32u) << run.log;
  EXPECT_NE(run.log.find("#1, 32) SEEN-BY line at offset"), std::string::npos);
  EXPECT_EQ(run.log.find("#1, 33)"), std::string::npos);
  EXPECT_NE(run.log.find("* hh:mm:ss     40 SEEN-BY line out of sequence\n"), std::string::npos)
      << run.log;

  const ReadMessage* info = find_message(run, "Your message was passed on");
  ASSERT_NE(info, nullptr);
  // The netmail and the saved copy set two spaces after the number, the log one; the searches
  // differ for that reason.
  EXPECT_EQ(count_of(info->text, ")  SEEN-BY line at offset"), 32u);
  EXPECT_NE(info->text.find("    32)  SEEN-BY line at offset"), std::string::npos);
  const ReadMessage* copy = find_message(run, bad.subject);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(count_of(copy->text, ")  SEEN-BY line at offset"), 32u);

  // The sender's record counts all forty in the SEEN-BY bucket (13).
  std::string stats = sandbox.read_file("QEB.Sta");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(stats.data());
  bool found = false;
  // Skips the first 56 bytes and steps through records of 40 bytes. The condition keeps the reads
  // inside the file when the last record is cut short.
  for (std::size_t at = 56; at + 40 <= stats.size(); at += 40) {
    if (get_u16(bytes, at) == 2 && get_u16(bytes, at + 2) == 250 && get_u16(bytes, at + 4) == 100) {
      found = true;
      // Zone, net and node are 16-bit values at 0, 2 and 4. The counters start at 8, two bytes
      // each, so bucket 13 is at 8 + 26 = 34, inside the record.
      EXPECT_EQ(get_u16(bytes, at + 8 + 2 * 13), 40);
    }
  }
  // Without this check the test would pass when no record of 2:250/100 exists, since the
  // comparison in the loop would never run.
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace qeb::test
