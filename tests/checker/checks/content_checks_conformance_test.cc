// A second, independent pass over the content checks through the real
// checker: one message per packet in a sandbox, and the numbered failure
// lines of the log ("#1, k) text"), the action line and the sender's
// statistics counters compared with what each rule of the checks demands.
// The cases were worked out from the rules alone, one group per family of
// checks: header fields, the date, the text scan, the control lines and
// the checks on the whole message.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "tests/checker/checks/failure_lines.h"
#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

using namespace std::string_literals;
using Texts = std::vector<std::string>;
using Overrides = std::vector<std::pair<std::string, std::string>>;

// The "Sender ... saved." part of the first message's action line, or "".
std::string action_line(const std::string& log) {
  // The search text starts with two spaces, "#1," and one more space, six characters in all, so
  // found + 6 lands on the "S" of "Sender". A log without such a line gives "", which run_one
  // stores as it is.
  std::size_t found = log.find("  #1, Sender ");
  if (found == std::string::npos) return "";
  std::size_t begin = found + 6;
  // The line feed itself is left out. If the line is the last one and has no line feed, find gives
  // npos and substr simply runs to the end of the log.
  return log.substr(begin, log.find('\n', begin) - begin);
}

// "1,234": a number with a comma every three digits.
std::string commas(std::size_t n) {
  std::string digits = std::to_string(n), with_commas;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before digit i when the digits still to come, itself included, are a multiple
    // of three. For 1234 that is i = 1, where 4 - 1 = 3, giving "1,234". The test i > 0 keeps
    // 123456 from becoming ",123,456".
    if (i > 0 && (digits.size() - i) % 3 == 0) with_commas += ',';
    with_commas += digits[i];
  }
  return with_commas;
}

// "1,234 (0x04D2)": an offset as the failure texts write it.
std::string offset_text(std::size_t n) {
  // Sixteen bytes hold the longest result: four characters before the digits, up to eight hex
  // digits of a 32-bit value, the bracket and the NUL make 14.
  char hex[16];
  // At least four hex digits are written, so 13 becomes "13 (0x000D)", while a larger offset takes
  // as many as it needs. The header field failures pad to two digits instead, which is why their
  // expected texts are spelled out by hand and do not use this function.
  std::snprintf(hex, sizeof hex, " (0x%04X)", static_cast<unsigned>(n));
  return commas(n) + hex;
}

// Lines of nodes "SEEN-BY: 250/first ..." or "\x01PATH: 250/first ...",
// forty to a line, for the node limits.
std::string node_lines(const std::string& tag, int first, int last) {
  // Each line repeats the tag and the net, because the first node of a line needs its own net.
  // Nodes 1 to 301 give seven lines of forty and an eighth of twenty-one, and each line ends in
  // CR, the last one too.
  std::string lines;
  // The position in the line is counted from first and not from zero: with first = 3 the first
  // line holds nodes 3 to 42, and node 43 opens the next one.
  for (int n = first; n <= last; ++n)
    lines += ((n - first) % 40 == 0 ? tag + " 250/" : " ") + std::to_string(n) +
             ((n - first) % 40 == 39 || n == last ? "\r" : "");
  return lines;
}

// The offset of the nth (from 1) occurrence of a line start in the text.
std::string at(const std::string& text, const std::string& needle, int nth = 1) {
  // Starting from npos makes pos + 1 wrap round to 0, so the first search covers the whole text.
  // Each later search starts one byte after the previous match, which is how the second " *
  // Origin" of a text is reached.
  std::size_t pos = std::string::npos;
  for (int i = 0; i < nth; ++i) pos = text.find(needle, pos + 1);
  EXPECT_NE(pos, std::string::npos) << needle;
  return offset_text(pos);
}

// Sets the text alone. The other fields keep the defaults of PackedMessage, and the cases that
// expect no failure rely on those defaults passing the header and date checks.
PackedMessage message(std::string text) {
  PackedMessage m;
  m.text = std::move(text);
  return m;
}

// Puts the date on an otherwise clean message, so that each failure text of a date case comes from
// the date.
PackedMessage dated(std::string date) {
  PackedMessage m = message(echomail_text("TEST", "Hello.\r"));
  m.dateTime = std::move(date);
  return m;
}

// The date cases are written for a run on this day, and the checker runs
// at it.
const std::string written_for = "2026-06-15 12:00:00";

// A form-A date the given number of days from written_for (negative: past).
std::string days_from_today(int days) { return fido_date_from(written_for, days) + "  12:00:00"; }

// What one run of the checker left about the first message.
struct Outcome {
  // Taken from the log by failure_lines, in the order the checker wrote them. The tests compare
  // the whole list, so a missing, extra or reordered failure shows up as a difference.
  Texts texts;
  std::string actions;
  // Stays empty when the run left no statistics file or one too short to hold the record, so a
  // test must check the size before it indexes a counter.
  std::vector<std::uint16_t> counters;  // the 16 counters of the sender's record
  std::string log;
};

// clock: the local time the checker runs at ("" for the real clock).
Outcome run_one(const Overrides& overrides, const PackedMessage& m, bool another = false,
                const std::vector<std::string>& areas = {}, std::uint16_t packet_zone = 2,
                std::uint16_t packet_net = 250, std::uint16_t packet_node = 100,
                const std::string& clock = "") {
  // Every call has its own sandbox, configuration and packet, so no log line or counter can carry
  // over from one case to the next.
  Sandbox sandbox;
  sandbox.set_clock(clock);
  ConfigWriter config;
  // Names the statistics file that is read back below; the counters of the outcome come from it.
  config.set("Stat.File", "QEB.Sta");
  // Defines a set holding just the byte 0x01, which the case with Subject.Alphabet = "Ctl IS"
  // refers to by name.
  config.add_set("Ctl", "1");
  // Applied after the settings above. The configuration must be complete before install writes it
  // to the sandbox.
  for (const auto& [key, value] : overrides) config.set(key, value);
  for (const auto& area : areas) config.add_area(area);
  config.install(sandbox);
  PacketBuilder packet;
  // Node 10 is the system that runs the checker. PathPresenceExemption depends on this, as it
  // sends from the same node number to look like this system's own mail.
  packet.header.dest_node = 10;
  packet.header.orig_zone = packet_zone;
  packet.header.orig_net = packet_net;
  packet.header.orig_node = packet_node;
  packet.add(m);
  // The extra message gives a text without its own NUL something to run up against in the packet.
  // It is clean, and the action line and the failure lines looked at are those of message #1.
  if (another) packet.add(message(echomail_text("TEST", "Next.\r")));
  sandbox.write_file("in/00000001.Pkt", packet.bytes());
  RunResult result = sandbox.run(qeb_program, {});
  Outcome outcome;
  outcome.log = sandbox.exists("QEB.Log") ? sandbox.read_file("QEB.Log") : "";
  // Other exit codes are accepted, since most cases make the message fail on purpose. The check is
  // an EXPECT because the ASSERT macros of GoogleTest need a function that returns void, and this
  // one returns the outcome.
  EXPECT_NE(result.exit_code, 3) << outcome.log << result.err;
  outcome.texts = failure_lines(outcome.log);
  outcome.actions = action_line(outcome.log);
  if (sandbox.exists("QEB.Sta")) {
    std::string stats = sandbox.read_file("QEB.Sta");
    // The sender's record starts at byte 56 and its counters at byte 8 of the record. Sixteen
    // counters of two bytes end at 8 + 32 = 40, so a file of 96 bytes is the shortest from which
    // all of them can be read.
    if (stats.size() >= 56 + 40) {
      for (int k = 0; k < 16; ++k) {
        // For k = 13 this is 56 + 8 + 26 = 90, and for k = 15 it is 94, whose second byte is the
        // last of the 96 checked above. The local name hides the function at() inside the loop.
        std::size_t at = 56 + 8 + 2 * k;
        // The low byte comes first, so bytes 0x28 0x00 read as 40. Going through unsigned char
        // matters where char is signed: a byte of 0x80 or more would otherwise turn negative and
        // spoil the combined value.
        outcome.counters.push_back(
            static_cast<std::uint16_t>(static_cast<unsigned char>(stats[at]) |
                                       static_cast<unsigned char>(stats[at + 1]) << 8));
      }
    }
  }
  return outcome;
}

// One message, the settings it runs under and the complete list of failure texts it must give. An
// empty list means that the message has to pass, so it is as strict as a filled one.
struct Case {
  std::string name;
  Overrides config;
  PackedMessage message;
  Texts expected;
  bool another = false;  // a clean message follows (for texts without NUL)
};

// An empty clock means the real one, so date cases must pass theirs. A mismatch does not stop the
// loop; the trace puts the case's name beside it, and the log is printed with it.
void run_cases(const std::vector<Case>& cases, const std::string& clock = "") {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sender is 2:250/100, a node other than this system, so a message without PATH lines is
    // not excused. No area sections are given, which leaves the default settings and the overrides
    // of the case.
    Outcome outcome = run_one(c.config, c.message, c.another, {}, 2, 250, 100, clock);
    EXPECT_EQ(outcome.texts, c.expected) << outcome.log;
  }
}

// The standard end of a clean message, after the text lines.
const std::string control =
    " * Origin: A node (2:250/100)\rSEEN-BY: 250/1 100\r\x01PATH: 250/100\r";

// --- Header fields ------------------------------------------------------------

