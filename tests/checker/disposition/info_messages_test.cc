// The info netmail and the saved copy, written into a real info packet in a
// temporary inbound directory and read back field by field: headers,
// addressing kludges, continued parts, the saved copy's report and control
// area, the terminator of every part and the cut header strings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "checker/base/run_state.h"
#include "checker/config/settings.h"
#include "checker/disposition/info.h"
#include "checker/packets/inbound.h"
#include "checker/packets/writer.h"
#include "common/file_system.h"
#include "tests/checker/disposition/info_fixture.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

// Built from a count and a character, because a string made from the literal "\0" would stop at
// its first NUL and be empty. Tests append it to a message text that has to bring its own
// terminator.
const std::string nul(1, '\0');
// 1709649059 is 52259 seconds past midnight, or 14:30:59. Taking one second more also carries into
// the minutes, which is why the second date reads 14:31:00.
const std::string first_date = "05 Mar 24  14:30:59";  // d.start_time below, in UTC
const std::string second_date = "05 Mar 24  14:31:00";

// Reads in binary mode, so that the CR, LF and NUL bytes of a packet arrive unchanged. A file that
// can't be opened is reported with its path as a failed expectation, and the result is then an
// empty string; a fatal ASSERT is not possible in a function that returns a value.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class InfoPacketTest : public ::testing::Test {
 protected:
  // Prepares a system 2:280/5 that has checked a message from 2:281/7 with two failures and the
  // action to inform the sender. Tests override single settings of this state after it has run.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // setenv changes only the environment; tzset makes the C library take the new zone over, so
    // the expected date strings hold on a machine in another time zone.
    tzset();
    allocate_packet_buffers(test_.packets);
    allocate_work_buffer(d.work_buffer);
    // The trailing slash belongs to the inbound directory's setting. This string, the template
    // paths and the bad area's name are members of the fixture, so their buffers stay in place for
    // the whole test.
    inbound_ = sandbox_.dir() + "/";
    test_.config.general_info.mail_inbound = inbound_.data();
    test_.config.general_info.mail_bad_area = bad_area_;
    test_.packets.filename_time = &filename_time_;

    area_ = &test_area();
    ctx.active_message_info = area_;
    pass_path_ = sandbox_.path("pass.tpl");
    delete_path_ = sandbox_.path("delete.tpl");
    area_->info_message_pass_file_name = pass_path_.data();
    area_->info_message_delete_file_name = delete_path_.data();
    // The template has no line end after "&why.", yet the expected text ends in CR: the list of
    // reasons closes each of its lines itself.
    sandbox_.write_file("pass.tpl",
                        "Hello &from.,\n\nyour message in &area. was passed on:\n&why.");
    sandbox_.write_file("delete.tpl", "Deleted: &subject.\n");

    sender_ = node_record{};
    sender_.zone = 2;
    sender_.net = 281;
    sender_.node = 7;
    // The context points at the fixture's member. A test that assigns a new value to sender_
    // therefore changes the address without setting this pointer again.
    ctx.checked_message.return_to = &sender_;
    ctx.message_failures.actions = action_I;
    d.start_time = 1709649059;
    ctx.disposition.inform_sender = true;
    // These two texts come back as the numbered reasons in the info netmail and in the report of a
    // saved copy; report() below spells them out, so the two places must change together.
    set_failures(ctx, {"Date too far in past", "No ORIGIN line found"});
  }

  // Runs after a failed assertion too, when the packet may still be open. The packet is discarded
  // first, while the buffers it was written with still exist, and the templates read during the
  // test are dropped with the rest of the state.
  void TearDown() override {
    discard_outgoing_packet_file(info_packet);
    free_packet_buffers(test_.packets);
    free_work_buffer(d.work_buffer);
    forget_template_files(d.template_files);
  }

  // Ends the info packet and reads its messages back.
  std::vector<PacketMessage> packet_messages() {
    // The packet has to be closed and finished before its bytes are read, since text still in the
    // buffers would be absent from the file. A test calls this once, after its last message.
    close_outgoing_packet_file(test_.packets, info_packet);
    finish_outgoing_packet_file(test_.packets, info_packet);
    // The serials of the info netmails' MSGIDs come from the time of day:
    // masked (a saved copy keeps its message's own).
    std::vector<PacketMessage> messages = read_packet_messages(file_bytes(info_packet.name));
    for (PacketMessage& m : messages) {
      // A text that begins with "AREA:" is a saved copy and stays as it is; any other is an info
      // netmail, whose serial becomes "########" so that whole texts can be compared. A text
      // shorter than five bytes simply compares unequal.
      if (m.text.compare(0, 5, "AREA:") != 0) m.text = msgid_masked(m.text);
    }
    return messages;
  }

  Sandbox sandbox_;
  std::string inbound_;
  std::string pass_path_, delete_path_;
  char bad_area_[16] = "BAD_MSGS";
  message_info_record* area_ = nullptr;
  node_record sender_{};
  // Must stay above ctx and info_packet, which are references into it: members are initialized in
  // the order of their declaration.
  TestContext test_;
  message_context& ctx = test_.ctx;
  packet_file& info_packet = test_.packets.info_packet;
  // test_.packets holds a pointer to this member, so the counter advances across the packets of
  // one test and starts afresh with the next fixture.
  std::uint32_t filename_time_ = 0x10000000;  // the run's counter of output names
  disposition_state d;
};

