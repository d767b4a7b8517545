// The text scan in-process: how lines are delimited (CR LF, LF CR, bare
// CR, a last line without CR, a NUL at a line's start), how they are
// classified and where the control area starts, the body alphabet and the
// report kludge, the end-of-message check, and the last line of a text
// that has no NUL of its own.
#include "checker/checks/body.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "checker/checks/control_lines.h"
#include "tests/checker/checks/check_fixture.h"

namespace qeb::test {
namespace {

using Texts = std::vector<std::string>;

// CheckTest clears the settings and the recorded failures once, before a test starts. A test that
// loops over several texts therefore has to reset message_failures itself, or the failures of one
// case would be counted again in the next.
class TextScan : public CheckTest {};

// --- Delimiting lines -------------------------------------------------------

struct Line {
  // Counted from the start of the text, not from the CR before it. In "one\r\ntwo" the CR is byte
  // 3 and the line feed byte 4; that line feed is skipped at the start of the next line, so "two"
  // has offset 5.
  std::uint16_t offset;
  std::string content;
  bool operator==(const Line&) const = default;
};

// Lets a failed comparison of line lists print offsets and contents. It has to stay in the
// namespace of Line, where argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const Line& line) {
  return out << line.offset << ":\"" << line.content << "\"";
}

// The text is a std::string so that it can hold NULs in the middle. The cases write it with the s
// suffix, which takes the length from the literal; a plain literal would be cut at its first NUL.
struct LineCase {
  const char* name;
  std::string text;
  std::vector<Line> lines;
};

// The lines find_line delimits in a text, stepping as the scan does.
std::vector<Line> lines_of(const std::string& text) {
  TestContext context;
  message_context& ctx = context.ctx;
  MessageParts parts;
  parts.text = text;
  TestMessage message(ctx, parts);
  std::uint8_t* end = ctx.incoming_msg.text + ctx.incoming_msg.text_len;
  if (!text.empty() && text.back() == '\0') --end;  // the text's own NUL is not searched
  std::vector<Line> lines;
  ctx.line_scan = {};
  ctx.line_scan.begin = ctx.incoming_msg.text;
  while (find_line(ctx, static_cast<std::uint16_t>(end - ctx.line_scan.begin))) {
    EXPECT_EQ(*ctx.line_scan.content_end, 0);
    EXPECT_EQ(ctx.line_scan.length, ctx.line_scan.content_end - ctx.line_scan.begin);
    lines.push_back({ctx.line_scan.offset, std::string(reinterpret_cast<char*>(ctx.line_scan.begin),
                                                       ctx.line_scan.length)});
    *ctx.line_scan.content_end = ctx.line_scan.saved_byte;
    ctx.line_scan.begin = ctx.line_scan.end + 1;
    if (ctx.line_scan.begin > end) break;
  }
  EXPECT_EQ(ctx.line_scan.no_more_lines, ctx.line_scan.begin > end ? 0 : 1);
  EXPECT_EQ(message.text(), text);
  return lines;
}

TEST(FindLine, DelimitsLinesAtCarriageReturns) {
  using namespace std::string_literals;
  // In "many line feeds" two line feeds lead, so "one" starts at 2. Its CR is byte 7, but the line
  // feeds at 5 and 6 are left out of the content. The line feed at 8 is skipped too, and "two"
  // starts at 9.
  const LineCase cases[] = {
      {"CR LF", "one\r\ntwo\r\n\0"s, {{0, "one"}, {5, "two"}}},
      {"LF CR", "one\n\rtwo\n\r\0"s, {{0, "one"}, {5, "two"}}},
      {"bare CR", "one\rtwo\r\0"s, {{0, "one"}, {4, "two"}}},
      {"many line feeds", "\n\none\n\n\r\ntwo\r\0"s, {{2, "one"}, {9, "two"}}},
      {"empty lines", "\r\r\n\r\0"s, {{0, ""}, {1, ""}, {3, ""}}},
      {"last line without CR", "one\rtwo\0"s, {{0, "one"}}},
      {"no CR at all", "one two\0"s, {}},
      {"NUL at a line start ends the text", "one\r\0two\r\0"s, {{0, "one"}}},
      {"NUL inside a line is part of it", "o\0e\rtwo\r\0"s, {{0, "o\0e"s}, {4, "two"}}},
      {"LF inside a line is part of it", "o\ne\r\0"s, {{0, "o\ne"}}},
      {"0x8D does not end a line",
       "o\x8D"
       "e\r\0"s,
       {{0,
         "o\x8D"
         "e"}}},
      {"empty text", "\0"s, {}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines_of(c.text), c.lines);
  }
}

// --- Classifying lines ------------------------------------------------------

struct TypeCase {
  const char* name;
  std::string text;
  std::array<std::uint16_t, 5> counts;  // line_type_counts after the scan, type 0 not compared
  // 0 stands for no control area. That cannot clash with a real offset here, since each case
  // starts with a ten-byte area line.
  std::uint16_t routing_offset;
};

TEST_F(TextScan, ClassifiesTheControlArea) {
  using namespace std::string_literals;
  const std::string area = "AREA:TEST\r";  // 10 bytes
  const std::string origin = " * Origin: A node (1:2/3)\r";
  const TypeCase cases[] = {
      {"full control area",
       area + "Hi\r" + origin + "SEEN-BY: 2/3\r\x01PATH: 2/3\r\0"s,
       {0, 0, 1, 1, 1},
       13},
      {"gated origin starts it too",
       area + " # Origin: gate\rSEEN-BY: 2/3\r\0"s,
       {0, 1, 0, 1, 0},
       10},
      {"small o is text", area + " * origin: x (1:2/3)\rSEEN-BY: 2/3\r\0"s, {0, 0, 0, 0, 0}, 0},
      {"no leading space is text", area + "* Origin: x (1:2/3)\r\0"s, {0, 0, 0, 0, 0}, 0},
      {"SEEN-BY before the origin is text",
       area + "SEEN-BY: 2/3\r" + origin + "\0"s,
       {0, 0, 1, 0, 0},
       23},
      {"PATH without ^A is text", area + origin + "PATH: 2/3\r\0"s, {0, 0, 1, 0, 0}, 10},
      {"hidden SEEN-BY", area + origin + "\x01SEEN-BY: 2/3\r\0"s, {0, 0, 1, 1, 0}, 10},
      {"last line without CR is no line", area + " * Origin: x (1:2/3)\0"s, {0, 0, 0, 0, 0}, 0},
      {"two origins", area + origin + origin + "\0"s, {0, 0, 2, 0, 0}, 10},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    scan(c.text);
    for (int type = 1; type < 5; ++type)
      EXPECT_EQ(ctx.control_area.line_type_counts[type], c.counts[type]) << type;
    EXPECT_EQ(ctx.control_area.offset, c.routing_offset);
    EXPECT_EQ(ctx.control_area.found, c.routing_offset != 0);
    EXPECT_EQ(ctx.control_area.length, c.routing_offset ? c.text.size() - c.routing_offset : 0);
  }
}

TEST_F(TextScan, StartsAfreshForEachMessage) {
  using namespace std::string_literals;
  scan("AREA:T\r * Origin: x (1:2/3)\rSEEN-BY: 2/3\r\0"s);
  EXPECT_EQ(ctx.control_area.line_type_counts[origin_line], 1);
  scan("AREA:T\rtext\r\0"s);
  EXPECT_EQ(ctx.control_area.line_type_counts[origin_line], 0);
  EXPECT_EQ(ctx.control_area.line_type_counts[seen_by_line], 0);
  EXPECT_EQ(ctx.control_area.found, 0);
  EXPECT_EQ(ctx.control_area.offset, 0);
  EXPECT_EQ(ctx.control_area.length, 0);
}

// --- The last line of a text without NUL -----------------------------------

TEST_F(TextScan, ALastLineEndedByTheTextsLastByteCountsWhenTheTextHasNoNul) {
  settings.path_node = 1;
  settings.path_node_action = action_I;
  // The text ends at the next message's type word: no NUL of its own.
  scan("AREA:T\r * Origin: x (1:2/3)\rSEEN-BY: 2/3\r\x01PATH: 2/3 4\r");
  EXPECT_EQ(ctx.control_area.line_type_counts[path_line], 1);
  EXPECT_EQ(ctx.control_area.path_nodes, 2);

  // Bytes after the last CR are still no line.
  scan("AREA:T\r * Origin: x (1:2/3)\rSEEN-BY: 2/3\r\x01PATH: 2/3 4");
  EXPECT_EQ(ctx.control_area.line_type_counts[path_line], 0);
  EXPECT_EQ(ctx.control_area.path_nodes, 0);

  // An ORIGIN line that is the last line of such a text.
  scan("AREA:T\rHi\r * Origin: x (1:2/3)\r");
  EXPECT_EQ(ctx.control_area.line_type_counts[origin_line], 1);
  EXPECT_EQ(ctx.control_area.offset, 10);
  EXPECT_EQ(ctx.control_area.length, 21);
}

TEST_F(TextScan, ATextOfNothingButItsNulHasNoLines) {
  using namespace std::string_literals;
  scan("\0"s);
  EXPECT_EQ(ctx.control_area.found, 0);
  scan("\r");  // one empty line and no NUL
  EXPECT_EQ(ctx.control_area.line_type_counts[text_line], 1);
}

// --- The body alphabet and the report kludge -------------------------------

struct BodyCase {
  const char* name;
  std::string text;
  Texts expected;
};

TEST_F(TextScan, ReportsTheFirstIllegalByteOfTheText) {
  using namespace std::string_literals;
  settings.body_alphabet_action = action_D;
  const std::string filler = "AREA:TEST\r" + std::string(1223, 'x') + "\r";  // 1,234 bytes
  const BodyCase cases[] = {
      {"clean text", "AREA:T\rHello\tworld\x8D\r\n\0"s, {}},
      {"at 1,236",
       filler + "ab\x7F"
                "cd\r\x80\r\0"s,
       {"Illegal character 0x7F found at offset 1,236 (0x04D4) in message text."}},
      {"kludge lines are not tested", "AREA:T\r\x01MSGID: \x80\r\0"s, {}},
      {"a line starting with NUL ends the scan", "AREA:T\r\0\x80\r\0"s, {}},
      {"an inner NUL is illegal",
       "AREA:T\rab\0c\r\0"s,
       {"Illegal character 0x00 found at offset 9 (0x0009) in message text."}},
      {"SEEN-BY before the origin is tested",
       "AREA:T\rSEEN-BY: \x01\r\0"s,
       {"Illegal character 0x01 found at offset 16 (0x0010) in message text."}},
      {"the control area is not tested", "AREA:T\r * Origin: x (1:2/3)\rSEEN-BY: \x80\r\0"s, {}},
      {"the area line is tested",
       "AREA:T\x81\r\0"s,
       {"Illegal character 0x81 found at offset 6 (0x0006) in message text."}},
      {"bytes after the last CR are not tested", "AREA:T\r\x80\0"s, {}},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.message_failures = {};
    scan(c.text);
    EXPECT_EQ(failures(), c.expected);
    EXPECT_EQ(ctx.message_failures.actions, c.expected.empty() ? 0 : action_D);
    EXPECT_EQ(ctx.message_failures.buckets[counter_of(word_body)], c.expected.size());
  }
}

TEST_F(TextScan, TheBodyAlphabetNeedsLettersAndWidensWithItsSet) {
  using namespace std::string_literals;
  // Without action letters the alphabet is not tested, so 0x80 passes. It passes again below with
  // the letters set, this time because the set has it as a member.
  scan("AREA:T\r\x80\r\0"s);
  EXPECT_EQ(failures(), Texts{});

  set_entry high = make_set("\x80");
  settings.body_alphabet = &high;
  settings.body_alphabet_action = action_S;
  scan("AREA:T\r\x80\r\0"s);
  EXPECT_EQ(failures(), Texts{});
}

TEST_F(TextScan, NoticesAnEarlierReportKludgeBeforeTheControlArea) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    std::uint16_t found;
  } cases[] = {
      {"AREA:T\r\x01QEB: 1:2/3\r\0"s, 1}, {"AREA:T\r\x01qEb: 1:2/3\r\0"s, 1},
      {"AREA:T\r\x01QEB:1:2/3\r\0"s, 0},  {"AREA:T\rQEB: 1:2/3\r\0"s, 0},
      {"AREA:T\r\x01QEB: \r\0"s, 1},      {"AREA:T\r * Origin: x (1:2/3)\r\x01QEB: 1:2/3\r\0"s, 0},
      {"AREA:T\r\x01QEB: 1:2/3"s, 0},
  };
  for (const auto& c : cases) {
    scan(c.text);
    EXPECT_EQ(ctx.control_area.qeb_kludge_found, c.found) << c.text;
  }
}

