// End-to-end runs of the disposition of bad messages: every row of the
// outcomes table (delete, save, Ignore_Pkt_From, an info message barred),
// the report kludge, the per-packet and per-node limits on info messages,
// and the log lines of a bad message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/le.h"
#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/packet_reader.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

// The tests also use it as a To name, where it breaks the To.Length limit in the same way.
const std::string long_name(36, 'x');  // one byte over the From field's 35

// A clean echomail message from 2:250/100, or a bad one: a From name of 36
// bytes fails the From.Length check, whose letters each case chooses.
PackedMessage message(bool bad, std::string_view extra_first_lines = "") {
  PackedMessage m;
  m.fromUserName = bad ? long_name : "Jane Point";
  // The literal AREA line is ten bytes long, so substr(10) drops as many bytes from the front of
  // the built text. That leaves room to put the extra lines between the AREA line and the body,
  // which is where a report kludge has to stand.
  m.text = "AREA:TEST\r" + std::string(extra_first_lines) +
           echomail_text("TEST", "Hello there.\r").substr(10);
  return m;
}

// The inbound packet's name and the checker's own packets in in/.
struct Inbound {
  // A missing file and an empty one both read as "" here. A deletion test therefore compares with
  // "" and needs no separate check for the file.
  std::string replacement;         // the bytes now under the inbound name, "" when gone
  std::vector<ReadPacket> others;  // every other packet (the info packet)
};

Inbound read_inbound(const Sandbox& sandbox) {
  Inbound inbound;
  for (const auto& name : sandbox.list("in")) {
    if (name == "00000001.pkt") {
      inbound.replacement = sandbox.read_file("in/" + name);
    } else {
      // Whatever else lies in in/ is parsed as a packet, so a test that uses this helper must not
      // leave other files there.
      inbound.others.push_back(read_packet(sandbox.read_file("in/" + name)));
    }
  }
  return inbound;
}

// The sixteen counters of the statistics record of 2:250/100.0.
std::vector<unsigned> node_counters(const Sandbox& sandbox) {
  std::string file = sandbox.read_file("QEB.Sta");
  std::vector<unsigned> counters;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  // Records start at byte 56 and take 40 bytes each: four address words (8 bytes) and sixteen
  // 16-bit counters (32 bytes). A cut record at the end is skipped. If no record matches, the
  // result is empty, so a comparison with sixteen expected values fails.
  for (std::size_t at = 56; at + 40 <= file.size(); at += 40) {
    if (get_u16(bytes, at) == 2 && get_u16(bytes, at + 2) == 250 && get_u16(bytes, at + 4) == 100 &&
        get_u16(bytes, at + 6) == 0) {
      for (std::size_t k = 0; k < 16; ++k) counters.push_back(get_u16(bytes, at + 8 + 2 * k));
    }
  }
  return counters;
}

// One row of the table: the first three fields set up the run, the others say what it must leave
// behind. The letters become the value of From.Length, so "DS" is configured as "y DS".
struct OutcomeCase {
  const char* letters;  // of From.Length
  bool from_ignored;    // the packet's origin is on Ignore_Pkt_From
  bool barred;          // the message already carries a report kludge
  bool informed, deleted, saved;
  // As the rows show, bucket 0 goes with an informed sender, 1 with a report kludge that bars the
  // info message, 2 with a deletion, 3 with a deletion whose sender was not informed, and 4 with a
  // saved copy.
  std::vector<int> buckets;  // disposition buckets counted (0 to 4)
};

// GoogleTest finds this function by its name and uses it to print the row in failure output, for
// example "DS F" or "D barred".
void PrintTo(const OutcomeCase& c, std::ostream* os) {
  *os << c.letters << (c.from_ignored ? " F" : "") << (c.barred ? " barred" : "");
}

class Outcomes : public ::testing::TestWithParam<OutcomeCase> {};

