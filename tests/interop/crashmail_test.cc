// The checker between two real tossers.  crashwrite (of the crashmail
// package) writes echomail and netmail; crashmail, running as the remote
// node 2:250/20, tosses the echomail and exports it to this node 2:250/10
// with real SEEN-BY and PATH lines, and running as this node's point
// 2:250/10.5 it exports the point's echomail to this node in a type 2+
// packet.  The checker then runs on this node's inbound, keeping some
// messages, deleting, informing and saving others, and finally crashmail,
// configured as this node, tosses what the checker left into *.msg areas
// and routes the info netmail for the point to it, where the point's
// crashmail tosses it.  The tests read those areas back and check that the
// tosser took every packet the checker wrote and filed every message where
// it belongs.  Without crashmail installed every test here is skipped.
//
// Besides what crashmail.h tells: a packet crashmail cannot read becomes
// "NAME.pkt.bad"; one the checker renamed to .Bad it leaves alone, logging
// "Old bad file found in inbound"; and it files echomail under its own
// security rules: the saved copies come in a packet from this node itself,
// so this node must be a NODE of its own configuration and an EXPORT of the
// bad area, or crashmail puts them in its BAD area ("... doesn't receive
// BAD_MSGS").  Netmail for a point of this node is lost ("No routing
// configured") unless a ROUTE names it; it then goes out in
// <net><node>.pnt/<point>.out.
#include "tests/interop/crashmail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/le.h"
#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/packet_reader.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

namespace fs = std::filesystem;

const char* const subject_high = "Bad subject \xE9";

// The line of the long message with this number.
std::string long_line(int number) {
  char line[80];
  std::snprintf(line, sizeof line, "Line %03d of a long message, words to fill it up nicely.",
                number);
  return line;
}

// 200 lines, about 11,600 bytes: longer than the 8,192 that the checker
// allows here.
std::string long_text() {
  std::string text;
  for (int number = 1; number <= 200; ++number) text += long_line(number) + "\n";
  return text;
}

// The whole road of the mail, run once per test program.
struct Mail {
  Sandbox box;
  CrashmailTools tools;
  // The packets in this node's inbound: from the remote node, a copy of it
  // cut short, from the broken tosser, the netmail, from the point.
  std::string remote_packet, grunged_packet = "deadbeef.pkt", bob_packet, netmail_packet;
  std::string point_packet;
  std::string point_header, point_header_checked;  // its 58 header bytes before and after
  RunResult checker;
  std::vector<std::string> inbound_before_checker;  // names in in/
  std::vector<std::string> inbound_after_checker;
  RunResult toss;
  std::string toss_log;
  std::vector<std::string> inbound_after_toss;
  std::vector<StoredMessage> echo, saved, netmail, tosser_bad;
  // The point's side: what this node sent it, tossed by the point.
  std::vector<std::string> sent_to_point;
  std::string point_toss_log;
  std::vector<StoredMessage> point_netmail;
};

// A name for a packet arriving in a directory: its own, or when a packet
// of that name is there already (crashmail names them by the time of
// day), the next free one counting up in hexadecimal.
std::string free_packet_name(const Sandbox& box, const std::string& dir, std::string name) {
  while (box.exists(dir + "/" + name)) {
    unsigned long number = std::stoul(name.substr(0, 8), nullptr, 16) + 1;
    char next[16];
    std::snprintf(next, sizeof next, "%08lx", number & 0xFFFFFFFFul);
    name = std::string(next) + name.substr(8);
  }
  return name;
}

// The mailer's part: copies what an outbound holds for one system (the
// packets its flow file "<base>.flo" lists, and the netmail packet
// "<base>.out") into a directory; gives the names they got there.
std::vector<std::string> send_outbound(const Sandbox& box, const std::string& base,
                                       const std::string& to_dir) {
  std::vector<std::string> sent;
  std::string flow = box.exists(base + ".flo") ? box.read_file(base + ".flo") : "";
  std::size_t start = 0;
  while (start < flow.size()) {
    std::size_t end = flow.find_first_of("\r\n", start);
    if (end == std::string::npos) end = flow.size();
    std::string line = flow.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    if (line[0] == '^' || line[0] == '#' || line[0] == '~') line.erase(0, 1);
    fs::path packet(line);
    EXPECT_TRUE(fs::exists(packet)) << line;
    if (!fs::exists(packet)) continue;
    sent.push_back(free_packet_name(box, to_dir, packet.filename().string()));
    fs::copy_file(packet, box.path(to_dir + "/" + sent.back()));
  }
  if (box.exists(base + ".out")) {
    sent.push_back(free_packet_name(box, to_dir, fs::path(base).filename().string() + ".pkt"));
    fs::copy_file(box.path(base + ".out"), box.path(to_dir + "/" + sent.back()));
  }
  return sent;
}

class CrashmailTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { mail_.reset(); }

  void SetUp() override {
    CrashmailTools tools = CrashmailTools::find();
    if (!tools.complete()) GTEST_SKIP() << "crashmail, crashwrite or timeout is not installed";
    if (!mail_) {
      mail_ = std::make_unique<Mail>();
      mail_->tools = tools;
      ASSERT_NO_FATAL_FAILURE(deliver(*mail_));
    }
    ASSERT_FALSE(broken_) << "the mail could not be delivered";
  }

  static RunResult run_tosser(const Mail& mail, const std::string& node,
                              const std::vector<std::string>& args) {
    return run_crashmail(mail.box, mail.tools, node, args);
  }

  static void write_message(const Mail& mail, const std::string& dir,
                            const std::vector<std::string>& keys, const std::string& text,
                            std::string* packet = nullptr) {
    crashwrite_message(mail.box, mail.tools, dir, keys, text, packet);
  }

  static void deliver(Mail& mail) {
    broken_ = true;
    const Sandbox& box = mail.box;

    // The remote node 2:250/20 and its links: this node gets TESTECHO.
    make_crashmail_dirs(box, "remote");
    box.make_dir("remote/in");
    box.make_dir("drop");
    box.write_file(
        "remote/crashmail.prefs",
        crashmail_prefs(box, "remote", "remote/in", "Alice Remote",
                        "AKA 2:250/20.0\nDOMAIN \"fidonet\"\n"
                        "NODE 2:250/10.0 \"\" \"\"\n" +
                            crashmail_area(box, "remote", "NETMAIL", "NETMAIL", "2:250/20.0") +
                            crashmail_area(box, "remote", "AREA", "BAD", "2:250/20.0") +
                            crashmail_area(box, "remote", "AREA", "TESTECHO", "2:250/20.0") +
                            "EXPORT 2:250/10.0\n"));

    // This node 2:250/10: the checker's inbound in/ is the tosser's too.
    // The node's own address is a link of the bad area, because the saved
    // copies come in the checker's packets from this node to itself.
    make_crashmail_dirs(box, "node");
    box.write_file(
        "node/crashmail.prefs",
        crashmail_prefs(box, "node", "in", "Joe Sysop",
                        "AKA 2:250/10.0\nDOMAIN \"fidonet\"\n"
                        "NODE 2:250/20.0 \"\" \"\"\n"
                        "NODE 2:250/30.0 \"\" \"\"\n"
                        "NODE 2:250/10.0 \"\" \"\"\n"
                        "NODE 2:250/10.5 \"\" \"\"\n"
                        "ROUTE \"2:250/10.5\" \"2:250/10.5\" 2:250/10.0\n" +
                            crashmail_area(box, "node", "NETMAIL", "NETMAIL", "2:250/10.0") +
                            "IMPORT 2:250/20.0 2:250/30.0\n" +
                            crashmail_area(box, "node", "AREA", "BAD", "2:250/10.0") +
                            crashmail_area(box, "node", "AREA", "BAD_MSGS", "2:250/10.0") +
                            "EXPORT 2:250/10.0\n" +
                            crashmail_area(box, "node", "AREA", "TESTECHO", "2:250/10.0") +
                            "EXPORT 2:250/20.0 2:250/30.0 2:250/10.5\n"));

    // The point 2:250/10.5 of this node, whose boss is its only link.
    make_crashmail_dirs(box, "point");
    box.make_dir("point/in");
    box.make_dir("point/drop");
    box.write_file(
        "point/crashmail.prefs",
        crashmail_prefs(box, "point", "point/in", "Pat Point",
                        "AKA 2:250/10.5\nDOMAIN \"fidonet\"\n"
                        "NODE 2:250/10.0 \"\" \"\"\n" +
                            crashmail_area(box, "point", "NETMAIL", "NETMAIL", "2:250/10.5") +
                            crashmail_area(box, "point", "AREA", "BAD", "2:250/10.5") +
                            crashmail_area(box, "point", "AREA", "TESTECHO", "2:250/10.5") +
                            "EXPORT 2:250/10.0\n"));

    // The checker: Body.Alphabet only informs, a long ORIGIN line is only
    // saved, an 8-bit subject and a missing SEEN-BY line delete (and so
    // inform) and save, a long message informs and saves; info messages are
    // sent kill-sent and the run's report goes to the sysop.  The pass
    // template quotes the message, so that the info about the long one needs
    // two parts, as does its saved copy.
    ConfigWriter config;
    config.set("Mail.Error_Stats", "y")
        .set("Info_Message.Kill_Sent", "y")
        .set("Message.Length", "8192 IS")
        .set("Subject.Alphabet", "Plain IDS")
        .set("Body.Alphabet", "Plain I")
        .set("Origin.Max_Len", "79 S")
        .set("Seen_By.Exist", "y DS");
    config.install(box);
    box.write_file("pass.tpl",
                   "Hello &from.,\n\nyour message in &area. had these problems:\n&why."
                   "It was passed on.\n&body.&SysOp.\n");

    // Echomail from Alice at the remote node, tossed and exported there.
    const std::vector<std::string> alice = {"FROMNAME", "Alice Remote", "FROMADDR", "2:250/20",
                                            "TONAME",   "All",          "AREA",     "TESTECHO"};
    auto echo = [&](std::vector<std::string> keys, const std::string& origin,
                    const std::string& text) {
      keys.insert(keys.begin(), alice.begin(), alice.end());
      keys.insert(keys.end(), {"ORIGIN", origin});
      write_message(mail, "drop", keys, text);
    };
    ASSERT_NO_FATAL_FAILURE(
        echo({"SUBJECT", "Clean one"}, "Remote node", "A clean message.\nSecond line.\n"));
    ASSERT_NO_FATAL_FAILURE(echo({"SUBJECT", "Long origin"},
                                 "A very long origin line that goes on and on and on, well "
                                 "beyond what this node allows",
                                 "A message with a long origin.\n"));
    ASSERT_NO_FATAL_FAILURE(
        echo({"SUBJECT", "High body"}, "Remote node", "Caf\xE9 au lait in the body.\n"));
    ASSERT_NO_FATAL_FAILURE(
        echo({"SUBJECT", subject_high}, "Remote node", "The subject is bad.\n"));
    ASSERT_NO_FATAL_FAILURE(echo({"SUBJECT", "Long text"}, "Remote node", long_text()));
    RunResult remote = run_tosser(mail, "remote", {"TOSSDIR", box.path("drop"), "NOSECURITY"});
    ASSERT_EQ(remote.exit_code, 0) << remote.out;
    std::string remote_log = box.read_file("remote/crashmail.log");
    ASSERT_EQ(problem_lines(remote_log), std::vector<std::string>{}) << remote_log;

    // The mailer's part: send what the flow file for 2:250/10 lists.
    std::vector<std::string> sent = send_outbound(box, "remote/out/00fa000a", "in");
    ASSERT_EQ(sent.size(), 1u) << remote_log;
    mail.remote_packet = sent[0];
    // Echomail from the point with an 8-bit body (only informs), exported by
    // the point's crashmail to this node.
    ASSERT_NO_FATAL_FAILURE(
        write_message(mail, "point/drop",
                      {"FROMNAME", "Pat Point", "FROMADDR", "2:250/10.5", "TONAME", "All", "AREA",
                       "TESTECHO", "SUBJECT", "Point body", "ORIGIN", "The point"},
                      "Cr\xE8me br\xFBl\xE9"
                      "e from the point.\n"));
    RunResult point = run_tosser(mail, "point", {"TOSSDIR", box.path("point/drop"), "NOSECURITY"});
    ASSERT_EQ(point.exit_code, 0) << point.out;
    std::string point_log = box.read_file("point/crashmail.log");
    ASSERT_EQ(problem_lines(point_log), std::vector<std::string>{}) << point_log;
    sent = send_outbound(box, "point/out/00fa000a", "in");
    ASSERT_EQ(sent.size(), 1u) << point_log;
    mail.point_packet = sent[0];
    mail.point_header = box.read_file("in/" + mail.point_packet).substr(0, 58);

    // The same packet broken off in its first message, as by a failed
    // transfer: the checker renames it out of the tosser's way.
    box.write_file("in/" + mail.grunged_packet,
                   box.read_file("in/" + mail.remote_packet).substr(0, 100));

    // Straight into this node's inbound: echomail from a broken tosser at
    // 2:250/30 (no SEEN-BY, no PATH) and a netmail from Alice to Joe.
    ASSERT_NO_FATAL_FAILURE(write_message(
        mail, "in",
        {"FROMNAME", "Bob Broken", "FROMADDR", "2:250/30", "TONAME", "All", "AREA", "TESTECHO",
         "PKTTOADDR", "2:250/10", "SUBJECT", "No seen-by", "ORIGIN", "Broken tosser"},
        "Straight from the editor.\n", &mail.bob_packet));
    ASSERT_NO_FATAL_FAILURE(
        write_message(mail, "in",
                      {"FROMNAME", "Alice Remote", "FROMADDR", "2:250/20", "TONAME", "Joe Sysop",
                       "TOADDR", "2:250/10", "SUBJECT", "Private note"},
                      "Hello Joe,\nthis is netmail.\n", &mail.netmail_packet));

    mail.inbound_before_checker = box.list("in");
    mail.checker = box.run(qeb_program, {});
    mail.inbound_after_checker = box.list("in");
    if (box.exists("in/" + mail.point_packet)) {
      mail.point_header_checked = box.read_file("in/" + mail.point_packet).substr(0, 58);
    }

    mail.toss = run_tosser(mail, "node", {"TOSS"});
    ASSERT_NE(mail.toss.exit_code, 124) << "crashmail hung";
    mail.toss_log = box.read_file("node/crashmail.log");
    mail.inbound_after_toss = box.list("in");
    mail.echo = read_area(box, "node/msg/testecho");
    mail.saved = read_area(box, "node/msg/bad_msgs");
    mail.netmail = read_area(box, "node/msg/netmail");
    mail.tosser_bad = read_area(box, "node/msg/bad");

    // The mailer again: what this node has for its point, tossed there.
    mail.sent_to_point = send_outbound(box, "node/out/00fa000a.pnt/00000005", "point/in");
    RunResult point_toss = run_tosser(mail, "point", {"TOSS"});
    ASSERT_NE(point_toss.exit_code, 124) << "crashmail hung";
    mail.point_toss_log = box.read_file("point/crashmail.log");
    mail.point_netmail = read_area(box, "point/msg/netmail");
    broken_ = false;
  }

  static std::unique_ptr<Mail> mail_;
  static bool broken_;
};

