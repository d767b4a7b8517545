// The control-line checks: the number reader, the SEEN-BY and PATH node
// lists called directly, and the ORIGIN, SEEN-BY and PATH line checks and
// their sequence through the whole text scan, compared by failure texts.
#include "checker/checks/control_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checker/checks/body.h"
#include "tests/checker/checks/check_fixture.h"

namespace qeb::test {
namespace {

using namespace std::string_literals;
using Texts = std::vector<std::string>;

// The pointer aims into the string's own storage, so the string must stay alive and unchanged
// while the reader uses it. The callers pass named case fields or reference parameters, never a
// temporary of their own.
const std::uint8_t* bytes_of(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// --- Numbers and blanks -----------------------------------------------------

TEST(SimpleNumber, ReadsAtMostFiveDigitsAndWraps) {
  // The reader stops after five digits and keeps the low 16 bits: 99999 - 65536 gives 34463, and
  // "123456" gives 12345 with the sixth digit left at offset 5. Leading blanks and tabs are
  // skipped and count in the end offset, even when no digit follows: "  x" fails at offset 2, on
  // the x.
  const struct {
    std::string text;
    bool read;
    std::uint16_t value;
    std::size_t after;
  } cases[] = {
      {"123", true, 123, 3},      {"  42x", true, 42, 4}, {"\t7", true, 7, 2},
      {"65535", true, 65535, 5},  {"65536", true, 0, 5},  {"99999", true, 34463, 5},
      {"123456", true, 12345, 5}, {"", false, 0, 0},      {"  x", false, 0, 2},
      {"/1", false, 0, 0},        {"007", true, 7, 3},
  };
  for (const auto& c : cases) {
    const std::uint8_t* after = nullptr;
    // A filler that no case expects. A failed read has to store 0 itself, since a value left
    // untouched would show up here as 0xAAAA.
    std::uint16_t value = 0xAAAA;
    const std::uint8_t* begin = bytes_of(c.text);
    EXPECT_EQ(parse_simple_number(begin, begin + c.text.size(), &after, &value), c.read) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    // The end pointer is compared on failure too, so the reader has to set it even when it finds
    // no digit.
    EXPECT_EQ(static_cast<std::size_t>(after - begin), c.after) << c.text;
  }
}

TEST(CheckForEmpty, OnlyBlanksToTheEnd) {
  const struct {
    std::string text;
    // Only blanks and tabs count as empty. A line feed does not, so "\n" alone is expected to be
    // non-empty.
    bool empty;
  } cases[] = {{"", true}, {" \t  ", true}, {"  x", false}, {"\n", false}, {"1", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(check_for_empty(bytes_of(c.text), bytes_of(c.text) + c.text.size()), c.empty)
        << c.text;
  }
}

// --- Node lists ---------------------------------------------------------------

struct ListCase {
  // Both results are compared for every list, so the count also pins how far a faulty list was
  // read. A list can be invalid and still have counted nodes.
  std::string list;
  bool valid;
  std::uint16_t count;
};

// Calls the two list counters directly on a bare list, without a scan around them. The text handed
// over is what would follow the colon of a SEEN-BY or PATH line, hence the leading blank in most
// cases.
class NodeLists : public CheckTest {
 protected:
  bool seen_by(const std::string& list, std::uint16_t* count) {
    // The last net and node of a SEEN-BY line are kept in the control area, so that a following
    // line can be checked against them. Without this reset the first node of a case would be
    // compared with the last node of the case before. The PATH helper needs no such reset, as PATH
    // nodes have no order check.
    ctx.control_area = {};
    *count = 0;
    return count_seen_by_nodes(ctx, bytes_of(list), bytes_of(list) + list.size(), count);
  }
  bool path(const std::string& list, std::uint16_t* count) {
    *count = 0;
    return count_path_nodes(ctx, bytes_of(list), bytes_of(list) + list.size(), count);
  }
};

TEST_F(NodeLists, SeenByInStrictOrder) {
  // Each net/node pair must be greater than the one before, with the net compared first; a bare
  // number reuses the last net. So " 10/1 1" fails on an equal pair, while " 10/1 2 3 11/5" passes
  // because (11,5) follows (10,3). An order fault still counts the node, but an item that cannot
  // be read as a node ends the list uncounted: " 10/1 3/" gives 1, not 2.
  const ListCase cases[] = {
      {" 10/1 2 3 11/5", true, 4},
      {" 10/2 1", false, 2},
      {" 10/1 1", false, 2},
      {" 10/1 2 1 3", false, 4},  // reading and counting go on after an order fault
      {" 1:10/1", false, 0},
      {"", true, 0},
      {"    ", true, 0},
      {" abc", true, 0},  // not a list: counts nothing, valid
      {" x 10/1", true, 0},
      {" 10/ 1", true, 1},   // blanks after "/" are fine
      {" 10 /1", false, 0},  // blanks before it are not
      {" 10/1 /2", false, 1},
      {" 10/1/5", false, 2},  // 1 is node of 10 and net of 5: (1,5) < (10,1)
      {" 10/1 2  ", true, 2},
      {" 10/1\t11/2", true, 2},
      {" 10/65536", true, 1},    // node 0: (10,0) after (0,0) is in order
      {" 10/123456", false, 1},  // the sixth digit is left over
      {" 10/1 2x", false, 2},
      {" 10", false, 0},
      {" 10/", false, 0},
      {" 10/1 3/", false, 1},
  };
  for (const ListCase& c : cases) {
    std::uint16_t count = 0;
    EXPECT_EQ(seen_by(c.list, &count), c.valid) << c.list;
    EXPECT_EQ(count, c.count) << c.list;
  }
}

TEST_F(NodeLists, SeenByOrderOptions) {
  // The duplicate option forgives only an equal pair; the sort option drops the order test
  // altogether and so forgives duplicates as well. Neither helps with a syntax fault: " 1:10/1"
  // fails with both on, because a SEEN-BY list takes no zone.
  const struct {
    std::string list;
    bool dupes_ok, sort_ok, valid;
  } cases[] = {
      {" 10/1 1", true, false, true},     {" 10/1 1", false, true, true},
      {" 10/2 1", true, false, false},    {" 10/2 1", false, true, true},
      {" 10/1/5", false, true, true},     {" 1:10/1", true, true, false},
      {" 11/1 10/5", true, false, false},
  };
  for (const auto& c : cases) {
    // Both options are written for every case, so nothing carries over from the previous one. Here
    // the count is fetched but not compared; only the verdict matters.
    settings.seen_by_node_dupes_ok = c.dupes_ok;
    settings.seen_by_node_sort_ok = c.sort_ok;
    std::uint16_t count = 0;
    EXPECT_EQ(seen_by(c.list, &count), c.valid) << c.list << c.dupes_ok << c.sort_ok;
  }
}

TEST_F(NodeLists, Path2DAnd4D) {
  // In 4D a later item may leave out the parts it shares with the one before. " 1:10/1.5 .6 7.8
  // 2:3/4 5/6" is five nodes: a full address, another point, another node with a point, a new
  // zone, and a new net. The first item needs at least a net and node, so " 10" fails. A broken
  // item is not counted, but junk directly after a complete node leaves that node counted: "
  // 1:10/1." gives 0 and " 1:10/1x" gives 1.
  const struct {
    std::string list;
    bool four_d, valid;
    std::uint16_t count;
  } cases[] = {
      {" 10/1 2", false, true, 2},
      {" 10/2 1", false, true, 2},  // no order check
      {" 1:10/1 1:11/2", false, false, 0},
      {" 10/1 2", true, true, 2},
      {" 1:10/1 1:11/2", true, true, 2},
      {" 1:10/1 2", true, true, 2},
      {" 1:10/1 2   ", true, true, 2},
      {" 1:10/1.5 .6 7.8 2:3/4 5/6", true, true, 5},
      {"", true, true, 0},
      {" abc", true, true, 0},
      {" 1:", true, false, 0},
      {" 1:10", true, false, 0},
      {" 1:10/", true, false, 0},
      {" 1:10/1.", true, false, 0},
      {" 10", true, false, 0},
      {" 1:10/1 x", true, false, 1},
      {" 1:10/1 :5", true, false, 1},
      {" 1:10/1 3:", true, false, 1},
      {" 1:10/1 3:4", true, false, 1},
      {" 1:10/1 /4", true, false, 1},
      {" 1:10/1x", true, false, 1},
      {" 1:10/123456", true, false, 1},
  };
  for (const auto& c : cases) {
    // The same list can change its verdict with this option: " 1:10/1 1:11/2" is invalid with no
    // nodes in 2D and valid with two in 4D.
    settings.path_node_4d_ok = c.four_d;
    std::uint16_t count = 0;
    EXPECT_EQ(path(c.list, &count), c.valid) << c.list << " 4D " << c.four_d;
    EXPECT_EQ(count, c.count) << c.list << " 4D " << c.four_d;
  }
}

// --- Lines through the scan ---------------------------------------------------

const std::string area = "AREA:TEST\r";  // 10 bytes: the first control line is at offset 10

class ControlLines : public CheckTest {
 protected:
  // Every sequence check on, with letters.
  void sequence_checks_on() {
    // A sequence check needs both its value and an action letter, so the two are set together for
    // each of the four line kinds.
    settings.gated_origin_sequence = settings.origin_sequence = 1;
    settings.seen_by_sequence = settings.path_sequence = 1;
    settings.gated_origin_sequence_action = action_I;
    settings.origin_sequence_action = action_I;
    settings.seen_by_sequence_action = action_I;
    settings.path_sequence_action = action_I;
  }
  Texts run(const std::string& text) {
    // Clears the failures of the previous run, so that one test can scan several texts. The
    // settings and the control area are left alone; a test that needs them fresh has to reset them
    // itself.
    ctx.message_failures = {};
    scan(text);
    return failures();
  }
};

TEST_F(ControlLines, Sequence) {
  sequence_checks_on();
  // The lengths given here, CR included, are what the offsets below are added up from. The first
  // control line is at 10, so the line after this one is at 10 + 21 = 31, and the line after a
  // SEEN-BY that follows is at 31 + 13 = 44.
  const std::string o = " * Origin: x (1:2/3)\r";  // 21 bytes
  const std::string g = " # Origin: gate\r";       // 16 bytes
  const std::string s = "SEEN-BY: 2/3\r";          // 13 bytes
  const std::string p = "\x01PATH: 2/3\r";         // 11 bytes
  const struct {
    const char* name;
    // The closing NUL has to be added as a string literal with the s suffix. A plain "\0" would be
    // taken as an empty C string and add no byte.
    std::string text;
    Texts expected;
  } cases[] = {
      {"in order", area + o + s + s + p + p + "\0"s, {}},
      {"origin then path",
       area + o + p + "\0"s,
       {"PATH line at offset 31 (0x001F) not after a SEEN-BY line."}},
      {"second origin after a SEEN-BY",
       area + o + s + o + "\0"s,
       {"ORIGIN line at offset 44 (0x002C) out of sequence."}},
      {"second origin directly after the first",
       area + o + o + "\0"s,
       {"ORIGIN line at offset 31 (0x001F) out of sequence."}},
      {"a kludge between SEEN-BY and PATH", area + o + s + "\x01MSGID: 1\r" + p + "\0"s, {}},
      {"a kludge between two SEEN-BY lines", area + o + s + "\x01X\r" + s + "\0"s, {}},
      {"a text line between two SEEN-BY lines",
       area + o + s + "text\r" + s + "\0"s,
       {"SEEN-BY line at offset 49 (0x0031) not after an ORIGIN line."}},
      {"an empty line resets the sequence too",
       area + o + s + "\r" + p + "\0"s,
       {"PATH line at offset 45 (0x002D) not after a SEEN-BY line."}},
      {"SEEN-BY after a gated origin",
       area + g + s + "\0"s,
       {"SEEN-BY line at offset 26 (0x001A) not after an ORIGIN line."}},
      {"gated then origin", area + g + g + o + s + p + "\0"s, {}},
      {"origin then gated",
       area + o + g + "\0"s,
       {"Gated ORIGIN line at offset 31 (0x001F) out of sequence."}},
      {"text after origin, then origin", area + o + "bye\r" + o + "\0"s, {}},
  };
  for (const auto& c : cases) {
    // Names the case in the failure output, as the texts themselves hold control bytes and are
    // hard to tell apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.text), c.expected);
    // The action letters of a failed check are gathered here. With one letter set for all four
    // checks, the result is exactly that letter after a failure and 0 for a clean run.
    EXPECT_EQ(ctx.message_failures.actions, c.expected.empty() ? 0 : action_I);
  }
}

TEST_F(ControlLines, SequenceChecksNeedYAndLetters) {
  settings.path_sequence = 1;                   // no letters
  settings.seen_by_sequence_action = action_I;  // value n
  // The text holds two faults that the sequence test reports when the checks are on: a PATH
  // directly after an ORIGIN, and a SEEN-BY after a gated ORIGIN. Each check has only half of its
  // configuration here, so neither speaks up.
  EXPECT_EQ(run(area + " * Origin: x (1:2/3)\r\x01PATH: 2/3\r # Origin: x\rSEEN-BY: 1/1\r\0"s),
            Texts{});
}

struct OriginCase {
  const char* name;
  std::string line;  // without its CR
  bool default_zone;
  Texts expected;
  node_record node;  // expected ctx.control_area.origin_node (checked when the address was stored)
  // Set to 1 only when the stored address is usable, which takes a zone and net other than 0. The
  // numbers are stored either way: (0:1/1) leaves 0, 1, 1 in the node with this flag at 0.
  std::uint16_t node_set;
};

TEST_F(ControlLines, OriginAddress) {
  // The settings keep a pointer to this set, so it has to outlive the runs below. It allows zones
  // 1, 2 and 7; 7 is also the system zone that a zoneless address takes on.
  set_entry zones = make_set("\x01\x02\x07");
  const std::string long_domain(300, 'd');
  // Address, ending and zone are judged apart: a blank after ")" or a zone outside the set is
  // reported, yet the address is still stored. With "(1:10/1) (home)" the last parentheses are the
  // ones read, so the real address before them is not used. A zone of 0 makes the address unusable
  // but brings no zone failure.
  const OriginCase cases[] = {
      {"zone net node", " * Origin: A node (1:20/3)", false, {}, {1, 20, 3, 0, ""}, 1},
      {"no zone, default zone y",
       " * Origin: A node (20/3)",
       true,
       {"ORIGIN line at offset 10 (0x000A) missing zone from network address."},
       {7, 20, 3, 0, ""},
       1},
      {"no zone, default zone n",
       " * Origin: A node (20/3)",
       false,
       {"ORIGIN line at offset 10 (0x000A) has invalid format."},
       {},
       0},
      {"point and domain",
       " * Origin: A node (1:20/3.4@fidonet)",
       false,
       {},
       {1, 20, 3, 4, "fidonet"},
       1},
      {"a blank after the address",
       " * Origin: A node (1:20/3) ",
       false,
       {"ORIGIN line at offset 10 (0x000A) has characters after final \")\"."},
       {1, 20, 3, 0, ""},
       1},
      {"(home) after the address",
       " * Origin: A node (1:10/1) (home)",
       false,
       {"ORIGIN line at offset 10 (0x000A) has invalid format."},
       {},
       0},
      {"zone 256",
       " * Origin: A node (256:1/1)",
       false,
       {"Zone on ORIGIN line (256) at offset 10 (0x000A) not legal."},
       {256, 1, 1, 0, ""},
       1},
      {"zone not in the set",
       " * Origin: A node (3:1/1)",
       false,
       {"Zone on ORIGIN line (3) at offset 10 (0x000A) not legal."},
       {3, 1, 1, 0, ""},
       1},
      {"zone 0 is not usable", " * Origin: A node (0:1/1)", false, {}, {0, 1, 1, 0, ""}, 0},
      {"net 0 is not usable", " * Origin: A node (1:0/1)", false, {}, {1, 0, 1, 0, ""}, 0},
      {"zone 65536 reads as 0", " * Origin: A node (65536:1/1)", false, {}, {0, 1, 1, 0, ""}, 0},
      {"no closing parenthesis",
       " * Origin: A node (1:20/3",
       false,
       {"ORIGIN line at offset 10 (0x000A) has invalid format."},
       {},
       0},
      {"no opening parenthesis",
       " * Origin: A node 1:20/3)",
       false,
       {"ORIGIN line at offset 10 (0x000A) has invalid format."},
       {},
       0},
      {"no slash",
       " * Origin: A node (no address)",
       false,
       {"ORIGIN line at offset 10 (0x000A) has invalid format."},
       {},
       0},
      {"words before the address",
       " * Origin: A node (at 1:20/3)",
       false,
       {},
       {1, 20, 3, 0, ""},
       1},
      {"junk after the node",
       " * Origin: A node (1:20/3x)",
       false,
       {"ORIGIN line at offset 10 (0x000A) has invalid format."},
       {1, 20, 3, 0, ""},
       1},
      {"a blank in the domain",
       " * Origin: A node (1:20/3@fido net)",
       false,
       {"ORIGIN line at offset 10 (0x000A) has invalid format."},
       {},
       0},
      {"a domain of 300 is cut to 255",
       " * Origin: A node (1:20/3@" + long_domain + ")",
       false,
       {},
       {},
       1},
  };
  for (const OriginCase& c : cases) {
    SCOPED_TRACE(c.name);
    settings = message_info_record{};
    settings.system_zone = 7;
    settings.origin_default_zone = c.default_zone;
    settings.origin_node_check = 1;
    settings.origin_node_check_action = action_I;
    settings.origin_ending = 1;
    settings.origin_ending_action = action_I;
    settings.origin_zones = &zones;
    settings.origin_zones_action = action_I;
    // Without this, a line that stores no address would show the one from the case before.
    ctx.control_area = {};
    EXPECT_EQ(run(area + c.line + "\r\0"s), c.expected);
    EXPECT_EQ(ctx.control_area.origin_node_set, c.node_set);
    // This case expects a default node, so only the domain is compared and the field checks below
    // are skipped.
    if (std::string(c.name) == "a domain of 300 is cut to 255") {
      EXPECT_EQ(std::string(ctx.control_area.origin_node.domain), long_domain.substr(0, 255));
      continue;
    }
    EXPECT_EQ(ctx.control_area.origin_node.zone, c.node.zone);
    EXPECT_EQ(ctx.control_area.origin_node.net, c.node.net);
    EXPECT_EQ(ctx.control_area.origin_node.node, c.node.node);
    EXPECT_EQ(ctx.control_area.origin_node.point, c.node.point);
    EXPECT_EQ(std::string(ctx.control_area.origin_node.domain), c.node.domain);
  }
}

TEST_F(ControlLines, OriginNodeOffChecksNeitherFormatNorZone) {
  set_entry zones = make_set("\x01");
  settings.origin_zones = &zones;
  settings.origin_zones_action = action_I;
  settings.origin_default_zone = 1;
  // Zone 5 is outside the set, and the second line has neither a zone nor its address at the end.
  // With the node check off, none of it is reported.
  EXPECT_EQ(run(area + " * Origin: x (5:1/1)\r * Origin: y (1/1) (home)\r\0"s), Texts{});
}

TEST_F(ControlLines, OriginAlphabetsRunWithoutLetters) {
  const Texts expected = {
      "ORIGIN line at offset 10 (0x000A) has illegal character 0x80.",
      "Gated ORIGIN line at offset 31 (0x001F) has illegal character 0x09.",
  };
  // With no alphabet and no letters set, the failures are still reported and counted per line
  // kind, but no action results.
  EXPECT_EQ(run(area + " * Origin: \x80 (1:2/3)\r # Origin: a\tb\r\0"s), expected);
  EXPECT_EQ(ctx.message_failures.actions, 0);
  EXPECT_EQ(ctx.message_failures.buckets[counter_of(word_origin)], 1);
  EXPECT_EQ(ctx.message_failures.buckets[counter_of(word_gated)], 1);

  // The set lists extra bytes to accept: 0x80 and the tab now pass, while 0x81 and 0x01 still
  // fail.
  set_entry high = make_set("\x80\t");
  settings.origin_alphabet = &high;
  settings.origin_alphabet_action = action_D;
  settings.gated_origin_alphabet = &high;
  settings.gated_origin_alphabet_action = action_S;
  EXPECT_EQ(run(area + " * Origin: \x80 (1:2/3)\r # Origin: a\tb\r\0"s), Texts{});
  EXPECT_EQ(run(area + " * Origin: \x81 (1:2/3)\r # Origin: a\x01\r\0"s),
            (Texts{"ORIGIN line at offset 10 (0x000A) has illegal character 0x81.",
                   "Gated ORIGIN line at offset 31 (0x001F) has illegal character 0x01."}));
  // The two failures come from different lines, and their letters are combined.
  EXPECT_EQ(ctx.message_failures.actions, action_D | action_S);
}

TEST_F(ControlLines, LineLengths) {
  // Lengths leave out the CR, so each limit is one less than the full line: 16 bytes of gated
  // ORIGIN make a length of 15.
  settings.origin_max_len = 21;
  settings.origin_max_len_action = action_I;
  settings.gated_origin_max_len = 15;
  settings.gated_origin_max_len_action = action_I;
  settings.seen_by_max_len = 12;
  settings.seen_by_max_len_action = action_I;
  settings.path_max_len = 10;
  settings.path_max_len_action = action_I;
  // Each line is exactly at its limit: nothing fails.  Line feeds before the
  // CR are not part of the length.
  EXPECT_EQ(
      run(area + " * Origin: xy (1:2/3)\n\r # Origin: gate\rSEEN-BY: 2/3\r\x01PATH: 2/3\r\0"s),
      Texts{});
  // One byte more each; a hidden SEEN-BY line's ^A counts.
  const Texts expected = {
      "ORIGIN line (22 bytes) at offset 10 (0x000A) exceeds max of 21 bytes.",
      "Gated ORIGIN line (16 bytes) at offset 33 (0x0021) exceeds max of 15 bytes.",
      "SEEN-BY line (13 bytes) at offset 50 (0x0032) exceeds max of 12 bytes.",
      "PATH line (11 bytes) at offset 64 (0x0040) exceeds max of 10 bytes.",
  };
  EXPECT_EQ(
      run(area + " * Origin: xyz (1:2/3)\r # Origin: gated\r\x01SEEN-BY: 2/3\r\x01PATH: 2/34\r\0"s),
      expected);
}

TEST_F(ControlLines, OffsetsOverAThousandHaveSeparators) {
  settings.seen_by_sequence = 1;
  settings.seen_by_sequence_action = action_I;
  const std::string filler = area + std::string(1223, 'x') + "\r";  // 1,234 bytes
  // The gated line takes 13 bytes, so the SEEN-BY is at 1,234 + 13 = 1,247. Only the decimal form
  // gets a separator.
  EXPECT_EQ(run(filler + " # Origin: g\rSEEN-BY: 1/1\r\0"s),
            Texts{"SEEN-BY line at offset 1,247 (0x04DF) not after an ORIGIN line."});
}

TEST_F(ControlLines, SeenByLines) {
  settings.seen_by_node = 1;
  settings.seen_by_node_action = action_I;
  settings.seen_by_empty = 1;
  settings.seen_by_empty_action = action_S;
  const std::string o = " * Origin: x (1:2/3)\r";  // the first SEEN-BY line is at offset 31
  // Order and count carry on differently. A kludge line keeps both, but a text line restarts the
  // order and not the count: 20/3 is then accepted after 20/5, and the total is still 3.
  const struct {
    const char* name;
    std::string lines;
    Texts expected;
    std::uint16_t nodes;
  } cases[] = {
      {"a plain list", "SEEN-BY: 10/1 2 3 11/5\r", {}, 4},
      {"hidden", "\x01SEEN-BY: 10/1 2\r", {"SEEN-BY line at offset 31 (0x001F) is hidden."}, 2},
      {"empty", "SEEN-BY:\r", {"SEEN-BY line at offset 31 (0x001F) is empty."}, 0},
      {"only blanks", "SEEN-BY:  \t \r", {"SEEN-BY line at offset 31 (0x001F) is empty."}, 0},
      {"hidden and empty",
       "\x01SEEN-BY: \r",
       {"SEEN-BY line at offset 31 (0x001F) is hidden.",
        "SEEN-BY line at offset 31 (0x001F) is empty."},
       0},
      {"a list that begins with a letter", "SEEN-BY: abc\r", {}, 0},
      {"not valid",
       "SEEN-BY: 1:10/1\r",
       {"SEEN-BY line at offset 31 (0x001F) has invalid or unsorted nodes."},
       0},
      {"order carried to the next line",
       "SEEN-BY: 10/1 20/5\rSEEN-BY: 20/3 30/1\r",
       {"SEEN-BY line at offset 50 (0x0032) has invalid or unsorted nodes."},
       4},
      {"order carried over a kludge", "SEEN-BY: 10/1 20/5\r\x01X\rSEEN-BY: 20/6\r", {}, 3},
      {"a continued line in order", "SEEN-BY: 10/1 20/5\rSEEN-BY: 20/6 30/1\r", {}, 4},
      {"order starts afresh after a text line", "SEEN-BY: 10/1 20/5\rx\rSEEN-BY: 20/3\r", {}, 3},
      {"six digits",
       "SEEN-BY: 10/123456\r",
       {"SEEN-BY line at offset 31 (0x001F) has invalid or unsorted nodes."},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(area + o + c.lines + "\0"s), c.expected);
    EXPECT_EQ(ctx.control_area.seen_by_nodes, c.nodes);
  }

  // Nodes are counted only while the node check runs.
  settings.seen_by_node_action = 0;
  // The line is hidden and unsorted, yet neither is reported: the hidden check goes with the node
  // check.
  EXPECT_EQ(run(area + o + "\x01SEEN-BY: 10/1 2 1\r\0"s), Texts{});
  EXPECT_EQ(ctx.control_area.seen_by_nodes, 0);
}

TEST_F(ControlLines, PathLines) {
  settings.path_node = 1;
  settings.path_node_action = action_D;
  settings.path_empty = 1;
  settings.path_empty_action = action_S;
  // The offset is 10 + 21 + 13 = 44. The sequence checks stay off in this test.
  const std::string os = " * Origin: x (1:2/3)\rSEEN-BY: 2/3\r";  // the PATH line is at 44
  const struct {
    const char* name;
    bool four_d;
    std::string lines;
    Texts expected;
    std::uint16_t nodes;
  } cases[] = {
      {"2D", false, "\x01PATH: 10/1 2\r", {}, 2},
      {"2D counts over lines", false, "\x01PATH: 10/1 2\r\x01PATH: 11/1\r", {}, 3},
      {"4D under 2D",
       false,
       "\x01PATH: 1:10/1 1:11/2\r",
       {"PATH line at offset 44 (0x002C) has invalid syntax."},
       0},
      {"4D", true, "\x01PATH: 1:10/1 1:11/2\r", {}, 2},
      {"4D node after a full address", true, "\x01PATH: 1:10/1 2  \r", {}, 2},
      {"empty", false, "\x01PATH:\r", {"PATH line at offset 44 (0x002C) is empty."}, 0},
      {"blanks", true, "\x01PATH:   \r", {"PATH line at offset 44 (0x002C) is empty."}, 0},
      {"a letter", false, "\x01PATH: abc\r", {}, 0},
      {"65,536 reads as 0", false, "\x01PATH: 10/65536\r", {}, 1},
      {"six digits",
       false,
       "\x01PATH: 10/123456\r",
       {"PATH line at offset 44 (0x002C) has invalid syntax."},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings.path_node_4d_ok = c.four_d;
    // The node count adds up over the PATH lines of one text and starts again with the next scan.
    EXPECT_EQ(run(area + os + c.lines + "\0"s), c.expected);
    EXPECT_EQ(ctx.control_area.path_nodes, c.nodes);
  }

  settings.path_node_action = 0;
  // The 4D option is still off from the last case, so this zone would be a syntax failure if the
  // node check had its letters.
  EXPECT_EQ(run(area + os + "\x01PATH: 1:1/1\r\0"s), Texts{});
  EXPECT_EQ(ctx.control_area.path_nodes, 0);
}

}  // namespace
}  // namespace qeb::test