// Sends one bad message through a whole run and checks each trace it leaves: exit code, log line,
// inbound packet, the checker's own packet and the node's counters. A change to the disposition
// usually shows in several of them at once.
TEST_P(Outcomes, FollowTheActionsAndTheSettings) {
  const OutcomeCase& c = GetParam();
  Sandbox sandbox;
  ConfigWriter config;
  config.set("From.Length", std::string("y ") + c.letters).set("Stat.File", "QEB.Sta");
  if (c.from_ignored) config.set("Ignore_Pkt_From", "2:250/100");
  config.install(sandbox);
  PacketBuilder packet;
  packet.header.dest_node = 10;
  std::string kludge = c.barred ? "\x01QEB: 2:250/1\r" : "";
  packet.add(message(true, kludge));
  sandbox.write_file("in/00000001.pkt", packet.bytes());

  RunResult result = sandbox.run(qeb_program, {});
  // A deletion outranks an info message: "D" gives 2 although the sender is informed as well, "I"
  // gives 1, and "S" alone gives 0 because a saved copy does not affect the exit code.
  int expected_exit = c.deleted ? 2 : c.informed ? 1 : 0;
  EXPECT_EQ(result.exit_code, expected_exit) << result.err;

  std::string log = mask_times(sandbox.read_file("QEB.Log"));
  std::string line = std::string(": hh:mm:ss  #1, Sender ") + (c.informed ? "" : "not ") +
                     "informed, message " + (c.deleted ? "deleted" : "not deleted") + ", copy " +
                     (c.saved ? "" : "not ") + "saved.\n";
  EXPECT_NE(log.find(line), std::string::npos) << log;

  Inbound inbound = read_inbound(sandbox);
  // The bad message is the packet's one message, so when it is deleted nothing is left to pass on
  // and the inbound name must be gone.
  if (c.deleted) {
    EXPECT_EQ(inbound.replacement, "");
  } else {
    ReadPacket kept = read_packet(inbound.replacement);
    ASSERT_EQ(kept.messages.size(), 1u);
    // Built again from the same arguments as the message in the packet, so the comparison covers
    // the packed header and the closing NUL as well as the text.
    std::string original = encode_message(message(true, kludge));
    if (c.informed) {
      // Passed on with the report kludge after its AREA line.
      std::string with_kludge = original;
      // The added 10 is the length of "AREA:TEST\r", so the kludge lands directly behind that
      // line. It carries 2:250/10, the address the packet was sent to. In the barred rows the
      // sender is not informed, and the other branch expects the message unchanged, with no second
      // kludge.
      with_kludge.insert(original.find("AREA:TEST\r") + 10, "\x01QEB: 2:250/10\r");
      EXPECT_EQ(kept.messages[0].bytes, with_kludge);
    } else {
      EXPECT_EQ(kept.messages[0].bytes, original);
    }
  }
  // The info message and the saved copy go into the same packet. "IS" therefore gives one packet
  // with two messages, "S" one packet with one message, and a row with neither must not leave a
  // packet at all.
  std::size_t written = (c.informed ? 1 : 0) + (c.saved ? 1 : 0);
  if (written == 0) {
    EXPECT_TRUE(inbound.others.empty());
  } else {
    ASSERT_EQ(inbound.others.size(), 1u);
    EXPECT_EQ(inbound.others[0].messages.size(), written);
    EXPECT_EQ(inbound.others[0].prodCode, 0xA3);
  }

  // The whole record is compared, so a bucket counted by mistake fails the row just as a missing
  // one does.
  std::vector<unsigned> expected(16, 0);
  for (int b : c.buckets) expected[b] = 1;
  expected[7] = 1;  // the From.Length failure's bucket
  EXPECT_EQ(node_counters(sandbox), expected);
}