std::unique_ptr<Mail> CrashmailTest::mail_;
bool CrashmailTest::broken_ = false;

TEST_F(CrashmailTest, CheckerDeletesInformsAndSavesAsConfigured) {
  const Mail& mail = *mail_;
  ASSERT_EQ(mail.inbound_before_checker.size(), 5u);
  EXPECT_EQ(mail.checker.exit_code, 2) << mail.checker.out;
  std::string log = mail.box.read_file("QEB.Log");
  EXPECT_EQ(count_of(log, ", Sender not informed, message not deleted, copy saved.\n"), 1u) << log;
  EXPECT_EQ(count_of(log, ", Sender informed, message not deleted, copy not saved.\n"), 2u) << log;
  EXPECT_EQ(count_of(log, ", Sender informed, message not deleted, copy saved.\n"), 1u) << log;
  EXPECT_EQ(count_of(log, ", Sender informed, message deleted, copy saved.\n"), 2u) << log;
  EXPECT_TRUE(contains(log, "Renamed to \"in/deadbeef.Bad\".\n")) << log;
  EXPECT_TRUE(contains(log, " 5 Packets (")) << log;
  EXPECT_TRUE(contains(log, ", 8 msgs (6 bad)")) << log;
  // The packets from the remote node, the point and the netmail were
  // rewritten in place; the broken tosser's lost its only message; the cut
  // one became .Bad; the info packets of the three with bad messages and the
  // report came new.
  const auto& after = mail.inbound_after_checker;
  auto has = [&](const std::string& name) {
    return std::find(after.begin(), after.end(), name) != after.end();
  };
  EXPECT_TRUE(has(mail.remote_packet));
  EXPECT_TRUE(has(mail.netmail_packet));
  EXPECT_TRUE(has(mail.point_packet));
  EXPECT_FALSE(has(mail.bob_packet));
  EXPECT_FALSE(has(mail.grunged_packet));
  EXPECT_TRUE(has("deadbeef.Bad"));
  EXPECT_EQ(after.size(), 8u);
}

