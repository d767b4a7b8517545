// The header field checks run in-process on a built message: the day
// numbering, the alphabet test, the From/To/Subject checks and the date
// checks, each compared by its exact failure texts, action set and bucket.
#include "checker/checks/header_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/checker/checks/check_fixture.h"

namespace qeb::test {
namespace {

using Texts = std::vector<std::string>;

// --- Day numbering ----------------------------------------------------------

struct DayCase {
  // The call under test gets these three as they stand, real date or not, so a row can hold month
  // 13 or day 0.
  std::uint16_t year, month, day;
  // Zero stands for a date that has no number; numbered days begin at 1, so the two never mix.
  // Sixteen bits are enough for these rows, whose largest number is 46751.
  std::uint16_t expected;
};

// The rows pin leap years, the ends of the range and dates that must get 0. For 29 February 1992,
// the twelve years 1980 to 1991 hold 12 * 365 + 3 = 4383 days, and 31 + 29 more give 4443. The
// year 2000 has a 29 February and 2100 has none. The years 1979 and 2108 lie just outside the
// range that the three-argument call knows.
TEST(DayNumbering, CountsFromTheFirstOfJanuary1980) {
  const DayCase cases[] = {
      {1980, 1, 1, 1},    {1980, 12, 31, 366}, {1981, 1, 1, 367},     {1992, 2, 29, 4443},
      {1991, 3, 1, 4078}, {2000, 2, 29, 7365}, {2107, 12, 31, 46751}, {1991, 6, 1, 4170},
      {1991, 2, 29, 0},   {2100, 2, 29, 0},    {1979, 12, 31, 0},     {2108, 1, 1, 0},
      {1980, 0, 1, 0},    {1980, 13, 1, 0},    {1980, 1, 0, 0},       {1980, 4, 31, 0},
      {1980, 1, 32, 0},
  };
  for (const DayCase& c : cases) {
    EXPECT_EQ(get_relative_day(c.year, c.month, c.day), c.expected)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

// Walks the calendar one day at a time with its own month lengths and leap rule, so the expected
// numbers don't depend on the function under test. A wrong month length or leap year shows up on
// the first day it shifts.
TEST(DayNumbering, EveryDayIsTheDayBeforeItPlusOne) {
  // 2107 is the last year a run before 2058 knows; a later run's calendar
  // goes on, with 2200 a common year and 2400 a leap year.
  const std::uint16_t month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Passed as the fourth argument, this moves the end of the calendar from 2107 to 2400.
  const std::uint16_t last_year = 2400;
  // Needs 32 bits: the walk ends at 421 * 365 + 103 = 153768, far above the 65535 that sixteen
  // bits hold.
  std::uint32_t expected = 0;
  for (std::uint16_t year = 1980; year <= last_year; ++year) {
    // Of the century years in the walk, 2000 and 2400 pass the 400 test and are leap years, while
    // 2100, 2200 and 2300 are common years.
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    for (std::uint16_t month = 1; month <= 12; ++month) {
      const std::uint16_t length =
          static_cast<std::uint16_t>(month_days[month - 1] + (month == 2 && leap ? 1 : 0));
      for (std::uint16_t day = 1; day <= length; ++day) {
        // Counting up before the comparison makes 1 January 1980 day 1 and leaves 0 free for dates
        // that don't exist.
        ++expected;
        // ASSERT ends the test at the first mismatch; with EXPECT, one lost day would report a
        // failure for nearly every day after it.
        ASSERT_EQ(get_relative_day(year, month, day, last_year), expected)
            << year << "-" << month << "-" << day;
        // Up to 2107 the call without a last year must give the same number, so extending the
        // calendar must not renumber the days that both forms know.
        if (year <= 2107) {
          ASSERT_EQ(get_relative_day(year, month, day), expected);
        }
      }
      // The day after the end of the month must get 0 and not run on into the next month: 32
      // January, 30 February 2000 and 29 February 2100 are all refused.
      ASSERT_EQ(get_relative_day(year, month, static_cast<std::uint16_t>(length + 1), last_year),
                0u)
          << year << "-" << month;
    }
  }
  // The limit is inclusive: 31 December 2400 got a number in the loop, and the very next day gets
  // none.
  EXPECT_EQ(get_relative_day(2401, 1, 1, last_year), 0u);
}

// The expected last year is the run's year plus 50, but at least 2107 and at most 65535, the
// largest value in sixteen bits. So 2057 still gives 2107, 2058 is the first to give more with
// 2108, and 65500 + 50 = 65550 is held at 65535 where it would otherwise wrap.
TEST(DayNumbering, ARunAfter2057KnowsTheYearsOfItsWindow) {
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {
      {1991, 2107}, {2026, 2107}, {2057, 2107}, {2058, 2108},
      {2107, 2157}, {2108, 2158}, {65500, 65535},
  };
  for (const auto& [year, last] : cases) EXPECT_EQ(last_calendar_year(year), last) << year;
}

// Common and leap years alternate here, so a February length kept from one lookup to the next
// would show. After the 1992 lookup, 1 March 1991 must still be 4078 and 29 February 1991 must
// still be 0.
TEST(DayNumbering, FebruaryFollowsTheYearOfEachLookup) {
  EXPECT_EQ(get_relative_day(1992, 2, 29), 4443);
  EXPECT_EQ(get_relative_day(1991, 3, 1), 4078);
  EXPECT_EQ(get_relative_day(1991, 2, 29), 0);
  EXPECT_EQ(get_relative_day(1992, 3, 1), 4444);
}

// --- The alphabet test ------------------------------------------------------

struct AlphabetCase {
  // A std::string with an explicit length keeps inner and trailing NULs, which a plain literal
  // would cut off.
  std::string bytes;
  std::string configured;  // members of the configured set ("" = no set)
  // When this is true, the two fields below are not compared.
  bool ok;
  std::uint8_t failed_char;
  // Counted from 0, so the E9 in "Jo\xE9l" is at offset 2.
  std::uint16_t failed_offset;
};

// A byte passes if either the built-in header set or the configured set holds it, and the first
// byte in neither is reported with its offset. Among the rows, E9 fails alone and passes once it
// is configured. Trailing NULs are ignored except at offset 0, so "ab" plus two NULs passes while
// a single NUL fails.
TEST(AlphabetTest, FindsTheFirstByteInNeitherSet) {
  const AlphabetCase cases[] = {
      {"Joe Sysop", "", true, 0, 0},
      {"", "", true, 0, 0},
      {"Jo\xE9l", "", false, 0xE9, 2},
      {"Jo\xE9l", "\xE9", true, 0, 0},
      {"a\nb", "", true, 0, 0},                    // LF is always allowed
      {"a\tb", "", false, '\t', 1},                // TAB is not, in the header set
      {std::string("ab\0c", 4), "", false, 0, 2},  // an inner NUL is illegal
      {std::string("ab\0\0", 4), "", true, 0, 0},  // trailing NULs are not tested
      {std::string("\0", 1), "", false, 0, 0},     // ... but the first byte always is
      {"\x7F", "", false, 0x7F, 0},
      {"~ ", "", true, 0, 0},
  };
  for (const AlphabetCase& c : cases) {
    // Starts with no members, so a case allows only its own configured bytes on top of the basic
    // set.
    set_entry set{};
    // The byte value is the index into members, so it must be read as unsigned: E9 has to be 233,
    // where a signed char would give a negative index.
    for (unsigned char m : c.configured) set.members[m] = 1;
    // Filled with values that no row expects, so a failure that leaves them unwritten is noticed.
    // With zeros, the row of a single NUL, which expects byte 0 at offset 0, would pass even if
    // nothing had been stored.
    alphabet_test_failure alphabet_failure{0xAA, 0xAAAA};
    // Rows without a configured set pass a null pointer, not an empty table, so the test also
    // covers a key that names no set.
    bool ok =
        edit_set_ok(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                    static_cast<std::uint16_t>(c.bytes.size()),
                    c.configured.empty() ? nullptr : set.members, basic_set_1, alphabet_failure);
    EXPECT_EQ(ok, c.ok) << c.bytes;
    if (!c.ok) {
      EXPECT_EQ(alphabet_failure.byte, c.failed_char) << c.bytes;
      EXPECT_EQ(alphabet_failure.offset, c.failed_offset) << c.bytes;
    }
  }
}

// Runs the same bytes through both built-in sets, to show that the verdict depends on the set
// passed and not on the bytes alone.
TEST(AlphabetTest, TheTextSetAllowsTabCrAnd8D) {
  const std::string text = "a\tb\rc\n\x8D";
  alphabet_test_failure alphabet_failure{};
  EXPECT_TRUE(edit_set_ok(reinterpret_cast<const std::uint8_t*>(text.data()),
                          static_cast<std::uint16_t>(text.size()), nullptr, basic_set_2,
                          alphabet_failure));
  // The header set refuses the same text at its first byte outside the set, the TAB at offset 1;
  // the later control bytes are never reached.
  EXPECT_FALSE(edit_set_ok(reinterpret_cast<const std::uint8_t*>(text.data()),
                           static_cast<std::uint16_t>(text.size()), nullptr, basic_set_1,
                           alphabet_failure));
  EXPECT_EQ(alphabet_failure.offset, 1);
}

// --- From, To and Subject ---------------------------------------------------

enum class Field { from, to, subject };

struct FieldCase {
  const char* name;
  Field field;
  std::string value;
  // An "off" check gets an action of 0 while its yes/no value stays 1, so these flags test the
  // letters alone.
  bool alphabet, empty, length;  // which checks are on (with letters)
  // Order matters: when one field fails two checks, the alphabet text comes before the length
  // text. Empty means that the field must pass.
  Texts expected;
};

class NameFields : public CheckTest {};

// Each limit is tested at its last good and first bad length: 35 and 36 bytes for the names, 71
// and 72 for the subject. All rows share one fixture object, so the loop sets up the settings and
// failures again for each of them.
TEST_F(NameFields, AlphabetEmptinessAndLength) {
  const std::string n35(35, 'n'), n36(36, 'n'), s71(71, 's'), s72(72, 's');
  const FieldCase cases[] = {
      {"from 35 passes", Field::from, n35, true, true, true, {}},
      {"from 36 fails",
       Field::from,
       n36,
       true,
       true,
       true,
       {"'From' name field of 36 bytes exceeds maximum of 35 bytes"}},
      {"to 36 fails",
       Field::to,
       n36,
       false,
       false,
       true,
       {"'To' name field of 36 bytes exceeds maximum of 35 bytes"}},
      {"subject 71 passes", Field::subject, s71, true, true, true, {}},
      {"subject 72 fails",
       Field::subject,
       s72,
       false,
       false,
       true,
       {"'Subject' field of 72 bytes exceeds maximum of 71 bytes"}},
      {"to 35 passes", Field::to, std::string(35, 't'), true, true, true, {}},
      {"from empty", Field::from, "", true, true, true, {"'From' name field empty"}},
      {"to empty", Field::to, "", true, true, true, {"'To' name field empty"}},
      {"subject empty", Field::subject, "", true, true, true, {"'Subject' field empty"}},
      {"empty check off", Field::subject, "", true, false, true, {}},
      {"subject ^A",
       Field::subject,
       "Re:\x01x",
       true,
       true,
       true,
       {"Illegal character 0x01 found at offset 3 (0x03) in 'Subject' field."}},
      {"from high byte at 12",
       Field::from,
       "Joe Sysop of\x84",
       true,
       false,
       false,
       {"Illegal character 0x84 found at offset 12 (0x0C) in 'From' name field."}},
      {"to tab",
       Field::to,
       "\tAll",
       true,
       false,
       false,
       {"Illegal character 0x09 found at offset 0 (0x00) in 'To' name field."}},
      {"alphabet off", Field::to, "\tAll", false, true, true, {}},
      {"line feed passes", Field::from, "Joe\nSysop", true, true, true, {}},
      {"alphabet and length both",
       Field::from,
       n35 + "\x7F",
       true,
       true,
       true,
       {"Illegal character 0x7F found at offset 35 (0x23) in 'From' name field.",
        "'From' name field of 36 bytes exceeds maximum of 35 bytes"}},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the letters left by the row before. Without this, a From row's checks would still be
    // on while a To row runs.
    settings = message_info_record{};
    ctx.message_failures = {};
    MessageParts parts;
    // Two letters at once, so that the comparison below also shows that a failure passes on the
    // whole action set and not just one of its bits.
    std::uint8_t action = action_I | action_S;
    // Only the field of the row gets letters. The other two keep the cleared settings, and since
    // all three edit functions run below, they must add no text of their own.
    switch (c.field) {
      case Field::from:
        parts.from = c.value;
        settings.from_alphabet_action = c.alphabet ? action : 0;
        // The yes/no values are on in every row, so only the letters decide whether a check runs.
        // The opposite case, letters with a value of 0, has its own test further down.
        settings.from_empty = settings.from_length = 1;
        settings.from_empty_action = c.empty ? action : 0;
        settings.from_length_action = c.length ? action : 0;
        break;
      case Field::to:
        parts.to = c.value;
        settings.to_alphabet_action = c.alphabet ? action : 0;
        settings.to_empty = settings.to_length = 1;
        settings.to_empty_action = c.empty ? action : 0;
        settings.to_length_action = c.length ? action : 0;
        break;
      case Field::subject:
        parts.subject = c.value;
        settings.subject_alphabet_action = c.alphabet ? action : 0;
        settings.subject_empty = settings.subject_length = 1;
        settings.subject_empty_action = c.empty ? action : 0;
        settings.subject_length_action = c.length ? action : 0;
        break;
    }
    // Must be built before the edit calls, which receive only ctx and so find the message through
    // it.
    TestMessage message(ctx, parts);
    edit_fromUserName(ctx);
    edit_toUserName(ctx);
    edit_subject(ctx);
    EXPECT_EQ(failures(), c.expected);
    // The set is the same after one failure or two, since both checks carry the same letters; a
    // row without failures must leave it at 0.
    EXPECT_EQ(ctx.message_failures.actions, c.expected.empty() ? 0 : action);
    int bucket = c.field == Field::from ? counter_of(word_from)
                 : c.field == Field::to ? counter_of(word_to)
                                        : counter_of(word_subject);
    // Each failure counts once, in the bucket of its own field: the From row that fails both
    // alphabet and length must leave 2 there.
    EXPECT_EQ(ctx.message_failures.buckets[bucket], c.expected.size());
  }
}

// The same subject fails at offset 3 in the table above, where no set is configured. Here the set
// holds only byte 01, yet "Re:" and "x" still pass, so a configured set adds to the basic one and
// does not replace it.
TEST_F(NameFields, AConfiguredSetWidensTheAlphabet) {
  set_entry control = make_set("\x01");
  settings.subject_alphabet = &control;
  settings.subject_alphabet_action = action_D;
  MessageParts parts;
  parts.subject = "Re:\x01x";
  TestMessage message(ctx, parts);
  edit_subject(ctx);
  EXPECT_EQ(failures(), Texts{});
}

// A check needs both its value and its letters. An empty name and one of 40 bytes, 5 over the
// limit, would each fail if the letters alone switched the checks on.
TEST_F(NameFields, AYesNoKeyWithLettersButValueNDoesNotRun) {
  settings.from_empty = 0;
  settings.from_empty_action = action_I;
  settings.from_length = 0;
  settings.from_length_action = action_I;
  MessageParts parts;
  parts.from = "";
  TestMessage empty(ctx, parts);
  edit_fromUserName(ctx);
  parts.from = std::string(40, 'x');
  TestMessage long_name(ctx, parts);
  edit_fromUserName(ctx);
  EXPECT_EQ(failures(), Texts{});
}

// --- The date field ---------------------------------------------------------

struct DateCase {
  const char* name;
  std::string date;
  std::uint32_t today;  // relative day of today
  // bad turns on the checks of form, spacing, length and existence; one_space_ok waives only the
  // spacing check; is_new turns on the limit of one day ahead.
  bool bad, one_space_ok, is_new;
  // Zero turns the age check off; otherwise it is the greatest age in days that still passes, and
  // the number quoted in the failure text.
  std::uint16_t old_days;
  Texts expected;
};

class DateField : public CheckTest {
 protected:
  // Checks one date from a clean start. It sets only the day number of today, so a test must fill
  // in the year and century, and the last calendar year where it matters, before the first call.
  void run(const DateCase& c) {
    SCOPED_TRACE(c.name);
    settings = message_info_record{};
    ctx.message_failures = {};
    settings.date_bad = c.bad;
    // Value and letters go on and off together here, unlike in the name tests, so a row needs just
    // one flag for each check.
    settings.date_bad_action = c.bad ? action_I : 0;
    settings.date_one_space_ok = c.one_space_ok;
    settings.date_new = c.is_new;
    settings.date_new_action = c.is_new ? action_D : 0;
    settings.date_old = c.old_days;
    settings.date_old_action = c.old_days ? action_S : 0;
    ctx.checks.date_today.day = c.today;
    MessageParts parts;
    parts.date = c.date;
    TestMessage message(ctx, parts);
    edit_dateTime(ctx);
    EXPECT_EQ(failures(), c.expected);
    // All date failures, the length text included, count in the one date bucket, so a row with two
    // texts must leave 2 there.
    EXPECT_EQ(ctx.message_failures.buckets[counter_of(word_datetime)], c.expected.size());
  }
};

// These numbers follow the day numbering tested above. For 1 June 2024, 44 * 365 + 11 = 16071 days
// lie before 2024, and 152 more before June, so the day is 16224.
constexpr std::uint16_t june_1_1991 = 4170;
constexpr std::uint16_t march_1_1992 = 4444;
constexpr std::uint16_t june_1_2024 = 16224;

// Seen from 1991, the years 00, 05 and 69 are read as 2000, 2005 and 2069, and 70 as 1970. The
// expected text tells the century: 2069 is "in the future", where 1969 would come before the
// calendar and "not exist", as 1970 does.
TEST_F(DateField, In1991) {
  ctx.checks.date_today.year = 1991;
  ctx.checks.date_today.century = 1900;
  // One letter too many for the failure text, which is expected to end after 79 bytes: 13 for the
  // opening words and quote, 3 for "01 " and 63 letters, with no closing quote.
  const std::string word64(64, 'a');
  // A length or spacing failure does not end the checks, so "1 Jux 91" gets two texts, but a bad
  // format does. From day 4170, day 4171 passes and 4172 is too new; with Date.Old 30, day 4140
  // passes and 4139 is too old. Day 1, 1 January 1980, is exempt from the age check. A missing
  // date has day 0, which is not exempt, so with Date.Bad off 31 April is reported as old. Form B
  // has one blank before the hour and is not held to the spacing rule.
  const DateCase cases[] = {
      {"form A", "01 Jun 91  12:00:00", june_1_1991, true, false, true, 30, {}},
      {"form B", "Sat 01 Jun 91 12:00", june_1_1991, true, false, true, 30, {}},
      {"form B any case", "sAT 01 jun 91 12:00", june_1_1991, true, false, true, 30, {}},
      {"form B day of week not compared",
       "Mon 01 Jun 91 12:00",
       june_1_1991,
       true,
       false,
       true,
       30,
       {}},
      {"form B unknown day name",
       "Xyz 01 Jun 91 12:00",
       june_1_1991,
       true,
       false,
       true,
       30,
       {"Date format \"Xyz 01 Jun 91 12:00\" not valid."}},
      {"full day name is unknown",
       "Saturday 01 Jun 91 12:00",
       june_1_1991,
       true,
       false,
       true,
       30,
       {"Date field length (24 bytes) cannot exceed 19 bytes.",
        "Date format \"Saturday 01 Jun 91 12:00\" not valid."}},
      {"form A unknown month",
       "01 Jux 91  12:00:00",
       june_1_1991,
       true,
       false,
       true,
       30,
       {"Date format \"01 Jux 91  12:00:00\" not valid."}},
      {"too few items",
       "01 Jun 91",
       june_1_1991,
       true,
       false,
       true,
       30,
       {"Date format \"01 Jun 91\" not valid."}},
      {"empty", "", june_1_1991, true, false, true, 30, {"Date format \"\" not valid."}},
      {"invalid format with Date.Bad off ends quietly",
       "nonsense",
       june_1_1991,
       false,
       false,
       true,
       30,
       {}},
      {"no blanks needed where the pattern has one",
       "01Jun 91 12:00:00",
       june_1_1991,
       true,
       true,
       true,
       30,
       {}},
      {"64-letter month word",
       "01 " + word64 + " 91  12:00:00",
       june_1_1991,
       true,
       true,
       false,
       0,
       {"Date field length (80 bytes) cannot exceed 19 bytes.",
        "Date format \"01 " + std::string(63, 'a')}},
      {"64-letter day word", word64 + " 01 Jun 91 12:00", june_1_1991, false, false, false, 0, {}},
      {"29 Feb 92 exists", "29 Feb 92  00:00:00", march_1_1992, true, false, true, 0, {}},
      {"29 Feb 91 does not exist",
       "29 Feb 91  00:00:00",
       june_1_1991,
       true,
       false,
       true,
       30,
       {"Date \"29 Feb 91  00:00:00\" does not exist."}},
      {"29 Feb 00 is 2000 and exists",
       "29 Feb 00  00:00:00",
       june_1_1991,
       true,
       false,
       false,
       0,
       {}},
      {"year 05 is 2005",
       "01 Jan 05  00:00:00",
       june_1_1991,
       true,
       false,
       true,
       0,
       {"Date \"01 Jan 05  00:00:00\" more than 1 day in the future."}},
      {"year 69 is 2069",
       "01 Jan 69  00:00:00",
       june_1_1991,
       true,
       false,
       true,
       0,
       {"Date \"01 Jan 69  00:00:00\" more than 1 day in the future."}},
      {"year 70 is 1970",
       "01 Jan 70  00:00:00",
       june_1_1991,
       true,
       false,
       true,
       0,
       {"Date \"01 Jan 70  00:00:00\" does not exist."}},
      {"four-digit year",
       "01 Jan 1991 00:00:00",
       june_1_1991,
       true,
       true,
       true,
       0,
       {"Date field length (20 bytes) cannot exceed 19 bytes.",
        "Date \"01 Jan 1991 00:00:00\" does not exist."}},
      {"one day ahead passes", "02 Jun 91  23:59:59", june_1_1991, true, false, true, 30, {}},
      {"two days ahead fails, past not tested",
       "03 Jun 91  00:00:00",
       june_1_1991,
       true,
       false,
       true,
       30,
       {"Date \"03 Jun 91  00:00:00\" more than 1 day in the future."}},
      {"future check off", "03 Jun 92  00:00:00", june_1_1991, true, false, false, 30, {}},
      {"exactly Date.Old days back passes",
       "02 May 91  00:00:00",
       june_1_1991,
       true,
       false,
       true,
       30,
       {}},
      {"one day more fails",
       "01 May 91  00:00:00",
       june_1_1991,
       true,
       false,
       true,
       30,
       {"Date \"01 May 91  00:00:00\" more than 30 days in the past."}},
      {"Date.Old 1 has no plural s",
       "30 May 91  00:00:00",
       june_1_1991,
       true,
       false,
       true,
       1,
       {"Date \"30 May 91  00:00:00\" more than 1 day in the past."}},
      {"1 January 1980 is never too old",
       "01 Jan 80  00:00:00",
       june_1_1991,
       true,
       false,
       true,
       30,
       {}},
      {"2 January 1980 is",
       "02 Jan 80  00:00:00",
       june_1_1991,
       true,
       false,
       true,
       30,
       {"Date \"02 Jan 80  00:00:00\" more than 30 days in the past."}},
      {"a missing date with Date.Bad off is very old",
       "31 Apr 91  00:00:00",
       june_1_1991,
       false,
       false,
       true,
       30,
       {"Date \"31 Apr 91  00:00:00\" more than 30 days in the past."}},
      {"one-digit day fails the spacing check",
       "1 Jun 91  12:00:00",
       june_1_1991,
       true,
       false,
       true,
       30,
       {"Date \"1 Jun 91  12:00:00\" has only one space between year and hour."}},
      {"one-digit day with One_Space_OK",
       "1 Jun 91  12:00:00",
       june_1_1991,
       true,
       true,
       true,
       30,
       {}},
      {"one space",
       "01 Jun 91 12:00:00",
       june_1_1991,
       true,
       false,
       true,
       30,
       {"Date \"01 Jun 91 12:00:00\" has only one space between year and hour."}},
      {"spacing needs Date.Bad", "01 Jun 91 12:00:00", june_1_1991, false, false, true, 30, {}},
      {"spacing and then format",
       "1 Jux 91  12:00:00",
       june_1_1991,
       true,
       false,
       true,
       30,
       {"Date \"1 Jux 91  12:00:00\" has only one space between year and hour.",
        "Date format \"1 Jux 91  12:00:00\" not valid."}},
      {"short form-A field",
       "1a 1 1:1:1",
       june_1_1991,
       true,
       false,
       false,
       0,
       {"Date \"1a 1 1:1:1\" has only one space between year and hour.",
        "Date format \"1a 1 1:1:1\" not valid."}},
      {"20-byte field is still checked",
       "29 Feb 91  00:00:00 ",
       june_1_1991,
       true,
       false,
       true,
       30,
       {"Date field length (20 bytes) cannot exceed 19 bytes.",
        "Date \"29 Feb 91  00:00:00 \" does not exist."}},
      {"19 bytes pass", "01 Jun 91  12:00:00", june_1_1991, true, false, true, 30, {}},
      {"a huge day does not wrap to a real one",
       "65537 Jun 91  12:00:00",
       june_1_1991,
       true,
       true,
       true,
       0,
       {"Date field length (22 bytes) cannot exceed 19 bytes.",
        "Date \"65537 Jun 91  12:00:00\" does not exist."}},
  };
  for (const DateCase& c : cases) run(c);
}

// Seen from 2024, the split falls 50 years ahead: 74 is read as 2074, but 75 as 1975, which comes
// before the calendar and so does not exist. The year 91 must be 1991, since its text speaks of
// the past.
TEST_F(DateField, In2024) {
  ctx.checks.date_today.year = 2024;
  ctx.checks.date_today.century = 2000;
  const DateCase cases[] = {
      {"91 is 1991",
       "01 Jan 91  00:00:00",
       june_1_2024,
       true,
       false,
       true,
       1000,
       {"Date \"01 Jan 91  00:00:00\" more than 1000 days in the past."}},
      {"24 is 2024", "01 Jun 24  00:00:00", june_1_2024, true, false, true, 1, {}},
      {"74 is 2074",
       "01 Jun 74  00:00:00",
       june_1_2024,
       true,
       false,
       true,
       1,
       {"Date \"01 Jun 74  00:00:00\" more than 1 day in the future."}},
      {"75 is 1975",
       "01 Jun 75  00:00:00",
       june_1_2024,
       true,
       false,
       true,
       1,
       {"Date \"01 Jun 75  00:00:00\" does not exist."}},
  };
  for (const DateCase& c : cases) run(c);
}

// The last day of 2107 and a day of 2108, with the calendar such a run knows.
TEST_F(DateField, AtTheEndOf2107AndAfter) {
  // The year 2108 is a leap year, so 15 June is its day 31 + 29 + 31 + 30 + 31 + 15 = 167, and
  // 46751 + 167 = 46918.
  constexpr std::uint32_t december_31_2107 = 46751, june_15_2108 = 46918;
  // The last member is 2157 here. With a calendar that ended in 2107, tomorrow, 1 January 2108,
  // would have no number and would be reported as a date that does not exist.
  ctx.checks.date_today = {2107, 2100, december_31_2107, last_calendar_year(2107)};
  const DateCase in_2107[] = {
      {"today", "31 Dec 07  23:00:00", december_31_2107, true, false, true, 30, {}},
      {"tomorrow, in 2108", "01 Jan 08  00:00:00", december_31_2107, true, false, true, 30, {}},
      {"the day after",
       "02 Jan 08  00:00:00",
       december_31_2107,
       true,
       false,
       true,
       30,
       {"Date \"02 Jan 08  00:00:00\" more than 1 day in the future."}},
  };
  for (const DateCase& c : in_2107) run(c);

  // Today itself now lies past 2107. The century 2100 makes "08" the current year and "07" the
  // year before, and 15 June 2107 is 366 days back because 29 February 2108 lies between.
  ctx.checks.date_today = {2108, 2100, june_15_2108, last_calendar_year(2108)};
  const DateCase in_2108[] = {
      {"today", "15 Jun 08  12:00:00", june_15_2108, true, false, true, 30, {}},
      {"a year ago",
       "15 Jun 07  12:00:00",
       june_15_2108,
       true,
       false,
       true,
       30,
       {"Date \"15 Jun 07  12:00:00\" more than 30 days in the past."}},
  };
  for (const DateCase& c : in_2108) run(c);
  ctx.checks.date_today = {};
}

// Each key has a letter of its own and each date breaks just one rule, so the action set must
// equal that one letter. A check that used the letters of another key would show at once.
TEST_F(DateField, FailuresCarryTheirKeysLetters) {
  ctx.checks.date_today = {1991, 1900, june_1_1991};
  settings.date_bad = 1;
  settings.date_bad_action = action_I;
  settings.date_new = 1;
  settings.date_new_action = action_D;
  settings.date_old = 10;
  settings.date_old_action = action_S;

  MessageParts parts;
  // 366 days ahead of today, and well formed, so only Date.New can fail.
  parts.date = "01 Jun 92  00:00:00";  // future
  TestMessage future(ctx, parts);
  edit_dateTime(ctx);
  EXPECT_EQ(ctx.message_failures.actions, action_D);

  // Cleared between messages, so that each comparison sees the letters of one date only.
  ctx.message_failures = {};
  // 365 days back, against a limit of 10.
  parts.date = "01 Jun 90  00:00:00";  // old
  TestMessage old(ctx, parts);
  edit_dateTime(ctx);
  EXPECT_EQ(ctx.message_failures.actions, action_S);

  ctx.message_failures = {};
  // The date is today, so neither the future nor the age check can add a letter to that of
  // Date.Bad.
  parts.date = "01 Jun 91 00:00:00";  // one space
  TestMessage spacing(ctx, parts);
  edit_dateTime(ctx);
  EXPECT_EQ(ctx.message_failures.actions, action_I);
}

}  // namespace
}  // namespace qeb::test
