// The control-line checks: the place of each ORIGIN, SEEN-BY and PATH line
// in the sequence of the control area, its length and characters, the
// ORIGIN address and zone, and the SEEN-BY and PATH node lists with their
// counts.  Every line is read within its own bytes (m.line_scan.begin and
// m.line_scan.length); nothing here changes the text.
#include "checker/checks/control_lines.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "checker/checks/body.h"
#include "checker/checks/catalogue.h"
#include "checker/checks/charset.h"
#include "checker/checks/context.h"
#include "checker/checks/header_fields.h"
#include "checker/config/settings.h"
#include "common/ascii.h"
#include "common/commas.h"

namespace qeb {

namespace {

constexpr std::size_t seen_by_tag_length = 8;  // "SEEN-BY:"
constexpr std::size_t path_tag_length = 6;     // ^A "PATH:"
constexpr std::size_t max_domain = 255;

const std::uint8_t* line_end(const message_context& m) {
  return m.line_scan.begin + m.line_scan.length;
}

const std::uint8_t* skip_blanks(const std::uint8_t* at, const std::uint8_t* end) {
  while (at < end && is_blank(*at)) ++at;
  return at;
}

// The last byte c in [begin, end), or null.
const std::uint8_t* find_last(const std::uint8_t* begin, const std::uint8_t* end, std::uint8_t c) {
  for (const std::uint8_t* p = end; p > begin; --p) {
    if (p[-1] == c) return p - 1;
  }
  return nullptr;
}

// Records a failure whose text names the current line by its offset only.
void record_at_line(message_context& m, int error, const char* format, std::uint8_t action) {
  add_failure(m, error, format, commas(m.line_scan.offset), m.line_scan.offset);
  m.message_failures.actions |= action;
}

// Records a too-long line: its length, offset and the limit.
void record_too_long(message_context& m, int error, const char* format, std::uint16_t length,
                     std::uint16_t limit, std::uint8_t action) {
  add_failure(m, error, format, length, commas(m.line_scan.offset), m.line_scan.offset, limit);
  m.message_failures.actions |= action;
}

// The alphabet test of a whole ORIGIN line; records the failure when the
// line has an illegal byte, whatever the key's letters are.  For a message
// that declares its character set, the set's form for it; in UTF-8 the line
// is read as characters, and an illegal one is named by its code point
// (character_format).
void check_origin_alphabet(message_context& m, int error, const char* format,
                           const char* character_format, const set_entry* set,
                           std::uint8_t action) {
  bool ok;
  if (!m.charset.declared) {
    const std::uint8_t* configured = set != nullptr ? set->members : nullptr;
    ok = edit_set_ok(m.line_scan.begin, m.line_scan.length, configured, basic_set_1,
                     m.alphabet_failure);
  } else {
    set = charset_form(m, set);
    ok = m.charset.utf8 ? edit_set_ok_utf8(m.line_scan.begin, m.line_scan.length, set, basic_set_1,
                                           m.alphabet_failure)
                        : edit_set_ok(m.line_scan.begin, m.line_scan.length,
                                      set != nullptr ? set->members : nullptr, basic_set_1,
                                      m.alphabet_failure);
  }
  if (ok) return;
  if (m.charset.utf8 && m.alphabet_failure.character != 0) {
    add_failure(m, error, character_format, commas(m.line_scan.offset), m.line_scan.offset,
                m.alphabet_failure.character);
  } else {
    add_failure(m, error, format, commas(m.line_scan.offset), m.line_scan.offset,
                m.alphabet_failure.byte);
  }
  m.message_failures.actions |= action;
}

// What one kind of ORIGIN line (gated or not) is checked with: its keys
// and the numbers and texts of its failures.
struct origin_line_checks {
  bool sequence;  // the place in the sequence is checked
  std::uint8_t sequence_action;
  int sequence_error;
  const char* sequence_text;
  const set_entry* alphabet;
  std::uint8_t alphabet_action;
  int alphabet_error;
  const char* alphabet_text;
  const char* alphabet_character_text;  // the same, naming a character of a UTF-8 line
  std::uint16_t max_len;
  std::uint8_t max_len_action;
  int too_long_error;
  const char* too_long_text;
  const char* too_long_characters_text;  // the same, counting the characters of a UTF-8 line
};

// The checks both kinds of ORIGIN line have: an ORIGIN line of either kind
// may follow only text or a gated ORIGIN line; its characters; its length.
void check_origin_line(message_context& m, const origin_line_checks& c) {
  const std::uint16_t prior = m.control_area.prior_line_type;
  if (c.sequence && c.sequence_action && prior != text_line && prior != gated_origin_line) {
    record_at_line(m, c.sequence_error, c.sequence_text, c.sequence_action);
  }
  check_origin_alphabet(m, c.alphabet_error, c.alphabet_text, c.alphabet_character_text, c.alphabet,
                        c.alphabet_action);
  if (c.max_len_action && m.line_scan.length > c.max_len) {
    // The limit counts characters: a line in UTF-8 may have more bytes.
    if (!m.charset.utf8) {
      record_too_long(m, c.too_long_error, c.too_long_text, m.line_scan.length, c.max_len,
                      c.max_len_action);
    } else {
      const std::uint16_t characters = utf8_length(m.line_scan.begin, m.line_scan.length);
      if (characters > c.max_len)
        record_too_long(m, c.too_long_error, c.too_long_characters_text, characters, c.max_len,
                        c.max_len_action);
    }
  }
}

// Eight bytes as a little-endian number, the first byte lowest.
inline std::uint64_t load_little_endian(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// Reads up to five digits at `at` (parse_simple_number without its blanks),
// inlined in the node lists' loops.  With eight bytes in view the digits
// are found and converted all at once, without a branch per digit.
inline bool read_digits(const std::uint8_t*& at, const std::uint8_t* end, std::uint16_t& value) {
  if (end - at >= 8) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    std::uint64_t word = load_little_endian(at);
    // A digit's high nibble is 3, also after adding 6.  Bytes before the
    // first non-digit are digits, so no carry reaches it.
    std::uint64_t not_digit = ((word & (ones * 0xF0)) ^ (ones * 0x30)) |
                              (((word + ones * 6) & (ones * 0xF0)) ^ (ones * 0x30));
    int digits = not_digit == 0 ? 8 : std::countr_zero(not_digit) / 8;
    if (digits > 5) digits = 5;
    if (digits == 0) {
      value = 0;
      return false;
    }
    // The digits moved to the top, zeros before them; then pairs, fours and
    // eights of digits are combined.
    std::uint64_t v = (word << (8 * (8 - digits))) & (ones * 0x0F);
    v = (v * 2561) >> 8;
    v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
    v = ((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
    value = static_cast<std::uint16_t>(v);
    at += digits;
    return true;
  }
  unsigned result = 0;
  int digits = 0;
  while (digits < 5 && at < end && is_digit(*at)) {
    result = result * 10 + static_cast<unsigned>(*at - '0');
    ++at;
    ++digits;
  }
  value = static_cast<std::uint16_t>(result);
  return digits != 0;
}

// parse_simple_number, inlined: blanks, then up to five digits.
inline bool read_number(const std::uint8_t*& at, const std::uint8_t* end, std::uint16_t& value) {
  at = skip_blanks(at, end);
  return read_digits(at, end, value);
}

}  // namespace

// A list of net/node entries (SEEN-BY, 2D PATH), a byte at a time.  With
// check_order each node is also checked against the previous one (control_area's
// last_seen_by_net and _node, which carry over from line to line): it must
// be greater, or equal too when duplicates are allowed, unless any order
// is; an order fault makes the list invalid but reading goes on, a syntax
// fault stops it.
bool read_2d_list_plain(message_context& m, const std::uint8_t* at, const std::uint8_t* end,
                        std::uint16_t* counter, bool check_order) {
  const message_info_record& s = *m.active_message_info;
  const bool any_order = s.seen_by_node_sort_ok != 0;
  const bool dupes_ok = s.seen_by_node_dupes_ok != 0;
  // The previous pair as one number, net above node, so that one
  // comparison orders by net first, then by node.
  std::uint32_t last =
      std::uint32_t{m.control_area.last_seen_by_net} << 16 | m.control_area.last_seen_by_node;
  std::uint16_t count = *counter;
  bool ordered = true;
  auto node_of = [&](std::uint16_t net, std::uint16_t node) {
    ++count;
    if (!check_order) return;
    std::uint32_t pair = std::uint32_t{net} << 16 | node;
    if (!any_order && !(pair > last || (dupes_ok && pair == last))) ordered = false;
    last = pair;
  };
  auto done = [&](bool valid) {
    *counter = count;
    if (check_order) {
      m.control_area.last_seen_by_net = static_cast<std::uint16_t>(last >> 16);
      m.control_area.last_seen_by_node = static_cast<std::uint16_t>(last);
    }
    return valid;
  };

  at = skip_blanks(at, end);
  if (at == end || !is_digit(*at)) return done(true);

  std::uint16_t number = 0;
  read_digits(at, end, number);
  if (at == end || *at != '/') return done(false);

  std::uint16_t net = number;
  for (;;) {
    // at is on a "/" that follows the current net; a node must follow it.
    ++at;
    std::uint16_t node = 0;
    if (!read_number(at, end, node)) return done(false);
    node_of(net, node);
    if (at < end && *at == '/') {
      net = node;  // a node directly followed by "/" is also the next net
      continue;
    }
    // Entries separated by blanks: nodes of the current net, or a new net.
    for (;;) {
      if (at == end) return done(ordered);
      if (!is_blank(*at)) return done(false);
      at = skip_blanks(at, end);
      if (at == end) return done(ordered);
      if (!is_digit(*at)) return done(false);  // a "/" after a blank, or any other byte
      read_digits(at, end, number);
      if (at < end && *at == '/') {
        net = number;
        break;
      }
      node_of(net, number);
    }
  }
}

namespace {

// Where the digits, blanks and slashes of 64 list bytes are, one bit per
// byte, the first byte lowest.
struct list_masks {
  std::uint64_t digit;
  std::uint64_t blank;
  std::uint64_t slash;
};

// The masks of the 64 bytes; with `values` also, for each byte that is a
// digit, the value of the last four digits (or fewer) of its run up to it
// in value[] (the other entries are of no use).
template <bool values>
[[gnu::always_inline]] inline list_masks classify_64(const std::uint8_t* bytes,
                                                     std::uint16_t* value) {
  list_masks m{0, 0, 0};
#if defined(__SSE2__)
  // A digit plus 0x50 is a signed byte below -118 (0x80 to 0x89); every
  // other byte plus 0x50 is not.
  const __m128i digit_shift = _mm_set1_epi8(0x50);
  const __m128i digit_limit = _mm_set1_epi8(-118);
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i zero_char = _mm_set1_epi8('0');
  const __m128i zero = _mm_setzero_si128();
  __m128i hundred = _mm_set1_epi16(100);
  // One multiplication each; the compiler would make it shifts and adds.
  __asm__("" : "+x"(hundred));
  // The bytes before the window's first are no digits of its runs.
  __m128i last_digits = zero;  // the previous sixteen bytes' digit values
  __m128i last_is_digit = zero;
  __m128i last_pairs = zero;
  // Bytes moved up by one or two places, the top ones of the sixteen
  // before coming in.
  auto up_1 = [](__m128i now, __m128i before) __attribute__((always_inline)) {
    return _mm_or_si128(_mm_slli_si128(now, 1), _mm_srli_si128(before, 15));
  };
  auto up_2 = [](__m128i now, __m128i before) __attribute__((always_inline)) {
    return _mm_or_si128(_mm_slli_si128(now, 2), _mm_srli_si128(before, 14));
  };
  auto chunk = [&](unsigned i) __attribute__((always_inline)) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
    const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, digit_shift), digit_limit);
    const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab));
    const __m128i slashes = _mm_cmpeq_epi8(v, slash);
    const unsigned shift = 16 * i;
    m.digit |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(digit))} << shift;
    m.blank |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(blank))} << shift;
    m.slash |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(slashes))} << shift;
    if constexpr (values) {
      // pairs: the digit plus ten times the one before it (0 before a
      // run), 0 where no digit is; then the pair two places before, where
      // the byte before is a digit too, counts a hundred times.
      const __m128i digits = _mm_and_si128(_mm_sub_epi8(v, zero_char), digit);
      const __m128i before = up_1(digits, last_digits);
      const __m128i twice = _mm_add_epi8(before, before);
      const __m128i eight = _mm_add_epi8(_mm_add_epi8(twice, twice), _mm_add_epi8(twice, twice));
      const __m128i pairs = _mm_and_si128(_mm_add_epi8(digits, _mm_add_epi8(eight, twice)), digit);
      const __m128i high = _mm_and_si128(up_2(pairs, last_pairs), up_1(digit, last_is_digit));
      const __m128i low_values = _mm_add_epi16(
          _mm_unpacklo_epi8(pairs, zero), _mm_mullo_epi16(_mm_unpacklo_epi8(high, zero), hundred));
      const __m128i high_values = _mm_add_epi16(
          _mm_unpackhi_epi8(pairs, zero), _mm_mullo_epi16(_mm_unpackhi_epi8(high, zero), hundred));
      _mm_store_si128(reinterpret_cast<__m128i*>(value + 16 * i), low_values);
      _mm_store_si128(reinterpret_cast<__m128i*>(value + 16 * i + 8), high_values);
      last_digits = digits;
      last_is_digit = digit;
      last_pairs = pairs;
    }
  };
  chunk(0);
  chunk(1);
  chunk(2);
  chunk(3);