// --- Info messages ---

TEST_F(InfoPacketTest, ShortInfoMessageIsOnePrivateNetmail) {
  // Checks every header field and the whole text of the plain case. The netmail goes to "SysOp" at
  // the sender's node, while the sender's own name appears only through "&from." in the text.
  MessageFields fields;
  fields.text = echomail_text() + nul;
  TestMessage message(ctx, fields);
  send_info_message(ctx, d);
  auto messages = packet_messages();
  ASSERT_EQ(messages.size(), 1u);
  const PacketMessage& m = messages[0];
  EXPECT_EQ(m.type, 2);
  EXPECT_EQ(m.orig_net, 280);
  EXPECT_EQ(m.orig_node, 5);
  EXPECT_EQ(m.dest_net, 281);
  EXPECT_EQ(m.dest_node, 7);
  EXPECT_EQ(m.attribute, 0x0001);
  EXPECT_EQ(m.cost, 0);
  EXPECT_EQ(m.date, first_date);
  EXPECT_EQ(m.to, "SysOp");
  EXPECT_EQ(m.from, "Sam Sysop");
  EXPECT_EQ(m.subject, "Your message was passed on");
  // Each LF of the template has become a CR, so the empty line of the template shows as two CRs in
  // a row.
  EXPECT_EQ(m.text,
            "\001INTL 2:281/7 2:280/5\r\001MSGID: 2:280/5@fidonet ########\r"
            "Hello Joe Sender,\r\ryour message in TEST.ECHO was passed on:\r"
            "    1)  Date too far in past\r    2)  No ORIGIN line found\r");
  // Writing the netmail used up one second of the run's clock: it was dated 1709649059, and the
  // next message that takes a time gets 1709649060.
  EXPECT_EQ(d.start_time, 1709649060);
}

TEST_F(InfoPacketTest, DeletedMessageUsesTheDeleteTemplateAndKillSent) {
  MessageFields fields;
  fields.subject = "Buy now";
  fields.text = echomail_text() + nul;
  TestMessage message(ctx, fields);
  // action_D selects the delete template and the other subject. action_K adds 0x0080 to the
  // private bit, 0x0001 + 0x0080 = 0x0081.
  ctx.message_failures.actions = action_I | action_D | action_K;
  send_info_message(ctx, d);
  auto messages = packet_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].attribute, 0x0081);
  EXPECT_EQ(messages[0].subject, "Your message was deleted");
  EXPECT_EQ(messages[0].text, "\001INTL 2:281/7 2:280/5\r\001MSGID: 2:280/5@fidonet ########\rDeleted: Buy now\r");
}

// One sender and system address with the kludge lines they must produce, in the order they are
// written: TOPT, FMPT, INTL, DOMAIN, MSGID. system_domain comes last and has a default, so a case
// names it only when the domain matters.
struct KludgeCase {
  std::string name;
  node_record sender;
  std::uint16_t system_point;
  std::string kludges;
  std::string system_domain = "fidonet";
  friend void PrintTo(const KludgeCase& c, std::ostream* os) { *os << c.name; }
};

class InfoKludges : public InfoPacketTest, public ::testing::WithParamInterface<KludgeCase> {};