TEST(ConformanceHeader, NamesAndSubject) {
  // Text and control lines are clean here, so the failures can come from the three fields alone.
  // Name and subject are passed whole, even beyond their limits, because the length checks are
  // what some cases test.
  auto fields = [](std::string from, std::string to, std::string subject) {
    PackedMessage m = message("AREA:TEST\rHi\r" + control);
    m.fromUserName = std::move(from);
    m.toUserName = std::move(to);
    m.subject = std::move(subject);
    return m;
  };
  // A value such as "y IS" holds the setting and then its action letters; with no letters these
  // checks do not run, whatever the setting says. Offsets count from 0 and have at least two hex
  // digits: the field of 20 + 2 + 20 = 42 bytes fails at offset 20 (0x14), and 300 is written
  // 0x12C. The failure for its second bad byte must not appear. Literals such as "B\xE9" "a" are
  // split because a hex escape would swallow the "a" as a further digit.
  std::vector<Case> cases = {
      {"lengths at the limits pass",
       {},
       fields(std::string(35, 'f'), std::string(35, 't'), std::string(71, 's')),
       {}},
      {"one byte over every limit",
       {},
       fields(std::string(36, 'f'), std::string(36, 't'), std::string(72, 's')),
       {"'From' name field of 36 bytes exceeds maximum of 35 bytes",
        "'To' name field of 36 bytes exceeds maximum of 35 bytes",
        "'Subject' field of 72 bytes exceeds maximum of 71 bytes"}},
      {"empty fields, subject check off by default",
       {},
       fields("", "", ""),
       {"'From' name field empty", "'To' name field empty"}},
      {"empty subject when its check is on",
       {{"Subject.Empty", "y S"}},
       fields("Joe", "All", ""),
       {"'Subject' field empty"}},
      {"y without letters runs no check",
       {{"From.Empty", "y"}, {"To.Length", "y"}, {"Subject.Empty", "y"}},
       fields("", std::string(40, 't'), ""),
       {}},
      {"n with letters runs no check",
       {{"From.Empty", "n IS"}, {"To.Length", "n IDS"}},
       fields("", std::string(40, 't'), "x"),
       {}},
      {"illegal bytes: offset twice, decimal then hex",
       {},
       fields("Joe\x7F", "A\x01l", "Hi\x01there"),
       {"Illegal character 0x7F found at offset 3 (0x03) in 'From' name field.",
        "Illegal character 0x01 found at offset 1 (0x01) in 'To' name field.",
        "Illegal character 0x01 found at offset 2 (0x02) in 'Subject' field."}},
      {"only the first illegal byte of a field, alphabet before length",
       {},
       fields(std::string(20, 'f') + "\x02\x03" + std::string(20, 'f'), "All", "x"),
       {"Illegal character 0x02 found at offset 20 (0x14) in 'From' name field.",
        "'From' name field of 42 bytes exceeds maximum of 35 bytes"}},
      {"line feed and the configured set pass, others fail with Plain",
       {{"To.Alphabet", "Plain IS"}},
       fields("J\xE9r\xF4"
              "me\nX",
              "B\xE9"
              "a",
              "ok"),
       {"Illegal character 0xE9 found at offset 1 (0x01) in 'To' name field."}},
      {"a configured set with 0x01 lets it pass",
       {{"Subject.Alphabet", "Ctl IS"}},
       fields("Joe", "All", "Hi\x01there"),
       {}},
      {"alphabet without letters runs no check",
       {{"From.Alphabet", "Latin"}, {"Subject.Alphabet", "Plain"}},
       fields("Joe\x7F", "All", "\x01"),
       {}},
      {"a long field offset in hex",
       {{"Subject.Length", "n IS"}},
       fields("Joe", "All", std::string(300, 's') + "\x7F"),
       {"Illegal character 0x7F found at offset 300 (0x12C) in 'Subject' field."}},
  };
  // Runs at the real clock, since none of these cases sets a date and the default one has to pass
  // at any time.
  run_cases(cases);
}

// --- The date -------------------------------------------------------------------

TEST(ConformanceDate, FormsAndFormat) {
  QEB_NEEDS_FIXED_CLOCK();
  // In "31 Jan 91  12:00:00" the two spaces stand at offsets 9 and 10. A one-digit day moves them
  // to 8 and 9, so that date is reported as having one space although it has two. The day-of-week
  // word of 64 characters plus 15 more makes 79 bytes, and the expected failure text is itself cut
  // to 79 characters: 13 for the words and the quote, 64 for the name and two of the rest, which
  // leaves no closing quote. A length failure does not stop the later checks, but a format failure
  // stops the ones after it.
  std::vector<Case> cases = {
      {"form A", {{"Date.One_Space_OK", "n"}}, dated("31 Jan 91  12:00:00"), {}},
      {"form A with one space",
       {{"Date.One_Space_OK", "n"}},
       dated("31 Jan 91 12:00:00"),
       {"Date \"31 Jan 91 12:00:00\" has only one space between year and hour."}},
      {"one space allowed", {{"Date.One_Space_OK", "y"}}, dated("31 Jan 91 12:00:00"), {}},
      {"one-digit day and two spaces fails the fixed offsets",
       {{"Date.One_Space_OK", "n"}},
       dated("1 Jan 91  12:00:00"),
       {"Date \"1 Jan 91  12:00:00\" has only one space between year and hour."}},
      {"one-digit day allowed", {{"Date.One_Space_OK", "y"}}, dated("1 Jan 91  12:00:00"), {}},
      {"spacing needs Date.Bad letters",
       {{"Date.One_Space_OK", "n"}, {"Date.Bad", "y"}},
       dated("31 Jan 91 12:00:00"),
       {}},
      {"form B any case", {}, dated("tue 5 FEB 91 12:00"), {}},
      {"form B", {{"Date.One_Space_OK", "n"}}, dated("Tue 05 Feb 91 12:00"), {}},
      {"form B with seconds", {}, dated("Tue 5 Feb 91 2:0:00"), {}},
      {"tabs between year and hour are not the two spaces",
       {{"Date.One_Space_OK", "n"}},
       dated("31 Jan 91\t\t12:00:00"),
       // The log shows the tabs of the date it quotes.
       {"Date \"31 Jan 91^i^i12:00:00\" has only one space between year and hour."}},
      {"unknown day-of-week name",
       {},
       dated("Xyz 5 Feb 91 12:00"),
       {"Date format \"Xyz 5 Feb 91 12:00\" not valid."}},
      {"unknown month in form A",
       {},
       dated("31 Foo 91  12:00:00"),
       {"Date format \"31 Foo 91  12:00:00\" not valid."}},
      {"unknown month in form B",
       {},
       dated("Mon 5 Fev 91 12:00"),
       {"Date format \"Mon 5 Fev 91 12:00\" not valid."}},
      {"form A without seconds is read as form B and fails",
       {},
       dated("31 Jan 91 12:00"),
       {"Date format \"31 Jan 91 12:00\" not valid."}},
      {"empty date", {}, dated(""), {"Date format \"\" not valid."}},
      {"length, spacing and format, in that order",
       {{"Date.One_Space_OK", "n"}},
       dated("31 Foo 91 12:00:00 xy"),
       {"Date field length (21 bytes) cannot exceed 19 bytes.",
        "Date \"31 Foo 91 12:00:00 xy\" has only one space between year and hour.",
        "Date format \"31 Foo 91 12:00:00 xy\" not valid."}},
      {"a day-of-week word of 64 characters",
       {},
       dated(std::string(64, 'M') + " 5 Feb 91 12:00"),
       {"Date field length (79 bytes) cannot exceed 19 bytes.",
        ("Date format \"" + std::string(64, 'M') + " 5 Feb 91 12:00").substr(0, 79)}},
      {"twenty bytes: length failure, then still checked",
       {},
       dated("30 Feb 91  12:00:00 "),
       {"Date field length (20 bytes) cannot exceed 19 bytes.",
        "Date \"30 Feb 91  12:00:00 \" does not exist."}},
      {"twenty bytes and otherwise fine",
       {},
       dated("31 Jan 91  12:00:000"),
       {"Date field length (20 bytes) cannot exceed 19 bytes."}},
      {"invalid format stops before the past check",
       {{"Date.Old", "30 IS"}},
       dated("Jan 31 91"),
       {"Date format \"Jan 31 91\" not valid."}},
      {"Date.Bad off: nothing of the format is reported",
       {{"Date.Bad", "n IS"}, {"Date.Old", "30 IS"}},
       dated("Jan 31 91"),
       {}},
  };
  // Fixing the clock keeps two-digit years in the same century on each run, as the century is
  // chosen from the run date.
  run_cases(cases, written_for);
}

