// The example configuration between the checker and a real tosser: a
// message whose From or To name, subject or date is longer than FTS-0001
// allows makes crashmail set aside the whole packet ("Header strings too
// long"), good messages with it.  The example deletes such messages, so
// crashmail tosses the rewritten packet; the same checks with the letters
// IS keep them, and crashmail refuses the packet.  Skipped without
// crashmail.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/interop/programs.h"
#include "tests/support/packet_builder.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

// A file of the source tree.
std::string source_file(const std::string& name) {
  // Binary mode keeps the bytes as they are in the tree. A file that cannot be opened gives "",
  // which the tests check for QEB.Cfg before they use it.
  std::ifstream in(std::string(source_dir) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string now_text() {
  // The format gives 19 characters, such as "05 Mar 24  10:20:30" with two spaces before the time.
  // With its NUL that fills the 20 bytes of the date field in a packed message exactly, so one
  // character more is already too long.
  char now[32];
  std::time_t t = std::time(nullptr);
  std::strftime(now, sizeof now, "%d %b %y  %H:%M:%S", std::localtime(&t));
  return now;
}

// An echomail message from the hub 2:250/100 to this node 2:250/10 that
// the example configuration passes, with the body given.
PackedMessage hub_message(const std::string& body) {
  // Fields not set here, toUserName among them, keep the defaults of PackedMessage. The over-long
  // cases below start from this message and spoil a single field, so that field alone can be the
  // cause of a problem.
  PackedMessage m;
  m.dest_node = 10;
  m.dateTime = now_text();
  m.fromUserName = "Anna Lindqvist";
  m.subject = "News";
  // Lines end in a bare CR, as in packed messages. The AREA line has to come first, since it is
  // what makes this echomail and names the area; SEEN-BY and PATH close the text after the ORIGIN
  // line.
  m.text = "AREA:TESTECHO\r" + body + "\r--- \r * Origin: Northern Lights (2:250/100)\r" +
           "SEEN-BY: 250/10 100\r\x01PATH: 250/100\r";
  return m;
}

// crashmail configured as the node 2:250/10 with its hub as a link, tossing
// node/inbound into *.msg areas below tosser/.
std::string crashmail_prefs(const Sandbox& box) {
  // The paths are absolute paths into this sandbox, so the settings hold for one Sandbox only and
  // have to be written anew for another.
  const std::string root = box.path("tosser");
  auto quoted = [](const std::string& path) { return "\"" + path + "\""; };
  // Gives one area line, for example AREA "TESTECHO" 2:250/10.0 MSG and then the quoted directory.
  // The last argument is the directory below msg, which area_texts later reads under the same
  // name.
  auto area = [&](const std::string& keyword, const std::string& tag, const std::string& dir) {
    return keyword + " " + quoted(tag) + " 2:250/10.0 MSG " + quoted(root + "/msg/" + dir);
  };
  std::string text;
  // The plain literals are wrapped in std::string because the elements of a braced list in a
  // range-for must have one type; a bare literal beside the concatenated strings would not
  // compile. Order matters too: an EXPORT line belongs to the area line before it.
  for (const std::string& line : {
           std::string("SYSOP \"Joe Sysop\""),
           "LOGFILE " + quoted(root + "/crashmail.log"),
           std::string("LOGLEVEL 6"),
           "DUPEFILE " + quoted(root + "/dupes") + " 200",
           std::string("DUPEMODE BAD"),
           std::string("DEFAULTZONE 2"),
           "INBOUND " + quoted(box.path("node/inbound")),
           "OUTBOUND " + quoted(root + "/out"),
           "TEMPDIR " + quoted(root + "/tmp"),
           "CREATEPKTDIR " + quoted(root + "/tmp"),
           "PACKETDIR " + quoted(root + "/pkt"),
           "STATSFILE " + quoted(root + "/stats"),
           std::string("AKA 2:250/10.0"),
           std::string("NODE 2:250/100.0 \"\" \"\""),
           std::string("NODE 2:250/10.0 \"\" \"\""),
           area("NETMAIL", "NETMAIL", "netmail"),
           area("AREA", "BAD", "bad"),
           area("AREA", "BAD_MSGS", "bad_msgs"),
           std::string("EXPORT 2:250/10.0"),
           area("AREA", "TESTECHO", "testecho"),
           std::string("EXPORT 2:250/100.0"),
       }) {
    text += line + "\n";
  }
  return text;
}

// The texts of the messages of a *.msg area.
std::vector<std::string> area_texts(const Sandbox& box, const std::string& area) {
  std::vector<std::string> texts;
  for (const auto& name : box.list("tosser/msg/" + area)) {
    // The size test comes first so that the subtraction cannot wrap on names shorter than the
    // suffix. A file called just ".msg" is left out, as are files with other endings.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".msg") {
      texts.push_back(box.read_file("tosser/msg/" + area + "/" + name));
    }
  }
  return texts;
}

std::size_t count_with(const std::vector<std::string>& texts, const std::string& part) {
  // Counts texts, not occurrences: a message that holds the part twice still counts once.
  std::size_t n = 0;
  for (const auto& text : texts) n += contains(text, part) ? 1 : 0;
  return n;
}

// The example configuration with the three length checks and Date.Bad
// given other letters.
std::string with_letters(std::string config, const std::string& letters) {
  for (const std::string key : {"From.Length", "To.Length", "Subject.Length", "Date.Bad"}) {
    // The newline, the indent of two spaces and the blank after the key tie the match to a setting
    // at the start of its line, so the same word within a comment or a longer key is not taken.
    std::size_t at = config.find("\n  " + key + " ");
    EXPECT_NE(at, std::string::npos) << key << " is not in the example configuration";
    // EXPECT_NE only records the failure and goes on, so the loop itself must pass over a missing
    // key before npos is used as a position.
    if (at == std::string::npos) continue;
    // Replaces the text from "= y" up to the ';' of the trailing comment, so the entry must be
    // switched on and have such a comment. The letters are padded to five columns: "IS" gets three
    // blanks. More than five letters must not be passed, as 5 - size is unsigned and would wrap.
    std::size_t value = config.find("= y", at);
    std::size_t end = config.find(';', value);
    config.replace(value, end - value,
                   "= y      " + letters + std::string(5 - letters.size(), ' '));
  }
  return config;
}

TEST(ExampleConfiguration, OverLongHeaderStringsAreDeletedSoTheTosserTakesThePacket) {
  std::string crashmail = find_program("crashmail");
  std::string timeout = find_program("timeout");
  // Skipping comes before any sandbox is made, because the outcome of both cases is judged by what
  // crashmail does.
  if (crashmail.empty() || timeout.empty()) GTEST_SKIP() << "crashmail or timeout is missing";

  struct Case {
    const char* name;
    const char* letters;  // of the length checks and Date.Bad; "" as shipped
    bool tossed;          // crashmail takes the rewritten packet
  };
  const Case cases[] = {
      {"as shipped (IDS)", "", true},
      {"kept (IS)", "IS", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each case keeps the packet, the log, the dupe file and the areas of the
    // first toss out of the second.
    Sandbox box;
    std::string config = source_file("examples/QEB.Cfg");
    ASSERT_FALSE(config.empty()) << "examples/QEB.Cfg is missing";
    // Empty letters leave the example untouched, so the first case tests the file just as it is
    // shipped.
    if (*c.letters != '\0') config = with_letters(config, c.letters);
    box.write_file("node/QEB.Cfg", config);
    for (const char* name : {"pass.tpl", "delete.tpl"}) {
      box.write_file(std::string("node/") + name, source_file(std::string("examples/") + name));
    }
    box.make_dir("node/inbound");
    for (const char* dir : {"out", "tmp", "pkt", "msg"}) box.make_dir(std::string("tosser/") + dir);
    box.write_file("tosser/crashmail.prefs", crashmail_prefs(box));

    PacketBuilder packet;
    packet.header.dest_node = 10;
    // Good messages stand at both ends of the packet. The last one shows whether the tosser gets
    // past the bad ones in between.
    packet.add(hub_message("A good message."));
    PackedMessage long_from = hub_message("Long From.");
    // The shortest names and subject that are too long: the name fields hold 36 bytes and the
    // subject 72, each with its closing NUL, so 35 and 71 characters are the most that fit.
    long_from.fromUserName = std::string(36, 'F');
    PackedMessage long_to = hub_message("Long To.");
    long_to.toUserName = std::string(36, 'T');
    PackedMessage long_subject = hub_message("Long subject.");
    long_subject.subject = std::string(72, 'S');
    PackedMessage long_date = hub_message("Long date.");
    long_date.dateTime = now_text() + "X";  // 20 characters: no NUL in the field
    packet.add(long_from).add(long_to).add(long_subject).add(long_date);
    packet.add(hub_message("Another good message."));
    box.write_file("node/inbound/00000001.pkt", packet.bytes());

    RunResult checked = box.run(qeb_program, {}, "", "node");
    // The exit code tells the cases apart before crashmail runs: 2 for the shipped letters, which
    // delete the messages, and 1 for IS, which keeps them.
    ASSERT_EQ(checked.exit_code, *c.letters == '\0' ? 2 : 1) << checked.out << checked.err;
    // timeout ends crashmail after 60 seconds with a nonzero exit code, so a tosser that hangs
    // fails the assertion below instead of blocking the test run.
    RunResult tossed =
        box.run(timeout, {"60", crashmail, "SETTINGS", box.path("tosser/crashmail.prefs"), "TOSS"});
    // Expected in both cases: crashmail ends with 0 even when it refuses the packet. Only the log,
    // the renamed packet and the echo area show the difference.
    ASSERT_EQ(tossed.exit_code, 0) << tossed.out << tossed.err;
    std::string log = box.read_file("tosser/crashmail.log");

    std::vector<std::string> echo = area_texts(box, "testecho");
    if (c.tossed) {
      EXPECT_FALSE(contains(log, "Header strings too long")) << log;
      EXPECT_FALSE(box.exists("node/inbound/00000001.pkt.bad")) << log;
      // The two good texts do not contain each other ("A good" against "Another good"), so each
      // count of 1 stands for one message.
      EXPECT_EQ(count_with(echo, "A good message."), 1u) << log;
      EXPECT_EQ(count_with(echo, "Another good message."), 1u) << log;
      for (const char* bad : {"Long From.", "Long To.", "Long subject.", "Long date."}) {
        EXPECT_EQ(count_with(echo, bad), 0u) << bad << " reached the echo";
      }
    } else {
      EXPECT_TRUE(contains(log, "Header strings too long")) << log;
      EXPECT_TRUE(box.exists("node/inbound/00000001.pkt.bad")) << log;
      // Only the last message is checked here. "A good message." stands before the first bad
      // header, and the test leaves open whether it was tossed before crashmail gave up.
      EXPECT_EQ(count_with(echo, "Another good message."), 0u) << log;
    }
  }
}

// --- Mail in real character sets ---------------------------------------------

// A text written in UTF-8 (ASCII, Latin-1's letters and Cyrillic) in the
// bytes of another character set: "CP866", "KOI8-R", "LATIN-1", "CP437"
// (its few letters used here) or "UTF-8" (as it is).
std::string recode(const std::string& utf8, const std::string& charset) {
  // Returned before any decoding, so the samples can carry malformed bytes such as 0xC0 0xAF
  // unchanged. For the other character sets the text must be well-formed UTF-8 with sequences of
  // at most three bytes.
  if (charset == "UTF-8") return utf8;
  // The small letters in the order of their KOI8-R bytes, from 0xC0 to 0xDF. Each takes two bytes
  // in UTF-8, so letter k starts at 2 * k. The letter ё is not among them, and a KOI8-R sample
  // that used it would fail the check at the end of the loop.
  static const char* const koi8_lower = "юабцдефгхийклмнопярстужвьызшэщчъ";
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t code = c;
    std::size_t size = 1;
    // The lead byte gives the length and the top bits, and each further byte adds six bits. For é,
    // 0xC3 0xA9: 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 is 0xE9.
    if (c >= 0xC0) {
      size = c >= 0xE0 ? 3 : 2;
      code = c & (size == 2 ? 0x1F : 0x0F);
      for (std::size_t k = 1; k < size; ++k) code = code << 6 | (utf8[i + k] & 0x3F);
    }
    i += size;
    // Stays -1 when the character set has no byte for the character, which the check below
    // reports.
    int byte = -1;
    // ASCII is the same in these sets, control characters included, so the 0x10, 0x7F and 0x07 of
    // the samples pass through as they are.
    if (code < 0x80) {
      byte = static_cast<int>(code);
    } else if (charset == "CP866") {
      // CP866 has the Cyrillic letters in two runs: А to п at 0x80 to 0xAF, then р to я at 0xE0 to
      // 0xEF. Р, U+0420, becomes 0x90 but р, U+0440, becomes 0xE0. Ё and ё lie outside both runs
      // and are set by themselves.
      if (code >= 0x410 && code <= 0x43F) byte = static_cast<int>(0x80 + code - 0x410);
      if (code >= 0x440 && code <= 0x44F) byte = static_cast<int>(0xE0 + code - 0x440);
      if (code == 0x401) byte = 0xF0;
      if (code == 0x451) byte = 0xF1;
    } else if (charset == "KOI8-R") {
      // A capital is looked up by its small letter, 0x20 higher in Unicode, and gets the byte 0x20
      // above that letter's. И, U+0418, is found as и at index 9 and becomes 0xE9, while и itself
      // becomes 0xC9.
      std::uint32_t lower = code >= 0x410 && code <= 0x42F ? code + 0x20 : code;
      for (int k = 0; k < 32; ++k) {
        const char* letter = koi8_lower + 2 * k;
        std::uint32_t l = (static_cast<unsigned char>(letter[0]) & 0x1Fu) << 6 |
                          (static_cast<unsigned char>(letter[1]) & 0x3Fu);
        if (l == lower) byte = (code == lower ? 0xC0 : 0xE0) + k;
      }
    } else if (charset == "LATIN-1") {
      if (code <= 0xFF) byte = static_cast<int>(code);
    } else if (charset == "CP437") {
      // Only the letters that the code page 437 sample uses; a sample with another accented letter
      // needs its own line here.
      if (code == 0xE7) byte = 0x87;  // ç
      if (code == 0xE9) byte = 0x82;  // é
      if (code == 0xFC) byte = 0x81;  // ü
      if (code == 0xE0) byte = 0x85;  // à
      if (code == 0xE8) byte = 0x8A;  // è
      if (code == 0xF4) byte = 0x93;  // ô
    }
    EXPECT_NE(byte, -1) << "no byte for U+" << std::hex << code << " in " << charset;
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

// A message from the hub in a character set: the kludges after the AREA
// line, then the header fields, the text and the ORIGIN line's name, all
// written in UTF-8 and recoded.
PackedMessage charset_message(const std::string& charset, const std::string& kludges,
                              const std::string& from, const std::string& subject,
                              const std::string& body, const std::string& origin_name) {
  PackedMessage m;
  m.dest_node = 10;
  m.dateTime = now_text();
  m.fromUserName = recode(from, charset);
  m.toUserName = "All";
  m.subject = recode(subject, charset);
  // Static, so that no two messages of a run share an MSGID. The crashmail settings keep a dupe
  // file and put duplicates into the bad area, which would lower the count of messages in the
  // echo.
  static int serial = 0x5f3a0100;
  char msgid[40];
  std::snprintf(msgid, sizeof msgid, "\x01MSGID: 2:250/100 %08x\r", ++serial);
  // Only the body and the origin name are recoded; the kludges and control lines are ASCII
  // already. The kludges must bring their own 0x01 and closing CR, as they are put in unchanged.
  m.text = "AREA:TESTECHO\r" + kludges + msgid + recode(body, charset) +
           "\r--- GoldED+/LNX 1.1.5\r * Origin: " + recode(origin_name, charset) +
           " (2:250/100)\rSEEN-BY: 250/10 100\r\x01PATH: 250/100\r";
  return m;
}

TEST(ExampleConfiguration, KeepsGoodMailInEveryCommonCharacterSetAndCatchesMalformedUtf8) {
  Sandbox box;
  std::string config = source_file("examples/QEB.Cfg");
  ASSERT_FALSE(config.empty()) << "examples/QEB.Cfg is missing";
  box.write_file("node/QEB.Cfg", config);
  for (const char* name : {"pass.tpl", "delete.tpl"}) {
    box.write_file(std::string("node/") + name, source_file(std::string("examples/") + name));
  }
  box.make_dir("node/inbound");

  // A quote header as editors write it, with the DOS glyphs 0x10 and 0x7F.
  const std::string quote = " \x10 Hi Ivan! \x7F\r IP> ";
  // An ORIGIN line of 79 characters (" * Origin: ", 56 and " (2:250/100)"),
  // 123 bytes in UTF-8.
  const std::string origin_79 = "Узел на краю света, где лето короткое, а зима долгая ура";
  struct Sample {
    const char* name;
    PackedMessage message;
    // Part of the log line that is expected. Being empty or not also decides whether the sample
    // counts as bad in the number of problems below.
    const char* failure;  // "" for a good message
  };
  // "\x01" stands as a literal of its own before CHRS and CODEPAGE because C is a hex digit:
  // "\x01C" would be read as the single character 0x1C. Of the 13 samples the first eight are good
  // and the last five each have one fault.
  const Sample samples[] = {
      {"CP866 with CHRS",
       charset_message("CP866",
                       "\x01"
                       "CHRS: CP866 2\r",
                       "Иван Петров", "Привет всем", quote + "Всем привет!\rКак дела у Пётра?",
                       "Сибирский узел"),
       ""},
      {"CP866 from a base without kludges",
       charset_message("CP866", "", "Пётр Сидоров", "Ответ", quote + "Согласен.", "Дом"), ""},
      {"CP866 as IBMPC with CODEPAGE",
       charset_message("CP866",
                       "\x01"
                       "CHRS: IBMPC 2\r\x01"
                       "CODEPAGE: 866\r",
                       "Ёжик Туманов", "Туман", "Ёлки!", "Лес"),
       ""},
      {"KOI8-R",
       charset_message("KOI8-R",
                       "\x01"
                       "CHRS: KOI8-R 2\r",
                       "Иван Петров", "Вопрос", "Как настроить тоссер?", "Москва"),
       ""},
      {"Latin-1",
       charset_message("LATIN-1",
                       "\x01"
                       "CHRS: LATIN-1 2\r",
                       "José García", "Café in Zürich", "Grüße aus Zürich, José.", "Zürich"),
       ""},
      {"code page 437",
       charset_message("CP437",
                       "\x01"
                       "CHRS: IBMPC 2\r",
                       "François Müller", "Réunion", "Voilà, à bientôt!", "Genève"),
       ""},
      {"UTF-8",
       charset_message("UTF-8",
                       "\x01"
                       "CHRS: UTF-8 4\r",
                       "Иван Петров", "Привет — мир", quote + "Всем привет! ☃ 😀 José", origin_79),
       ""},
      {"UTF-8 in small letters",
       charset_message("UTF-8",
                       "\x01"
                       "CHRS: utf-8 4\r",
                       "Ана Мария", "Здраво", "Ćao, đak!", "Beograd"),
       ""},
      {"Latin-1 bytes declared UTF-8",
       charset_message("LATIN-1",
                       "\x01"
                       "CHRS: UTF-8 4\r",
                       "José García", "Hola", "Hola.", "Madrid"),
       "Illegal character 0xE9 found at offset 3 (0x03) in 'From' name field."},
      {"a stray continuation byte in UTF-8",
       charset_message("UTF-8",
                       "\x01"
                       "CHRS: UTF-8 4\r",
                       "Joe", "Test", "Broken \x80 here", "Home"),
       "Illegal character 0x80 found at offset"},
      {"a surrogate in a UTF-8 ORIGIN line",
       charset_message("UTF-8",
                       "\x01"
                       "CHRS: UTF-8 4\r",
                       "Joe", "Test", "Fine.", "Home \xED\xA0\x80"),
       "has illegal character 0xED."},
      {"an over-long sequence in a UTF-8 subject",
       charset_message("UTF-8",
                       "\x01"
                       "CHRS: UTF-8 4\r",
                       "Joe", "Test \xC0\xAF", "Fine.", "Home"),
       "Illegal character 0xC0 found at offset 5 (0x05) in 'Subject' field."},
      {"a BEL in a CP866 text",
       charset_message("CP866",
                       "\x01"
                       "CHRS: CP866 2\r",
                       "Иван", "Звонок", "Дзинь\x07!", "Дом"),
       "Illegal character 0x07 found at offset"},
  };
  PacketBuilder packet;
  packet.header.dest_node = 10;
  for (const Sample& s : samples) packet.add(s.message);
  // Kept from before the checker runs, since the checker writes the packet anew under the same
  // name.
  const std::string original = packet.bytes();
  box.write_file("node/inbound/00000001.pkt", original);

  RunResult checked = box.run(qeb_program, {}, "", "node");
  // The alphabet checks only save: no sender is informed, nothing deleted.
  ASSERT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  const std::string log = box.read_file("node/QEB.Log");
  std::size_t bad = 0;
  for (const Sample& s : samples) bad += *s.failure != '\0' ? 1 : 0;
  // The number must match exactly: five problems for the five bad samples. More would mean that a
  // good message was caught or a bad one reported twice; searching for the failure texts alone
  // would not show that.
  std::size_t problems = 0;
  for (std::size_t at = log.find("Problem with message"); at != std::string::npos;
       at = log.find("Problem with message", at + 1))
    ++problems;
  EXPECT_EQ(problems, bad) << log;
  for (const Sample& s : samples) {
    if (*s.failure != '\0') {
      EXPECT_TRUE(contains(log, s.failure)) << s.name << "\n" << log;
    }
  }
  // Every message goes on, byte for byte: saving changes nothing of it
  // (the rewritten packet's header names the checker as its writer).
  EXPECT_EQ(box.read_file("node/inbound/00000001.pkt").substr(58), original.substr(58));

  // crashmail tosses all of them into the echo.
  std::string crashmail = find_program("crashmail");
  std::string timeout = find_program("timeout");
  // The skip comes this late on purpose of order: the checks of log and packet above need no
  // tosser and have already run where crashmail is missing.
  if (crashmail.empty() || timeout.empty()) GTEST_SKIP() << "crashmail or timeout is missing";
  for (const char* dir : {"out", "tmp", "pkt", "msg"}) box.make_dir(std::string("tosser/") + dir);
  box.write_file("tosser/crashmail.prefs", crashmail_prefs(box));
  RunResult tossed =
      box.run(timeout, {"60", crashmail, "SETTINGS", box.path("tosser/crashmail.prefs"), "TOSS"});
  ASSERT_EQ(tossed.exit_code, 0) << tossed.out << tossed.err;
  std::vector<std::string> echo = area_texts(box, "testecho");
  // One *.msg file for each sample, the five reported ones included. A message refused or put into
  // the bad area as a duplicate would make the number fall short.
  EXPECT_EQ(echo.size(), std::size(samples)) << box.read_file("tosser/crashmail.log");
}

}  // namespace
}  // namespace qeb::test