TEST_P(InfoKludges, AddressTheSender) {
  MessageFields fields;
  fields.text = echomail_text() + nul;
  TestMessage message(ctx, fields);
  // Done after SetUp, which is enough because return_to already points at sender_.
  sender_ = GetParam().sender;
  area_->system_point = GetParam().system_point;
  // A copy is needed because GetParam() is const and its data() would give a pointer to const
  // characters. It is a local of the test body, so it is still there when the message is sent.
  std::string system_domain = GetParam().system_domain;
  area_->system_domain = system_domain.data();
  sandbox_.write_file("pass.tpl", "Text\n");
  send_info_message(ctx, d);
  auto messages = packet_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].dest_net, GetParam().sender.net);
  EXPECT_EQ(messages[0].dest_node, GetParam().sender.node);
  // Compares the whole text, so a kludge line too many fails the case just as a missing one does.
  EXPECT_EQ(messages[0].text, GetParam().kludges + "Text\r");
}

// Starts from a zeroed record, so fields that aren't given are 0. snprintf ends the domain with a
// NUL and cuts one that is too long; the case with 255 characters relies on the field having room
// for 256 bytes.
node_record address(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point,
                    const std::string& domain = "") {
  node_record r{};
  r.zone = zone;
  r.net = net;
  r.node = node;
  r.point = point;
  std::snprintf(r.domain, sizeof r.domain, "%s", domain.c_str());
  return r;
}

