// The template language in process: each macro's value, "&&", macros in
// other cases, words that only look like macros, the 65,500-byte limit of
// the work buffer, ^a for kludge bytes, the header fields' line ends and
// kludge bytes shown, and the paragraph walk.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/checker/disposition/info_fixture.h"

namespace qeb::test {
namespace {

// Built by count, because a NUL written in a plain literal would end the string there. Appended to
// a message text it gives the trailing zero byte that &body. and &routing. are expected to leave
// out.
const std::string nul(1, '\0');

// Expands the lines one after the other into an emptied work buffer.
std::string expand_lines(const message_context& ctx, work_buffer_record& w,
                         const std::vector<std::string>& lines) {
  empty_work_buffer(w);
  // The line end is part of the line handed over, and expand turns "\n" into CR. A line without
  // one leaves the buffer open, so the next line joins on directly.
  for (const std::string& line : lines) expand(ctx, w, line.c_str());
  return work_buffer_text(w);
}

class TemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.active_message_info = &test_area();
    // These two are what &why. numbers 1) and 2). A later call of set_failures replaces the list,
    // so a test that sets its own failures starts at 1) again.
    set_failures(ctx, {"Date too far in past", "No ORIGIN line found"});
  }
  void TearDown() override { free_work_buffer(w); }

  // Members are constructed in the order of their declaration and ctx refers into test_, so test_
  // has to stay in front of it.
  TestContext test_;
  message_context& ctx = test_.ctx;
  work_buffer_record w{};
};

struct MacroCase {
  std::string name;
  std::string line;
  std::string expected;
  // GoogleTest finds this by argument lookup and prints the case's name on a failure instead of
  // the raw bytes of the struct.
  friend void PrintTo(const MacroCase& c, std::ostream* os) { *os << c.name; }
};

class MacroValues : public TemplateTest, public ::testing::WithParamInterface<MacroCase> {};

TEST_P(MacroValues, ExpandsToTheMessagesField) {
  MessageFields fields;
  // Bits 0 and 7 are the first and the eighth name of the flag list, which gives "Private,
  // KillSent".
  fields.attribute = 0x0081;
  fields.date = "12 Mar 93  08:15:00";
  fields.to = "Mary Reader";
  fields.from = "Joe Sender";
  fields.subject = "About the weather";
  fields.text = echomail_text() + nul;
  TestMessage message(ctx, fields);
  // The whole buffer is compared, so a stray byte before or after the value fails the case too.
  EXPECT_EQ(expand_lines(ctx, w, {GetParam().line}), GetParam().expected);
}

// The period that ends a macro is consumed with it: "&SysOp. (" gives "Sam Sysop (". Each failure
// line of &why. brings its own CR, so "done" starts a new line. &body. and &routing. split the
// text in front of the ORIGIN line, without overlap. "&&" is taken as a pair first, so "&&why."
// leaves the plain text "&why.". A word with no period, or with an unknown name, is copied as it
// stands.
INSTANTIATE_TEST_SUITE_P(
    Template, MacroValues,
    ::testing::Values(
        MacroCase{"SysOp", "Regards, &SysOp. (moderator)\n", "Regards, Sam Sysop (moderator)\r"},
        MacroCase{"Subject", "Re: &subject.\n", "Re: About the weather\r"},
        MacroCase{"Flags", "[&flags.]\n", "[Private, KillSent]\r"},
        MacroCase{"Area", "in &area.\n", "in TEST.ECHO\r"},
        MacroCase{"Date", "of &date.\n", "of 12 Mar 93  08:15:00\r"},
        MacroCase{"From", "Hello &from.,\n", "Hello Joe Sender,\r"},
        MacroCase{"To", "to &to.\n", "to Mary Reader\r"},
        MacroCase{"Origin", "from &origin.\n", "from Somewhere (2:280/7)\r"},
        MacroCase{"Why", "&why.done\n",
                  "    1)  Date too far in past\r    2)  No ORIGIN line found\rdone\r"},
        MacroCase{"BodyStopsBeforeTheOrigin", "&body.",
                  "AREA:TEST.ECHO\r^aMSGID: 2:280/7 12345678\rFirst line.\rSecond line.\r"},
        MacroCase{"RoutingIsTheControlAreaWithoutItsNul", "&routing.",
                  " * Origin: Somewhere (2:280/7)\rSEEN-BY: 280/5 7\r^aPATH: 280/7\r"},
        MacroCase{"Capitals", "&FROM./&SYSOP./&Area./&WHY.",
                  "Joe Sender/Sam Sysop/TEST.ECHO/"
                  "    1)  Date too far in past\r    2)  No ORIGIN line found\r"},
        MacroCase{"DoubleAmpersand", "a && b &&why.\n", "a & b &why.\r"},
        MacroCase{"WithoutPeriod", "&from &whyx &unknown. &\n", "&from &whyx &unknown. &\r"},
        MacroCase{"FlagsFirstOnTheLine", "&flags. in &area.\n", "Private, KillSent in TEST.ECHO\r"},
        MacroCase{"LineWithoutLineEnd", "no end", "no end"}, MacroCase{"EmptyLine", "\n", "\r"}),
    [](const auto& info) { return info.param.name; });