TEST_F(CrashmailTest, TosserAcceptsEveryPacketTheCheckerLeft) {
  const Mail& mail = *mail_;
  EXPECT_EQ(mail.toss.exit_code, 0) << mail.toss.out;
  for (const auto& name : mail.inbound_after_checker) {
    if (name == "deadbeef.Bad") continue;
    EXPECT_TRUE(contains(mail.toss_log, "Tossing " + name + " ")) << name << "\n" << mail.toss_log;
  }
  // A packet the checker renamed is left where it is.
  EXPECT_TRUE(contains(mail.toss_log, " Old bad file found in inbound: deadbeef.Bad\n"))
      << mail.toss_log;
  EXPECT_EQ(problem_lines(mail.toss_log), std::vector<std::string>{}) << mail.toss_log;
  EXPECT_TRUE(contains(mail.toss_log, "Bad messages:      0")) << mail.toss_log;
  EXPECT_TRUE(contains(mail.toss_log, "Duplicate messages:      0")) << mail.toss_log;
  // Nothing else left behind, no packet renamed to .bad by the tosser,
  // nothing in its own bad area.
  EXPECT_EQ(mail.inbound_after_toss, std::vector<std::string>{"deadbeef.Bad"});
  // The lock is gone again; one left behind would stop the next toss.
  EXPECT_FALSE(mail.box.exists("node/crashmail.prefs.busy"));
  EXPECT_TRUE(mail.tosser_bad.empty());
}

