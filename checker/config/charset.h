// Character sets by name, as a message declares them (^ACHRS: CP866 2) and
// as a set's per-charset form names them (Names.CP866): one spelling for
// each character set, so that "IBM866", "CP866" and a CODEPAGE of 866 are
// the same set; and the letters beyond ASCII that the set element Letters
// stands for.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qeb {

// The longest character set name that is told apart; a longer one names
// no known set and no form.
inline constexpr std::size_t max_charset_name = 31;

// The one spelling of a character set: the name's letters in upper case,
// a known alias taken to its set ("IBM866" and "+7_FIDO" to "CP866",
// "ISO-8859-1" to "LATIN-1", "UTF8" to "UTF-8").  A name of digits alone
// (as a CODEPAGE kludge gives it) is that code page ("866" is "CP866").
// Writes at most max_charset_name characters and a NUL to out; false
// (out empty) when the name is empty or longer than that.
bool canonical_charset(const char* name, std::size_t length, char (&out)[max_charset_name + 1]);

// A range of Unicode code points, both ends included.
struct code_range {
  std::uint32_t first;
  std::uint32_t last;
};

// The letters beyond ASCII of the scripts that mail is written in (Latin,
// Greek, Cyrillic, Armenian, Hebrew, Arabic, Georgian, the Indic scripts,
// Thai, Hangul, kana and the CJK ideographs), with the combining accents,
// in code point order.
extern const code_range letter_ranges[];
extern const std::size_t n_letter_ranges;

// The highest Unicode code point.
inline constexpr std::uint32_t max_code_point = 0x10FFFF;

}  // namespace qeb