// Covers dates that are well formed but may not exist, and then their distance from the run date.
// The order matters: a date that does not exist is not tested for future or past, and a future
// date is not tested for past.
TEST(ConformanceDate, CalendarAndDistance) {
  QEB_NEEDS_FIXED_CLOCK();
  // Day 65537 would be day 1 if it were cut to 16 bits, so the case shows that the full number is
  // judged; its text has 5 + 17 = 22 bytes. "Tue 5 Feb 1991 12:0" has one digit for the minute to
  // stay at 19 bytes, so the year is its one problem. With the run in 2026, year 76 is 50 years
  // ahead and stays 2076, while 77 becomes 1977. 1 Jan 80 is exempt from the past check, and 2 Jan
  // 80 is the nearest date that is not.
  std::vector<Case> cases = {
      {"29 Feb 92 exists", {}, dated("29 Feb 92  12:00:00"), {}},
      {"29 Feb 91 does not",
       {},
       dated("29 Feb 91  12:00:00"),
       {"Date \"29 Feb 91  12:00:00\" does not exist."}},
      {"29 Feb 00 is in 2000", {}, dated("29 Feb 00  12:00:00"), {}},
      {"day 0", {}, dated("00 Jan 91  12:00:00"), {"Date \"00 Jan 91  12:00:00\" does not exist."}},
      {"31 April",
       {},
       dated("31 Apr 91  12:00:00"),
       {"Date \"31 Apr 91  12:00:00\" does not exist."}},
      {"day 65537 is not day 1",
       {},
       dated("65537 Jan 91  12:00:00"),
       {"Date field length (22 bytes) cannot exceed 19 bytes.",
        "Date \"65537 Jan 91  12:00:00\" does not exist."}},
      {"a four-digit year does not exist",
       {},
       dated("Tue 5 Feb 1991 12:0"),
       {"Date \"Tue 5 Feb 1991 12:0\" does not exist."}},
      {"year 77 is 1977, before the calendar",
       {},
       dated("01 Jan 77  12:00:00"),
       {"Date \"01 Jan 77  12:00:00\" does not exist."}},
      {"year 76 is 2076, in the future",
       {{"Date.New", "y IS"}},
       dated("01 Jan 76  12:00:00"),
       {"Date \"01 Jan 76  12:00:00\" more than 1 day in the future."}},
      {"does not exist stops the future and past checks",
       {{"Date.New", "y IS"}, {"Date.Old", "30 IS"}},
       dated("31 Feb 91  12:00:00"),
       {"Date \"31 Feb 91  12:00:00\" does not exist."}},
      {"Date.Bad off: a date that does not exist is very old",
       {{"Date.Bad", "n IS"}, {"Date.Old", "30 IS"}},
       dated("31 Feb 91  12:00:00"),
       {"Date \"31 Feb 91  12:00:00\" more than 30 days in the past."}},
      {"1 Jan 80 is never too old", {{"Date.Old", "30 IS"}}, dated("01 Jan 80  12:00:00"), {}},
      {"2 Jan 80 is",
       {{"Date.Old", "30 IS"}},
       dated("02 Jan 80  12:00:00"),
       {"Date \"02 Jan 80  12:00:00\" more than 30 days in the past."}},
      {"Date.Old 0 is off", {{"Date.Old", "0 IS"}}, dated("02 Jan 80  12:00:00"), {}},
      {"Date.Old without letters is off", {{"Date.Old", "30"}}, dated("02 Jan 80  12:00:00"), {}},
      {"exactly Date.Old days back passes",
       {{"Date.Old", "30 IS"}},
       dated(days_from_today(-30)),
       {}},
      {"one day more fails",
       {{"Date.Old", "30 IS"}},
       dated(days_from_today(-31)),
       {"Date \"" + days_from_today(-31) + "\" more than 30 days in the past."}},
      {"today passes",
       {{"Date.New", "y IS"}, {"Date.Old", "20 IS"}},
       dated(days_from_today(0)),
       {}},
      {"tomorrow passes", {{"Date.New", "y IS"}}, dated(days_from_today(1)), {}},
      {"two days ahead fails, and stops the past check",
       {{"Date.New", "y IS"}, {"Date.Old", "20 IS"}},
       dated(days_from_today(2)),
       {"Date \"" + days_from_today(2) + "\" more than 1 day in the future."}},
      {"Date.New without letters is off", {{"Date.New", "y"}}, dated(days_from_today(5)), {}},
      {"a future date with Date.New off is not old",
       {{"Date.New", "n IS"}, {"Date.Old", "20 IS"}},
       dated(days_from_today(5)),
       {}},
  };
  // With the run on 15 June 2026, 30 days back is 16 May and passes a Date.Old of 30, while 15 May
  // fails. One day ahead, 16 June, is tolerated, and 17 June is the first date reported as future.
  run_cases(cases, written_for);
}

// The two-digit year at the edges of its window, each case at a run date of
// its own: a year 50 years ahead is still ahead, 51 years ahead is a century
// back; 51 years back is a century ahead; a year before 1970 is a century
// ahead.  A run late in the century knows the years of its whole window.
TEST(ConformanceDate, TheTwoDigitYearWindowAtFixedDates) {
  QEB_NEEDS_FIXED_CLOCK();
  // A run date, a date as written in the message and what the pair must give. The clock is part of
  // the row because the same two digits mean different years at different run dates.
  struct Row {
    const char* clock;
    const char* date;
    Texts expected;
  };
  // Both distance checks are on, so a year placed in the wrong century shows itself as a future,
  // past or missing date instead of passing unseen.
  const Overrides on = {{"Date.New", "y IS"}, {"Date.Old", "255 IS"}};
  // At 2027, 77 is 2077, but 78 would be 51 years ahead and becomes 1978, which does not exist for
  // the checker. At 1991, 70 is 1970 and does not exist either, while 69 moves on to 2069. At
  // 2079, 29 is 2029, exactly 50 years back; 28 would be 51 back and becomes 2128. 29 Feb 00 is
  // then in 2100, which is no leap year. At the end of 2107, 01 Jan 08 is tomorrow and 02 Jan 08
  // is two days ahead. At 2108, 80 is 2080, an ordinary old date and not the exempt 1 Jan 1980.
  const Row rows[] = {
      {"2026-06-15 12:00:00", "01 Jan 76  12:00:00",
       {"Date \"01 Jan 76  12:00:00\" more than 1 day in the future."}},
      {"2026-06-15 12:00:00", "01 Jan 77  12:00:00",
       {"Date \"01 Jan 77  12:00:00\" does not exist."}},
      {"2027-01-01 12:00:00", "01 Jan 77  12:00:00",
       {"Date \"01 Jan 77  12:00:00\" more than 1 day in the future."}},
      {"2027-01-01 12:00:00", "01 Jan 78  12:00:00",
       {"Date \"01 Jan 78  12:00:00\" does not exist."}},
      {"2027-01-01 12:00:00", "31 Dec 26  12:00:00", {}},
      {"1991-06-01 12:00:00", "01 Jun 91  12:00:00", {}},
      {"1991-06-01 12:00:00", "01 Jan 70  12:00:00",
       {"Date \"01 Jan 70  12:00:00\" does not exist."}},
      {"1991-06-01 12:00:00", "01 Jan 69  12:00:00",
       {"Date \"01 Jan 69  12:00:00\" more than 1 day in the future."}},
      {"1991-06-01 12:00:00", "01 Jan 05  12:00:00",
       {"Date \"01 Jan 05  12:00:00\" more than 1 day in the future."}},
      {"2079-12-31 12:00:00", "31 Dec 29  12:00:00",
       {"Date \"31 Dec 29  12:00:00\" more than 255 days in the past."}},
      {"2079-12-31 12:00:00", "31 Dec 28  12:00:00",
       {"Date \"31 Dec 28  12:00:00\" more than 1 day in the future."}},
      {"2079-12-31 12:00:00", "29 Feb 00  12:00:00",
       {"Date \"29 Feb 00  12:00:00\" does not exist."}},
      {"2107-12-31 12:00:00", "01 Jan 08  12:00:00", {}},
      {"2107-12-31 12:00:00", "02 Jan 08  12:00:00",
       {"Date \"02 Jan 08  12:00:00\" more than 1 day in the future."}},
      {"2108-06-15 12:00:00", "15 Jun 08  12:00:00", {}},
      {"2108-06-15 12:00:00", "01 Jan 80  12:00:00",
       {"Date \"01 Jan 80  12:00:00\" more than 255 days in the past."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.clock) + ": " + row.date);
    // run_cases gives one clock to a whole table, so the rows call run_one themselves, each with
    // its own.
    Outcome outcome = run_one(on, dated(row.date), false, {}, 2, 250, 100, row.clock);
    EXPECT_EQ(outcome.texts, row.expected) << outcome.log;
  }
}

// --- The text scan ------------------------------------------------------------