// --- The end of the message ------------------------------------------------

TEST_F(TextScan, EndSequence) {
  using namespace std::string_literals;
  const std::string failure = "Message not terminated with null, ^Z, or two CRs.";
  const struct {
    std::string text;
    bool passes;
  } cases[] = {
      {"AREA:T\rbye\r\0"s, true},
      {"AREA:T\rbye\0"s, true},
      {"AREA:T\rbye\r\x1A"s, true},
      {"AREA:T\rbye\r\r"s, true},
      {"AREA:T\rbye\r\n\r\n"s, true},
      {"AREA:T\rbye\n\r\n\r\n"s, true},
      {"AREA:T\rbye\r"s, false},
      {"AREA:T\rbye\r\n\n"s, false},
      {"AREA:T\rbye"s, false},
      {"AREA:T\rbye\r \r"s, false},
      {"\n\n"s, false},
      {"\r"s, false},
  };
  settings.end_sequence = 1;
  settings.end_sequence_action = action_I | action_D;
  for (const auto& c : cases) {
    ctx.message_failures = {};
    MessageParts parts;
    parts.text = c.text;
    TestMessage message(ctx, parts);
    edit_end_of_message(ctx);
    EXPECT_EQ(failures(), c.passes ? Texts{} : Texts{failure}) << c.text;
    EXPECT_EQ(ctx.message_failures.actions, c.passes ? 0 : action_I | action_D);
    EXPECT_EQ(ctx.message_failures.buckets[counter_of(word_endseq)], c.passes ? 0 : 1);
  }

  settings.end_sequence_action = 0;
  ctx.message_failures = {};
  MessageParts parts;
  parts.text = "AREA:T\rbye";
  TestMessage message(ctx, parts);
  edit_end_of_message(ctx);
  EXPECT_EQ(ctx.message_failures.count, 0);
}

// --- More than 32 failures -------------------------------------------------

TEST_F(TextScan, FortyFailuresKeepThirtyTwoTexts) {
  using namespace std::string_literals;
  settings.origin_sequence = 1;
  settings.origin_sequence_action = action_S;
  std::string text = "AREA:T\r";
  for (int i = 0; i < 41; ++i) text += " * Origin: x (1:2/3)\r";
  text += "\0"s;
  std::uint16_t before = ctx.checks.error_stats[err_origin_sequence];
  scan(text);
  EXPECT_EQ(ctx.message_failures.count, 32);
  EXPECT_EQ(ctx.checks.error_stats[err_origin_sequence] - before, 40);
  EXPECT_EQ(ctx.message_failures.buckets[counter_of(word_origin)], 40);
  EXPECT_EQ(ctx.message_failures.actions, action_S);
  EXPECT_EQ(std::string(ctx.failure_texts()[0]),
            "ORIGIN line at offset 28 (0x001C) out of sequence.");
  EXPECT_EQ(std::string(ctx.failure_texts()[31]),
            "ORIGIN line at offset 679 (0x02A7) out of sequence.");
}

}  // namespace
}  // namespace qeb::test