// The rows with F show that Ignore_Pkt_From suppresses both the info message and the copy when the
// message stays, but changes nothing when it is deleted: "IS" then does nothing, while "DS"
// informs, deletes and saves. A report kludge bars the info message even before a deletion, yet
// does not stop the deletion or the copy.
INSTANTIATE_TEST_SUITE_P(Table, Outcomes,
                         ::testing::Values(
                             //          letters F      barred informed deleted saved  buckets
                             OutcomeCase{"I", false, false, true, false, false, {0}},
                             OutcomeCase{"I", false, true, false, false, false, {1}},
                             OutcomeCase{"S", false, false, false, false, true, {4}},
                             OutcomeCase{"IS", false, false, true, false, true, {0, 4}},
                             OutcomeCase{"IS", false, true, false, false, true, {1, 4}},
                             OutcomeCase{"D", false, false, true, true, false, {0, 2}},
                             OutcomeCase{"DS", false, false, true, true, true, {0, 2, 4}},
                             OutcomeCase{"D", false, true, false, true, false, {1, 2, 3}},
                             OutcomeCase{"DS", false, true, false, true, true, {1, 2, 3, 4}},
                             OutcomeCase{"IS", true, false, false, false, false, {}},
                             OutcomeCase{"IS", true, true, false, false, false, {1}},
                             OutcomeCase{"DS", true, false, true, true, true, {0, 2, 4}},
                             OutcomeCase{"D", true, true, false, true, false, {1, 2, 3}}));

// Runs the checker over one packet of the given messages from 2:250/100.
RunResult run_one_packet(const Sandbox& sandbox, const ConfigWriter& config,
                         const std::vector<PackedMessage>& messages) {
  // May be called more than once in a sandbox. The configuration and the inbound packet are
  // written anew, while the log and the statistics file of the earlier run stay, which the test of
  // the per-node limit depends on.
  config.install(sandbox);
  PacketBuilder packet;
  packet.header.dest_node = 10;
  for (const auto& m : messages) packet.add(m);
  sandbox.write_file("in/00000001.pkt", packet.bytes());
  return sandbox.run(qeb_program, {});
}

// The search goes on one byte after each hit, so overlapping hits count separately: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Limits, MaxNrPerPacketBarsLaterInfoMessages) {
  Sandbox sandbox;
  ConfigWriter config;
  config.set("From.Length", "y DS").set("Max_Nr_Per_Packet", "25");
  // Two more than the limit of 25, so messages 1 to 25 are informed and 26 and 27 are not.
  std::vector<PackedMessage> messages(27, message(true));
  RunResult result = run_one_packet(sandbox, config, messages);
  EXPECT_EQ(result.exit_code, 2);
  std::string log = sandbox.read_file("QEB.Log");
  // The two phrases cannot be mistaken for each other, since "Sender informed" does not occur
  // within "Sender not informed".
  EXPECT_EQ(count(log, "Sender informed, message deleted, copy saved."), 25u);
  EXPECT_EQ(count(log, "Sender not informed, message deleted, copy saved."), 2u);
  EXPECT_NE(log.find("#26, Sender not informed"), std::string::npos);
  Inbound inbound = read_inbound(sandbox);
  ASSERT_EQ(inbound.others.size(), 1u);
  // 25 info messages and 27 saved copies, 52 in one packet: the limit holds back info messages but
  // not copies.
  EXPECT_EQ(inbound.others[0].messages.size(), 25u + 27u);
}

TEST(Limits, MaxNrToNodeCountsInfoMessagesAcrossRuns) {
  Sandbox sandbox;
  ConfigWriter config;
  config.set("From.Length", "y I").set("Stat.File", "QEB.Sta").set("Stat.Max_Nr_To_Node", "3");
  // First run: two bad messages, both informed (the counter becomes 2).
  RunResult first = run_one_packet(sandbox, config, {message(true), message(true)});
  EXPECT_EQ(first.exit_code, 1);
  // Counter 0 is what the limit is held against, so it has to survive in QEB.Sta until the next
  // run.
  EXPECT_EQ(node_counters(sandbox)[0], 2u);
  // Second run: the third gets an info message, the next ones are barred.
  RunResult second = run_one_packet(sandbox, config, {message(true), message(true), message(true)});
  EXPECT_EQ(second.exit_code, 1);
  std::vector<unsigned> counters = node_counters(sandbox);
  EXPECT_EQ(counters[0], 3u);
  EXPECT_EQ(counters[1], 2u);
  std::string log = sandbox.read_file("QEB.Log");
  // The second run adds to the log of the first, so the counts cover both: 2 and 1 informed, 0 and
  // 2 not informed.
  EXPECT_EQ(count(log, "Sender informed"), 3u);
  EXPECT_EQ(count(log, "Sender not informed"), 2u);
}