TEST_F(CrashmailTest, KeptMessagesArriveInTheirArea) {
  const Mail& mail = *mail_;
  ASSERT_EQ(mail.echo.size(), 5u);
  for (const char* subject : {"Clean one", "Long origin", "High body", "Long text"}) {
    SCOPED_TRACE(subject);
    auto found = with_subject(mail.echo, subject);
    ASSERT_EQ(found.size(), 1u);
    const StoredMessage& message = found[0];
    EXPECT_EQ(message.from, "Alice Remote");
    EXPECT_EQ(message.to, "All");
    EXPECT_EQ(message.date.size(), 19u) << message.date;
    EXPECT_TRUE(contains(message.text, "\rSEEN-BY: 250/10 20")) << message.text;
    EXPECT_TRUE(contains(message.text, "\r\x01PATH: 250/20 10\r")) << message.text;
    // Only the message whose sender was informed carries the report line,
    // once, as its first line once the tosser took the AREA line away.
    bool informed = std::string(subject) == "High body" || std::string(subject) == "Long text";
    EXPECT_EQ(count_of(message.text, "\x01QEB: "), informed ? 1u : 0u) << message.text;
    if (informed) {
      EXPECT_TRUE(starts_with(message.text, "\x01QEB: 2:250/10\r")) << message.text;
    }
  }
  auto clean = with_subject(mail.echo, "Clean one");
  ASSERT_EQ(clean.size(), 1u);
  EXPECT_TRUE(contains(clean[0].text, "\rA clean message.\rSecond line.\r")) << clean[0].text;
  EXPECT_TRUE(contains(clean[0].text, "\r * Origin: Remote node (2:250/20.0)\r"));
  auto high = with_subject(mail.echo, "High body");
  ASSERT_EQ(high.size(), 1u);
  EXPECT_TRUE(contains(high[0].text, "\rCaf\xE9 au lait in the body.\r"));
  EXPECT_TRUE(with_subject(mail.echo, subject_high).empty());
  EXPECT_TRUE(with_subject(mail.echo, "No seen-by").empty());
}

TEST_F(CrashmailTest, SavedCopiesArriveInTheBadArea) {
  const Mail& mail = *mail_;
  ASSERT_EQ(mail.saved.size(), 5u);
  struct Case {
    const char* subject;
    const char* from;
    const char* note;
    const char* reason;
    const char* origin;
  };
  const Case cases[] = {
      {"Long origin", "Alice Remote", "  (Sender not informed, message not deleted.)\r\r",
       "    1)  ORIGIN line (", " * Origin: A very long origin line"},
      {subject_high, "Alice Remote", "  (Sender informed (kill sent), message deleted.)\r\r",
       "    1)  Illegal character 0xE9 found at offset ", " * Origin: Remote node (2:250/20.0)\r"},
      {"No seen-by", "Bob Broken", "  (Sender informed (kill sent), message deleted.)\r\r",
       "    1)  Message has no SEEN-BY lines.\r", " * Origin: Broken tosser (2:250/30.0)\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    auto found = with_subject(mail.saved, c.subject);
    ASSERT_EQ(found.size(), 1u);
    const StoredMessage& copy = found[0];
    EXPECT_EQ(copy.from, c.from);
    EXPECT_EQ(copy.to, "All");
    EXPECT_EQ(copy.date.size(), 19u) << copy.date;
    EXPECT_TRUE(starts_with(copy.text, c.note)) << copy.text;
    EXPECT_TRUE(contains(copy.text, "This message saved by QEB for the following reasons:\r\r" +
                                        std::string(c.reason)))
        << copy.text;
    EXPECT_TRUE(contains(copy.text, "\rOriginal text of message follows:\r\rAREA:TESTECHO\r"))
        << copy.text;
    EXPECT_TRUE(contains(copy.text, c.origin)) << copy.text;
  }
  // The first part of a saved copy keeps the date of the message itself.
  auto kept = with_subject(mail.echo, "Long origin");
  auto saved = with_subject(mail.saved, "Long origin");
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].date, kept[0].date);
}