#else
  for (unsigned i = 0; i < 64; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (is_digit(bytes[i])) m.digit |= bit;
    if (is_blank(bytes[i])) m.blank |= bit;
    if (bytes[i] == '/') m.slash |= bit;
  }
  if constexpr (values) {
    for (unsigned i = 0; i < 64; ++i) {
      unsigned v = 0;
      unsigned scale = 1;
      for (unsigned k = 0; k < 4 && k <= i && is_digit(bytes[i - k]); ++k) {
        v += scale * static_cast<unsigned>(bytes[i - k] - '0');
        scale *= 10;
      }
      value[i] = static_cast<std::uint16_t>(v);
    }
  }
#endif
  return m;
}

// Copies the first `count` (16 to 64) bytes at `from` to the window copy;
// the bytes after them are left as they are.
void copy_window(std::uint8_t* copy, const std::uint8_t* from, unsigned count) {
#if defined(__SSE2__)
  unsigned i = 0;
  for (; i + 16 <= count; i += 16) {
    _mm_store_si128(reinterpret_cast<__m128i*>(copy + i),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
  }
  // The last sixteen bytes again, ending with the last one.
  if (i < count) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + count - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + count - 16)));
  }
#else
  std::memcpy(copy, from, count);
#endif
}

// The lowest set bit of a word that has one.
inline unsigned lowest_bit(std::uint64_t word) {
  return static_cast<unsigned>(__builtin_ctzll(word));
}