TEST(ConformanceText, BodyAlphabetAndLines) {
  // A line starting at offset 1,234 with an illegal byte at its third byte.
  std::string filler = "AREA:TEST\r";
  // Fills the text to exactly 1,234 bytes with a CR at the end. From 10 bytes, twenty lines of 60
  // reach 1,210, and a last one of 23 letters and a CR fills the remaining 24. Since room is at
  // least 1 inside the loop, room - 1 cannot go below zero.
  while (filler.size() < 1234) {
    std::size_t room = 1234 - filler.size();
    filler += room > 60 ? std::string(59, 'x') + "\r" : std::string(room - 1, 'y') + "\r";
  }
  // Offsets count every byte from the start of the text, line ends included. The first case fails
  // at 1,234 + 2 = 1,236, and the later 0x03 is not reported, as one failure covers the whole
  // text. With CR LF ends, "AREA:TEST" and its end take 11 bytes and "Hi" with its CR three more,
  // so the line feed at 14 belongs to the next line and 0x02 is at 15. When no ORIGIN line is
  // recognised, that one failure is expected and nothing about missing SEEN-BY or PATH lines.
  std::vector<Case> cases = {
      {"offset of the illegal byte, with commas",
       {},
       message(filler +
               "ab\x02"
               "c\rMore\x03\r" +
               control),
       {"Illegal character 0x02 found at offset 1,236 (0x04D4) in message text."}},
      {"tab, line feed, 0x8D and the configured set pass",
       {},
       message("AREA:TEST\rA\tb\nc\x8D\xE9\r" + control),
       {}},
      {"a set without the byte",
       {{"Body.Alphabet", "Plain IS"}},
       message("AREA:TEST\rok\rJ\xE9r\r" + control),
       {"Illegal character 0xE9 found at offset 14 (0x000E) in message text."}},
      {"0x7F",
       {},
       message("AREA:TEST\rab\x7F\r" + control),
       {"Illegal character 0x7F found at offset 12 (0x000C) in message text."}},
      {"kludge lines are not tested",
       {},
       message("AREA:TEST\r\x01MSGID: \x02\x7F\r" + control),
       {}},
      {"Body.Alphabet without letters",
       {{"Body.Alphabet", "Latin"}},
       message("AREA:TEST\rab\x02\r" + control),
       {}},
      {"CR LF line ends count the line feed to the next line",
       {},
       message("AREA:TEST\r\nHi\r\n\x02\r\n * Origin: A node (2:250/100)\r\nSEEN-BY: 250/1 100\r\n"
               "\x01PATH: 250/100\r\n"),
       {"Illegal character 0x02 found at offset 15 (0x000F) in message text."}},
      {"LF CR line ends give the same lines",
       {},
       message("AREA:TEST\n\rHi\n\r * Origin: A node (2:250/100)\n\rSEEN-BY: 250/1 100\n\r"
               "\x01PATH: 250/100\n\r"),
       {}},
      {"SEEN-BY before the ORIGIN line is text",
       {},
       message("AREA:TEST\rSEEN-BY: 1/1 \x02\r" + control),
       {"Illegal character 0x02 found at offset 23 (0x0017) in message text."}},
      {"control-area text is not tested",
       {},
       message(
           "AREA:TEST\rHi\r * Origin: A node (2:250/100)\rSEEN-BY: 250/1 100\r\x01PATH: 250/100\r"
           "tail\x02\r"),
       {}},
      {"small o in the tag: no ORIGIN line, no SEEN-BY or PATH checks",
       {},
       message("AREA:TEST\rHi\r * origin: A node (2:250/100)\rSEEN-BY: 250/1 100\r"),
       {"Message has no ORIGIN line."}},
      {"tag without its leading space",
       {},
       message("AREA:TEST\rHi\r* Origin: A node (2:250/100)\r"),
       {"Message has no ORIGIN line."}},
      {"an ORIGIN line without its CR is not a line",
       {},
       message("AREA:TEST\rHi\r * Origin: A node (2:250/100)"),
       {"Message has no ORIGIN line."}},
      {"text without any CR",
       {{"End.Sequence", "n IS"}},
       message("AREA:TEST"),
       {"Message has no ORIGIN line."}},
  };
  run_cases(cases);
}

TEST(ConformanceText, Ending) {
  // The control lines already end in one CR, so a single added "\r" makes the two that are needed.
  // Line feeds among the CRs are passed over, but a letter between them breaks the pair. With its
  // own NUL the text may end in anything, even "junk" without a CR. The cases without a NUL are
  // followed by a clean message, so the packet does not stop right after the text.
  std::vector<Case> cases = {
      {"own NUL", {}, message("AREA:TEST\rHi\r" + control + "junk"), {}},
      {"no NUL, ^Z", {}, message("AREA:TEST\rHi\r" + control + "\x1A"), {}, true},
      {"no NUL, two CRs", {}, message("AREA:TEST\rHi\r" + control + "\r"), {}, true},
      {"no NUL, two CRs with line feeds",
       {},
       message("AREA:TEST\rHi\r" + control + "\n\r\n\n"),
       {},
       true},
      {"no NUL, one CR",
       {},
       message("AREA:TEST\rHi\r" + control),
       {"Message not terminated with null, ^Z, or two CRs."},
       true},
      {"no NUL, CR then a letter then CR",
       {},
       message("AREA:TEST\rHi\r" + control + "x\r"),
       {"Message not terminated with null, ^Z, or two CRs."},
       true},
      {"End.Sequence without letters",
       {{"End.Sequence", "y"}},
       message("AREA:TEST\rHi\r" + control),
       {},
       true},
  };
  // The case is picked by its name, so renaming "own NUL" would take the NUL from it as well and
  // change what it tests.
  for (auto& c : cases) c.message.text_nul = c.name == "own NUL";
  run_cases(cases);
}

// --- Control lines ------------------------------------------------------------

TEST(ConformanceControl, Sequence) {
  // Short pieces to be joined in different orders. The ORIGIN address, the nodes and the PATH are
  // all valid, so a failure can come only from where a line stands or from a line that is missing.
  const std::string o = " * Origin: A node (2:250/100)\r";
  const std::string g = " # Origin: A gate\r";
  const std::string s = "SEEN-BY: 250/1 100\r";
  const std::string s2 = "SEEN-BY: 250/200\r";
  const std::string p = "\x01PATH: 250/100\r";
  std::vector<Case> cases;
  // expected is a function from the finished text to the failure texts, because the offsets are
  // known only once the pieces are joined. Cases whose failures name no offset ignore the
  // argument.
  auto add = [&](std::string name, std::string tail, auto expected) {
    std::string text = "AREA:TEST\rHi\r" + tail;
    cases.push_back({std::move(name), {}, message(text), expected(text)});
  };
  // SEEN-BY lines may follow each other, and so may PATH lines; the order of the kinds is what
  // counts.
  add("ORIGIN SEEN-BY SEEN-BY PATH PATH", o + s + s2 + p + p, [](auto&) { return Texts{}; });
  // Two failures with different origins: the PATH line is reported when the scan meets it, and the
  // missing SEEN-BY lines once the whole message is known. Line failures therefore come first.
  add("ORIGIN PATH", o + p, [](const std::string& t) {
    return Texts{"PATH line at offset " + at(t, "\x01PATH") + " not after a SEEN-BY line.",
                 "Message has no SEEN-BY lines."};
  });
  // The second ORIGIN line is reported and also starts the sequence afresh, so the PATH line
  // behind it no longer follows a SEEN-BY line. The count is a separate check with its own failure
  // at the end.
  add("ORIGIN SEEN-BY ORIGIN", o + s + o + p, [](const std::string& t) {
    return Texts{"ORIGIN line at offset " + at(t, " * Origin", 2) + " out of sequence.",
                 "PATH line at offset " + at(t, "\x01PATH") + " not after a SEEN-BY line.",
                 "The number of ORIGIN lines (2) exceeds the maximum of 1."};
  });
  // Kludge lines leave the sequence as it is. The literals are split after \x01 because the F and
  // the B that follow are hex digits and would become part of the escape.
  add("kludge between SEEN-BY and PATH, and between SEEN-BY lines",
      o + s +
          "\x01"
          "FOO\r" +
          s2 +
          "\x01"
          "BAR\r" +
          p,
      [](auto&) { return Texts{}; });
  // Unlike a kludge, a plain text line breaks the sequence. The second SEEN-BY line is reported,
  // yet it still counts as a SEEN-BY line for the PATH line after it, which passes.
  add("a text line between SEEN-BY lines", o + s + "text\r" + s2 + p, [](const std::string& t) {
    return Texts{"SEEN-BY line at offset " + at(t, "SEEN-BY", 2) + " not after an ORIGIN line."};
  });
  add("gated ORIGIN then ORIGIN", g + o + s + p, [](auto&) { return Texts{}; });
  // A gated ORIGIN line does not stand in for an ORIGIN line, neither for the sequence nor for the
  // presence check. The PATH line passes, as it does follow a SEEN-BY line.
  add("SEEN-BY after gated ORIGIN", g + s + p, [](const std::string& t) {
    return Texts{"SEEN-BY line at offset " + at(t, "SEEN-BY") + " not after an ORIGIN line.",
                 "Message has no ORIGIN line."};
  });
  // The misplaced gated line gives two failures, its own and that of the PATH line, which it has
  // cut off from the SEEN-BY line.
  add("gated ORIGIN after SEEN-BY", o + s + g + p, [](const std::string& t) {
    return Texts{"Gated ORIGIN line at offset " + at(t, " # Origin") + " out of sequence.",
                 "PATH line at offset " + at(t, "\x01PATH") + " not after a SEEN-BY line."};
  });
  // Without its 0x01 the line is neither a PATH line nor a failure of its own; what remains is
  // that the message has no PATH lines.
  add("PATH: without ^A is text", o + s + "PATH: 250/100\r",
      [](auto&) { return Texts{"Message has no PATH lines."}; });
  // Without an ORIGIN line neither SEEN-BY nor PATH lines are reported as missing. The case with
  // an ORIGIN line alone, below, shows that they are as soon as there is one.
  add("no control line", "", [](auto&) { return Texts{"Message has no ORIGIN line."}; });
  add("gated ORIGIN alone", g, [](auto&) { return Texts{"Message has no ORIGIN line."}; });
  add("ORIGIN alone", o, [](auto&) {
    return Texts{"Message has no SEEN-BY lines.", "Message has no PATH lines."};
  });
  run_cases(cases);
}