TEST_F(TemplateTest, FlagsOfAMessageWithoutAttributesAreEmpty) {
  MessageFields fields;
  fields.text = echomail_text() + nul;
  TestMessage message(ctx, fields);
  // An empty value still uses up the macro: the brackets meet, where an unknown word would have
  // been left standing.
  EXPECT_EQ(expand_lines(ctx, w, {"<&flags.>\n"}), "<>\r");
}

TEST_F(TemplateTest, AllSixteenFlagsFitTheirList) {
  MessageFields fields;
  fields.attribute = 0xFFFF;
  fields.text = echomail_text() + nul;
  TestMessage message(ctx, fields);
  // The names come lowest bit first, with ", " between them and none after the last.
  EXPECT_EQ(expand_lines(ctx, w, {"&flags."}),
            "Private, Crash, Recd, Sent, FileAttached, InTransit, Orphan, KillSent, Local, "
            "HoldForPickup, unused, FileRequest, ReturnReceiptRequest, IsReturnReceipt, "
            "AuditRequest, FileUpdateReq");
}

TEST_F(TemplateTest, TextWithoutOriginIsAllBodyAndNoRouting) {
  MessageFields fields;
  // Only an ORIGIN line starts the routing part, so this PATH line counts as body. Both trailing
  // NULs are dropped from the value.
  fields.text = "AREA:TEST.ECHO\rJust text.\r\001PATH: 1/2\r" + nul + nul;
  TestMessage message(ctx, fields);
  EXPECT_EQ(expand_lines(ctx, w, {"[&body.]", "[&routing.]"}),
            "[AREA:TEST.ECHO\rJust text.\r^aPATH: 1/2\r][]");
}

// &origin. is the first ORIGIN line after its "Origin:" and the blanks
// after that, up to its line end, shown as the header fields are.
TEST_F(TemplateTest, OriginIsTheTextOfTheFirstOriginLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Only CR ends the ORIGIN line: the LF in the control byte case is shown as ^j and the text goes
  // on behind it. " # Origin:" counts as well as " * Origin:", and with two such lines the first
  // one wins. The NULs after a last line without CR do not show.
  const Case cases[] = {
      {"gated", "AREA:X\rHi.\r # Origin: A gate (1:2/3)\rSEEN-BY: 2/3\r" + nul,
       "[A gate (1:2/3)]"},
      {"the first of two", "AREA:X\rHi.\r * Origin: One (1:2/3)\r * Origin: Two (1:2/4)\r" + nul,
       "[One (1:2/3)]"},
      {"its last line, without a line end", "AREA:X\rHi.\r * Origin: Last (1:2/3)" + nul + nul,
       "[Last (1:2/3)]"},
      {"blanks after the colon", "AREA:X\rHi.\r * Origin:    Wide (1:2/3)\r" + nul,
       "[Wide (1:2/3)]"},
      {"control bytes shown", "AREA:X\rHi.\r * Origin: Ev\001il\n (1:2/3)\r" + nul,
       "[Ev^ail^j (1:2/3)]"},
      {"nothing after it", "AREA:X\rHi.\r * Origin:\r" + nul, "[]"},
      {"no ORIGIN line", "AREA:X\rHi.\rSEEN-BY: 2/3\r" + nul, "[]"},
  };
  // Each round builds its own message on the shared ctx, and expand_lines empties the buffer, so
  // no case sees the text of the one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageFields fields;
    fields.text = c.text;
    TestMessage message(ctx, fields);
    EXPECT_EQ(expand_lines(ctx, w, {"[&origin.]"}), c.expected);
  }
}