// The number of set bits (without a popcount instruction, which x86-64
// does not always have).
inline unsigned bit_count(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<unsigned>((x * 0x0101010101010101ull) >> 56);
}

// What a list is read for: its nodes counted only (PATH); counted and in
// strictly rising order (SEEN-BY by default); or in the order the options
// allow.
enum class list_reading { count_only, strict_order, other_order };

// read_2d_list_masks for one kind of reading: 64 bytes at a time while
// sixteen or more are left, the rest a byte at a time.
template <list_reading reading>
bool read_2d_list_windows(message_context& m, const std::uint8_t* at, const std::uint8_t* end,
                          std::uint16_t* counter) {
  constexpr bool values = reading != list_reading::count_only;
  const message_info_record& s = *m.active_message_info;
  const bool any_order = s.seen_by_node_sort_ok != 0;
  const bool dupes_ok = s.seen_by_node_dupes_ok != 0;
  std::uint32_t last =
      std::uint32_t{m.control_area.last_seen_by_net} << 16 | m.control_area.last_seen_by_node;
  std::uint16_t count = *counter;
  bool ordered = true;
  std::uint16_t net = 0;
  // The order test of a node (the count is kept by the caller).
  auto node_of = [&](std::uint16_t node) {
    if constexpr (values) {
      const std::uint32_t pair = std::uint32_t{net} << 16 | node;
      if constexpr (reading == list_reading::strict_order) {
        ordered &= pair > last;
      } else if (!any_order && !(pair > last || (dupes_ok && pair == last))) {
        ordered = false;
      }
      last = pair;
    }
  };
  auto done = [&](bool valid) {
    *counter = count;
    if constexpr (values) {
      m.control_area.last_seen_by_net = static_cast<std::uint16_t>(last >> 16);
      m.control_area.last_seen_by_node = static_cast<std::uint16_t>(last);
    }
    return valid;
  };

  at = skip_blanks(at, end);
  if (at == end || !is_digit(*at)) return done(true);

  // The first window starts with the first net, which a "/" must end.
  bool first_window = true;
  // True while the last run read was ended by a "/": the next run is a
  // node whatever ends it, and it must come (after blanks, if any).
  bool after_slash = false;
  // Fewer than 64 bytes left: the window is read from this copy, so that
  // the 16-byte loads do not read past the end.
  alignas(16) std::uint8_t copy[64] = {};
  // The values of the runs ending at each byte of the window.
  alignas(16) std::uint16_t value[64];
  for (;;) {
    const std::size_t left = static_cast<std::size_t>(end - at);
    if (left < 16) break;
    const std::uint8_t* bytes = at;
    unsigned limit = 64;  // the list bytes in the window
    if (left < 64) {
      limit = static_cast<unsigned>(left);
      copy_window(copy, at, limit);
      bytes = copy;
    }
    const bool last_window = limit < 64;
    const std::uint64_t in_list = last_window ? (std::uint64_t{1} << limit) - 1 : ~std::uint64_t{0};
    const list_masks m = classify_64<values>(bytes, value);
    const std::uint64_t digit = m.digit & in_list;
    const std::uint64_t blank = m.blank & in_list;
    const std::uint64_t slash = m.slash & in_list;

    if (first_window) {
      // At most five digits and a "/"; else the list is bad from its start.
      const unsigned first_end = static_cast<unsigned>(std::countr_zero(~digit));
      if (first_end > 5 || ((slash >> first_end) & 1) == 0) return done(false);
      first_window = false;
    }

    // The faults: a byte that is neither digit, blank nor "/"; a "/" that
    // does not follow a digit; the sixth digit of a run.
    const std::uint64_t other = ~(digit | blank | slash) & in_list;
    const std::uint64_t lone_slash = slash & ~(digit << 1);
    const std::uint64_t fifth_digit = digit & digit << 1 & digit << 2 & digit << 3 & digit << 4;
    const std::uint64_t sixth_digit = fifth_digit & digit << 5;
    const std::uint64_t faults = other | lone_slash | sixth_digit;
    const unsigned fault = faults != 0 ? static_cast<unsigned>(std::countr_zero(faults)) : 64;

    // A run of at most five digits reaching the window's last byte may go
    // on after it: it is read in the next window, which starts with it.
    // (A longer one has its sixth digit in this window.)
    const std::uint64_t starts = digit & ~(digit << 1);
    unsigned cut = 64;
    if (!last_window && (digit >> 63) != 0) {
      const unsigned top = 63 - static_cast<unsigned>(std::countl_zero(starts));
      if (top >= 59) cut = top;
    }
    const unsigned stop = fault < cut ? fault : cut;
    const std::uint64_t before_stop =
        stop < 64 ? (std::uint64_t{1} << stop) - 1 : ~std::uint64_t{0};

    // The runs read here are those that end before the stop; each is judged
    // by the byte after it (its end).  A run is a node unless a "/" ends
    // it and it does not follow "/" and blanks: the bytes right after a
    // "/" (the window's first when it starts after one), carried over the
    // blanks after them, are where the runs that follow a "/" start.
    const std::uint64_t run_ends = digit & ~(digit >> 1) & before_stop;
    const std::uint64_t run_terms = run_ends << 1;
    const std::uint64_t after = slash << 1 | (after_slash ? 1 : 0);
    const std::uint64_t past_blanks = ((blank + (after & blank)) & ~blank) | (after & ~blank);
    const std::uint64_t followed_terms = (digit + (past_blanks & digit)) & ~digit;
    const std::uint64_t node_terms = run_terms & (~slash | followed_terms);
    count = static_cast<std::uint16_t>(count + bit_count(node_terms));

    // The number of the run that ends at a digit: the last four digits'
    // value, and ten thousand times a fifth digit before them (the most a
    // run has that is read here), wrapping at 16 bits.
    auto number_at = [&](std::size_t final) {
      std::uint32_t number = value[final];
      if ((fifth_digit >> final) & 1) {
        number = (number + 10000u * static_cast<unsigned>(bytes[final - 4] - '0')) & 0xFFFF;
      }
      return number;
    };
    const std::uint64_t node_ends = node_terms >> 1;
    const std::uint64_t net_ends = run_ends & slash >> 1;
    if constexpr (reading == list_reading::strict_order) {
      // node_of with the pairs kept as one number each, net above node.
      std::uint32_t net_part = std::uint32_t{net} << 16;
      bool out_of_order = false;
      for (std::uint64_t ends = run_ends; ends != 0; ends &= ends - 1) {
        const std::size_t final = lowest_bit(ends);
        const std::uint32_t number = number_at(final);
        // Without branches: nodes and nets come in no order a guess could
        // follow.
        const std::uint32_t pair = net_part | number;
        const bool node = ((node_ends >> final) & 1) != 0;
        out_of_order |= node & (pair <= last);
        last = node ? pair : last;
        net_part = ((net_ends >> final) & 1) != 0 ? number << 16 : net_part;
      }
      ordered &= !out_of_order;
      net = static_cast<std::uint16_t>(net_part >> 16);
    } else if constexpr (values) {
      for (std::uint64_t ends = run_ends; ends != 0; ends &= ends - 1) {
        const std::size_t final = lowest_bit(ends);
        const std::uint16_t number = static_cast<std::uint16_t>(number_at(final));
        if ((node_ends >> final) & 1) node_of(number);
        if ((net_ends >> final) & 1) net = number;
      }
    }
    if (run_terms != 0) {
      after_slash = ((slash >> (63 - std::countl_zero(run_terms))) & 1) != 0;
    }

    if (fault < cut) {
      // Five digits of a longer run are read as a node; the sixth stops
      // the list, as any other fault does.
      if ((sixth_digit >> fault) & 1) {
        ++count;
        if constexpr (values) node_of(static_cast<std::uint16_t>(number_at(fault - 1)));
      }
      return done(false);
    }
    if (last_window) return done(after_slash ? false : ordered);
    at += cut;
  }

  // Fewer than 16 bytes left: read a byte at a time, from a run's start
  // or a blank or "/" that follows a run, in the state the windows left.
  if (first_window) {
    read_digits(at, end, net);
    if (at == end || *at != '/') return done(false);
    ++at;
    after_slash = true;
  }
  for (;;) {
    at = skip_blanks(at, end);
    if (at == end) return done(after_slash ? false : ordered);
    if (!is_digit(*at)) return done(false);
    std::uint16_t number = 0;
    read_digits(at, end, number);
    const bool slash_after = at < end && *at == '/';
    if (after_slash || !slash_after) {
      ++count;
      node_of(number);
    }
    if (slash_after) {
      net = number;
      ++at;
      after_slash = true;
      continue;
    }
    after_slash = false;
    if (at == end) return done(ordered);
    if (!is_blank(*at)) return done(false);  // also a sixth digit
  }
}

}  // namespace