TEST(Limits, MaxNrToNodeNeverBarsADeletion) {
  Sandbox sandbox;
  ConfigWriter config;
  // The second message goes beyond a limit of 1, yet its sender must be told too, because the
  // message is deleted and would otherwise vanish without notice.
  config.set("From.Length", "y D").set("Stat.Max_Nr_To_Node", "1");
  RunResult result = run_one_packet(sandbox, config, {message(true), message(true)});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(count(sandbox.read_file("QEB.Log"), "Sender informed, message deleted"), 2u);
}

TEST(Logging, ABadMessageIsLoggedAtLevelsThreeToFive) {
  Sandbox sandbox;
  ConfigWriter config;
  config.set("From.Length", "y IS");
  PackedMessage bad = message(true);
  bad.toUserName = "All of the readers of this echo";
  bad.subject = "Greetings";
  RunResult result = run_one_packet(sandbox, config, {message(false), bad});
  EXPECT_EQ(result.exit_code, 1);
  std::string log = mask_times(sandbox.read_file("QEB.Log"));
  // The second message starts behind the 58-byte packet header and the first message, whose
  // encoded size includes the NUL of its text.
  std::string offset = std::to_string(58 + encode_message(message(false)).size());
  char hex[16];
  std::snprintf(hex, sizeof hex, "%lX", std::stoul(offset));
  // Searched for as one block, so the order of the lines is tested as well as their wording. Names
  // are cut or padded to 29 characters to keep the columns aligned: the To name ends at "this ec".
  // The failure text still reports the full 36 bytes.
  std::string expected =
      "- hh:mm:ss  #1, From: Jane Point                    Area: TEST\n"
      ": hh:mm:ss  #2, Problem with message from 2:250/100.0 at offset " +
      offset + " (0x" + hex +
      ")\n"
      ": hh:mm:ss  #2, Sender informed, message not deleted, copy saved.\n"
      "# hh:mm:ss  #2, 1) 'From' name field of 36 bytes exceeds maximum of 35 bytes\n"
      "# hh:mm:ss  #2,   To: All of the readers of this ec Date: 31 Jan 91  hh:mm:ss\n"
      ": hh:mm:ss  #2, From: xxxxxxxxxxxxxxxxxxxxxxxxxxxxx Area: TEST\n"
      "# hh:mm:ss  #2,   Re: Greetings\n";
  EXPECT_NE(log.find(expected), std::string::npos) << log;
}