TEST(ConformanceControl, Origin) {
  struct Row {
    std::string name;
    Overrides config;
    std::string origin;                 // the ORIGIN line without its CR
    std::vector<std::string> expected;  // "@" is replaced by the line's offset
  };
  // The last group in brackets is the one read as the address, so "(home)" after a good address
  // makes the format invalid, while brackets in the name do no harm. Zone 65543 is kept in 16
  // bits, and 65543 - 65536 = 7 is what the failure shows. Zone 256 fails even with a set of 0 to
  // 255, as it is no possible member. An address with zone 0 or net 0 gets no zone check, which is
  // why 7:0/100 passes. The line of 80 bytes is 27 + 40 + 13 and shows the order: alphabet,
  // length, ending, zone.
  const std::vector<Row> rows = {
      {"plain", {}, " * Origin: A node (2:250/100)", {}},
      {"point and domain", {}, " * Origin: A node (2:250/100.5@fidonet)", {}},
      {"a blank before the \")\" leaves no address",
       {},
       " * Origin: A node (2:250/100@fido )",
       {"ORIGIN line at offset @ has invalid format."}},
      {"a domain of 300 characters is well formed",
       {{"Origin.Max_Len", "255"}},
       " * Origin: A node (2:250/100@" + std::string(300, 'd') + ")",
       {}},
      {"words before the address", {}, " * Origin: Node (Somewhere 2:250/100)", {}},
      {"parentheses in the name", {}, " * Origin: My (cool) node (2:250/100)", {}},
      {"tab before the address: the address is read, the tab is illegal",
       {},
       " * Origin: Node (Place\t2:250/100)",
       {"ORIGIN line at offset @ has illegal character 0x09."}},
      {"trailing blank",
       {},
       " * Origin: A node (2:250/100) ",
       {"ORIGIN line at offset @ has characters after final \")\"."}},
      {"(home) after the address",
       {},
       " * Origin: A node (2:250/100) (home)",
       {"ORIGIN line at offset @ has invalid format."}},
      {"(home) and a trailing blank",
       {},
       " * Origin: A node (2:250/100) (home) ",
       {"ORIGIN line at offset @ has characters after final \")\".",
        "ORIGIN line at offset @ has invalid format."}},
      {"no parentheses",
       {},
       " * Origin: A node 2:250/100",
       {"ORIGIN line at offset @ has invalid format."}},
      {"no slash",
       {},
       " * Origin: A node (2:250)",
       {"ORIGIN line at offset @ has invalid format."}},
      {"no closing parenthesis",
       {},
       " * Origin: A node (2:250/100",
       {"ORIGIN line at offset @ has invalid format."}},
      {"junk before the address",
       {},
       " * Origin: A node (x2:250/100)",
       {"ORIGIN line at offset @ has invalid format."}},
      {"blank inside the domain",
       {},
       " * Origin: A node (2:250/100@fido net)",
       {"ORIGIN line at offset @ has invalid format."}},
      {"missing zone without default",
       {},
       " * Origin: A node (250/100)",
       {"ORIGIN line at offset @ has invalid format."}},
      {"missing zone with default",
       {{"Origin.Default_Zone", "y"}},
       " * Origin: A node (250/100)",
       {"ORIGIN line at offset @ missing zone from network address."}},
      {"missing zone with default and a bad end",
       {{"Origin.Default_Zone", "y"}},
       " * Origin: A node (250/100 x)",
       {"ORIGIN line at offset @ has invalid format."}},
      {"illegal zone",
       {},
       " * Origin: A node (7:250/100)",
       {"Zone on ORIGIN line (7) at offset @ not legal."}},
      {"zone 256",
       {{"Origin.Zones", "All IS"}},
       " * Origin: A node (256:250/100)",
       {"Zone on ORIGIN line (256) at offset @ not legal."}},
      {"zone 255 in the set", {{"Origin.Zones", "All IS"}}, " * Origin: A node (255:250/100)", {}},
      {"zone 0 is not usable and not checked", {}, " * Origin: A node (0:250/100)", {}},
      {"net 0 is not usable", {}, " * Origin: A node (7:0/100)", {}},
      {"zone 65543 wraps to 7",
       {},
       " * Origin: A node (65543:250/100)",
       {"Zone on ORIGIN line (7) at offset @ not legal."}},
      {"zones without letters", {{"Origin.Zones", "Zones"}}, " * Origin: A node (7:250/100)", {}},
      {"Origin.Node off: neither format nor zone",
       {{"Origin.Node", "n IS"}},
       " * Origin: A node (7:250)",
       {}},
      {"Origin.Node off: no missing zone",
       {{"Origin.Node", "n IS"}, {"Origin.Default_Zone", "y"}},
       " * Origin: A node (250/100)",
       {}},
      {"Origin.Ending without letters",
       {{"Origin.Ending", "y"}},
       " * Origin: A node (2:250/100) ",
       {}},
      {"illegal character, even without letters",
       {{"Origin.Alphabet", "Latin"}},
       " * Origin: A\x7Fnode (2:250/100)",
       {"ORIGIN line at offset @ has illegal character 0x7F."}},
      {"0x01 inside",
       {},
       " * Origin: A\x01node (2:250/100)",
       {"ORIGIN line at offset @ has illegal character 0x01."}},
      {"too long, and its order among the line's checks",
       {{"Origin.Max_Len", "79 IS"}},
       " * Origin: A\x7Fnode long name" + std::string(40, '.') + " (7:250/100) ",
       {"ORIGIN line at offset @ has illegal character 0x7F.",
        "ORIGIN line (80 bytes) at offset @ exceeds max of 79 bytes.",
        "ORIGIN line at offset @ has characters after final \")\".",
        "Zone on ORIGIN line (7) at offset @ not legal."}},
      {"exactly the maximum",
       {{"Origin.Max_Len", "79 IS"}},
       " * Origin: A node" + std::string(50, '.') + " (2:250/100)",
       {}},
      {"Max_Len without letters",
       {{"Origin.Max_Len", "79"}},
       " * Origin: A node" + std::string(60, '.') + " (2:250/100)",
       {}},
  };
  std::vector<Case> cases;
  for (const Row& row : rows) {
    // Valid SEEN-BY and PATH lines follow each ORIGIN line, so the sequence and presence checks
    // stay quiet and the failures are those of the ORIGIN line.
    std::string text = "AREA:TEST\rHi\r" + row.origin + "\rSEEN-BY: 250/1 100\r\x01PATH: 250/100\r";
    Texts expected;
    for (std::string e : row.expected) {
      // The ORIGIN line starts at 13, after ten bytes of "AREA:TEST" with its CR and three of "Hi"
      // with its CR. Each expected text of this table must contain an "@", because replace throws
      // when find has given npos.
      e.replace(e.find('@'), 1, offset_text(13));
      expected.push_back(e);
    }
    cases.push_back({row.name, row.config, message(text), expected});
  }
  // Runs the cases itself instead of through run_cases, since the configuration also has to define
  // the set "All" that some rows name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    ConfigWriter writer;
    // Has to be defined for the rows with Origin.Zones = "All IS", which use the full range of
    // zones that a set can hold.
    writer.add_set("All", "0 to 255");
    for (const auto& [key, value] : c.config) writer.set(key, value);
    writer.install(sandbox);
    PacketBuilder packet;
    packet.header.dest_node = 10;
    packet.add(c.message);
    sandbox.write_file("in/00000001.Pkt", packet.bytes());
    sandbox.run(qeb_program, {});
    std::string log = sandbox.read_file("QEB.Log");
    EXPECT_EQ(failure_lines(log), c.expected) << log;
  }
}

TEST(ConformanceControl, GatedOrigin) {
  // The alphabet check of gated lines reports its failure even when the key has no letters, as it
  // does for ORIGIN lines. The long line is 17 + 63 = 80 bytes, one over the limit of 79. In the
  // last case two gated lines stand before the ORIGIN line without exceeding the ORIGIN maximum of
  // 1, and "(7:1)" passes though it would be an invalid address on an ORIGIN line.
  std::vector<Case> cases = {
      {"illegal character even without letters",
       {{"Gated_Origin.Alphabet", "Latin"}},
       message("AREA:TEST\rHi\r # Origin: gate\x7F\r" + control),
       {"Gated ORIGIN line at offset 13 (0x000D) has illegal character 0x7F."}},
      {"too long",
       {{"Gated_Origin.Max_Len", "79 IS"}},
       message("AREA:TEST\rHi\r # Origin: a gate" + std::string(63, '.') + "\r" + control),
       {"Gated ORIGIN line (80 bytes) at offset 13 (0x000D) exceeds max of 79 bytes."}},
      {"gated ORIGIN is not counted and has no address check",
       {},
       message("AREA:TEST\rHi\r # Origin: gate (7:1)\r # Origin: again\r" + control),
       {}},
  };
  run_cases(cases);
}