// The same reading with the list classified 64 bytes at a time: the faults
// of a window are found all at once, and the digit runs before the first
// are walked with the masks, without a test of their own.
bool read_2d_list_masks(message_context& m, const std::uint8_t* at, const std::uint8_t* end,
                        std::uint16_t* counter, bool check_order) {
  if (!check_order) return read_2d_list_windows<list_reading::count_only>(m, at, end, counter);
  const message_info_record& s = *m.active_message_info;
  if (!s.seen_by_node_sort_ok && !s.seen_by_node_dupes_ok) {
    return read_2d_list_windows<list_reading::strict_order>(m, at, end, counter);
  }
  return read_2d_list_windows<list_reading::other_order>(m, at, end, counter);
}

namespace {

// Reads the number that must follow a ":", "/" or "." of a 4D address.
bool required_number(const std::uint8_t** at, const std::uint8_t* end) {
  std::uint16_t value = 0;
  return read_number(*at, end, value);
}

// An optional ".point" after a node.
bool optional_point(const std::uint8_t** at, const std::uint8_t* end) {
  if (*at < end && **at == '.') {
    ++*at;
    return required_number(at, end);
  }
  return true;
}

// A list of addresses of up to four parts (4D PATH).
bool read_4d_list(const std::uint8_t* at, const std::uint8_t* end, std::uint16_t* counter) {
  at = skip_blanks(at, end);
  if (at == end || !is_digit(*at)) return true;

  // The first entry: [zone ":"] net "/" node ["." point].
  std::uint16_t number = 0;
  read_number(at, end, number);
  if (at < end && *at == ':') {
    ++at;
    if (!required_number(&at, end)) return false;
  }
  if (at == end || *at != '/') return false;
  ++at;
  if (!required_number(&at, end) || !optional_point(&at, end)) return false;
  ++*counter;

  for (;;) {
    if (at == end) return true;
    if (!is_blank(*at)) return false;
    at = skip_blanks(at, end);
    if (at == end) return true;
    if (*at == '.') {
      ++at;
      if (!required_number(&at, end)) return false;
    } else if (is_digit(*at)) {
      read_number(at, end, number);
      if (at < end && *at == ':') {
        ++at;
        if (!required_number(&at, end)) return false;
        if (at == end || *at != '/') return false;
      }
      if (at < end && *at == '/') {
        ++at;
        if (!required_number(&at, end)) return false;
      }
      if (!optional_point(&at, end)) return false;
    } else {
      return false;
    }
    ++*counter;
  }
}

}  // namespace