// A hostile author's fields and a packet name of control bytes can neither
// end a log line nor reach the terminal: on the screen as in the log each
// control byte is shown by its caret sign; a CP866 name stays as it is.
TEST(Logging, ControlBytesOfOutsideFieldsAreShown) {
  Sandbox sandbox;
  ConfigWriter config;
  config.set("Date.One_Space_OK", "n").install(sandbox);
  PackedMessage cyrillic = message(false);
  cyrillic.fromUserName = "\x8D\xA8\xAA\xAE\xAB\xA0\xA9";
  PackedMessage hostile = message(false);
  hostile.fromUserName = "John\n* 00:00:00  Forged\x1b[31m";
  hostile.toUserName = "All\x7f";
  hostile.subject =
      "Hello\r\x01INTL 1:1/1 2:250/10\r\x01"
      "FLAGS IMM DIR\rAREA:FAKE\n! 00:00:00  Forged\x1b[2J";
  hostile.dateTime = "31 Jan 91\n12:00:00";
  PacketBuilder packet;
  packet.header.dest_node = 10;
  packet.add(cyrillic).add(hostile);
  sandbox.write_file("in/evil\n! 00:00:00  x\x1b[2J.pkt", packet.bytes());
  RunResult result = sandbox.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 1) << result.err;

  // The author's own time stamps are masked as well.
  std::string log = mask_times(sandbox.read_file("QEB.Log"));
  for (const std::string& expected : {
           std::string("+ hh:mm:ss  evil^j! hh:mm:ss  x^[[2J.pkt (ID=00, "),
           "- hh:mm:ss  #1, From: " + cyrillic.fromUserName + std::string(22, ' ') +
               " Area: TEST\n",
           std::string("# hh:mm:ss  #2, 1) Date \"31 Jan 91^j12:00:00\" has only one space "
                       "between year and hour.\n"),
           std::string("# hh:mm:ss  #2,   To: All^?                         Date: 31 Jan "
                       "91^j12:00:00\n"),
           std::string(": hh:mm:ss  #2, From: John^j* hh:mm:ss  Forged^[[31 Area: TEST\n"),
           std::string("# hh:mm:ss  #2,   Re: Hello^m^aINTL 1:1/1 2:250/10^m^aFLAGS IMM "
                       "DIR^mAREA:FAKE^j! hh:mm:ss  Forged^[[2J\n"),
       }) {
    EXPECT_EQ(count(log, expected), 1u) << expected << "\n" << log;
  }
  // The screen shows the same lines; neither holds a control byte but the
  // line ends, nor a line of the author's making.
  for (const std::string& text : {sandbox.read_file("QEB.Log"), result.out}) {
    EXPECT_EQ(count(text, "\n* 00:00:00"), 0u) << text;
    EXPECT_EQ(count(text, "\n! 00:00:00"), 0u) << text;
    for (char c : text) {
      if (c == '\n') continue;
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << static_cast<int>(c);
    }
  }
  EXPECT_EQ(count(result.out, "  Forged^[[31 Area: TEST\n"), 1u) << result.out;
}

TEST(Logging, NetMailIsPassedOnUncheckedAndLoggedAsNetMail) {
  Sandbox sandbox;
  ConfigWriter config;
  PackedMessage net;
  net.fromUserName = long_name;
  // There is no AREA line, which is what makes this net mail. The overlong From name is left
  // alone, and the message must come out byte for byte as it went in.
  net.text = "Hi Joe,\rthis is net mail.\r";
  RunResult result = run_one_packet(sandbox, config, {net});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(mask_times(sandbox.read_file("QEB.Log"))
                .find("- hh:mm:ss  #1, From: xxxxxxxxxxxxxxxxxxxxxxxxxxxxx Area: Net Mail\n"),
            std::string::npos);
  Inbound inbound = read_inbound(sandbox);
  ReadPacket kept = read_packet(inbound.replacement);
  ASSERT_EQ(kept.messages.size(), 1u);
  EXPECT_EQ(kept.messages[0].bytes, encode_message(net));
}

TEST(MessageChecks, AnIgnoredAreaIsNotChecked) {
  Sandbox sandbox;
  ConfigWriter config;
  // The list says "test" and the message "TEST", so names are matched without regard to case, and
  // the blank after the comma is not part of the name. Were the area checked, "DS" would delete
  // the message and give exit code 2.
  config.set("From.Length", "y DS").set("Ignore_Echo_List", "OTHER, test");
  RunResult result = run_one_packet(sandbox, config, {message(true)});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(sandbox.read_file("QEB.Log").find("Problem"), std::string::npos);
}

TEST(MessageChecks, AnAreaSectionOverridesTheDefaults) {
  Sandbox sandbox;
  ConfigWriter config;
  // The exit code tells which setting was used: the default "IS" would give 1, the section's "DS"
  // gives 2. "Test" again matches TEST in spite of its case.
  config.set("From.Length", "y IS").add_area("Echoes = OTHER, Test\n  From.Length = y DS\n");
  RunResult result = run_one_packet(sandbox, config, {message(true)});
  EXPECT_EQ(result.exit_code, 2);
}

