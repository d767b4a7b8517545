// Character set names and the letters beyond ASCII.
#include "checker/config/charset.h"

#include <cstring>

#include "common/ascii.h"

namespace qeb {

namespace {

// Other spellings of a character set that editors and tossers write, with
// the one kept.  Names not listed stand for themselves (in upper case).
struct charset_alias {
  const char* alias;
  const char* name;
};

constexpr charset_alias charset_aliases[] = {
    {"UTF8", "UTF-8"},
    {"IBM866", "CP866"},
    {"CP-866", "CP866"},
    {"+7_FIDO", "CP866"},
    {"+7", "CP866"},
    {"RUSSIAN", "CP866"},
    {"IBM437", "CP437"},
    {"CP-437", "CP437"},
    {"IBM850", "CP850"},
    {"ISO-8859-1", "LATIN-1"},
    {"ISO8859-1", "LATIN-1"},
    {"8859-1", "LATIN-1"},
    {"LATIN1", "LATIN-1"},
    {"ISO-8859-2", "LATIN-2"},
    {"ISO8859-2", "LATIN-2"},
    {"8859-2", "LATIN-2"},
    {"LATIN2", "LATIN-2"},
    {"ISO-8859-15", "LATIN-9"},
    {"ISO8859-15", "LATIN-9"},
    {"WINDOWS-1251", "CP1251"},
    {"WIN1251", "CP1251"},
    {"WINDOWS-1252", "CP1252"},
    {"WIN1252", "CP1252"},
    {"KOI8", "KOI8-R"},
    {"KOI8R", "KOI8-R"},
    {"KOI8U", "KOI8-U"},
};

}  // namespace

bool canonical_charset(const char* name, std::size_t length, char (&out)[max_charset_name + 1]) {
  out[0] = '\0';
  if (length == 0 || length > max_charset_name) return false;
  bool digits = true;
  char upper[max_charset_name + 1];
  for (std::size_t i = 0; i < length; ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!is_digit(static_cast<unsigned char>(c))) digits = false;
    upper[i] = c;
  }
  upper[length] = '\0';
  if (digits) {
    // A code page by its number.
    if (length + 2 > max_charset_name) return false;
    std::memcpy(out, "CP", 2);
    std::memcpy(out + 2, upper, length + 1);
    return true;
  }
  for (const charset_alias& a : charset_aliases) {
    if (std::strcmp(upper, a.alias) == 0) {
      std::strcpy(out, a.name);
      return true;
    }
  }
  std::memcpy(out, upper, length + 1);
  return true;
}

// clang-format off
const code_range letter_ranges[] = {
    {0x00AA, 0x00AA}, {0x00B5, 0x00B5}, {0x00BA, 0x00BA},   // ordinal letters, micro
    {0x00C0, 0x00D6}, {0x00D8, 0x00F6}, {0x00F8, 0x02AF},   // Latin-1 letters, Latin Extended, IPA
    {0x0300, 0x036F},                                       // combining accents
    {0x0370, 0x0373}, {0x0376, 0x0377}, {0x037B, 0x037D}, {0x037F, 0x037F},
    {0x0386, 0x0386}, {0x0388, 0x03FF},                     // Greek and Coptic
    {0x0400, 0x0481}, {0x048A, 0x052F},                     // Cyrillic and its supplement
    {0x0531, 0x0556}, {0x0561, 0x0587},                     // Armenian
    {0x05D0, 0x05EA},                                       // Hebrew
    {0x0620, 0x064A}, {0x0671, 0x06D3},                     // Arabic
    {0x0904, 0x0939}, {0x0980, 0x09FF},                     // Devanagari, Bengali
    {0x0E01, 0x0E30},                                       // Thai
    {0x10A0, 0x10FF},                                       // Georgian
    {0x1100, 0x11FF},                                       // Hangul Jamo
    {0x1E00, 0x1FFF},                                       // Latin Extended Additional, Greek Extended
    {0x3041, 0x3096}, {0x30A1, 0x30FA},                     // Hiragana, Katakana
    {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},                     // CJK ideographs
    {0xAC00, 0xD7A3},                                       // Hangul syllables
};
// clang-format on
const std::size_t n_letter_ranges = sizeof letter_ranges / sizeof letter_ranges[0];

}  // namespace qeb