bool parse_simple_number(const std::uint8_t* at, const std::uint8_t* end,
                         const std::uint8_t** after, std::uint16_t* value) {
  bool found = read_number(at, end, *value);
  *after = at;
  return found;
}

bool check_for_empty(const std::uint8_t* at, const std::uint8_t* end) {
  return skip_blanks(at, end) == end;
}

namespace {

// The node list reader of this machine.
bool read_2d_list(message_context& m, const std::uint8_t* at, const std::uint8_t* end,
                  std::uint16_t* counter, bool check_order) {
#if defined(__SSE2__)
  return read_2d_list_masks(m, at, end, counter, check_order);
#else
  return read_2d_list_plain(m, at, end, counter, check_order);
#endif
}

}  // namespace

bool count_seen_by_nodes(message_context& m, const std::uint8_t* list, const std::uint8_t* end,
                         std::uint16_t* counter) {
  return read_2d_list(m, list, end, counter, true);
}

bool count_path_nodes(message_context& m, const std::uint8_t* list, const std::uint8_t* end,
                      std::uint16_t* counter) {
  if (m.active_message_info->path_node_4d_ok) return read_4d_list(list, end, counter);
  return read_2d_list(m, list, end, counter, false);
}

bool parse_origin_node(message_context& m) {
  const message_info_record& s = *m.active_message_info;
  const std::uint8_t* begin = m.line_scan.begin;
  const std::uint8_t* end = line_end(m);

  const std::uint8_t* open = find_last(begin, end, '(');
  if (open == nullptr) return false;
  if (std::memchr(open + 1, '/', static_cast<std::size_t>(end - (open + 1))) == nullptr) {
    return false;
  }
  const std::uint8_t* close = find_last(open + 1, end, ')');
  if (close == nullptr) return false;

  // The address starts after the last blank or "(" before the ")".
  const std::uint8_t* at = close;
  while (at > begin && at[-1] != ' ' && at[-1] != '\t' && at[-1] != '(') --at;

  node_record found{};
  bool zone_given = false;
  std::uint16_t number = 0;
  bool read = parse_simple_number(at, end, &at, &number);
  if (read && at < end && *at == ':') {
    found.zone = number;
    zone_given = true;
    ++at;
    parse_simple_number(at, end, &at, &found.net);
  } else {
    if (!s.origin_default_zone) return false;
    found.net = number;
    found.zone = s.system_zone;
  }

  if (at == end || *at != '/') return false;
  ++at;
  parse_simple_number(at, end, &at, &found.node);

  if (at < end && *at == '.') {
    ++at;
    parse_simple_number(at, end, &at, &found.point);
  }

  if (at < end && *at == '@') {
    ++at;
    std::size_t length = 0;
    while (at < end && !is_white(*at) && *at != ')') {
      if (length < max_domain) found.domain[length++] = static_cast<char>(*at);  // longer: cut
      ++at;
    }
    found.domain[length] = '\0';
    while (at < end && is_white(*at)) ++at;
  }

  m.control_area.origin_node = found;
  m.control_area.origin_node_set = found.net != 0 && (!zone_given || found.zone != 0);

  if (!zone_given && s.origin_node_check && s.origin_node_check_action) {
    record_at_line(m, err_origin_zone_missing,
                   "ORIGIN line at offset %s (0x%04X) missing zone from network address.",
                   s.origin_node_check_action);
  }
  return at < end && *at == ')';
}