TEST_F(CrashmailTest, InfoNetmailsAndTheReportArriveInTheNetmailArea) {
  const Mail& mail = *mail_;
  ASSERT_EQ(mail.netmail.size(), 7u);

  struct Case {
    const char* subject;
    std::uint16_t dest_node;
    const char* greeting;
    const char* said;
  };
  const Case cases[] = {
      {"Your message was passed on", 20, "Hello Alice Remote,\r",
       "\ryour message in TESTECHO had these problems:\r    1)  Illegal character 0xE9 found at "
       "offset "},
      {"Your message was deleted", 20, "Hello Alice Remote,\r",
       "\ryour message in TESTECHO was deleted because:\r    1)  Illegal character 0xE9 found at "
       "offset "},
      {"Your message was deleted", 30, "Hello Bob Broken,\r",
       "\ryour message in TESTECHO was deleted because:\r    1)  Message has no SEEN-BY lines.\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.subject) + " to node " + std::to_string(c.dest_node));
    std::vector<StoredMessage> found;
    for (const auto& message : with_subject(mail.netmail, c.subject)) {
      if (message.dest_node == c.dest_node && contains(message.text, c.said)) {
        found.push_back(message);
      }
    }
    ASSERT_EQ(found.size(), 1u);
    const StoredMessage& info = found[0];
    EXPECT_EQ(info.from, "Joe Sysop");
    EXPECT_EQ(info.to, "SysOp");
    EXPECT_EQ(info.orig_net, 250);
    EXPECT_EQ(info.orig_node, 10);
    EXPECT_EQ(info.dest_net, 250);
    EXPECT_TRUE(info.attribute & 0x0001) << "not private";
    EXPECT_TRUE(info.attribute & 0x0080) << "not kill-sent";
    // The INTL line and the MSGID line (its serial masked), then the template.
    std::string intl = "\x01INTL 2:250/" + std::to_string(c.dest_node) + " 2:250/10\r" +
                       "\x01MSGID: 2:250/10@fidonet ########\r";
    EXPECT_TRUE(starts_with(msgid_masked(info.text), intl)) << info.text;
    EXPECT_TRUE(contains(msgid_masked(info.text), intl + c.greeting)) << info.text;
    EXPECT_TRUE(contains(info.text, c.said)) << info.text;
    EXPECT_TRUE(contains(info.text, "Joe Sysop\r")) << info.text;
  }

  auto report = with_subject(mail.netmail, "QEB error statistics:");
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].from, "Joe Sysop");
  EXPECT_EQ(report[0].to, "Joe Sysop");
  EXPECT_EQ(report[0].orig_node, 10);
  EXPECT_EQ(report[0].dest_node, 10);
  EXPECT_TRUE(report[0].attribute & 0x0001);
  EXPECT_TRUE(starts_with(report[0].text,
                          "QEB ended successfully.\r8 messages (6 bad) in 5 "
                          "packets."))
      << report[0].text;
  EXPECT_TRUE(contains(report[0].text, "    5 : Information messages\r")) << report[0].text;

  // Netmail passes the checker unchanged.
  auto note = with_subject(mail.netmail, "Private note");
  ASSERT_EQ(note.size(), 1u);
  EXPECT_EQ(note[0].from, "Alice Remote");
  EXPECT_EQ(note[0].to, "Joe Sysop");
  EXPECT_EQ(note[0].orig_node, 20);
  EXPECT_EQ(note[0].dest_node, 10);
  EXPECT_TRUE(contains(note[0].text, "Hello Joe,\rthis is netmail.\r")) << note[0].text;
}

TEST_F(CrashmailTest, LongMessageIsSavedAndReportedInParts) {
  const Mail& mail = *mail_;
  const std::string routing = " * Origin: Remote node (2:250/20.0)\r";

  auto kept = with_subject(mail.echo, "Long text");
  ASSERT_EQ(kept.size(), 1u);
  auto parts = with_subject(mail.saved, "Long text");
  ASSERT_EQ(parts.size(), 2u);
  const std::string note = "  (Sender informed (kill sent), message not deleted.)\r\r";
  const std::string continued = "(Continued from previous message)\r\r";
  if (!starts_with(parts[0].text, note)) std::swap(parts[0], parts[1]);
  ASSERT_TRUE(starts_with(parts[0].text, note)) << parts[0].text;
  EXPECT_TRUE(starts_with(parts[1].text, continued)) << parts[1].text;
  EXPECT_EQ(parts[0].date, kept[0].date);
  EXPECT_TRUE(contains(parts[0].text, "\r(Continued in next message)\r" + routing));
  for (const auto& part : parts) {
    SCOPED_TRACE(part.file);
    EXPECT_EQ(part.from, "Alice Remote");
    EXPECT_EQ(part.to, "All");
    EXPECT_LT(part.text.size(), 8192u);
    // Each part ends with the message's ORIGIN, SEEN-BY and PATH lines.
    EXPECT_EQ(count_of(part.text, routing), 1u) << part.text;
    EXPECT_GT(part.text.find(routing), part.text.rfind("Line ")) << part.text;
  }
  // Between them the parts hold every line of the message once.
  for (int number = 1; number <= 200; ++number) {
    std::string line = "\r" + long_line(number) + "\r";
    EXPECT_EQ(count_of(parts[0].text, line) + count_of(parts[1].text, line), 1u) << line;
    EXPECT_EQ(count_of(kept[0].text, line), 1u) << line;
  }

  // The info netmail quotes the message and so needs two parts too.
  std::vector<StoredMessage> info;
  for (const auto& message : with_subject(mail.netmail, "Your message was passed on")) {
    if (contains(message.text, " of a long message, words")) info.push_back(message);
  }
  ASSERT_EQ(info.size(), 2u);
  const std::string intl = "\x01INTL 2:250/20 2:250/10\r\x01MSGID: 2:250/10@fidonet ########\r";
  if (!contains(info[0].text, "Hello Alice Remote,")) std::swap(info[0], info[1]);
  EXPECT_TRUE(starts_with(msgid_masked(info[0].text), intl + "Hello Alice Remote,\r"))
      << info[0].text;
  EXPECT_TRUE(contains(info[0].text, "\r(Continued in next message)\r")) << info[0].text;
  EXPECT_TRUE(starts_with(msgid_masked(info[1].text), intl + continued)) << info[1].text;
  // Each part is a netmail of its own, with a serial of its own.
  EXPECT_NE(msgid_serial(info[0].text), msgid_serial(info[1].text));
  for (const auto& part : info) {
    EXPECT_EQ(part.dest_node, 20);
    EXPECT_TRUE(part.attribute & 0x0081) << part.file;
    EXPECT_LT(part.text.size(), 8192u);
  }
}