TEST_F(TemplateTest, ValuesAreTheMessageAsReceived) {
  MessageFields fields;
  fields.from = std::string(40, 'F');  // longer than any check would let pass
  fields.text = echomail_text() + nul;
  TestMessage message(ctx, fields);
  // All 40 letters come out: the macro does not cut a name to size.
  EXPECT_EQ(expand_lines(ctx, w, {"&from."}), std::string(40, 'F'));
}

// --- Header fields that would begin a line or a kludge line ---

struct HostileCase {
  std::string name;
  // The bare macro. The test puts it in brackets, so that the ends of the value can be seen in the
  // result.
  std::string line;
  std::string MessageFields::*field;  // the field that holds the value
  friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

class HostileFields : public TemplateTest, public ::testing::WithParamInterface<HostileCase> {};

// No value of a header field can end the template's line or begin a kludge
// line of its own: 0x01, LF and CR are shown as ^a, ^j and ^m, and every
// other byte stays, 0x8D (a letter of CP866) too.
TEST_P(HostileFields, ShowLineEndsAndKludgeBytes) {
  MessageFields fields;
  fields.text = echomail_text() + nul;
  // The same value goes into whichever field the case points at. "\r\n\001FLAGS" has to come out
  // as "^m^j^aFLAGS", leaving the template's own line end as the one CR in the result. 0x8D is CR
  // with its high bit set, so code that looked at the low seven bits alone would wrongly show it
  // as ^m.
  fields.*GetParam().field =
      "Hello\r\001INTL 1:1/1 2:250/10\r\n\001FLAGS IMM\nAREA:FAKE \x8D\x7F\t.";
  TestMessage message(ctx, fields);
  EXPECT_EQ(expand_lines(ctx, w, {"[" + GetParam().line + "]\n"}),
            "[Hello^m^aINTL 1:1/1 2:250/10^m^j^aFLAGS IMM^jAREA:FAKE \x8D\x7F\t.]\r");
}

INSTANTIATE_TEST_SUITE_P(Template, HostileFields,
                         ::testing::Values(HostileCase{"From", "&from.", &MessageFields::from},
                                           HostileCase{"To", "&to.", &MessageFields::to},
                                           HostileCase{"Subject", "&subject.",
                                                       &MessageFields::subject},
                                           HostileCase{"Date", "&date.", &MessageFields::date},
                                           HostileCase{"Area", "&area.", &MessageFields::area}),
                         [](const auto& info) { return info.param.name; });

TEST_F(TemplateTest, CyrillicNamesStayAsTheyAre) {
  MessageFields fields;
  // Where plain char is signed these bytes are negative, so a signed test for values below a blank
  // would take them for control bytes.
  fields.from = "\x8D\xA8\xAA\xAE\xAB\xA0\xA9 \x8F\xA5\xE2\xE0\xAE\xA2";  // CP866
  fields.text = echomail_text() + nul;
  TestMessage message(ctx, fields);
  EXPECT_EQ(expand_lines(ctx, w, {"&from."}), fields.from);
}

TEST_F(TemplateTest, FailureLinesShowTheFieldsTheyQuote) {
  MessageFields fields;
  fields.text = echomail_text() + nul;
  TestMessage message(ctx, fields);
  // The quoted date holds CR, 0x01 and LF. The one real CR expected is the line end that &why.
  // adds itself.
  set_failures(ctx, {"Date \"1\r\001INTL 1:1/1\n\" not valid."});
  EXPECT_EQ(expand_lines(ctx, w, {"&why."}), "    1)  Date \"1^m^aINTL 1:1/1^j\" not valid.\r");
}

TEST_F(TemplateTest, LinesAccumulateInTheBuffer) {
  MessageFields fields;
  fields.text = echomail_text() + nul;
  TestMessage message(ctx, fields);
  // A line of just "\n" adds a single CR, and "Bye" needs no line end before it because &why. has
  // already written one.
  EXPECT_EQ(expand_lines(ctx, w, {"Hello &from.,\n", "\n", "&why.", "Bye\n"}),
            "Hello Joe Sender,\r\r    1)  Date too far in past\r    2)  No ORIGIN line found\r"
            "Bye\r");
}

// --- The 65,500-byte limit ---

struct FullBufferCase {
  // The test sets the fill level by hand, expands one line and compares exactly what was added
  // behind that level.
  std::string name;
  std::uint16_t filled;  // bytes already in the buffer
  std::string line;
  std::string appended;
  friend void PrintTo(const FullBufferCase& c, std::ostream* os) { *os << c.name; }
};

class FullBuffer : public TemplateTest, public ::testing::WithParamInterface<FullBufferCase> {};

TEST_P(FullBuffer, AppendsOnlyWhatFits) {
  MessageFields fields;
  fields.subject = "0123456789";
  fields.text = "AREA:TEST.ECHO\r\001KLUDGE\r" + nul;
  TestMessage message(ctx, fields);
  // With its 8 bytes of number and blanks and its CR, the first failure takes 69 bytes and the
  // second 14. From 65,450 only the second stays below the limit.
  set_failures(ctx, {std::string(60, 'L'), "short"});
  empty_work_buffer(w);
  // size and end describe the same position and have to move together. The bytes in front of it
  // are never looked at, so they are not filled.
  w.size = GetParam().filled;
  w.end = w.data + w.size;
  expand(ctx, w, GetParam().line.c_str());
  // Stops the test here if the length is wrong, because the comparison below reads as many bytes
  // as expected, not as many as were written.
  ASSERT_EQ(w.size, GetParam().filled + GetParam().appended.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.data) + GetParam().filled,
                        GetParam().appended.size()),
            GetParam().appended);
}

