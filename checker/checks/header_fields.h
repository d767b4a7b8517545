// The checks of the four header strings: the From, To and Subject alphabets,
// emptiness and lengths, and the date-time string's form, existence and
// distance from today.  Also the alphabet test and the day numbering that
// other checks and the driver use.
#pragma once
#include <cstdint>

namespace qeb {

// The first year of the calendar the date checks know.
inline constexpr std::uint16_t first_calendar_year = 1980;

// The last year of that calendar for a run in the given year: 2107, or for a
// run after 2057 the top of its two-digit year window (the year + 50), so
// that a message of today or tomorrow always has a day number.
std::uint16_t last_calendar_year(std::uint16_t current_year);

// Today as the date checks see it, set once at start-up by the driver
// (check_run_state's date_today).
struct date_check_today {
  std::uint16_t year = 0;          // four digits
  std::uint16_t century = 0;       // year rounded down to a multiple of 100
  std::uint32_t day = 0;           // get_relative_day of today's local date
  std::uint16_t last_year = 2107;  // last_calendar_year(year)
};

// Where an alphabet test failed, for its caller's failure text; set by
// edit_set_ok (a message's is its context's alphabet_failure).
struct alphabet_test_failure {
  std::uint8_t byte = 0;     // the first illegal byte
  std::uint16_t offset = 0;  // its offset from the start of the tested bytes
  // In UTF-8 text: the illegal character's code point, the byte being its
  // first; 0 when the byte itself failed (ASCII, or a malformed sequence).
  std::uint32_t character = 0;
};

// The day number of a date, 1 January 1980 being day 1; 0 when the date does
// not exist or lies outside 1980..last_year.  Month 1..12.
std::uint32_t get_relative_day(std::uint16_t year, std::uint16_t month, std::uint16_t day,
                               std::uint16_t last_year = 2107);

// True when every one of the count bytes is a member of the configured set
// (may be null) or of the fixed set and is not NUL; trailing NULs (all but
// one) are not tested.  On false sets `failure`.
bool edit_set_ok(const std::uint8_t* bytes, std::uint16_t count, const std::uint8_t* configured,
                 const std::uint8_t* fixed, alphabet_test_failure& failure);

// An alphabet merged from a configured set and a fixed set, for testing many
// bytes against the same alphabet (the lines of a message text).
struct alphabet_table {
  std::uint8_t allowed[256];  // 1 for a member of either set; never for NUL
  bool printable;             // every byte from 32 to 126 is a member
  // The longest runs of members other than CR, at most max_runs of them
  // (the one that holds the lower-case letters first): run k is
  // run_first[k]..run_last[k].  The vector tests look up only the bytes
  // outside them.
  static constexpr int max_runs = 3;
  std::uint8_t runs;
  std::uint8_t run_first[max_runs];
  std::uint8_t run_last[max_runs];
  // For each run, sixteen copies of first ^ 0x80, then sixteen of
  // (last - first) ^ 0x80: the constants of the vector test.
  alignas(16) std::uint8_t run_vectors[2 * max_runs][16];
};

// Fills a table from a configured set (may be null) and a fixed set.
void make_alphabet_table(alphabet_table& table, const std::uint8_t* configured,
                         const std::uint8_t* fixed);

// edit_set_ok with the sets of a merged table: the same result and the same
// failure.  Sixteen bytes at a time with SSE2 where the compiler has it,
// else edit_set_ok_plain.
bool edit_set_ok(const std::uint8_t* bytes, std::uint16_t count, const alphabet_table& table,
                 alphabet_test_failure& failure);

// The same test without vector instructions, for machines without SSE2
// (printable ASCII sixteen bytes at a time in plain 64-bit integers).
bool edit_set_ok_plain(const std::uint8_t* bytes, std::uint16_t count, const alphabet_table& table,
                       alphabet_test_failure& failure);

struct message_context;

// The checks of one header string each, with the message's settings
// (m.active_message_info); each adds a failure for every rule it breaks.
void edit_dateTime(message_context& m);
void edit_fromUserName(message_context& m);
void edit_toUserName(message_context& m);
void edit_subject(message_context& m);

}  // namespace qeb