TEST_F(CrashmailTest, TheInfoNetmailToAPointReachesThePoint) {
  const Mail& mail = *mail_;
  // crashmail sent the point's mail in a type 2+ packet: the capability
  // word 0x0001 at 44, its byte-swapped copy at 40, the point at 50.
  ASSERT_EQ(mail.point_header.size(), 58u);
  const auto* header = reinterpret_cast<const std::uint8_t*>(mail.point_header.data());
  EXPECT_EQ(get_u16(header, 44), 0x0001);
  EXPECT_EQ(get_u16(header, 40), 0x0100);
  EXPECT_EQ(get_u16(header, 20), 250);
  EXPECT_EQ(get_u16(header, 0), 10);
  EXPECT_EQ(get_u16(header, 50), 5);
  // The checker took the point for the sender, and the rewritten packet
  // keeps the type 2+ fields as they were.
  std::string log = mail.box.read_file("QEB.Log");
  EXPECT_TRUE(contains(log, ", Problem with message from 2:250/10.5 at offset 58 (0x3A)\n")) << log;
  ASSERT_EQ(mail.point_header_checked.size(), 58u);
  EXPECT_EQ(mail.point_header_checked.substr(38), mail.point_header.substr(38));
  EXPECT_EQ(static_cast<std::uint8_t>(mail.point_header_checked[24]), 0xA3);

  // This node's crashmail routed the info netmail to the point...
  EXPECT_TRUE(contains(mail.toss_log, "Routing message to 2:250/10.5 via 2:250/10.5\n"))
      << mail.toss_log;
  for (const auto& message : mail.netmail) {
    EXPECT_FALSE(contains(message.text, "Hello Pat Point,")) << message.file;
  }
  ASSERT_FALSE(mail.sent_to_point.empty()) << mail.toss_log;
  // ... and the point's crashmail filed it in the point's netmail area.
  for (const auto& name : mail.sent_to_point) {
    EXPECT_TRUE(contains(mail.point_toss_log, "Tossing " + name + " ")) << mail.point_toss_log;
  }
  EXPECT_EQ(problem_lines(mail.point_toss_log), std::vector<std::string>{}) << mail.point_toss_log;
  auto info = with_subject(mail.point_netmail, "Your message was passed on");
  ASSERT_EQ(info.size(), 1u) << mail.point_toss_log;
  EXPECT_EQ(info[0].from, "Joe Sysop");
  EXPECT_EQ(info[0].to, "SysOp");
  EXPECT_EQ(info[0].orig_net, 250);
  EXPECT_EQ(info[0].orig_node, 10);
  EXPECT_EQ(info[0].dest_net, 250);
  EXPECT_EQ(info[0].dest_node, 10);
  EXPECT_EQ(info[0].dest_point, 5);
  EXPECT_TRUE(info[0].attribute & 0x0001) << "not private";
  EXPECT_TRUE(
      starts_with(msgid_masked(info[0].text), "\x01TOPT 5\r\x01INTL 2:250/10 2:250/10\r"
                                              "\x01MSGID: 2:250/10@fidonet ########\r"
                                              "Hello Pat Point,\r"))
      << info[0].text;
  EXPECT_TRUE(contains(info[0].text,
                       "\ryour message in TESTECHO had these problems:\r    1)  "
                       "Illegal character 0xE8 found at offset "))
      << info[0].text;

  // The point's message itself was passed on with the report line.
  auto kept = with_subject(mail.echo, "Point body");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].from, "Pat Point");
  EXPECT_TRUE(starts_with(kept[0].text, "\x01QEB: 2:250/10\r")) << kept[0].text;
  EXPECT_TRUE(contains(kept[0].text, " * Origin: The point (2:250/10.5)\r")) << kept[0].text;
}

// The kludge lines of a stored text, each without its line end.
std::vector<std::string> kludge_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = std::min(text.find('\r', start), text.size());
    if (text[start] == '\x01') lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A hostile author at the link 2:250/20 writes kludge lines and line ends