void process_gated_origin_line(message_context& m) {
  const message_info_record& s = *m.active_message_info;
  check_origin_line(
      m,
      {
          .sequence = s.gated_origin_sequence != 0,
          .sequence_action = s.gated_origin_sequence_action,
          .sequence_error = err_gated_sequence,
          .sequence_text = "Gated ORIGIN line at offset %s (0x%04X) out of sequence.",
          .alphabet = s.gated_origin_alphabet,
          .alphabet_action = s.gated_origin_alphabet_action,
          .alphabet_error = err_gated_alphabet,
          .alphabet_text = "Gated ORIGIN line at offset %s (0x%04X) has illegal character 0x%02X.",
          .alphabet_character_text =
              "Gated ORIGIN line at offset %s (0x%04X) has illegal character U+%04X.",
          .max_len = s.gated_origin_max_len,
          .max_len_action = s.gated_origin_max_len_action,
          .too_long_error = err_gated_too_long,
          .too_long_text =
              "Gated ORIGIN line (%u bytes) at offset %s (0x%04X) exceeds max of %u bytes.",
          .too_long_characters_text =
              "Gated ORIGIN line (%u chars) at offset %s (0x%04X) exceeds max of %u chars.",
      });
}

void process_origin_line(message_context& m) {
  const message_info_record& s = *m.active_message_info;
  m.control_area.origin_node_set = false;

  check_origin_line(
      m,
      {
          .sequence = s.origin_sequence != 0,
          .sequence_action = s.origin_sequence_action,
          .sequence_error = err_origin_sequence,
          .sequence_text = "ORIGIN line at offset %s (0x%04X) out of sequence.",
          .alphabet = s.origin_alphabet,
          .alphabet_action = s.origin_alphabet_action,
          .alphabet_error = err_origin_alphabet,
          .alphabet_text = "ORIGIN line at offset %s (0x%04X) has illegal character 0x%02X.",
          .alphabet_character_text =
              "ORIGIN line at offset %s (0x%04X) has illegal character U+%04X.",
          .max_len = s.origin_max_len,
          .max_len_action = s.origin_max_len_action,
          .too_long_error = err_origin_too_long,
          .too_long_text = "ORIGIN line (%u bytes) at offset %s (0x%04X) exceeds max of %u bytes.",
          .too_long_characters_text =
              "ORIGIN line (%u chars) at offset %s (0x%04X) exceeds max of %u chars.",
      });
  if (s.origin_ending && s.origin_ending_action) {
    const std::uint8_t* close = find_last(m.line_scan.begin, line_end(m), ')');
    if (close != nullptr && close + 1 != line_end(m)) {
      record_at_line(m, err_origin_ending,
                     "ORIGIN line at offset %s (0x%04X) has characters after final \")\".",
                     s.origin_ending_action);
    }
  }

  bool well_formed = parse_origin_node(m);

  if (s.origin_node_check && s.origin_node_check_action) {
    if (!well_formed) {
      record_at_line(m, err_origin_format, "ORIGIN line at offset %s (0x%04X) has invalid format.",
                     s.origin_node_check_action);
    }
    if (m.control_area.origin_node_set && s.origin_zones_action) {
      std::uint16_t zone = m.control_area.origin_node.zone;
      bool legal = zone <= 255 && s.origin_zones != nullptr && s.origin_zones->members[zone];
      if (!legal) {
        add_failure(m, err_origin_zone, "Zone on ORIGIN line (%u) at offset %s (0x%04X) not legal.",
                    zone, commas(m.line_scan.offset), m.line_scan.offset);
        m.message_failures.actions |= s.origin_zones_action;
      }
    }
  }
}