TEST(ConformanceControl, SeenBy) {
  struct Row {
    std::string name;
    Overrides config;
    std::vector<std::string> lines;                     // the SEEN-BY lines, without CR
    // The index counts all entries of lines, a kludge line among them, so a failure of the third
    // entry has index 2.
    std::vector<std::pair<int, std::string>> expected;  // line index, text with "@" for offset
  };
  const std::string unsorted = "SEEN-BY line at offset @ has invalid or unsorted nodes.";
  // In "10/11/12" the 11 is a node of net 10 and then the net of node 12, which is in order; in
  // "10/1 11/2/3" the 2 becomes a net after net 11 and is out of order. 65536 reads as 0 and so
  // comes after 1 unsorted. The order also runs on from line to line, past a kludge.
  // Seen_By.Node_Sort_OK lets duplicates through as well. A line is hidden when it starts with
  // 0x01, which also counts towards its length: 1 + 20 + 60 = 81 bytes.
  const std::vector<Row> rows = {
      {"nodes of several nets in order", {}, {"SEEN-BY: 10/1 2 3 11/5"}, {}},
      {"out of order", {}, {"SEEN-BY: 10/2 1"}, {{0, unsorted}}},
      {"out of order allowed", {{"Seen_By.Node_Sort_OK", "y"}}, {"SEEN-BY: 10/2 1"}, {}},
      {"duplicate", {}, {"SEEN-BY: 10/1 1"}, {{0, unsorted}}},
      {"duplicate allowed", {{"Seen_By.Node_Dupes_OK", "y"}}, {"SEEN-BY: 10/1 1"}, {}},
      {"duplicate allowed by the sort key",
       {{"Seen_By.Node_Sort_OK", "y"}},
       {"SEEN-BY: 10/1 1"},
       {}},
      {"zone not allowed", {}, {"SEEN-BY: 1:10/1"}, {{0, unsorted}}},
      {"blanks after the slash", {}, {"SEEN-BY: 10/ 1"}, {}},
      {"blanks before the slash", {}, {"SEEN-BY: 10 /1"}, {{0, unsorted}}},
      {"first number without a net", {}, {"SEEN-BY: 10 11/1"}, {{0, unsorted}}},
      {"a slash without a number", {}, {"SEEN-BY: 10/1 11/"}, {{0, unsorted}}},
      {"node then slash is the next net", {}, {"SEEN-BY: 10/1 11/2/3"}, {{0, unsorted}}},
      {"node then slash in order", {}, {"SEEN-BY: 10/11/12"}, {}},
      {"trailing blanks and tabs", {}, {"SEEN-BY: 10/1 2 \t "}, {}},
      {"65536 reads as 0", {}, {"SEEN-BY: 10/1 65536"}, {{0, unsorted}}},
      {"six digits", {}, {"SEEN-BY: 10/123456"}, {{0, unsorted}}},
      {"order carries to the next line",
       {},
       {"SEEN-BY: 250/1 5", "SEEN-BY: 250/3"},
       {{1, unsorted}}},
      {"order carries over a kludge line",
       {},
       {"SEEN-BY: 250/5",
        "\x01"
        "FOO",
        "SEEN-BY: 250/3"},
       {{2, unsorted}}},
      {"hidden", {}, {"\x01SEEN-BY: 250/1"}, {{0, "SEEN-BY line at offset @ is hidden."}}},
      {"hidden and unsorted",
       {},
       {"\x01SEEN-BY: 250/2 1"},
       {{0, "SEEN-BY line at offset @ is hidden."}, {0, unsorted}}},
      {"hidden with the node check off", {{"Seen_By.Node", "n IS"}}, {"\x01SEEN-BY: 250/1"}, {}},
      {"empty", {}, {"SEEN-BY:"}, {{0, "SEEN-BY line at offset @ is empty."}}},
      {"only blanks", {}, {"SEEN-BY:  \t"}, {{0, "SEEN-BY line at offset @ is empty."}}},
      {"hidden and empty",
       {},
       {"\x01SEEN-BY: "},
       {{0, "SEEN-BY line at offset @ is hidden."}, {0, "SEEN-BY line at offset @ is empty."}}},
      {"a list beginning with a letter", {}, {"SEEN-BY: abc 1/1"}, {}},
      {"too long, and the order of the line's checks",
       {{"Seen_By.Max_Len", "80 IS"}},
       {"\x01SEEN-BY: 250/2 1 3 4" + std::string(60, ' ')},
       {{0, "SEEN-BY line (81 bytes) at offset @ exceeds max of 80 bytes."},
        {0, "SEEN-BY line at offset @ is hidden."},
        {0, unsorted}}},
      {"exactly the maximum",
       {{"Seen_By.Max_Len", "80 IS"}},
       {"SEEN-BY: 250/1 2 3 4" + std::string(60, ' ')},
       {}},
      {"empty check off", {{"Seen_By.Empty", "y"}}, {"SEEN-BY:"}, {}},
  };
  std::vector<Case> cases;
  for (const Row& row : rows) {
    std::string text = "AREA:TEST\rHi\r * Origin: A node (2:250/100)\r";
    std::vector<std::size_t> offsets;
    for (const auto& line : row.lines) {
      // The offset has to be noted before the line is appended, while the size of the text is
      // still the line's start.
      offsets.push_back(text.size());
      text += line + "\r";
    }
    // A valid PATH line after the SEEN-BY lines keeps the sequence and presence checks quiet in
    // every row.
    text += "\x01PATH: 250/100\r";
    Texts expected;
    // The pair is copied, so that replacing the "@" changes the copy and not the constant row.
    for (auto [index, e] : row.expected) {
      e.replace(e.find('@'), 1, offset_text(offsets[index]));
      expected.push_back(e);
    }
    cases.push_back({row.name, row.config, message(text), expected});
  }
  run_cases(cases);
}

TEST(ConformanceControl, Path) {
  struct Row {
    std::string name;
    Overrides config;
    std::string list;  // after "\x01PATH:"
    // With 0 no second line is added. The nodes fill the count up to or just past Path.Max_Nodes,
    // so one number decides whether a row passes.
    int extra_nodes;   // a second PATH line with this many nodes follows
    Texts expected;    // "@" is replaced by the first line's offset
  };
  const std::string invalid = "PATH line at offset @ has invalid syntax.";
  const std::string too_many = "Message has 101 PATH nodes, 100 is the maximum.";
  const Overrides max_100 = {{"Path.Max_Nodes", "100 IS"}};
  // Takes the overrides by value and adds the key that turns the 4D form off, so max_100 itself
  // stays unchanged for the 4D rows.
  auto with_2d = [](Overrides o) {
    o.emplace_back("Path.Node_4D_OK", "n");
    return o;
  };
  // Counts are set to land on 100 or 101: two nodes and 98 more pass, two and 99 more fail. In the
  // 4D list "10/1.2 .3 4.5 2:5/6.7" each entry counts one, however many parts it has, so 4 + 97 =
  // 101. A list with an error counts the nodes before it, as in "10/1 2 x", where 2 + 99 fails
  // both ways, with the syntax failure first. With the syntax check off nothing is counted, so 150
  // extra nodes pass. The long line is 6 + 8 + 67 = 81 bytes, with the leading 0x01 included.
  const std::vector<Row> rows = {
      {"2D list counts two", with_2d(max_100), " 10/1 2", 99, {too_many}},
      {"2D list counts two, at the maximum", with_2d(max_100), " 10/1 2", 98, {}},
      {"2D list refuses zones", with_2d({}), " 1:10/1 1:11/2", 0, {invalid}},
      {"2D list refuses points", with_2d({}), " 10/1.5", 0, {invalid}},
      {"2D list is not ordered", with_2d({}), " 10/5 3 9/1", 0, {}},
      {"4D list counts two", max_100, " 1:10/1 1:11/2", 99, {too_many}},
      {"4D list, node after a full address", {}, " 1:10/1 2", 0, {}},
      {"4D list with trailing blanks", {}, " 1:10/1 2  \t", 0, {}},
      {"4D list: net/node first, points and nodes after", {}, " 10/1.2 .3 4.5 2:5/6.7", 0, {}},
      {"4D list: each entry counts one", max_100, " 10/1.2 .3 4.5 2:5/6.7", 97, {too_many}},
      {"4D list: zone without a number after it", {}, " 1:/1", 0, {invalid}},
      {"4D list: dangling colon", {}, " 10/1 1:", 0, {invalid}},
      {"4D list: dangling point", {}, " 10/1.", 0, {invalid}},
      {"4D list: first entry without a slash", {}, " 10 11/1", 0, {invalid}},
      {"4D list: bad character", {}, " 10/1,2", 0, {invalid}},
      {"4D list: a slash after a blank", {}, " 10/1 /2", 0, {invalid}},
      {"counted up to the error", max_100, " 10/1 2 x", 99, {invalid, too_many}},
      {"a list beginning with a letter", {}, " abc", 0, {}},
      {"empty", {}, "", 0, {"PATH line at offset @ is empty."}},
      {"blanks only", {}, "  ", 0, {"PATH line at offset @ is empty."}},
      {"syntax off: no check and no count",
       {{"Path.Node", "n IS"}, {"Path.Max_Nodes", "100 IS"}},
       " 10/1 x",
       150,
       {}},
      {"empty off", {{"Path.Empty", "y"}}, "", 0, {}},
      {"too long",
       {{"Path.Max_Len", "80 IS"}},
       " 250/100" + std::string(67, ' '),
       0,
       {"PATH line (81 bytes) at offset @ exceeds max of 80 bytes."}},
      {"exactly the maximum",
       {{"Path.Max_Len", "80 IS"}},
       " 250/100" + std::string(66, ' '),
       0,
       {}},
  };
  std::vector<Case> cases;
  for (const Row& row : rows) {
    std::string head = "AREA:TEST\rHi\r * Origin: A node (2:250/100)\rSEEN-BY: 250/1 100\r";
    std::string text = head + "\x01PATH:" + row.list + "\r";
    // Node 1 of each forty opens a line with tag and net, and the fortieth or the last node closes
    // it: 99 nodes make lines of 40, 40 and 19.
    if (row.extra_nodes > 0) {
      // Forty nodes a line, so that no line is too long.
      for (int n = 1; n <= row.extra_nodes; ++n)
        text += (n % 40 == 1 ? "\x01PATH: 20/" : " ") + std::to_string(n) +
                (n % 40 == 0 || n == row.extra_nodes ? "\r" : "");
    }
    Texts expected;
    for (std::string e : row.expected) {
      // The PATH line starts right where the head ends, at 62 (0x003E). The text about too many
      // nodes names no offset, so the "@" is looked for first; replace would throw without one.
      if (e.find('@') != std::string::npos) e.replace(e.find('@'), 1, offset_text(head.size()));
      expected.push_back(e);
    }
    cases.push_back({row.name, row.config, message(text), expected});
  }
  run_cases(cases);
}