// The cases cover each condition on its own. With sender point 12 and system point 3, TOPT carries
// 12, FMPT carries 3 and the MSGID address becomes 2:280/5.3. A sender zone of 0 leaves "104/3"
// without a zone in INTL. DOMAIN appears when the sender's record has a domain, and the system's
// domain alone shows only after the "@" of the MSGID.
INSTANTIATE_TEST_SUITE_P(
    Info, InfoKludges,
    ::testing::Values(
        KludgeCase{"ZoneOneNodeOnlyIntl", address(1, 104, 3, 0), 0,
                   "\001INTL 1:104/3 2:280/5\r\001MSGID: 2:280/5@fidonet ########\r"},
        KludgeCase{"ZeroZoneIntlWithoutZone", address(0, 104, 3, 0), 0,
                   "\001INTL 104/3 2:280/5\r\001MSGID: 2:280/5@fidonet ########\r"},
        KludgeCase{"PointsOnBothSides", address(2, 281, 7, 12), 3,
                   "\001TOPT 12\r\001FMPT 3\r\001INTL 2:281/7 2:280/5\r"
                   "\001MSGID: 2:280/5.3@fidonet ########\r"},
        KludgeCase{"Domain", address(2, 281, 7, 0, "othernet"), 0,
                   "\001INTL 2:281/7 2:280/5\r\001DOMAIN: othernet 2:281/7 fidonet 2:280/5\r"
                   "\001MSGID: 2:280/5@fidonet ########\r"},
        KludgeCase{"LongestDomains", address(2, 281, 7, 0, std::string(255, 'o')), 0,
                   "\001INTL 2:281/7 2:280/5\r\001DOMAIN: " + std::string(255, 'o') + " 2:281/7 " +
                       std::string(255, 's') + " 2:280/5\r\001MSGID: 2:280/5@" +
                       std::string(255, 's') + " ########\r",
                   std::string(255, 's')},
        // Without a domain the MSGID address is the 4D one.
        KludgeCase{"NoDomain", address(2, 281, 7, 0), 0,
                   "\001INTL 2:281/7 2:280/5\r\001MSGID: 2:280/5 ########\r", ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(InfoPacketTest, LongInfoMessageIsContinuedInPartsDatedOneSecondApart) {
  MessageFields fields;
  fields.text = echomail_text() + nul;
  TestMessage message(ctx, fields);
  std::string tpl, expanded;
  // A line is 43 characters plus its line end, so the text is 300 * 44 = 13200 bytes: too much for
  // one message of 8192 bytes and little enough for two. The running number makes a lost, doubled
  // or swapped line visible when the parts are joined.
  for (int i = 0; i < 300; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "Line %03d of a template that goes on and on.", i);
    tpl += std::string(line) + "\n";
    expanded += std::string(line) + "\r";
  }
  sandbox_.write_file("pass.tpl", tpl);
  send_info_message(ctx, d);
  auto messages = packet_messages();
  ASSERT_EQ(messages.size(), 2u);
  const std::string intl = "\001INTL 2:281/7 2:280/5\r\001MSGID: 2:280/5@fidonet ########\r";
  const std::string next = "\r(Continued in next message)\r";
  const std::string previous = "(Continued from previous message)\r\r";
  EXPECT_EQ(messages[0].date, first_date);
  EXPECT_EQ(messages[1].date, second_date);
  // Both parts are complete netmails: the names, the subject and the kludge lines are repeated in
  // the second, which would otherwise not reach the sender's system.
  for (const PacketMessage& m : messages) {
    EXPECT_LE(m.size, 8192u);
    EXPECT_EQ(m.to, "SysOp");
    EXPECT_EQ(m.subject, "Your message was passed on");
    EXPECT_EQ(m.text.substr(0, intl.size()), intl);
  }
  const std::string& one = messages[0].text;
  const std::string& two = messages[1].text;
  // Stops the test before the subtractions below, which are unsigned and would wrap round to a
  // huge position if the text were shorter than its fixed pieces.
  ASSERT_GE(one.size(), intl.size() + next.size());
  EXPECT_EQ(one.substr(one.size() - next.size()), next);
  EXPECT_EQ(two.substr(intl.size(), previous.size()), previous);
  // The first part is full: one more line would not have fit.
  EXPECT_GT(messages[0].size + 45, 8192u);
  // Nothing of the text is lost or split.
  std::string rejoined = one.substr(intl.size(), one.size() - intl.size() - next.size()) +
                         two.substr(intl.size() + previous.size());
  EXPECT_EQ(rejoined, expanded);
}

// Each info netmail, and each part of one, has a serial of its own: the
// next one of the run's block.
TEST_F(InfoPacketTest, EveryPartOfEveryInfoMessageHasASerialOfItsOwn) {
  MessageFields fields;
  fields.text = echomail_text() + nul;
  TestMessage message(ctx, fields);
  std::string tpl;
  // 300 lines of 49 bytes make 14700 bytes, which again gives two parts.
  for (int i = 0; i < 300; ++i) tpl += "A line of a template that goes on and on and on.\n";
  sandbox_.write_file("pass.tpl", tpl);
  send_info_message(ctx, d);  // two parts
  // The delete template hasn't been read yet in this run, so the new content is what the second
  // message uses. The pass template might already be kept and would then not show a change.
  sandbox_.write_file("delete.tpl", "Short.\n");
  ctx.message_failures.actions = action_I | action_D;
  send_info_message(ctx, d);  // one part
  // Done by hand and not through packet_messages(), which would replace the serials that this test
  // compares.
  close_outgoing_packet_file(test_.packets, info_packet);
  finish_outgoing_packet_file(test_.packets, info_packet);
  std::vector<PacketMessage> messages = read_packet_messages(file_bytes(info_packet.name));
  ASSERT_EQ(messages.size(), 3u);
  // A result of -1 is taken as a text without a serial. Checking it first keeps a missing MSGID
  // from passing as the number before 0.
  long long first = msgid_serial(messages[0].text);
  ASSERT_NE(first, -1) << messages[0].text;
  EXPECT_EQ(msgid_serial(messages[1].text), first + 1);
  EXPECT_EQ(msgid_serial(messages[2].text), first + 2);
}

TEST_F(InfoPacketTest, LongTemplateLinesAreReadInPiecesOf255) {
  MessageFields fields;
  fields.text = echomail_text() + nul;
  TestMessage message(ctx, fields);
  // The first piece ends in the middle of "&from.", which is then no macro;
  // the "&from." of the second line is whole in its second piece.
  std::string cut = std::string(250, 'a') + "&from.\n";
  std::string whole = std::string(255, 'b') + "&from.\n";
  sandbox_.write_file("pass.tpl", cut + whole);
  send_info_message(ctx, d);
  auto messages = packet_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "\001INTL 2:281/7 2:280/5\r\001MSGID: 2:280/5@fidonet ########\r" + std::string(250, 'a') + "&from.\r" +
                                  std::string(255, 'b') + "Joe Sender\r");
}

TEST_F(InfoPacketTest, TemplateWithCrLfLineEndsGivesOneCrPerLine) {
  MessageFields fields;
  fields.text = echomail_text() + nul;
  TestMessage message(ctx, fields);
  // Three line ends of two bytes each must give three CRs. If the CR of the file were kept beside
  // the one made from LF, the text would have empty lines that the template lacks.
  sandbox_.write_file("pass.tpl", "Hello &from.,\r\n\r\nBye\r\n");
  send_info_message(ctx, d);
  auto messages = packet_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "\001INTL 2:281/7 2:280/5\r\001MSGID: 2:280/5@fidonet ########\rHello Joe Sender,\r\rBye\r");
}

// A template's line ends as a 256-byte fgets with CR LF read as LF sees
// them, the same for every message of the run.
struct TemplateLineCase {
  // The name becomes part of the test's name, so it may hold letters, digits and underscores but
  // no spaces.
  const char* name;
  std::string file;
  std::string text;  // the text after the INTL line
};