// A value of 10 bytes fits after 65,489, ending at 65,499, but not after 65,490, where it would
// end at 65,500. Single characters may fill the last byte: after 65,497 there is room for "abc". A
// dropped value does not stop the line, so "xyz" and the CR still follow it. The &body. case adds
// 24 bytes and ends at 65,499.
INSTANTIATE_TEST_SUITE_P(
    Template, FullBuffer,
    ::testing::Values(
        // A value must leave the buffer below 65,500 bytes.
        FullBufferCase{"ValueThatJustFits", 65489, "&subject.", "0123456789"},
        FullBufferCase{"ValueOneTooLong", 65490, "&subject.", ""},
        FullBufferCase{"LongValueDroppedShortCharactersKept", 65495, "&subject.xyz\n", "xyz\r"},
        FullBufferCase{"CharactersStopAtTheLimit", 65497, "abcdef", "abc"},
        FullBufferCase{"FullBufferTakesNothing", 65500, "a&&\n", ""},
        // Each failure line is judged by itself.
        FullBufferCase{"LongFailureLineDroppedShortOneKept", 65450, "&why.", "    2)  short\r"},
        // The kludge byte is shown as ^a while there is room.
        FullBufferCase{"CtlAWithRoom", 65475, "&body.", "AREA:TEST.ECHO\r^aKLUDGE\r"}),
    [](const auto& info) { return info.param.name; });