void process_seen_by_line(message_context& m) {
  const message_info_record& s = *m.active_message_info;
  if (m.control_area.prior_line_type != seen_by_line) {
    m.control_area.last_seen_by_net = 0;
    m.control_area.last_seen_by_node = 0;
  }

  if (s.seen_by_sequence && s.seen_by_sequence_action &&
      m.control_area.prior_line_type != origin_line &&
      m.control_area.prior_line_type != seen_by_line) {
    record_at_line(m, err_seen_by_sequence,
                   "SEEN-BY line at offset %s (0x%04X) not after an ORIGIN line.",
                   s.seen_by_sequence_action);
  }
  if (s.seen_by_max_len_action && m.line_scan.length > s.seen_by_max_len) {
    record_too_long(m, err_seen_by_too_long,
                    "SEEN-BY line (%u bytes) at offset %s (0x%04X) exceeds max of %u bytes.",
                    m.line_scan.length, s.seen_by_max_len, s.seen_by_max_len_action);
  }

  const bool hidden = m.line_scan.length != 0 && m.line_scan.begin[0] == 0x01;
  const std::uint8_t* list = m.line_scan.begin + (hidden ? 1 : 0) + seen_by_tag_length;

  if (s.seen_by_node && s.seen_by_node_action) {
    if (hidden) {
      record_at_line(m, err_seen_by_hidden, "SEEN-BY line at offset %s (0x%04X) is hidden.",
                     s.seen_by_node_action);
    }
    if (!count_seen_by_nodes(m, list, line_end(m), &m.control_area.seen_by_nodes)) {
      record_at_line(m, err_seen_by_invalid,
                     "SEEN-BY line at offset %s (0x%04X) has invalid or unsorted nodes.",
                     s.seen_by_node_action);
    }
  }
  if (s.seen_by_empty && s.seen_by_empty_action && check_for_empty(list, line_end(m))) {
    record_at_line(m, err_seen_by_empty, "SEEN-BY line at offset %s (0x%04X) is empty.",
                   s.seen_by_empty_action);
  }
}