class TemplateLines : public InfoPacketTest,
                      public ::testing::WithParamInterface<TemplateLineCase> {};

TEST_P(TemplateLines, AreTheSameInEveryMessage) {
  MessageFields fields;
  fields.text = echomail_text() + nul;
  TestMessage message(ctx, fields);
  sandbox_.write_file("pass.tpl", GetParam().file);
  // Sent twice on purpose: the first message reads the template from the file, and the second can
  // use what was kept from it. Both must cut the lines at the same places.
  send_info_message(ctx, d);
  send_info_message(ctx, d);
  auto messages = packet_messages();
  ASSERT_EQ(messages.size(), 2u);
  for (const PacketMessage& m : messages) {
    EXPECT_EQ(m.text, "\001INTL 2:281/7 2:280/5\r\001MSGID: 2:280/5@fidonet ########\r" + GetParam().text);
  }
}

// The long cases sit on the edge of a piece. 254 letters and a CR LF that counts as one character
// make exactly 255, so "z" starts the next piece. 255 letters fill a piece alone, and the CR LF
// after them still gives a single CR. In "x\r\r\n" only the second CR belongs to the line end, so
// the first stays. No CR is added where the file has no final line end.
INSTANTIATE_TEST_SUITE_P(
    Info, TemplateLines,
    ::testing::Values(TemplateLineCase{"LoneCrStays", "a\rb\n", "a\rb\r"},
                      TemplateLineCase{"CrAtTheEnd", "x\r", "x\r"},
                      TemplateLineCase{"CrLfAtTheEnd", "x\r\n", "x\r"},
                      TemplateLineCase{"CrCrLf", "x\r\r\n", "x\r\r"},
                      TemplateLineCase{"CrLfEndsTheLongestLine", std::string(254, 'c') + "\r\nz",
                                       std::string(254, 'c') + "\rz"},
                      TemplateLineCase{"CrLfAfterAFullPiece", std::string(255, 'd') + "\r\n&from.",
                                       std::string(255, 'd') + "\rJoe Sender"},
                      TemplateLineCase{"NoLineEnd", "&from.", "Joe Sender"},
                      TemplateLineCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<TemplateLineCase>& info) { return info.param.name; });

// The second message still says "Old" although the file has changed, because the text is kept in
// d.template_files. After forget_template_files the same path is read anew. Code that rewrites a
// template within a run can't expect the change to be seen.
TEST_F(InfoPacketTest, TemplateIsReadOncePerRun) {
  MessageFields fields;
  fields.text = echomail_text() + nul;
  TestMessage message(ctx, fields);
  sandbox_.write_file("pass.tpl", "Old\n");
  send_info_message(ctx, d);
  sandbox_.write_file("pass.tpl", "New\n");
  send_info_message(ctx, d);
  forget_template_files(d.template_files);  // as the end of a run does
  send_info_message(ctx, d);
  auto messages = packet_messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].text, "\001INTL 2:281/7 2:280/5\r\001MSGID: 2:280/5@fidonet ########\rOld\r");
  EXPECT_EQ(messages[1].text, "\001INTL 2:281/7 2:280/5\r\001MSGID: 2:280/5@fidonet ########\rOld\r");
  EXPECT_EQ(messages[2].text, "\001INTL 2:281/7 2:280/5\r\001MSGID: 2:280/5@fidonet ########\rNew\r");
}

TEST_F(InfoPacketTest, TemplateTooBigToKeepIsReadForEveryMessage) {
  MessageFields fields;
  fields.text = echomail_text() + nul;
  TestMessage message(ctx, fields);
  std::string filler;
  while (filler.size() <= template_keep_limit) filler += "filler\n";
  // The filler alone is already over the limit. "Old" and "New" have the same length, so both
  // messages split at the same places and into the same number of parts.
  sandbox_.write_file("pass.tpl", "Old\n" + filler);
  send_info_message(ctx, d);
  sandbox_.write_file("pass.tpl", "New\n" + filler);
  send_info_message(ctx, d);
  auto messages = packet_messages();
  // Each info message is cut into the same number of parts.
  ASSERT_GE(messages.size(), 2u);
  // An even number lets the middle of the list be taken as the first part of the second message;
  // with six messages, that would be index 3.
  ASSERT_EQ(messages.size() % 2, 0u);
  const std::string intl = "\001INTL 2:281/7 2:280/5\r\001MSGID: 2:280/5@fidonet ########\r";
  EXPECT_EQ(messages[0].text.substr(0, intl.size() + 4), intl + "Old\r");
  EXPECT_EQ(messages[messages.size() / 2].text.substr(0, intl.size() + 4), intl + "New\r");
}