// --- The whole message ----------------------------------------------------------

TEST(ConformanceMessage, LengthAndCounts) {
  PackedMessage sized = message("AREA:TEST\r" + std::string(8300, 'x') + "\rHi\r" + control);
  // The limit applies to header and text together, so the size is measured on the encoded message
  // and not counted by hand. The cases below then stay exactly on the limit, or one byte over it,
  // if the header defaults change.
  std::size_t length = encode_message(sized).size();
  const std::string origin = "AREA:TEST\rHi\r * Origin: A node (2:250/100)\r";
  // These nodes fill eight lines, which shows that the count runs over the whole message and does
  // not start again at each line.
  const std::string seen_by_301 = node_lines("SEEN-BY:", 1, 301);
  // length - 8300 is all of the message but its run of "x", so 8193 minus that gives a message of
  // exactly 8,193 bytes. In the hidden case the 0x01 goes before the first of the eight lines
  // alone; that line, at offset 43, is reported, and its nodes still count towards 301. The cases
  // with two ORIGIN lines turn Origin.Sequence off, as the second one would otherwise be reported
  // as out of sequence too.
  std::vector<Case> cases = {
      {"exactly the maximum", {{"Message.Length", std::to_string(length) + " IS"}}, sized, {}},
      {"one byte more",
       {{"Message.Length", std::to_string(length - 1) + " IS"}},
       sized,
       {"Header and text of " + commas(length) + " bytes exceeds maximum of " + commas(length - 1) +
        " bytes."}},
      {"thousands separators",
       {{"Message.Length", "8192 IS"}},
       message("AREA:TEST\r" + std::string(8193 - (length - 8300), 'x') + "\rHi\r" + control),
       {"Header and text of 8,193 bytes exceeds maximum of 8,192 bytes."}},
      {"Message.Length without letters", {{"Message.Length", "8192"}}, sized, {}},
      {"301 SEEN-BY nodes",
       {{"Seen_By.Max_Nodes", "300 IS"}},
       message(origin + seen_by_301 + "\x01PATH: 250/100\r"),
       {"Message has 301 SEEN-BY nodes, 300 is the maximum."}},
      {"301 SEEN-BY nodes under a maximum of 301",
       {{"Seen_By.Max_Nodes", "301 IS"}},
       message(origin + seen_by_301 + "\x01PATH: 250/100\r"),
       {}},
      {"hidden SEEN-BY nodes count too",
       {{"Seen_By.Max_Nodes", "300 IS"}},
       message(origin + "\x01" + seen_by_301 + "\x01PATH: 250/100\r"),
       {"SEEN-BY line at offset 43 (0x002B) is hidden.",
        "Message has 301 SEEN-BY nodes, 300 is the maximum."}},
      {"no counting without the node check",
       {{"Seen_By.Max_Nodes", "300 IS"}, {"Seen_By.Node", "n IS"}},
       message(origin + seen_by_301 + "\x01PATH: 250/100\r"),
       {}},
      {"SEEN-BY node limit without letters",
       {{"Seen_By.Max_Nodes", "300"}},
       message(origin + seen_by_301 + "\x01PATH: 250/100\r"),
       {}},
      {"two ORIGIN lines",
       {{"Origin.Max_Nr", "1 IS"}, {"Origin.Sequence", "n IS"}},
       message("AREA:TEST\rHi\r" + control + " * Origin: Again (2:250/100)\r"),
       {"The number of ORIGIN lines (2) exceeds the maximum of 1."}},
      {"Origin.Max_Nr without letters",
       {{"Origin.Max_Nr", "1"}, {"Origin.Sequence", "n IS"}},
       message("AREA:TEST\rHi\r" + control + " * Origin: Again (2:250/100)\r"),
       {}},
      {"presence checks without letters",
       {{"Origin.Exist", "y"}, {"Seen_By.Exist", "y"}, {"Path.Exist", "y"}},
       message("AREA:TEST\rHi\r"),
       {}},
      {"presence checks off",
       {{"Seen_By.Exist", "n IS"}, {"Path.Exist", "n IS"}},
       message(origin),
       {}},
  };
  run_cases(cases);
}

TEST(ConformanceMessage, FailureOrderAcrossTheMessage) {
  // Each part is there for one failure. "AREA:" and its CR take six bytes, so 0x02 is at offset 8.
  // The first SEEN-BY line has two nodes out of order and nodes 3 to 301 bring the total to 301.
  // The first PATH line counts one node before its "x", and a hundred more make 101. The text ends
  // in a single CR, which is not enough without a NUL.
  PackedMessage m = message("AREA:\rHi\x02\r" + std::string(8200, 'x') +
                            "\r * Origin: A node (7:250/100) \rSEEN-BY: 250/2 1\r" +
                            node_lines("SEEN-BY:", 3, 301) + "\x01PATH: 250/1 x\r" +
                            node_lines("\x01PATH:", 1, 100) + " * Origin: Again (2:250/100)\r");
  m.dateTime = "31 Jan 91 12:00:00";
  m.fromUserName = std::string(36, 'f');
  m.toUserName = "";
  m.subject = "\x01";
  m.text_nul = false;
  // The limits are set so that the message exceeds each of them. The clean message after it is
  // needed because this text has no NUL of its own.
  Outcome outcome = run_one({{"Date.One_Space_OK", "n"},
                             {"Message.Length", "8192 IS"},
                             {"Seen_By.Max_Nodes", "300 IS"},
                             {"Path.Max_Nodes", "100 IS"}},
                            m, true);
  // Three stages show in the order: the echo area, date and header fields come first, then what
  // the scan finds in text order, and last the checks on the whole message, namely ending, length
  // and the three counts.
  const Texts expected = {
      "Echo area name missing.",
      "Date \"31 Jan 91 12:00:00\" has only one space between year and hour.",
      "'From' name field of 36 bytes exceeds maximum of 35 bytes",
      "'To' name field empty",
      "Illegal character 0x01 found at offset 0 (0x00) in 'Subject' field.",
      "Illegal character 0x02 found at offset 8 (0x0008) in message text.",
      "ORIGIN line at offset " + at(m.text, " * Origin") + " has characters after final \")\".",
      "Zone on ORIGIN line (7) at offset " + at(m.text, " * Origin") + " not legal.",
      "SEEN-BY line at offset " + at(m.text, "SEEN-BY") + " has invalid or unsorted nodes.",
      "PATH line at offset " + at(m.text, "\x01PATH") + " has invalid syntax.",
      "ORIGIN line at offset " + at(m.text, " * Origin", 2) + " out of sequence.",
      "Message not terminated with null, ^Z, or two CRs.",
      "Header and text of " + commas(encode_message(m).size()) +
          " bytes exceeds maximum of 8,192 bytes.",
      "The number of ORIGIN lines (2) exceeds the maximum of 1.",
      "Message has 301 SEEN-BY nodes, 300 is the maximum.",
      "Message has 101 PATH nodes, 100 is the maximum.",
  };
  EXPECT_EQ(outcome.texts, expected) << outcome.log;
}

TEST(ConformanceMessage, MoreThanThirtyTwoFailures) {
  std::string text = "AREA:TEST\rHi\r * Origin: A node (2:250/100)\r";
  // Each pass adds a line of nine bytes that gives exactly one failure, so the number of failures
  // is the number of passes.
  for (int i = 0; i < 40; ++i) text += "SEEN-BY:\r";
  text += "\x01PATH: 250/100\r";
  Outcome outcome = run_one({}, message(text));
  // An ASSERT, as the next line reads element 31. The log lists 32 failures and no more.
  ASSERT_EQ(outcome.texts.size(), 32u) << outcome.log;
  // The 32nd line starts at 43 + 31 * 9 = 322 (0x0142), which shows that the first 32 failures are
  // kept and the later ones dropped.
  EXPECT_EQ(outcome.texts[31], "SEEN-BY line at offset " + offset_text(43 + 31 * 9) + " is empty.");
  ASSERT_EQ(outcome.counters.size(), 16u);
  // The counter goes on past the 32 texts that are listed: all 40 failures are counted.
  EXPECT_EQ(outcome.counters[13], 40);  // seenby
}

