// The scan of the message text, in place: lines end at a CR.  The lines
// before the first ORIGIN line are checked for the body alphabet and the
// report kludge, each looked along once for its CR and its first byte
// outside the alphabet; from the first ORIGIN line on every line is
// NUL-terminated while it is looked at, classified and handed to its
// control-line check, and its byte put back before the scan moves on.
#include "checker/checks/body.h"

#include <strings.h>

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Processors that have AVX2 look along the lines thirty-two bytes at a time.
#define QEB_WIDE_LINE_SEARCH 1
#include <immintrin.h>
#endif

#include "checker/checks/catalogue.h"
#include "checker/checks/charset.h"
#include "checker/checks/context.h"
#include "checker/checks/control_lines.h"
#include "checker/checks/header_fields.h"
#include "checker/config/settings.h"
#include "checker/message/parse.h"
#include "common/commas.h"

namespace qeb {

line_sweep sweep_line_plain(const std::uint8_t* from, const std::uint8_t* limit,
                            const alphabet_table* table) {
  line_sweep found;
  if (from >= limit) return found;
  const auto size = static_cast<std::size_t>(limit - from);
  found.cr = static_cast<const std::uint8_t*>(std::memchr(from, '\r', size));
  if (table == nullptr) return found;
  const std::uint8_t* end = found.cr != nullptr ? found.cr : limit;
  for (const std::uint8_t* p = from; p < end; ++p) {
    if (!table->allowed[*p]) {
      found.outside = p;
      break;
    }
  }
  return found;
}

#if defined(__SSE2__)
namespace {

// The CR bits of the sixteen bytes in v.
inline unsigned cr_bits(__m128i v) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
}

// The first CR in [from, limit); null when there is none.  The C
// library's search takes the widest steps the machine has.
const std::uint8_t* find_cr(const std::uint8_t* from, const std::uint8_t* limit) {
  if (from >= limit) return nullptr;
  return static_cast<const std::uint8_t*>(
      std::memchr(from, '\r', static_cast<std::size_t>(limit - from)));
}

// The first byte at p whose bit is set in bits that is not in the table;
// null when there is none.
const std::uint8_t* first_outside(const std::uint8_t* p, unsigned bits,
                                  const alphabet_table& table) {
  while (bits != 0) {
    const std::uint8_t* at = p + std::countr_zero(bits);
    if (!table.allowed[*at]) return at;
    bits &= bits - 1;
  }
  return nullptr;
}

// A step of sweep_line with bytes outside the runs: the sixteen bytes v at
// p, those outside the runs (and not looked at before) in outside.  The
// runs never hold a CR, so the CRs are among them.  True when the sweep is
// done.
[[gnu::always_inline]] inline bool sweep_outside_runs(const std::uint8_t* p, __m128i v,
                                                      unsigned outside, const std::uint8_t* limit,
                                                      const alphabet_table& table,
                                                      line_sweep& found) {
  const unsigned crs = cr_bits(v) & outside;
  const unsigned before = crs != 0 ? (crs & (0u - crs)) - 1 : 0xFFFFu;
  found.outside = first_outside(p, outside & before, table);
  if (crs != 0) {
    found.cr = p + std::countr_zero(crs);
    return true;
  }
  if (found.outside == nullptr) return false;
  // Only the CR is left to find.
  found.cr = find_cr(p + 16, limit);
  return true;
}

// The line search of one text: the constants of the vector test of its
// alphabet (may be null) loaded once for all its lines.
class line_sweeper {
 public:
  explicit line_sweeper(const alphabet_table* table)
      : table_(table), vector_(table != nullptr && table->runs != 0) {
    if (!vector_) return;
    auto vector = [table](int k) {
      return _mm_load_si128(reinterpret_cast<const __m128i*>(table->run_vectors[k]));
    };
    first_0_ = vector(0);
    span_0_ = vector(1);
    first_1_ = vector(2);
    span_1_ = vector(3);
    first_2_ = vector(4);
    span_2_ = vector(5);
  }