// A file system on which every file looks 3 bytes shorter than it is: a
// template that grew between the look at its size and its read.
class shrinking_file_system : public file_system {
 public:
  // Takes the real result and lowers only the size. Failures pass through unchanged, and
  // directories and files below 3 bytes keep their size, so it never becomes negative. A file of 9
  // bytes is reported as 6.
  int fstat(int fd, struct stat* info) override {
    int result = file_system::fstat(fd, info);
    if (result == 0 && S_ISREG(info->st_mode) && info->st_size >= 3) info->st_size -= 3;
    return result;
  }
};

TEST_F(InfoPacketTest, TemplateThatGrewWhileItWasReadIsReadWholeForEveryMessage) {
  MessageFields fields;
  fields.text = echomail_text() + nul;
  TestMessage message(ctx, fields);
  shrinking_file_system shrinking;
  // Installed for the calls that read templates and taken out again below, before the local object
  // goes out of scope, since the program would otherwise go on using a destroyed file system.
  use_file_system(&shrinking);
  sandbox_.write_file("pass.tpl", "Old text\n");
  send_info_message(ctx, d);
  // Has the length of the old text, so the size can't give the change away. The second message
  // shows it because a template whose read didn't match its size is not kept.
  sandbox_.write_file("pass.tpl", "New text\n");
  send_info_message(ctx, d);
  use_file_system(nullptr);
  auto messages = packet_messages();
  ASSERT_EQ(messages.size(), 2u);
  const std::string intl = "\001INTL 2:281/7 2:280/5\r\001MSGID: 2:280/5@fidonet ########\r";
  EXPECT_EQ(messages[0].text, intl + "Old text\r");
  EXPECT_EQ(messages[1].text, intl + "New text\r");
}

TEST_F(InfoPacketTest, MissingTemplateEndsTheRunBeforeAnythingIsWritten) {
  MessageFields fields;
  fields.text = echomail_text() + nul;
  TestMessage message(ctx, fields);
  std::string missing = sandbox_.path("nowhere.tpl");
  area_->info_message_pass_file_name = missing.data();
  // EXPECT_EXIT runs the call in a child process, so the test program itself survives. The exit
  // code must be 3 and the message on standard error must match the pattern.
  EXPECT_EXIT(send_info_message(ctx, d), ::testing::ExitedWithCode(3),
              "File \"" + missing + "\" missing\\.");
  EXPECT_EQ(info_packet.fd, -1);
}

TEST_F(InfoPacketTest, TemplateThatIsADirectoryIsMissing) {
  MessageFields fields;
  fields.text = echomail_text() + nul;
  TestMessage message(ctx, fields);
  // The path exists, so a test of existence alone would accept it. A directory gives no template
  // text and has to end the run just as a missing file does.
  sandbox_.make_dir("templates");
  std::string directory = sandbox_.path("templates");
  area_->info_message_pass_file_name = directory.data();
  EXPECT_EXIT(send_info_message(ctx, d), ::testing::ExitedWithCode(3),
              "File \"" + directory + "\" missing\\.");
}

// --- Saved copies ---

std::string report(const std::string& note) {
  return "AREA:BAD_MSGS\r" + note +
         "This message saved by QEB for the following reasons:\r\r"
         "    1)  Date too far in past\r    2)  No ORIGIN line found\r"
         "\rOriginal text of message follows:\r\r";
}

TEST_F(InfoPacketTest, ShortSavedCopyIsOneEchomailInTheBadArea) {
  MessageFields fields;
  fields.date = "02 Feb 99  01:02:03";
  fields.to = "All";
  fields.from = "Joe Sender";
  fields.subject = "Hello";
  fields.text = echomail_text() + nul;
  TestMessage message(ctx, fields);
  ctx.disposition.delete_message = true;
  save_message(ctx, d);
  auto messages = packet_messages();
  ASSERT_EQ(messages.size(), 1u);
  const PacketMessage& m = messages[0];
  // Origin and destination are both the system's own address: the copy is echomail for the system
  // itself and not a message to the sender.
  EXPECT_EQ(m.orig_net, 280);
  EXPECT_EQ(m.orig_node, 5);
  EXPECT_EQ(m.dest_net, 280);
  EXPECT_EQ(m.dest_node, 5);
  EXPECT_EQ(m.attribute, 0);
  EXPECT_EQ(m.date, "02 Feb 99  01:02:03");
  EXPECT_EQ(m.to, "All");
  EXPECT_EQ(m.from, "Joe Sender");
  EXPECT_EQ(m.subject, "Hello");
  // The original text follows the report whole, including its own AREA line, which by then is no
  // longer the first line and so doesn't decide the area.
  EXPECT_EQ(m.text, report("  (Sender informed, message deleted.)\r\r") + echomail_text());
  EXPECT_EQ(d.start_time, 1709649059);  // its own date: no time taken
}