void process_path_line(message_context& m) {
  const message_info_record& s = *m.active_message_info;
  if (s.path_sequence && s.path_sequence_action && m.control_area.prior_line_type != seen_by_line &&
      m.control_area.prior_line_type != path_line) {
    record_at_line(m, err_path_sequence,
                   "PATH line at offset %s (0x%04X) not after a SEEN-BY line.",
                   s.path_sequence_action);
  }
  if (s.path_max_len_action && m.line_scan.length > s.path_max_len) {
    record_too_long(m, err_path_too_long,
                    "PATH line (%u bytes) at offset %s (0x%04X) exceeds max of %u bytes.",
                    m.line_scan.length, s.path_max_len, s.path_max_len_action);
  }

  const std::uint8_t* list = m.line_scan.begin + path_tag_length;
  if (s.path_node && s.path_node_action &&
      !count_path_nodes(m, list, line_end(m), &m.control_area.path_nodes)) {
    record_at_line(m, err_path_invalid, "PATH line at offset %s (0x%04X) has invalid syntax.",
                   s.path_node_action);
  }
  if (s.path_empty && s.path_empty_action && check_for_empty(list, line_end(m))) {
    record_at_line(m, err_path_empty, "PATH line at offset %s (0x%04X) is empty.",
                   s.path_empty_action);
  }
}

}  // namespace qeb