  // sweep_line from `from` to limit, with the alphabet when with_alphabet.
  [[gnu::always_inline]] line_sweep sweep(const std::uint8_t* from, const std::uint8_t* limit,
                                          bool with_alphabet) const {
    line_sweep found;
    if (!with_alphabet || table_ == nullptr) {
      found.cr = find_cr(from, limit);
      return found;
    }
    if (!vector_ || limit - from < 16) return sweep_line_plain(from, limit, table_);
    const std::uint8_t* const last = limit - 16;
    const std::uint8_t* p = from;
    for (; p <= last; p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const unsigned outside = outside_runs(v);
      if (outside != 0 && sweep_outside_runs(p, v, outside, limit, *table_, found)) return found;
    }
    if (p != limit) {
      // The sixteen bytes that end the range, those already looked at left out.
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last));
      const unsigned outside = outside_runs(v) & (0xFFFFu << (p - last));
      if (outside != 0) sweep_outside_runs(last, v, outside & 0xFFFFu, limit, *table_, found);
    }
    return found;
  }

 private:
  // The bits of the bytes in v that lie in none of the runs: a byte b is in
  // run k when b - (first ^ 0x80), a signed byte, is not above
  // (last - first) ^ 0x80.  Mostly decided by the first run.
  [[gnu::always_inline]] unsigned outside_runs(__m128i v) const {
    __m128i outside = _mm_cmpgt_epi8(_mm_sub_epi8(v, first_0_), span_0_);
    if (_mm_movemask_epi8(outside) == 0) return 0;
    outside =
        _mm_and_si128(outside, _mm_and_si128(_mm_cmpgt_epi8(_mm_sub_epi8(v, first_1_), span_1_),
                                             _mm_cmpgt_epi8(_mm_sub_epi8(v, first_2_), span_2_)));
    return static_cast<unsigned>(_mm_movemask_epi8(outside));
  }

  const alphabet_table* table_;
  bool vector_;  // the table has runs for the vector test
  __m128i first_0_ = _mm_setzero_si128(), span_0_ = _mm_setzero_si128();
  __m128i first_1_ = _mm_setzero_si128(), span_1_ = _mm_setzero_si128();
  __m128i first_2_ = _mm_setzero_si128(), span_2_ = _mm_setzero_si128();
};

#if defined(QEB_WIDE_LINE_SEARCH)
#define QEB_AVX2 __attribute__((target("avx2")))
#define QEB_AVX2_IN_LINE __attribute__((target("avx2"), always_inline))

// sweep_outside_runs for thirty-two bytes v at p.
QEB_AVX2_IN_LINE inline bool wide_sweep_outside_runs(const std::uint8_t* p, __m256i v,
                                                     unsigned outside, const std::uint8_t* limit,
                                                     const alphabet_table& table,
                                                     line_sweep& found) {
  const unsigned crs =
      static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')))) &
      outside;
  const unsigned before = crs != 0 ? (crs & (0u - crs)) - 1 : 0xFFFFFFFFu;
  found.outside = first_outside(p, outside & before, table);
  if (crs != 0) {
    found.cr = p + std::countr_zero(crs);
    return true;
  }
  if (found.outside == nullptr) return false;
  // Only the CR is left to find.
  found.cr = find_cr(p + 32, limit);
  return true;
}

// line_sweeper thirty-two bytes at a time, for processors with AVX2: the
// same constants in both halves of each vector.
class wide_line_sweeper {
 public:
  QEB_AVX2 explicit wide_line_sweeper(const alphabet_table* table)
      : table_(table), vector_(table != nullptr && table->runs != 0) {
    if (!vector_) return;
    auto vector = [table](int k) QEB_AVX2 {
      return _mm256_broadcastsi128_si256(
          _mm_load_si128(reinterpret_cast<const __m128i*>(table->run_vectors[k])));
    };
    first_0_ = vector(0);
    span_0_ = vector(1);
    first_1_ = vector(2);
    span_1_ = vector(3);
    first_2_ = vector(4);
    span_2_ = vector(5);
  }

