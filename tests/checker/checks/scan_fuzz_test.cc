// A property test of all content checks together: random and mutated
// messages (seeded, so a failure repeats) go through the header checks, the
// text scan and the end check with every check on.  Each message sits at
// the very end of an exact-size heap block, so that the address sanitizer
// catches any read past it; the message must come out byte for byte as it
// went in, and what the checks leave must stay within its bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "checker/checks/body.h"
#include "checker/checks/control_lines.h"
#include "checker/checks/header_fields.h"
#include "tests/checker/checks/check_fixture.h"

namespace qeb::test {
namespace {

using Random = std::mt19937;

// Draws evenly from 0 to n - 1, so n must be at least 1. Used as a condition it is false once in n
// calls: pick(random, 8) holds seven times in eight.
int pick(Random& random, int n) {
  return std::uniform_int_distribution<int>(0, n - 1)(random);
}

const char* const date_pool[] = {
    "01 Jan 91  12:00:00",
    "1 Feb 92  00:00:00",
    "Tue 05 Feb 91 12:00",
    "29 Feb 00  01:02:03",
    "xx",
    "",
    "01 Jan 80 12:00:00",
    "Sun 31 Dec 99 23:59",
    "99999 Jan 99999  1:2:3",
};

// The entries carry no line ending, since random_text adds one of several. The empty entry gives a
// bare line end, or nothing at all when the empty ending is drawn too.
const char* const line_pool[] = {
    " * Origin: A node (1:2/3)",
    " * Origin: (2/3.4@fidonet)",
    " * Origin: x (1:10/1) (home)",
    " * Origin: (256:1/1) ",
    " # Origin: gateway",
    "SEEN-BY: 10/1 2 3 11/5",
    "SEEN-BY: 10/2 1 1:10/1",
    "\x01SEEN-BY: 123456/65536",
    "SEEN-BY:",
    "\x01PATH: 1:10/1 2 .3 4.5 6:7/8.9",
    "\x01PATH: 10/ 1 10 /1",
    "\x01PATH:",
    "\x01QEB: 1:2/3",
    "\x01MSGID: 1:2/3 abc",
    "Hello world\x8D",
    "",
};

// Bytes that matter to the checks, with more weight than the rest.
std::uint8_t interesting_byte(Random& random) {
  // The literal has a NUL in its middle, so its length must come from sizeof: strlen would stop
  // after CR and LF. The - 1 at the draw leaves out only the closing NUL and keeps the inner one.
  static const char bytes[] = "\r\n\0\x01\x1A()/:.@ \t0123456789*#SEENBY-PATHOrigin\x80\xFF";
  if (pick(random, 4) == 0) return static_cast<std::uint8_t>(pick(random, 256));
  return static_cast<std::uint8_t>(bytes[pick(random, sizeof bytes - 1)]);
}

// The length runs from 0 to max inclusive, hence the + 1 in the draw; empty fields are therefore
// among the cases.
std::string random_field(Random& random, std::size_t max) {
  std::string field;
  std::size_t length = static_cast<std::size_t>(pick(random, static_cast<int>(max) + 1));
  for (std::size_t i = 0; i < length; ++i) {
    std::uint8_t c = interesting_byte(random);
    field += static_cast<char>(c == 0 ? 'x' : c);  // a header string ends at its NUL
  }
  return field;
}

std::string random_text(Random& random) {
  std::string text = pick(random, 8) ? "AREA:TEST\r" : "";
  int lines = pick(random, 12);
  for (int i = 0; i < lines; ++i) {
    if (pick(random, 3)) {
      text += line_pool[pick(random, sizeof line_pool / sizeof *line_pool)];
    } else {
      // No NUL gets in here, because random_field turns it into x. A NUL ahead of the text's end
      // comes only from the mutations below.
      text += random_field(random, 40);
    }
    // The empty ending runs a line into the next one, so a control line can start in the middle of
    // a line. The count in the draw below must match this array.
    static const char* const ends[] = {"\r", "\r\n", "\n\r", "\n\n\r", ""};
    text += ends[pick(random, 5)];
  }
  // Mutations: overwrite, insert or delete single bytes.
  int mutations = pick(random, 6);
  // Deletions can use up a short text. The empty test then stops the loop, as pick with n = 0
  // would ask for the range 0 to -1, which the distribution does not allow.
  for (int i = 0; i < mutations && !text.empty(); ++i) {
    std::size_t at = static_cast<std::size_t>(pick(random, static_cast<int>(text.size())));
    switch (pick(random, 3)) {
      case 0:
        text[at] = static_cast<char>(interesting_byte(random));
        break;
      case 1:
        text.insert(at, 1, static_cast<char>(interesting_byte(random)));
        break;
      default:
        text.erase(at, 1);
        break;
    }
  }
  // A text ends with its NUL, or without one (followed by the next message).
  if (pick(random, 3)) text += '\0';
  return text;
}

// Fills the settings anew for one case. They keep pointers into sets, so the caller must pass at
// least four entries that outlive the checks.
void every_check_on(message_info_record& s, Random& random, set_entry* sets) {
  const std::uint8_t letters = action_I | action_D | action_S;
  s = message_info_record{};
  s.system_zone = 2;
  s.from_alphabet = &sets[0];
  s.to_alphabet = &sets[1];
  s.subject_alphabet = &sets[2];
  s.body_alphabet = &sets[0];
  s.origin_alphabet = &sets[1];
  s.gated_origin_alphabet = &sets[2];
  s.origin_zones = &sets[3];
  s.from_empty = s.from_length = s.to_empty = s.to_length = 1;
  s.subject_empty = s.subject_length = s.date_bad = s.date_new = 1;
  // The ok options are drawn for each case instead of being fixed at 1, so the checks run both
  // with and without each allowance.
  s.date_one_space_ok = static_cast<std::uint8_t>(pick(random, 2));
  s.date_old = static_cast<std::uint16_t>(pick(random, 400));
  s.gated_origin_sequence = s.origin_sequence = s.origin_node_check = s.origin_ending = 1;
  s.origin_default_zone = static_cast<std::uint8_t>(pick(random, 2));
  s.seen_by_sequence = s.seen_by_node = s.seen_by_empty = 1;
  s.seen_by_node_dupes_ok = static_cast<std::uint8_t>(pick(random, 2));
  s.seen_by_node_sort_ok = static_cast<std::uint8_t>(pick(random, 2));
  s.path_sequence = s.path_node = s.path_empty = s.end_sequence = 1;
  s.path_node_4d_ok = static_cast<std::uint8_t>(pick(random, 2));
  // One limit from 0 to 79 serves all four length checks. The first origin line of the pool has 25
  // bytes, so a limit of 10 lies below it and one of 60 above.
  s.gated_origin_max_len = s.origin_max_len = s.seen_by_max_len = s.path_max_len =
      static_cast<std::uint16_t>(pick(random, 80));
  // Every action gets the same three letters, which lets the test treat any other bit in the
  // collected actions as an error. An action added to the settings belongs in this list as well.
  for (std::uint8_t* action : {&s.from_alphabet_action,
                               &s.from_empty_action,
                               &s.from_length_action,
                               &s.to_alphabet_action,
                               &s.to_empty_action,
                               &s.to_length_action,
                               &s.subject_alphabet_action,
                               &s.subject_empty_action,
                               &s.subject_length_action,
                               &s.date_bad_action,
                               &s.date_old_action,
                               &s.date_new_action,
                               &s.body_alphabet_action,
                               &s.gated_origin_sequence_action,
                               &s.gated_origin_max_len_action,
                               &s.gated_origin_alphabet_action,
                               &s.origin_sequence_action,
                               &s.origin_max_len_action,
                               &s.origin_alphabet_action,
                               &s.origin_node_check_action,
                               &s.origin_ending_action,
                               &s.origin_zones_action,
                               &s.seen_by_sequence_action,
                               &s.seen_by_max_len_action,
                               &s.seen_by_node_action,
                               &s.seen_by_empty_action,
                               &s.path_sequence_action,
                               &s.path_max_len_action,
                               &s.path_node_action,
                               &s.path_empty_action,
                               &s.end_sequence_action}) {
    *action = letters;
  }
}

class ScanFuzz : public CheckTest {};

TEST_F(ScanFuzz, RandomMessagesLeaveTheTextUnchangedAndStayInBounds) {
  // The fixed seed repeats the same cases in each run with one standard library. Another library
  // may map the generator's output to other picks, so a case number is only good for the same
  // build.
  Random random(20261220);
  // Declared outside the loop because settings holds the addresses of these entries from one case
  // to the next.
  set_entry sets[4];
  ctx.checks.date_today = {1991, 1900, 4170};

  for (int n = 0; n < 20000; ++n) {
    for (set_entry& set : sets) {
      set = set_entry{};
      // Gives one to eight members, as a value drawn twice counts once.
      for (int i = 0; i < 8; ++i) set.members[pick(random, 256)] = 1;
    }
    every_check_on(settings, random, sets);
    // Cleared for each message, or the failures and control area left by the last one would be
    // judged as this one's.
    ctx.message_failures = {};
    ctx.control_area = {};

    MessageParts parts;
    parts.date = pick(random, 2) ? date_pool[pick(random, sizeof date_pool / sizeof *date_pool)]
                                 : random_field(random, 90);
    parts.to = random_field(random, 40);
    parts.from = random_field(random, 40);
    parts.subject = random_field(random, 80);
    parts.text = random_text(random);
    TestMessage message(ctx, parts);
    // The copy must be taken before the first check runs, as it is what the bytes are compared
    // with afterwards.
    const std::string before = message.bytes();

    edit_dateTime(ctx);
    edit_fromUserName(ctx);
    edit_toUserName(ctx);
    edit_subject(ctx);
    edit_text(ctx);
    edit_end_of_message(ctx);

    ASSERT_EQ(message.bytes(), before) << "case " << n;
    // Must come before the loop: a failed ASSERT leaves the test, so a count that is too high is
    // not used to index the failure texts.
    ASSERT_LE(ctx.message_failures.count, max_failures) << "case " << n;
    for (int i = 0; i < ctx.message_failures.count; ++i) {
      // Strictly less, so that the closing NUL also lies within the failure_text_size bytes.
      ASSERT_LT(std::strlen(ctx.failure_texts()[i]), static_cast<std::size_t>(failure_text_size));
    }
    ASSERT_EQ(ctx.message_failures.actions & ~(action_I | action_D | action_S), 0) << "case " << n;
    ASSERT_LE(ctx.control_area.offset + ctx.control_area.length, ctx.incoming_msg.text_len)
        << "case " << n;
    if (ctx.control_area.found) {
      // A control area that was found must reach exactly to the end of the text: with text_len 100
      // and offset 60 its length has to be 40.
      ASSERT_EQ(ctx.control_area.offset + ctx.control_area.length, ctx.incoming_msg.text_len);
    }
    ASSERT_LT(std::strlen(ctx.control_area.origin_node.domain),
              sizeof ctx.control_area.origin_node.domain);
  }
}

}  // namespace
}  // namespace qeb::test