// The room is judged on the value as shown: whole or not at all.
TEST_F(TemplateTest, ShownValuesGoInWholeOrNotAtAll) {
  struct Case {
    std::uint16_t filled;
    std::string line;
    std::string appended;
  };
  MessageFields fields;
  fields.subject = "01234\r678";          // 10 bytes shown
  fields.text = "\001A\001B\001C" + nul;  // 9 bytes shown, its NUL dropped
  TestMessage message(ctx, fields);
  // The limits tell the shown length from the stored one. The subject has 9 bytes but shows 10, so
  // after 65,490 it is dropped although the raw bytes would fit. The text has 6 bytes before its
  // NUL but shows 9: it fits after 65,490 and not after 65,492.
  const Case cases[] = {
      {65489, "&subject.", "01234^m678"},
      {65490, "&subject.", ""},
      {65490, "&body.", "^aA^aB^aC"},
      {65492, "&body.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " after " + std::to_string(c.filled));
    empty_work_buffer(w);
    w.size = c.filled;
    w.end = w.data + w.size;
    expand(ctx, w, c.line.c_str());
    // The length is taken from w.size, so bytes added beyond the expected ones are seen as well.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.data) + c.filled, w.size - c.filled),
              c.appended);
  }
}

TEST_F(TemplateTest, CtlAStopsWhenTheBufferFillsUp) {
  empty_work_buffer(w);
  w.size = 65494;
  w.end = w.data + w.size;
  // Five bytes bring the buffer to 65,499, leaving room for one more. Showing the first 0x01 as ^a
  // uses it up, and the two later ones have to stay raw.
  const std::string tail = "\001a\001b\001";
  std::memcpy(w.end, tail.data(), tail.size());
  // Kept before end moves on: expand_ctl_a works in place from here up to w.end, so the tail must
  // already be counted in end and size.
  std::uint8_t* start = w.end;
  w.end += tail.size();
  w.size = static_cast<std::uint16_t>(w.size + tail.size());
  expand_ctl_a(w, start);
  EXPECT_EQ(w.size, 65500);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(start), 6), "^aa\001b\001");
}

TEST_F(TemplateTest, TrailingZerosOfAnEmptiedBlockDoNotReachBefore) {
  MessageFields fields;
  fields.text = nul + nul + nul;
  TestMessage message(ctx, fields);
  // The block is nothing but zeros. Trimming them has to stop where the block began, or it would
  // run on into the "x" written before.
  EXPECT_EQ(expand_lines(ctx, w, {"x", "&body.", "y"}), "xy");
}

// --- Paragraphs ---

std::vector<std::string> paragraphs(const std::string& data) {
  work_buffer_record w{};
  empty_work_buffer(w);
  // The bytes are copied in directly, not expanded, so that LF and NUL reach next_paragraph
  // unchanged.
  std::memcpy(w.data, data.data(), data.size());
  w.size = static_cast<std::uint16_t>(data.size());
  w.end = w.data + w.size;
  std::vector<std::string> found;
  paragraph_record paragraph;
  while (next_paragraph(w, paragraph)) {
    std::string p(reinterpret_cast<const char*>(paragraph.begin), paragraph.length);
    // last points at the final byte itself, not one past it.
    EXPECT_EQ(paragraph.last, paragraph.begin + paragraph.length - 1);
    found.push_back(p);
  }
  // The walk has to end because the text is used up, for empty data too.
  EXPECT_EQ(paragraph.text_left, 0);
  free_work_buffer(w);
  return found;
}

TEST(Paragraphs, SplitAfterEachCrWithTheLineFeedsThatFollow) {
  using V = std::vector<std::string>;
  EXPECT_EQ(paragraphs("one\r\ntwo\r\nthree\r\n"), (V{"one\r\n", "two\r\n", "three\r\n"}));
  // LF alone does not end a paragraph. It is only taken along when it follows a CR, as the three
  // after "b\r" in the next line are.
  EXPECT_EQ(paragraphs("one\ntwo\nthree\n"), (V{"one\ntwo\nthree\n"}));
  EXPECT_EQ(paragraphs("a\r\rb\r\n\n\nc"), (V{"a\r", "\r", "b\r\n\n\n", "c"}));
  // The explicit length keeps the NUL in the string. It is not dropped here but becomes a
  // paragraph of its own.
  EXPECT_EQ(paragraphs(std::string("end\r\0", 5)), (V{"end\r", std::string(1, '\0')}));
  EXPECT_EQ(paragraphs(""), V{});
}

}  // namespace
}  // namespace qeb::test