  QEB_AVX2_IN_LINE line_sweep sweep(const std::uint8_t* from, const std::uint8_t* limit,
                                    bool with_alphabet) const {
    line_sweep found;
    if (!with_alphabet || table_ == nullptr) {
      found.cr = find_cr(from, limit);
      return found;
    }
    if (!vector_ || limit - from < 32) return sweep_line_plain(from, limit, table_);
    const std::uint8_t* const last = limit - 32;
    const std::uint8_t* p = from;
    for (; p <= last; p += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const unsigned outside = outside_runs(v);
      if (outside != 0 && wide_sweep_outside_runs(p, v, outside, limit, *table_, found))
        return found;
    }
    if (p != limit) {
      // The thirty-two bytes that end the range, those already looked at left out.
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(last));
      const unsigned outside = outside_runs(v) & (0xFFFFFFFFu << (p - last));
      if (outside != 0) wide_sweep_outside_runs(last, v, outside, limit, *table_, found);
    }
    return found;
  }

 private:
  // line_sweeper::outside_runs for thirty-two bytes.
  QEB_AVX2_IN_LINE unsigned outside_runs(__m256i v) const {
    __m256i outside = _mm256_cmpgt_epi8(_mm256_sub_epi8(v, first_0_), span_0_);
    if (_mm256_movemask_epi8(outside) == 0) return 0;
    outside = _mm256_and_si256(
        outside, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_sub_epi8(v, first_1_), span_1_),
                                  _mm256_cmpgt_epi8(_mm256_sub_epi8(v, first_2_), span_2_)));
    return static_cast<unsigned>(_mm256_movemask_epi8(outside));
  }

  const alphabet_table* table_;
  bool vector_;  // the table has runs for the vector test
  __m256i first_0_, span_0_, first_1_, span_1_, first_2_, span_2_;
};
#endif

}  // namespace
#else
namespace {

// The line search of one text with its alphabet (may be null).
class line_sweeper {
 public:
  explicit line_sweeper(const alphabet_table* table) : table_(table) {}
  line_sweep sweep(const std::uint8_t* from, const std::uint8_t* limit, bool with_alphabet) const {
    return sweep_line_plain(from, limit, with_alphabet ? table_ : nullptr);
  }

 private:
  const alphabet_table* table_;
};

}  // namespace
#endif

line_sweep sweep_line(const std::uint8_t* from, const std::uint8_t* limit,
                      const alphabet_table* table) {
  return line_sweeper(table).sweep(from, limit, true);
}

