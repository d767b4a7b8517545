// The header field checks: the From, To and Subject fields against their
// alphabets, emptiness and fixed lengths, and the date-time field's length,
// form, existence and distance from today.  The date field is read with a
// small scanner of our own that never looks past the field's length and
// never copies a word into a buffer it could overrun.
#include "checker/checks/header_fields.h"

#include <strings.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "checker/checks/catalogue.h"
#include "checker/checks/charset.h"
#include "checker/checks/context.h"
#include "checker/config/settings.h"
#include "checker/message/parse.h"
#include "common/ascii.h"
#include "common/commas.h"

namespace qeb {

namespace {

constexpr std::uint16_t first_year = first_calendar_year;

const char* const day_of_week_table[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const month_of_year_table[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Month lengths in a common year.
constexpr std::uint16_t day_table[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The Gregorian calendar: in 1980..2107 every fourth year is a leap year
// except 2100.
constexpr bool is_leap_year(std::uint32_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The leap years from year 1 to the given one.
constexpr std::uint32_t leap_years_through(std::uint32_t year) {
  return year / 4 - year / 100 + year / 400;
}

// The days of the years from 1980 to the year before the given one.
constexpr std::uint32_t days_before_year(std::uint32_t year) {
  return 365 * (year - first_year) + leap_years_through(year - 1) -
         leap_years_through(first_year - 1);
}

// The days of the months before each month in a common year.
constexpr std::uint16_t days_before_month[12] = {0,   31,  59,  90,  120, 151,
                                                 181, 212, 243, 273, 304, 334};

// --- The date scanner -------------------------------------------------------

// The longest day or month word that is kept; a longer one matches nothing.
constexpr std::size_t max_word = 63;

// A word read by "%s": up to 63 characters kept, longer ones flagged.
struct scanned_word {
  char text[max_word + 1];
  bool too_long;
};

// One item the pattern stores: a number or a word.
struct scan_target {
  std::uint32_t* number;
  scanned_word* word;
};

// Reads the bytes [at, end) with a pattern of "%u", "%s", blanks and
// literal characters: a blank matches any run of white space (also none),
// "%u" reads decimal digits after optional white space, "%s" a word of
// non-white bytes after optional white space.  Gives the number of items
// read; reading stops at the first mismatch or at the end of the bytes.
// Numbers too large for any date are held at a ceiling instead of wrapping.
int scan_field(const std::uint8_t* at, const std::uint8_t* end, const char* pattern,
               const scan_target* targets) {
  int items = 0;
  for (const char* f = pattern; *f != '\0'; ++f) {
    if (*f == ' ') {
      while (at < end && is_white(*at)) ++at;
      continue;
    }
    if (*f == '%') {
      ++f;
      while (at < end && is_white(*at)) ++at;
      if (at == end) return items;
      const scan_target& target = targets[items];
      if (*f == 'u') {
        if (!is_digit(*at)) return items;
        std::uint32_t value = 0;
        while (at < end && is_digit(*at)) {
          if (value < 10000000) value = value * 10 + (*at - '0');
          ++at;
        }
        *target.number = value;
      } else {
        std::size_t length = 0;
        target.word->too_long = false;
        while (at < end && !is_white(*at)) {
          if (length < max_word) {
            target.word->text[length++] = static_cast<char>(*at);
          } else {
            target.word->too_long = true;
          }
          ++at;
        }
        target.word->text[length] = '\0';
      }
      ++items;
      continue;
    }
    if (at == end || *at != static_cast<std::uint8_t>(*f)) return items;
    ++at;
  }
  return items;
}

// The position 1.. of a word in a name table, compared without regard to
// case; 0 when it is none of them.
int find_name(const scanned_word& word, const char* const* table, int n) {
  if (word.too_long) return 0;
  for (int i = 0; i < n; ++i) {
    if (same_name(word.text, table[i])) return i + 1;
  }
  return 0;
}

// get_relative_day of today's calendar for numbers that may lie outside 16
// bits.
long relative_day(long year, long month, long day, std::uint16_t last_year) {
  if (year < first_year || year > last_year || month < 0 || month > 0xFFFF || day < 0 ||
      day > 0xFFFF) {
    return 0;
  }
  return get_relative_day(static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(month),
                          static_cast<std::uint16_t>(day), last_year);
}

// --- From, To and Subject ---------------------------------------------------

// What one of the three text fields is checked with.
struct field_checks {
  const std::uint8_t* text;
  std::uint16_t length;
  const char* label;  // as the failure texts name the field
  std::uint16_t limit;
  const set_entry* alphabet;
  std::uint8_t alphabet_action;
  int alphabet_error;
  bool empty;  // emptiness is checked
  std::uint8_t empty_action;
  int empty_error;
  bool too_long;  // the length is checked
  std::uint8_t too_long_action;
  int too_long_error;
};

// The alphabet check of a field of a message that declares its character
// set: the set's form for it, and for UTF-8 characters instead of bytes.
void check_field_in_charset(message_context& m, const field_checks& c) {
  const set_entry* set = charset_form(m, c.alphabet);
  bool ok = m.charset.utf8
                ? edit_set_ok_utf8(c.text, c.length, set, basic_set_1, m.alphabet_failure)
                : edit_set_ok(c.text, c.length, set != nullptr ? set->members : nullptr,
                              basic_set_1, m.alphabet_failure);
  if (ok) return;
  if (m.charset.utf8 && m.alphabet_failure.character != 0) {
    add_failure(m, c.alphabet_error,
                "Illegal character U+%04X found at offset %u (0x%02X) in %s field.",
                m.alphabet_failure.character, m.alphabet_failure.offset, m.alphabet_failure.offset,
                c.label);
  } else {
    add_failure(
        m, c.alphabet_error, "Illegal character 0x%02X found at offset %u (0x%02X) in %s field.",
        m.alphabet_failure.byte, m.alphabet_failure.offset, m.alphabet_failure.offset, c.label);
  }
  m.message_failures.actions |= c.alphabet_action;
}

void check_field(message_context& m, const field_checks& c) {
  if (c.alphabet_action) {
    if (!m.charset.declared) {
      const std::uint8_t* configured = c.alphabet != nullptr ? c.alphabet->members : nullptr;
      if (!edit_set_ok(c.text, c.length, configured, basic_set_1, m.alphabet_failure)) {
        add_failure(m, c.alphabet_error,
                    "Illegal character 0x%02X found at offset %u (0x%02X) in %s field.",
                    m.alphabet_failure.byte, m.alphabet_failure.offset, m.alphabet_failure.offset,
                    c.label);
        m.message_failures.actions |= c.alphabet_action;
      }
    } else {
      check_field_in_charset(m, c);
    }
  }
  if (c.empty && c.empty_action && c.length == 0) {
    add_failure(m, c.empty_error, "%s field empty", c.label);
    m.message_failures.actions |= c.empty_action;
  }
  if (c.too_long && c.too_long_action && c.length > c.limit) {
    add_failure(m, c.too_long_error, "%s field of %u bytes exceeds maximum of %u bytes", c.label,
                c.length, c.limit);
    m.message_failures.actions |= c.too_long_action;
  }
}

}  // namespace

std::uint16_t last_calendar_year(std::uint16_t current_year) {
  const std::uint32_t window_top = current_year + 50u;
  return static_cast<std::uint16_t>(window_top > 2107 ? std::min<std::uint32_t>(window_top, 0xFFFF)
                                                      : 2107);
}

std::uint32_t get_relative_day(std::uint16_t year, std::uint16_t month, std::uint16_t day,
                               std::uint16_t last_year) {
  if (year < first_year || year > last_year) return 0;
  const bool leap = is_leap_year(year);
  // The length of month m (0 for January) in this year.
  auto month_length = [leap](int m) -> std::uint16_t { return m == 1 && leap ? 29 : day_table[m]; };
  if (month < 1 || month > 12 || day == 0 || day > month_length(month - 1)) return 0;
  const std::uint32_t leap_day = leap && month > 2 ? 1 : 0;
  return day + days_before_month[month - 1] + leap_day + days_before_year(year);
}

bool edit_set_ok(const std::uint8_t* bytes, std::uint16_t count, const std::uint8_t* configured,
                 const std::uint8_t* fixed, alphabet_test_failure& failure) {
  while (count > 1 && bytes[count - 1] == 0) --count;
  // False and alphabet_failure when byte i is in neither set.
  auto member = [bytes, configured, fixed, &failure](std::uint16_t i) {
    const std::uint8_t c = bytes[i];
    if (c != 0 && ((configured != nullptr && configured[c]) || fixed[c])) return true;
    failure.byte = c;
    failure.offset = i;
    return false;
  };
  std::uint16_t i = 0;
  if (fixed == basic_set_1 || fixed == basic_set_2) {
    // Both fixed sets hold every printable ASCII byte: eight of them at a
    // time need no look-up.  A byte below 32 wraps in the subtraction, a
    // byte from 127 to 254 sets its top bit in the addition, 255 keeps it in
    // the subtraction; a borrow or carry between bytes only ever follows
    // such a byte.  A word with any other byte is looked up byte by byte.
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    for (; count - i >= 8; i = static_cast<std::uint16_t>(i + 8)) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, sizeof word);
      if ((((word - ones * 0x20) | (word + ones)) & highs) == 0) continue;
      for (int k = 0; k < 8; ++k) {
        if (!member(static_cast<std::uint16_t>(i + k))) return false;
      }
    }
  }
  for (; i < count; ++i) {
    if (!member(i)) return false;
  }
  return true;
}

void make_alphabet_table(alphabet_table& table, const std::uint8_t* configured,
                         const std::uint8_t* fixed) {
  // Eight members at a time: a byte of the table is non-zero for a member.
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  std::uint64_t words[32];
  std::memcpy(words, fixed, sizeof words);
  if (configured != nullptr) {
    std::uint64_t more[32];
    std::memcpy(more, configured, sizeof more);
    for (int k = 0; k < 32; ++k) words[k] |= more[k];
  }
  std::memcpy(table.allowed, words, sizeof words);
  table.allowed[0] = 0;
  // Printable: no zero byte among the members 32..126 (byte 127, which
  // fills the last word, made non-zero for the test).
  std::uint8_t span[96];
  std::memcpy(span, table.allowed + 32, 95);
  span[95] = 1;
  std::memcpy(words, span, sizeof span);
  std::uint64_t zero_bytes = 0;
  for (int k = 0; k < 12; ++k) zero_bytes |= (words[k] - ones) & ~words[k] & highs;
  table.printable = zero_bytes == 0;
  // The members as 256 bits (byte k of a word, 0 or 1, to bit k).
  std::uint64_t member_bits[4];
  for (int w = 0; w < 4; ++w) {
    std::uint64_t bits = 0;
    for (int k = 0; k < 8; ++k) {
      std::uint64_t word;
      std::memcpy(&word, table.allowed + 64 * w + 8 * k, sizeof word);
      word = (((word & ~highs) + ~highs) | word) & highs;  // top bit of each non-zero byte
      bits |= ((word >> 7) * 0x0102040810204080ull >> 56) << (8 * k);
    }
    member_bits[w] = bits;
  }
  // The runs leave out CR: the line search finds the CRs among the bytes
  // outside them.
  member_bits[0] &= ~(std::uint64_t{1} << '\r');
  // The first byte from c on that is (member) or is not (!member) a member; 256 when none.
  auto next_byte = [&member_bits](int c, bool member) {
    while (c < 256) {
      std::uint64_t word = member ? member_bits[c >> 6] : ~member_bits[c >> 6];
      word >>= c & 63;
      if (word != 0) return c + std::countr_zero(word);
      c = (c | 63) + 1;
    }
    return 256;
  };
  // The longest runs of members, the earlier of two runs of one length
  // first, for the vector test.
  table.runs = 0;
  for (int c = next_byte(1, true); c < 256;) {
    int last = next_byte(c, false) - 1;
    int length = last - c;
    int slot = table.runs;
    while (slot > 0 && table.run_last[slot - 1] - table.run_first[slot - 1] < length) --slot;
    if (slot < alphabet_table::max_runs) {
      int end = table.runs < alphabet_table::max_runs ? table.runs : alphabet_table::max_runs - 1;
      for (int k = end; k > slot; --k) {
        table.run_first[k] = table.run_first[k - 1];
        table.run_last[k] = table.run_last[k - 1];
      }
      table.run_first[slot] = static_cast<std::uint8_t>(c);
      table.run_last[slot] = static_cast<std::uint8_t>(last);
      if (table.runs < alphabet_table::max_runs) ++table.runs;
    }
    c = last == 255 ? 256 : next_byte(last + 1, true);
  }
  // The run that holds the lower-case letters goes first: a step of plain
  // text is then decided by one compare.
  for (int k = 1; k < table.runs; ++k) {
    if (table.run_first[k] <= 'a' && table.run_last[k] >= 'z') {
      std::swap(table.run_first[0], table.run_first[k]);
      std::swap(table.run_last[0], table.run_last[k]);
    }
  }
  // The vectors of the test: slots past the runs repeat the first run.
  for (int k = 0; k < alphabet_table::max_runs; ++k) {
    int r = k < table.runs ? k : 0;
    std::memset(table.run_vectors[2 * k], table.run_first[r] ^ 0x80, 16);
    std::memset(table.run_vectors[2 * k + 1], (table.run_last[r] - table.run_first[r]) ^ 0x80, 16);
  }
}

bool edit_set_ok_plain(const std::uint8_t* bytes, std::uint16_t count, const alphabet_table& table,
                       alphabet_test_failure& failure) {
  while (count > 1 && bytes[count - 1] == 0) --count;
  std::uint16_t i = 0;
  if (table.printable) {
    // Sixteen bytes at a time while they are all printable ASCII, which the
    // table allows.  A byte below 32 wraps in the subtraction, a byte from
    // 127 to 254 sets its top bit in the addition, 255 keeps it in the
    // subtraction; a borrow or carry between bytes only ever follows such a
    // byte.  A step with any other byte is looked up byte by byte.
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    for (; count - i >= 16; i = static_cast<std::uint16_t>(i + 16)) {
      std::uint64_t words[2];
      std::memcpy(words, bytes + i, sizeof words);
      std::uint64_t odd = ((words[0] - ones * 0x20) | (words[0] + ones) | (words[1] - ones * 0x20) |
                           (words[1] + ones)) &
                          highs;
      if (odd == 0) continue;
      for (int k = 0; k < 16; ++k) {
        if (!table.allowed[bytes[i + k]]) {
          failure.byte = bytes[i + k];
          failure.offset = static_cast<std::uint16_t>(i + k);
          return false;
        }
      }
    }
    // The last bytes: the sixteen that end the field, tested again in part,
    // when they are all printable; else byte by byte below.
    if (i != count && count >= 16) {
      std::uint64_t words[2];
      std::memcpy(words, bytes + count - 16, sizeof words);
      std::uint64_t odd = ((words[0] - ones * 0x20) | (words[0] + ones) | (words[1] - ones * 0x20) |
                           (words[1] + ones)) &
                          highs;
      if (odd == 0) return true;
    }
  }
  for (; i < count; ++i) {
    if (!table.allowed[bytes[i]]) {
      failure.byte = bytes[i];
      failure.offset = i;
      return false;
    }
  }
  return true;
}

#if defined(__SSE2__)
namespace {

// One bit for each of the sixteen bytes at p that lies in none of the
// table's runs: the bytes to look up in the table.  A byte b is in run k
// when b - (first ^ 0x80), a signed byte, is not above (last - first) ^ 0x80.
inline unsigned bytes_to_look_up(const std::uint8_t* p, const alphabet_table& table) {
  auto vector = [&table](int k) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(table.run_vectors[k]));
  };
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i outside = _mm_cmpgt_epi8(_mm_sub_epi8(v, vector(0)), vector(1));
  if (_mm_movemask_epi8(outside) == 0) return 0;  // all in the first run
  for (int k = 1; k < alphabet_table::max_runs; ++k)
    outside = _mm_and_si128(outside,
                            _mm_cmpgt_epi8(_mm_sub_epi8(v, vector(2 * k)), vector(2 * k + 1)));
  return static_cast<unsigned>(_mm_movemask_epi8(outside));
}

// Looks up the bytes at base whose bits are set, lowest first; false and
// alphabet_failure at the first that is not a member.
inline bool looked_up_ok(const std::uint8_t* bytes, std::uint16_t base, unsigned bits,
                         const alphabet_table& table, alphabet_test_failure& failure) {
  while (bits != 0) {
    std::uint16_t at = static_cast<std::uint16_t>(base + std::countr_zero(bits));
    if (!table.allowed[bytes[at]]) {
      failure.byte = bytes[at];
      failure.offset = at;
      return false;
    }
    bits &= bits - 1;
  }
  return true;
}

}  // namespace

bool edit_set_ok(const std::uint8_t* bytes, std::uint16_t count, const alphabet_table& table,
                 alphabet_test_failure& failure) {
  while (count > 1 && bytes[count - 1] == 0) --count;
  if (count < 16 || table.runs == 0) return edit_set_ok_plain(bytes, count, table, failure);
  std::uint16_t i = 0;
  for (; count - i >= 16; i = static_cast<std::uint16_t>(i + 16)) {
    if (!looked_up_ok(bytes, i, bytes_to_look_up(bytes + i, table), table, failure)) return false;
  }
  if (i == count) return true;
  // The last bytes: the sixteen that end the text, those already looked at
  // left out.
  const std::uint16_t last = static_cast<std::uint16_t>(count - 16);
  const unsigned fresh = (0xFFFFu << (i - last)) & 0xFFFFu;
  return looked_up_ok(bytes, last, bytes_to_look_up(bytes + last, table) & fresh, table, failure);
}
#else
bool edit_set_ok(const std::uint8_t* bytes, std::uint16_t count, const alphabet_table& table,
                 alphabet_test_failure& failure) {
  return edit_set_ok_plain(bytes, count, table, failure);
}

#endif

void edit_dateTime(message_context& m) {
  const message_info_record& s = *m.active_message_info;
  const std::uint8_t* field = m.incoming_msg.date;
  const char* text = reinterpret_cast<const char*>(field);
  const std::uint16_t length = m.incoming_msg.date_len;
  const int shown = length;  // the field as stored, for "%.*s"
  const bool date_bad = s.date_bad && s.date_bad_action;
  const bool date_new = s.date_new && s.date_new_action;

  if (date_bad && length > 19) {
    add_failure(m, err_date_too_long, "Date field length (%u bytes) cannot exceed %u bytes.",
                length, 19u);
    m.message_failures.actions |= s.date_bad_action;
  }

  std::uint32_t day = 0, year = 0, hour = 0, minute = 0, second = 0;
  scanned_word week_day{}, month_name{};
  bool valid = true;
  int week_day_number = 1;  // form A carries no day of the week: "Mon"

  const scan_target form_a[] = {{&day, nullptr},  {nullptr, &month_name}, {&year, nullptr},
                                {&hour, nullptr}, {&minute, nullptr},     {&second, nullptr}};
  if (scan_field(field, field + length, "%u %s %u %u:%u:%u", form_a) == 6) {
    // The two spaces between year and hour stand at offsets 9 and 10.
    bool two_spaces = length > 10 && field[9] == ' ' && field[10] == ' ';
    if (!two_spaces && !s.date_one_space_ok && date_bad) {
      add_failure(m, err_date_one_space, "Date \"%.*s\" has only one space between year and hour.",
                  shown, text);
      m.message_failures.actions |= s.date_bad_action;
    }
  } else {
    const scan_target form_b[] = {{nullptr, &week_day}, {&day, nullptr},  {nullptr, &month_name},
                                  {&year, nullptr},     {&hour, nullptr}, {&minute, nullptr}};
    if (scan_field(field, field + length, "%s %u %s %u %u:%u", form_b) < 6) {
      valid = false;
    } else {
      week_day_number = find_name(week_day, day_of_week_table, 7);
    }
  }

  int month = 0;
  if (valid) {
    if (week_day_number == 0) valid = false;
  }
  if (valid) {
    month = find_name(month_name, month_of_year_table, 12);
    if (month == 0) valid = false;
  }
  if (!valid) {
    if (date_bad) {
      add_failure(m, err_date_format, "Date format \"%.*s\" not valid.", shown, text);
      m.message_failures.actions |= s.date_bad_action;
    }
    return;
  }

  long full_year = static_cast<long>(year) + m.checks.date_today.century;
  long difference = static_cast<long>(m.checks.date_today.year) - full_year;
  if (full_year < 1970 || difference > 50) {
    full_year += 100;
  } else if (difference < -50) {
    full_year -= 100;
  }

  long d = relative_day(full_year, month, day, m.checks.date_today.last_year);
  if (d == 0 && date_bad) {
    add_failure(m, err_date_not_exist, "Date \"%.*s\" does not exist.", shown, text);
    m.message_failures.actions |= s.date_bad_action;
    return;
  }

  long today = m.checks.date_today.day;
  if (date_new && d > today + 1) {
    add_failure(m, err_date_future, "Date \"%.*s\" more than 1 day in the future.", shown, text);
    m.message_failures.actions |= s.date_new_action;
    return;
  }

  if (s.date_old != 0 && s.date_old_action && today - d > s.date_old) {
    bool first_day = full_year == first_year && month == 1 && day == 1;
    if (!first_day) {
      add_failure(m, err_date_past, "Date \"%.*s\" more than %u day%s in the past.", shown, text,
                  s.date_old, plural(s.date_old));
      m.message_failures.actions |= s.date_old_action;
    }
  }
}

void edit_fromUserName(message_context& m) {
  const message_info_record& s = *m.active_message_info;
  check_field(m, {m.incoming_msg.from, m.incoming_msg.from_len, "'From' name", 35, s.from_alphabet,
                  s.from_alphabet_action, err_from_alphabet, s.from_empty != 0, s.from_empty_action,
                  err_from_empty, s.from_length != 0, s.from_length_action, err_from_too_long});
}

void edit_toUserName(message_context& m) {
  const message_info_record& s = *m.active_message_info;
  check_field(m, {m.incoming_msg.to, m.incoming_msg.to_len, "'To' name", 35, s.to_alphabet,
                  s.to_alphabet_action, err_to_alphabet, s.to_empty != 0, s.to_empty_action,
                  err_to_empty, s.to_length != 0, s.to_length_action, err_to_too_long});
}

void edit_subject(message_context& m) {
  const message_info_record& s = *m.active_message_info;
  check_field(m, {m.incoming_msg.subject, m.incoming_msg.subject_len, "'Subject'", 71,
                  s.subject_alphabet, s.subject_alphabet_action, err_subject_alphabet,
                  s.subject_empty != 0, s.subject_empty_action, err_subject_empty,
                  s.subject_length != 0, s.subject_length_action, err_subject_too_long});
}

}  // namespace qeb