// The three things the note depends on, and the note they give. Kill sent is told only along with
// an informed sender, as the case with false, true, false shows.
struct NoteCase {
  std::string name;
  bool informed, kill_sent, deleted;
  std::string note;
  friend void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }
};

class SavedNote : public InfoPacketTest, public ::testing::WithParamInterface<NoteCase> {};

TEST_P(SavedNote, TellsWhatWasDone) {
  MessageFields fields;
  fields.text = echomail_text() + nul;
  TestMessage message(ctx, fields);
  ctx.disposition.inform_sender = GetParam().informed;
  ctx.disposition.delete_message = GetParam().deleted;
  // action_S asks for the copy; action_K is the source of "(kill sent)". Whether the sender was
  // informed and the message deleted comes from ctx.disposition, set just above.
  ctx.message_failures.actions = action_S | (GetParam().kill_sent ? action_K : 0);
  save_message(ctx, d);
  auto messages = packet_messages();
  ASSERT_EQ(messages.size(), 1u);
  // "AREA:BAD_MSGS" and its CR are 14 bytes. The comparison stops after the note, so the reasons
  // don't matter to these cases.
  EXPECT_EQ(messages[0].text.substr(0, 14 + GetParam().note.size()),
            "AREA:BAD_MSGS\r" + GetParam().note);
}

INSTANTIATE_TEST_SUITE_P(
    Saved, SavedNote,
    ::testing::Values(NoteCase{"InformedKillSentDeleted", true, true, true,
                               "  (Sender informed (kill sent), message deleted.)\r\r"},
                      NoteCase{"InformedKept", true, false, false,
                               "  (Sender informed, message not deleted.)\r\r"},
                      NoteCase{"NotInformedKillSentIgnored", false, true, false,
                               "  (Sender not informed, message not deleted.)\r\r"},
                      NoteCase{"NotInformedDeleted", false, false, true,
                               "  (Sender not informed, message deleted.)\r\r"}),
    [](const auto& info) { return info.param.name; });

// A text of many lines before its control area.
std::string long_text(int lines, bool origin) {
  std::string text = "AREA:TEST.ECHO\r";
  // A line takes 43 bytes with its CR, so the 250 lines used below make 10750 bytes, more than one
  // message of 8192 bytes holds and less than two.
  for (int i = 0; i < lines; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "Line %03d of a message that goes on and on.\r", i);
    text += line;
  }
  if (origin) text += " * Origin: Somewhere (2:280/7)\rSEEN-BY: 280/5 7\r\001PATH: 280/7\r";
  return text;
}

// Must equal what long_text adds for a text with an origin, byte for byte, as the tests cut it
// from the end of each part by its length.
const std::string control_area =
    " * Origin: Somewhere (2:280/7)\rSEEN-BY: 280/5 7\r\001PATH: 280/7\r";
const std::string next_part = "\r(Continued in next message)\r";
const std::string previous_part = "(Continued from previous message)\r\r";

TEST_F(InfoPacketTest, SavedCopyInTwoPartsEndsEachWithTheControlArea) {
  MessageFields fields;
  fields.date = "02 Feb 99  01:02:03";
  std::string text = long_text(250, true);
  fields.text = text + nul;
  TestMessage message(ctx, fields);
  save_message(ctx, d);
  auto messages = packet_messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].date, "02 Feb 99  01:02:03");
  // The first part has the message's own date and takes no time from the clock. The second takes
  // the start time, so the clock moves on by one second in total.
  EXPECT_EQ(messages[1].date, first_date);
  EXPECT_EQ(d.start_time, 1709649060);
  const std::string head = report("  (Sender informed, message not deleted.)\r\r");
  const std::string& one = messages[0].text;
  const std::string& two = messages[1].text;
  EXPECT_EQ(one.substr(0, head.size()), head);
  std::string one_tail = next_part + control_area;
  ASSERT_GT(one.size(), head.size() + one_tail.size());
  EXPECT_EQ(one.substr(one.size() - one_tail.size()), one_tail);
  std::string two_head = "AREA:BAD_MSGS\r" + previous_part;
  ASSERT_GT(two.size(), two_head.size() + control_area.size());
  EXPECT_EQ(two.substr(0, two_head.size()), two_head);
  EXPECT_EQ(two.substr(two.size() - control_area.size()), control_area);
  for (const PacketMessage& m : messages) {
    EXPECT_LE(m.size, 8192u);
    EXPECT_EQ(m.to, "All");
    EXPECT_EQ(m.from, "Joe Sender");
  }
  // Takes the head and the whole tail off the first part but leaves the control area on the
  // second, so that it occurs once in the joined text, as in the original.
  std::string rejoined = one.substr(head.size(), one.size() - head.size() - one_tail.size()) +
                         two.substr(two_head.size());
  EXPECT_EQ(rejoined, text);
}