TEST(MessageChecks, AnEmptyAreaNameIsAProblemWithoutActions) {
  Sandbox sandbox;
  ConfigWriter config;
  PackedMessage m = message(false);
  // Replaces the ten bytes of "AREA:TEST\r" with an AREA line that has no name. The problem is
  // logged, but no action letter belongs to it, so the exit code is 0 and the message stays as it
  // was.
  m.text = "AREA:\r" + m.text.substr(10);
  RunResult result = run_one_packet(sandbox, config, {m});
  EXPECT_EQ(result.exit_code, 0);
  std::string log = mask_times(sandbox.read_file("QEB.Log"));
  EXPECT_NE(log.find("#1, Sender not informed, message not deleted, copy not saved.\n"),
            std::string::npos);
  EXPECT_NE(log.find("#1, 1) Echo area name missing.\n"), std::string::npos) << log;
  Inbound inbound = read_inbound(sandbox);
  EXPECT_EQ(read_packet(inbound.replacement).messages.at(0).bytes, encode_message(m));
}

TEST(MessageChecks, LengthLimitIsInclusive) {
  // The limit itself is still allowed; one byte more is a failure.
  for (std::size_t length : {8192u, 8193u}) {
    Sandbox sandbox;
    ConfigWriter config;
    config.set("Message.Length", "8192 I");
    PackedMessage m = message(false);
    // Body lines grow the message (header to the text's NUL) to the length.
    std::string body(length - encode_message(m).size(), 'a');
    // A CR at every 71st byte makes lines of 70 characters, so the padding looks like ordinary
    // text and not like one huge line.
    for (std::size_t i = 70; i < body.size(); i += 71) body[i] = '\r';
    body.back() = '\r';
    // Position 10 is just behind "AREA:TEST\r", so the AREA line stays first.
    m.text.insert(10, body);
    ASSERT_EQ(encode_message(m).size(), length);
    RunResult result = run_one_packet(sandbox, config, {m});
    std::string log = sandbox.read_file("QEB.Log");
    if (length == 8192) {
      EXPECT_EQ(result.exit_code, 0) << log;
    } else {
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_NE(log.find("#1, 1) Header and text of 8,193 bytes exceeds maximum of 8,192 bytes.\n"),
                std::string::npos)
          << log;
    }
  }
}

// A kept message whose text had no NUL of its own (it ended on the next
// message's type word) is written with one, also when that next message was
// deleted and the packet end follows it in the replacement.
TEST(KeptMessages, AreWrittenWithTheirOwnNulWhenTheirNeighbourIsDeleted) {
  struct Case {
    const char* name;
    bool first_bad;  // its To name is too long: informed and passed on
  } cases[] = {{"clean", false}, {"passed on with the report kludge", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    ConfigWriter config;
    // End.Sequence, which judges how a text ends, is off.
    config.set("From.Length", "y D").set("To.Length", "y I").set("End.Sequence", "y");
    PackedMessage first = message(false);
    if (c.first_bad) first.toUserName = long_name;
    // The packet gets the copy without a NUL, while the expected bytes are built from the message
    // that still has one. The test therefore passes only if the checker adds the missing NUL
    // itself.
    PackedMessage open_first = first;
    open_first.text_nul = false;
    // The second message has the long From name and is deleted, hence exit code 2 in both cases,
    // also where the first message is informed and passed on.
    RunResult result = run_one_packet(sandbox, config, {open_first, message(true)});
    EXPECT_EQ(result.exit_code, 2) << result.err;

    ReadPacket kept = read_packet(read_inbound(sandbox).replacement);
    EXPECT_TRUE(kept.well_formed);
    ASSERT_EQ(kept.messages.size(), 1u);
    std::string expected = encode_message(first);
    if (c.first_bad) expected.insert(expected.find("AREA:TEST\r") + 10, "\x01QEB: 2:250/10\r");
    EXPECT_EQ(kept.messages[0].bytes, expected);
  }
}

}  // namespace
}  // namespace qeb::test