TEST(ConformanceMessage, AreaSettingsAndIgnoreList) {
  // The bad byte makes a failure under the default settings, so whether it is reported tells which
  // settings were used for the area.
  auto in_area = [&](const std::string& area) {
    std::string text = "AREA:" + area + "\rHi\x02\r" + control;
    return message(text);
  };
  // One section for two echoes. Its Body.Alphabet has no action letters, which turns the alphabet
  // check off, so messages that get these settings pass with their 0x02.
  const std::vector<std::string> areas = {"Echoes = FOO, BAR\n  Body.Alphabet = Plain\n"};
  struct Row {
    std::string name;
    std::string area;
    Texts expected;
  };
  // Echo names match in any case, both for the section and for the ignore list. A blank after
  // "AREA:" becomes part of the name, so " FOO" does not match the section; its first line has ten
  // bytes like that of TEST, and the offset is 12 in both.
  const Row rows[] = {
      {"default settings",
       "TEST",
       {"Illegal character 0x02 found at offset 12 (0x000C) in message text."}},
      {"the area's settings", "foo", {}},
      {"the second echo of the section", "Bar", {}},
      {"a blank after the tag keeps the defaults",
       " FOO",
       {"Illegal character 0x02 found at offset 12 (0x000C) in message text."}},
      {"ignored area in any case", "junk", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome outcome = run_one({{"Ignore_Echo_List", "JUNK"}}, in_area(row.area), false, areas);
    EXPECT_EQ(outcome.texts, row.expected) << outcome.log;
  }
  // The ignore list wins even over an empty subject and a broken control area.
  PackedMessage ignored = message("AREA:Junk\r\x02 * Origin: x\r");
  // In any other area this gives a failure, as NamesAndSubject shows, so an empty list proves that
  // no check reported anything.
  ignored.fromUserName = "";
  Outcome outcome = run_one({{"Ignore_Echo_List", "JUNK"}}, ignored);
  EXPECT_TRUE(outcome.texts.empty()) << outcome.log;
  EXPECT_EQ(outcome.log.find("Problem with message"), std::string::npos) << outcome.log;
}

TEST(ConformanceMessage, PathPresenceExemption) {
  // The ORIGIN address is the same in all rows, so what decides is the sender's address in the
  // packet header. The message lacks nothing else.
  const PackedMessage no_path =
      message("AREA:TEST\rHi\r * Origin: A node (2:250/10)\rSEEN-BY: 1/1\r");
  const Texts missing = {"Message has no PATH lines."};
  struct Row {
    std::string name;
    Overrides config;
    std::uint16_t zone, net, node;
    Texts expected;
  };
  // This system is 2:250/10, and its own messages may lack PATH lines. Zone 0 in the packet is
  // taken as its own zone, but zone 1 is not. With System.Private_Net set, net 999 counts as its
  // own as well as net 250, which does not lose its standing; net 251 still has to bring a PATH
  // line.
  const Row rows[] = {
      {"another node", {}, 2, 250, 100, missing},
      {"this system", {}, 2, 250, 10, {}},
      {"this system, zone 0 in the packet", {}, 0, 250, 10, {}},
      {"this system's node in another zone", {}, 1, 250, 10, missing},
      {"this system's private net", {{"System.Private_Net", "999"}}, 2, 999, 10, {}},
      {"own net with a private net set", {{"System.Private_Net", "999"}}, 2, 250, 10, {}},
      {"another net", {{"System.Private_Net", "999"}}, 2, 251, 10, missing},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome outcome = run_one(row.config, no_path, false, {}, row.zone, row.net, row.node);
    EXPECT_EQ(outcome.texts, row.expected) << outcome.log;
  }
}

// --- Actions and buckets ----------------------------------------------------------

TEST(ConformanceMessage, ActionsAndBuckets) {
  struct Row {
    std::string name;
    Overrides config;
    PackedMessage message;
    std::string actions;
    // Pairs are enough because every bucket not named must be 0; a failure counted in a wrong
    // bucket therefore shows as two differences.
    std::vector<std::pair<int, int>> counters;  // bucket, count (others 0)
  };
  PackedMessage long_from = message("AREA:TEST\rHi\r" + control);
  long_from.fromUserName = std::string(36, 'f');
  // Copied after the long From name was set, so this message fails both length checks.
  PackedMessage two_fields = long_from;
  two_fields.toUserName = std::string(36, 't');
  // Besides the bucket of the failing check, such as 7 for From, 6 for To, 12 for ORIGIN or 14 for
  // PATH, the actions are counted: 0 informed, 1 informing blocked, 2 deleted, 4 saved. D brings
  // informing with it, so "y D" counts in 0 and 2. The letters of all failed checks are joined: S
  // from one key and D from the other give all three actions. A failure whose key has no letters,
  // or a missing echo area, is counted in its bucket and leads to no action.
  const Row rows[] = {
      {"S only: saved and passed on",
       {{"From.Length", "y S"}},
       long_from,
       "Sender not informed, message not deleted, copy saved.",
       {{7, 1}, {4, 1}}},
      {"I only",
       {{"From.Length", "y I"}},
       long_from,
       "Sender informed, message not deleted, copy not saved.",
       {{7, 1}, {0, 1}}},
      {"D implies inform",
       {{"From.Length", "y D"}},
       long_from,
       "Sender informed, message deleted, copy not saved.",
       {{7, 1}, {0, 1}, {2, 1}}},
      {"letters of two keys are ORed",
       {{"From.Length", "y S"}, {"To.Length", "y D"}},
       two_fields,
       "Sender informed, message deleted, copy saved.",
       {{7, 1}, {6, 1}, {0, 1}, {2, 1}, {4, 1}}},
      {"ORIGIN alphabet without letters adds no action",
       {{"Origin.Alphabet", "Latin"}},
       message("AREA:TEST\rHi\r * Origin: \x7F (2:250/100)\rSEEN-BY: 1/1\r\x01PATH: 1/1\r"),
       "Sender not informed, message not deleted, copy not saved.",
       {{12, 1}}},
      {"a report kludge of an earlier checker blocks the info message",
       {{"From.Length", "y IS"}},
       [&] {
         // The kludge stands in the text before the ORIGIN line, and the tag is recognised in
         // small letters. Informing is then held back and counted in bucket 1, while the copy is
         // still saved.
         PackedMessage m = message("AREA:TEST\r\x01qeb: 2:250/1\rHi\r" + control);
         m.fromUserName = std::string(36, 'f');
         return m;
       }(),
       "Sender not informed, message not deleted, copy saved.",
       {{7, 1}, {1, 1}, {4, 1}}},
      {"a report kludge in the control area does not count",
       {{"From.Length", "y IS"}},
       [&] {
         // The same kludge after the control lines has no effect, so the sender is informed and
         // bucket 1 stays 0.
         PackedMessage m = message("AREA:TEST\rHi\r" + control + "\x01QEB: 2:250/1\r");
         m.fromUserName = std::string(36, 'f');
         return m;
       }(),
       "Sender informed, message not deleted, copy saved.",
       {{7, 1}, {0, 1}, {4, 1}}},
      {"echo area missing adds no action",
       {},
       message("AREA:\rHi\r" + control),
       "Sender not informed, message not deleted, copy not saved.",
       {{10, 1}}},
      {"PATH syntax letters",
       {{"Path.Node", "y D"}},
       message("AREA:TEST\rHi\r * Origin: A node (2:250/100)\rSEEN-BY: 1/1\r\x01PATH: 1:\r"),
       "Sender informed, message deleted, copy not saved.",
       {{14, 1}, {0, 1}, {2, 1}}},
      {"buckets of the other families",
       {{"Date.One_Space_OK", "n"},
        {"Date.Bad", "y S"},
        {"Subject.Length", "y S"},
        {"Body.Alphabet", "Latin S"},
        {"End.Sequence", "y S"},
        {"Message.Length", "8192 S"},
        {"Gated_Origin.Max_Len", "79 S"}},
       [] {
         // One message that fails a check of each remaining family: 0x02 in the text, more than
         // 8,192 bytes, and a gated line of 12 + 80 = 92 bytes against a limit of 79. All keys
         // carry S, so the only action is a saved copy, counted once for the message and not once
         // for each failure.
         PackedMessage m = message("AREA:TEST\rHi\x02\r" + std::string(8200, 'x') +
                                   "\r # Origin: g" + std::string(80, '.') + "\r" + control);
         m.dateTime = "1 Jan 91 12:00:00";
         m.subject = std::string(72, 's');
         // The text then ends in a single CR without a NUL, which is the failure for End.Sequence.
         // The loop below sees the flag and adds a second message.
         m.text_nul = false;
         return m;
       }(),
       "Sender not informed, message not deleted, copy saved.",
       {{9, 1}, {8, 1}, {10, 1}, {11, 1}, {15, 1}, {5, 1}, {4, 1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome outcome = run_one(row.config, row.message, !row.message.text_nul);
    EXPECT_EQ(outcome.actions, row.actions) << outcome.log;
    // Sixteen zeros, so that buckets a row does not name are checked as well. If the run left no
    // statistics, the counters are empty and the comparison fails on the size.
    std::vector<std::uint16_t> expected(16, 0);
    for (auto [bucket, count] : row.counters) expected[bucket] = static_cast<std::uint16_t>(count);
    EXPECT_EQ(outcome.counters, expected) << outcome.log;
  }
}

}  // namespace
}  // namespace qeb::test