bool wide_line_search_available() {
#if defined(QEB_WIDE_LINE_SEARCH)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

#if defined(QEB_WIDE_LINE_SEARCH)
QEB_AVX2 line_sweep sweep_line_wide(const std::uint8_t* from, const std::uint8_t* limit,
                                    const alphabet_table* table) {
  return wide_line_sweeper(table).sweep(from, limit, true);
}
#else
line_sweep sweep_line_wide(const std::uint8_t* from, const std::uint8_t* limit,
                           const alphabet_table* table) {
  return sweep_line(from, limit, table);
}
#endif

namespace {

constexpr std::uint8_t kludge_char = 0x01;

// The current line begins with these n bytes.
bool line_starts_with(const message_context& m, const char* tag, std::size_t n) {
  return m.line_scan.length >= n && std::memcmp(m.line_scan.begin, tag, n) == 0;
}

bool line_is_kludge(const message_context& m) {
  return m.line_scan.length != 0 && m.line_scan.begin[0] == kludge_char;
}

// The bytes the line search may still look at from m.line_scan.begin.
std::uint16_t bytes_to_scan(const message_context& m) {
  return m.line_scan.begin < m.line_scan.scan_end
             ? static_cast<std::uint16_t>(m.line_scan.scan_end - m.line_scan.begin)
             : 0;
}

// Puts the current line's end byte back and steps past its CR.
void next_line(message_context& m) {
  *m.line_scan.content_end = m.line_scan.saved_byte;
  m.line_scan.begin = m.line_scan.end + 1;
}

// The body alphabet test of the line [begin, content_end), whose first byte
// outside the alphabet the line search found (null when none): that byte
// fails the test when it stands before the line's trailing NULs (all but
// one of them are not tested).  True when it is reported.
bool body_alphabet_fails(message_context& m, const std::uint8_t* begin,
                         const std::uint8_t* content_end, const std::uint8_t* outside) {
  if (outside == nullptr) return false;
  const std::uint8_t* tested_end = content_end;
  while (tested_end - begin > 1 && tested_end[-1] == '\0') --tested_end;
  if (outside >= tested_end) return false;
  if (m.charset.utf8 && *outside >= 0x80) {
    // A line in UTF-8 with a byte above 127: the rest of it read as
    // characters, from the first byte the line search did not take.
    if (edit_utf8_ok(outside, static_cast<std::uint16_t>(tested_end - outside),
                     m.line_scan.body_alphabet->allowed, m.line_scan.body_set, m.alphabet_failure))
      return false;
    outside += m.alphabet_failure.offset;
  } else {
    m.alphabet_failure.byte = *outside;
    m.alphabet_failure.character = 0;
  }
  m.alphabet_failure.offset = static_cast<std::uint16_t>(outside - begin);
  const auto offset = static_cast<std::uint16_t>(outside - m.incoming_msg.text);
  if (m.alphabet_failure.character != 0) {
    add_failure(m, err_body_alphabet,
                "Illegal character U+%04X found at offset %s (0x%04X) in message text.",
                m.alphabet_failure.character, commas(offset), offset);
  } else {
    add_failure(m, err_body_alphabet,
                "Illegal character 0x%02X found at offset %s (0x%04X) in message text.",
                m.alphabet_failure.byte, commas(offset), offset);
  }
  m.message_failures.actions |= m.active_message_info->body_alphabet_action;
  m.line_scan.body_alphabet_failed = true;
  return true;
}

// " # Origin:" or " * Origin:" begins the length bytes at p.
bool origin_tag_at(const std::uint8_t* p, std::size_t length) {
  return length >= 10 && p[0] == ' ' && (p[1] == '#' || p[1] == '*') &&
         std::memcmp(p + 2, " Origin:", 8) == 0;
}

// The merged table of the fixed set and `set` (may be null), from the
// memo when it holds one with the same members.  For a text in UTF-8 it
// holds ASCII only, so that the line search stops at the first byte above
// 127, from which the line is read as characters.
const alphabet_table& kept_body_alphabet(body_alphabet_memo_state& memo, const set_entry* set,
                                         bool utf8) {
  for (merged_body_alphabet& m : memo.kept) {
    if (m.made && m.configured == (set != nullptr) && m.utf8 == utf8 &&
        (set == nullptr || std::memcmp(m.members, set->members, sizeof m.members) == 0))
      return m.table;
  }
  merged_body_alphabet& m = memo.kept[memo.oldest];
  memo.oldest = (memo.oldest + 1) % body_alphabet_memo_state::slots;
  m.made = true;
  m.configured = set != nullptr;
  m.utf8 = utf8;
  if (set != nullptr) std::memcpy(m.members, set->members, sizeof m.members);
  if (!utf8) {
    make_alphabet_table(m.table, set != nullptr ? set->members : nullptr, basic_set_2);
  } else {
    std::uint8_t configured[256] = {}, fixed[256] = {};
    std::memcpy(fixed, basic_set_2, 128);
    if (set != nullptr) std::memcpy(configured, set->members, 128);
    make_alphabet_table(m.table, configured, fixed);
  }
  return m.table;
}

}  // namespace

bool find_line(message_context& m, std::uint16_t count) {
  std::uint8_t* begin = m.line_scan.begin;
  std::uint8_t* const limit = begin + count;
  while (begin != limit && *begin == '\n') ++begin;
  m.line_scan.begin = begin;
  if (begin != limit && *begin == '\0') {
    // A NUL at the start of a line ends the text.
    m.line_scan.end = m.line_scan.content_end = begin;
    m.line_scan.offset = static_cast<std::uint16_t>(begin - m.incoming_msg.text);
    m.line_scan.saved_byte = 0;
    m.line_scan.length = 0;
    m.line_scan.no_more_lines = true;
    return false;
  }
  if (begin == limit) {
    m.line_scan.no_more_lines = true;
    return false;
  }
  const line_sweep found = sweep_line(begin, limit, nullptr);
  if (found.cr == nullptr) {
    // Bytes after the last CR are not a line.
    m.line_scan.no_more_lines = true;
    return false;
  }
  // The sweep only reads the text; the CR and what it found lie in it.
  std::uint8_t* cr = begin + (found.cr - begin);
  std::uint8_t* content_end = cr;
  while (content_end > begin && content_end[-1] == '\n') --content_end;
  m.line_scan.end = cr;
  m.line_scan.content_end = content_end;
  m.line_scan.saved_byte = *content_end;
  *content_end = '\0';
  m.line_scan.length = static_cast<std::uint16_t>(content_end - begin);
  m.line_scan.offset = static_cast<std::uint16_t>(begin - m.incoming_msg.text);
  return true;
}

std::uint16_t determine_line_type(message_context& m) {
  std::uint16_t type = text_line;
  if (!m.line_scan.no_more_lines) {
    // " # Origin:" or " * Origin:": the second byte tells them apart.
    const bool tagged = origin_tag_at(m.line_scan.begin, m.line_scan.length);
    const bool gated = tagged && m.line_scan.begin[1] == '#';
    const bool origin = tagged && m.line_scan.begin[1] == '*';
    if ((gated || origin) && !m.control_area.found) {
      m.control_area.offset = m.line_scan.offset;
      m.control_area.length =
          static_cast<std::uint16_t>(m.incoming_msg.text_len - m.line_scan.offset);
      m.control_area.found = true;
    }
    if (m.control_area.found) {
      if (gated) {
        type = gated_origin_line;
      } else if (origin) {
        type = origin_line;
      } else if (line_starts_with(m, "SEEN-BY:", 8) || line_starts_with(m, "\x01SEEN-BY:", 9)) {
        type = seen_by_line;
      } else if (line_starts_with(m, "\x01PATH:", 6)) {
        type = path_line;
      }
    }
  }
  m.line_scan.type = type;
  ++m.control_area.line_type_counts[type];
  return type;
}

namespace {

// Where the walk over the lines before the control area stands.
struct body_walk {
  std::uint8_t* p;               // the next line's first byte
  std::uint8_t* end;             // one past the last byte the line search may look at
  const alphabet_table* table;   // the body alphabet while lines are tested, else null
  std::uint16_t text_lines = 0;  // the lines gone past
};

// Takes the line at p that the sweep found (its CR and first byte outside
// the alphabet): false when it is no line or the first ORIGIN line, where
// the walk stops; else counts it, tests it (while table is not null) and
// steps p past it.
[[gnu::always_inline]] inline bool take_text_line(message_context& m, std::uint8_t*& p,
                                                  const alphabet_table*& table,
                                                  std::uint16_t& lines, const line_sweep& found,
                                                  bool kludge) {
  if (found.cr == nullptr) return false;
  const std::uint8_t* content_end = found.cr;
  while (content_end > p && content_end[-1] == '\n') --content_end;
  const auto length = static_cast<std::size_t>(content_end - p);
  if (origin_tag_at(p, length)) return false;
  ++lines;
  if (kludge && length >= 6 && (p[1] | 0x20) == 'q' &&
      strncasecmp(reinterpret_cast<const char*>(p + 1), "QEB: ", 5) == 0) {
    m.control_area.qeb_kludge_found = true;
  }
  if (found.outside != nullptr && table != nullptr && !kludge &&
      body_alphabet_fails(m, p, content_end, found.outside))
    table = nullptr;
  p += found.cr - p + 1;
  return true;
}

// The walk with sixteen bytes at a time (or the plain search).
void walk_body_lines(message_context& m, body_walk& walk) {
  std::uint8_t* p = walk.p;
  std::uint8_t* const end = walk.end;
  const alphabet_table* table = walk.table;
  std::uint16_t lines = 0;
  const line_sweeper sweeper(table);
  for (;;) {
    while (p < end && *p == '\n') ++p;
    if (p == end || *p == '\0') break;
    const bool kludge = *p == kludge_char;
    const line_sweep found = sweeper.sweep(p, end, table != nullptr && !kludge);
    if (!take_text_line(m, p, table, lines, found, kludge)) break;
  }
  walk.p = p;
  walk.table = table;
  walk.text_lines = lines;
}

#if defined(QEB_WIDE_LINE_SEARCH)
// The same walk with thirty-two bytes at a time.
QEB_AVX2 void walk_body_lines_wide(message_context& m, body_walk& walk) {
  std::uint8_t* p = walk.p;
  std::uint8_t* const end = walk.end;
  const alphabet_table* table = walk.table;
  std::uint16_t lines = 0;
  const wide_line_sweeper sweeper(table);
  for (;;) {
    while (p < end && *p == '\n') ++p;
    if (p == end || *p == '\0') break;
    const bool kludge = *p == kludge_char;
    const line_sweep found = sweeper.sweep(p, end, table != nullptr && !kludge);
    if (!take_text_line(m, p, table, lines, found, kludge)) break;
  }
  walk.p = p;
  walk.table = table;
  walk.text_lines = lines;
}
#endif

}  // namespace

void process_message_body(message_context& m) {
  // The text lines are taken here as the line search and determine_line_type
  // take them, without their state: the search restores every byte it
  // changes, and the lines the walk goes past are only counted, tested and
  // looked at for the report kludge.  The walk stops at the first ORIGIN
  // line, which determine_line_type below takes as the start of the control
  // area; it takes no line when that is found already.
  body_walk walk{m.line_scan.begin, m.line_scan.begin + bytes_to_scan(m),
                 m.active_message_info->body_alphabet_action && !m.line_scan.body_alphabet_failed
                     ? m.line_scan.body_alphabet
                     : nullptr};
  if (!m.checks.line_search.chosen) {
    m.checks.line_search.wide = wide_line_search_available();
    m.checks.line_search.chosen = true;
  }
  if (!m.control_area.found) {
#if defined(QEB_WIDE_LINE_SEARCH)
    if (m.checks.line_search.wide) {
      walk_body_lines_wide(m, walk);
    } else {
      walk_body_lines(m, walk);
    }
#else
    walk_body_lines(m, walk);
#endif
  }
  std::uint16_t& counted = m.control_area.line_type_counts[text_line];
  counted = static_cast<std::uint16_t>(counted + walk.text_lines);
  if (walk.text_lines != 0) m.line_scan.type = text_line;
  // The line the walk stopped at: none, or the first ORIGIN line, which
  // stays the current line.
  m.line_scan.begin = walk.p;
  if (find_line(m, bytes_to_scan(m))) determine_line_type(m);
}

void edit_text(message_context& m) {
  m.control_area = {};
  m.line_scan = {};
  if (m.active_message_info->body_alphabet_action) {
    const set_entry* set = m.active_message_info->body_alphabet;
    if (m.charset.declared) set = charset_form(m, set);
    m.line_scan.body_set = set;
    m.line_scan.body_alphabet =
        &kept_body_alphabet(m.checks.body_alphabet_memo, set, m.charset.utf8);
  }

  // The line search stops at the text's own NUL when it has one, else one
  // past its last byte, so that the last line of a text without NUL
  // (followed directly by the next message, or whose NUL is the packet's
  // end) is not lost.
  m.line_scan.begin = m.incoming_msg.text;
  if (m.incoming_msg.text_len == 0) {
    m.line_scan.scan_end = m.incoming_msg.text;
  } else {
    std::uint8_t* last = m.incoming_msg.text + m.incoming_msg.text_len - 1;
    m.line_scan.scan_end = *last == '\0' ? last : last + 1;
  }

  process_message_body(m);

  m.control_area.prior_line_type = text_line;
  while (!m.line_scan.no_more_lines) {
    switch (m.line_scan.type) {
      case gated_origin_line:
        process_gated_origin_line(m);
        break;
      case origin_line:
        process_origin_line(m);
        break;
      case seen_by_line:
        process_seen_by_line(m);
        break;
      case path_line:
        process_path_line(m);
        break;
      default:
        break;
    }
    // A kludge line leaves the sequence as it was; any other line sets it.
    if (m.line_scan.type != text_line || !line_is_kludge(m))
      m.control_area.prior_line_type = m.line_scan.type;
    next_line(m);
    find_line(m, bytes_to_scan(m));
    determine_line_type(m);
  }
}

void edit_end_of_message(message_context& m) {
  const message_info_record& s = *m.active_message_info;
  if (!s.end_sequence || !s.end_sequence_action || m.incoming_msg.length == 0) return;

  const std::uint8_t* first = m.incoming_msg.header;
  const std::uint8_t* p = m.incoming_msg.header + m.incoming_msg.length - 1;
  if (*p == '\0' || *p == 0x1A) return;
  while (p > first && *p == '\n') --p;
  if (*p == '\r' && p > first) {
    --p;
    while (p > first && *p == '\n') --p;
    if (*p == '\r') return;
  }
  add_failure(m, err_end_sequence, "Message not terminated with null, ^Z, or two CRs.");
  m.message_failures.actions |= s.end_sequence_action;
}

}  // namespace qeb