TEST_F(InfoPacketTest, SavedCopyWithoutOriginCopiesTheWholeText) {
  MessageFields fields;
  fields.text = "AREA:TEST.ECHO\rNo control lines here.\r" + nul;
  TestMessage message(ctx, fields);
  save_message(ctx, d);
  auto messages = packet_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, report("  (Sender informed, message not deleted.)\r\r") +
                                  "AREA:TEST.ECHO\rNo control lines here.\r");
}

TEST_F(InfoPacketTest, EveryPartOfACopyWithoutOriginIsTerminated) {
  MessageFields fields;
  std::string text = long_text(250, false);
  // The end of this text is known only from its length. Each part must still get a terminator, or
  // a reader of the packet would run on into the next message.
  fields.text = text;  // no NUL of its own either
  TestMessage message(ctx, fields);
  save_message(ctx, d);
  // read_packet_messages fails the test when a part lacks its NUL.
  auto messages = packet_messages();
  // Without a control area the first part ends directly with the continuation line, and nothing
  // has to be repeated in the second.
  ASSERT_EQ(messages.size(), 2u);
  const std::string head = report("  (Sender informed, message not deleted.)\r\r");
  const std::string& one = messages[0].text;
  const std::string& two = messages[1].text;
  ASSERT_GT(one.size(), head.size() + next_part.size());
  EXPECT_EQ(one.substr(one.size() - next_part.size()), next_part);
  std::string two_head = "AREA:BAD_MSGS\r" + previous_part;
  EXPECT_EQ(two.substr(0, two_head.size()), two_head);
  std::string rejoined = one.substr(head.size(), one.size() - head.size() - next_part.size()) +
                         two.substr(two_head.size());
  EXPECT_EQ(rejoined, text);
}

TEST_F(InfoPacketTest, SavedCopyCutsOverlongHeaderStringsButKeepsItsText) {
  MessageFields fields;
  // The expected strings below are 19, 35, 35 and 71 characters long, one less than the header
  // fields of 20, 36, 36 and 72 bytes, which leaves room for the NUL.
  fields.date = "Tuesday 02 February 1999  01:02:03";
  fields.to = std::string(40, 'T');
  fields.from = std::string(50, 'F');
  fields.subject = std::string(90, 'S');
  fields.text = echomail_text() + nul;
  TestMessage message(ctx, fields);
  // Takes the place of the two failures from SetUp, so the report numbers this one as 1.
  set_failures(ctx, {"From name field too long (50 characters)."});
  save_message(ctx, d);
  auto messages = packet_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].date, "Tuesday 02 February");
  EXPECT_EQ(messages[0].to, std::string(35, 'T'));
  EXPECT_EQ(messages[0].from, std::string(35, 'F'));
  EXPECT_EQ(messages[0].subject, std::string(71, 'S'));
  EXPECT_NE(messages[0].text.find("    1)  From name field too long (50 characters).\r"),
            std::string::npos);
  EXPECT_NE(messages[0].text.find(echomail_text()), std::string::npos);
}

TEST_F(InfoPacketTest, InfoMessageAndSavedCopyShareThePacket) {
  MessageFields fields;
  // The long text makes only the saved copy go into two parts. The info template doesn't quote the
  // body, so the netmail stays a single message.
  fields.text = long_text(250, true) + nul;
  TestMessage message(ctx, fields);
  send_info_message(ctx, d);
  save_message(ctx, d);
  auto messages = packet_messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].to, "SysOp");
  EXPECT_EQ(messages[1].date, fields.date);
  // The netmail took the first second and the copy's first part kept the original date, so the
  // second part gets the next second. Both functions advance the same clock in d.
  EXPECT_EQ(messages[2].date, second_date);
}

}  // namespace
}  // namespace qeb::test