// into the header of an echomail: INTL and FLAGS lines in its subject, a
// TOPT line in its To name and in its date, a forged log line in its From
// name.  The checker deletes it and informs the link; crashmail, tossing the
// info netmail at this node, files it for the link and finds no kludge of
// the author's making in it.
TEST(CrashmailHostileHeader, TheInfoNetmailIsFiledForTheLink) {
  CrashmailTools tools = CrashmailTools::find();
  if (!tools.complete()) GTEST_SKIP() << "crashmail, crashwrite or timeout is not installed";
  Sandbox box;
  make_crashmail_dirs(box, "node");
  box.write_file(
      "node/crashmail.prefs",
      crashmail_prefs(box, "node", "in", "Joe Sysop",
                      "AKA 2:250/10.0\nDOMAIN \"fidonet\"\n"
                      "NODE 2:250/20.0 \"\" \"\"\n"
                      "NODE 2:250/10.0 \"\" \"\"\n" +
                          crashmail_area(box, "node", "NETMAIL", "NETMAIL", "2:250/10.0") +
                          "IMPORT 2:250/20.0\n" +
                          crashmail_area(box, "node", "AREA", "BAD", "2:250/10.0") +
                          crashmail_area(box, "node", "AREA", "BAD_MSGS", "2:250/10.0") +
                          "EXPORT 2:250/10.0\n" +
                          crashmail_area(box, "node", "AREA", "TESTECHO", "2:250/10.0") +
                          "EXPORT 2:250/20.0\n"));
  ConfigWriter config;
  config.set("Subject.Alphabet", "Latin IDS");
  config.install(box);
  box.write_file("delete.tpl",
                 "Hello &from.,\nyour message to &to. in &area. of &date.,\n\"&subject.\",\n"
                 "was deleted because:\n&why.");

  PackedMessage m;
  m.orig_node = 20;
  m.dest_node = 10;
  m.fromUserName = "John\n* 00:00:00  Forged\x1b[31m";
  m.toUserName = "All\r\x01TOPT 7";
  m.subject =
      "Hello\r\x01INTL 1:1/1 2:250/10\r\x01"
      "FLAGS IMM DIR\rAREA:FAKE";
  m.dateTime = "31 Jan 91\r\x01TOPT 7";
  m.text = echomail_text("TESTECHO", "Hello there.\r", "2:250/20");
  PacketBuilder packet;
  packet.header.orig_node = 20;
  packet.header.dest_node = 10;
  packet.add(m);
  box.write_file("in/0badf00d.pkt", packet.bytes());

  RunResult checker = box.run(qeb_program, {});
  ASSERT_EQ(checker.exit_code, 2) << checker.out << checker.err;
  RunResult toss = run_crashmail(box, tools, "node", {"TOSS"});
  ASSERT_NE(toss.exit_code, 124) << "crashmail hung";
  std::string toss_log = box.read_file("node/crashmail.log");
  EXPECT_EQ(problem_lines(toss_log), std::vector<std::string>{}) << toss_log;

  std::vector<StoredMessage> netmail = read_area(box, "node/msg/netmail");
  auto info = with_subject(netmail, "Your message was deleted");
  ASSERT_EQ(info.size(), 1u) << toss_log;
  EXPECT_EQ(info[0].dest_net, 250);
  EXPECT_EQ(info[0].dest_node, 20);
  EXPECT_EQ(info[0].dest_point, 0);
  EXPECT_EQ(info[0].orig_net, 250);
  EXPECT_EQ(info[0].orig_node, 10);
  EXPECT_EQ(info[0].attribute & 0x0001, 0x0001);
  EXPECT_EQ(kludge_lines(msgid_masked(info[0].text)),
            (std::vector<std::string>{"\x01INTL 2:250/20 2:250/10",
                                      "\x01MSGID: 2:250/10@fidonet ########"}))
      << info[0].text;
  EXPECT_TRUE(starts_with(msgid_masked(info[0].text),
                          "\x01INTL 2:250/20 2:250/10\r\x01MSGID: 2:250/10@fidonet ########\r"
                          "Hello John^j* 00:00:00  Forged\x1b[31m,\r"
                          "your message to All^m^aTOPT 7 in TESTECHO of 31 Jan 91^m^aTOPT 7,\r"
                          "\"Hello^m^aINTL 1:1/1 2:250/10^m^aFLAGS IMM DIR^mAREA:FAKE\",\r"))
      << info[0].text;
  // Nothing was filed elsewhere, for the address in the subject least.
  EXPECT_EQ(netmail.size(), 1u);
  for (const auto& message : netmail) EXPECT_NE(message.dest_net, 1) << message.file;
  // The saved copy reached the bad area.
  EXPECT_EQ(read_area(box, "node/msg/bad_msgs").size(), 1u) << toss_log;
  EXPECT_TRUE(read_area(box, "node/msg/bad").empty()) << toss_log;
}

}  // namespace
}  // namespace qeb::test
