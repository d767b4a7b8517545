// Character set names in their one spelling, and the set elements and
// forms that serve the messages that declare a character set: U+ code
// points, Letters, and Base.CHARSET forms, read in-process.
#include "checker/config/charset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "checker/config/settings.h"
#include "tests/checker/config/config_helpers.h"

namespace qeb::test {
namespace {

TEST(CharsetNames, OneSpellingForEachCharacterSet) {
  const std::pair<const char*, const char*> cases[] = {
      {"UTF-8", "UTF-8"},    {"utf-8", "UTF-8"},     {"UTF8", "UTF-8"},
      {"CP866", "CP866"},    {"cp866", "CP866"},     {"IBM866", "CP866"},
      {"+7_FIDO", "CP866"},  {"866", "CP866"},       {"437", "CP437"},
      {"IBMPC", "IBMPC"},    {"LATIN-1", "LATIN-1"}, {"ISO-8859-1", "LATIN-1"},
      {"latin1", "LATIN-1"}, {"1251", "CP1251"},     {"Windows-1251", "CP1251"},
      {"KOI8", "KOI8-R"},    {"koi8-r", "KOI8-R"},   {"MAC", "MAC"},
  };
  for (const auto& [name, spelled] : cases) {
    char out[max_charset_name + 1];
    ASSERT_TRUE(canonical_charset(name, std::strlen(name), out)) << name;
    EXPECT_STREQ(out, spelled) << name;
  }
  char out[max_charset_name + 1];
  EXPECT_FALSE(canonical_charset("", 0, out));
  const std::string longest(max_charset_name, 'X');
  EXPECT_TRUE(canonical_charset(longest.c_str(), longest.size(), out));
  const std::string too_long(max_charset_name + 1, 'X');
  EXPECT_FALSE(canonical_charset(too_long.c_str(), too_long.size(), out));
  EXPECT_STREQ(out, "");
  // A code page number whose CP name would not fit.
  const std::string digits(max_charset_name, '8');
  EXPECT_FALSE(canonical_charset(digits.c_str(), digits.size(), out));
}

TEST(CharsetNames, LettersAreSortedAndBeyondAscii) {
  ASSERT_GT(n_letter_ranges, 0u);
  EXPECT_GE(letter_ranges[0].first, 0x80u);
  for (std::size_t i = 0; i < n_letter_ranges; ++i) {
    EXPECT_LE(letter_ranges[i].first, letter_ranges[i].last) << i;
    if (i > 0) {
      EXPECT_GT(letter_ranges[i].first, letter_ranges[i - 1].last) << i;
    }
  }
}

const set_entry* set_named(const configuration& config, const char* name) {
  for (const set_entry& set : config.sets) {
    if (std::strcmp(set.name, name) == 0) return &set;
  }
  return nullptr;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> characters_of(const set_entry* set) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  for (const code_range& r : set->characters) ranges.emplace_back(r.first, r.last);
  return ranges;
}

TEST(CharsetSets, CodePointsGoToTheBytesOfAsciiAndTheCharactersBeyond) {
  Sandbox sandbox;
  configuration config = read_config(
      sandbox, ConfigWriter()
                   .add_set("Cyrillic", "U+0400 to U+04FF, U+0500 to u+052f")
                   .add_set("Mixed", "U+0041 to U+0085, 'z', U+10FFFF, U+00e9")
                   .add_set("Overlap", "U+0400 to U+0450, U+0420 to U+0430, U+0440 to U+04FF")
                   .add_set("Letters", "Letters, 0xE1")
                   .text());
  const set_entry* cyrillic = set_named(config, "Cyrillic");
  ASSERT_NE(cyrillic, nullptr);
  EXPECT_EQ(characters_of(cyrillic), (decltype(characters_of(cyrillic)){{0x400, 0x52F}}));
  for (int c = 0; c < 256; ++c) EXPECT_EQ(cyrillic->members[c], 0) << c;

  const set_entry* mixed = set_named(config, "Mixed");
  EXPECT_EQ(characters_of(mixed),
            (decltype(characters_of(mixed)){{0x80, 0x85}, {0xE9, 0xE9}, {0x10FFFF, 0x10FFFF}}));
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(mixed->members[c] != 0, (c >= 'A' && c <= 0x7F) || c == 'z') << c;
  }
  EXPECT_EQ(characters_of(set_named(config, "Overlap")),
            (decltype(characters_of(mixed)){{0x400, 0x4FF}}));

  // The set named Letters holds the element Letters (its touching ranges
  // merged) and a byte.
  const set_entry* letters = set_named(config, "Letters");
  ASSERT_FALSE(letters->characters.empty());
  EXPECT_LE(letters->characters.size(), n_letter_ranges);
  EXPECT_EQ(letters->characters.front().first, letter_ranges[0].first);
  EXPECT_EQ(letters->characters.back().last, letter_ranges[n_letter_ranges - 1].last);
  EXPECT_EQ(letters->members[0xE1], 1);
}

TEST(CharsetSets, FormsOfASetForACharacterSet) {
  Sandbox sandbox;
  configuration config = read_config(sandbox, ConfigWriter()
                                                  .add_set("Names.cp866", "0x80 to 0xAF")
                                                  .add_set("Names", "0x80 to 0xA5")
                                                  .add_set("Names.ISO-8859-1", "0xC0 to 0xFF")
                                                  .add_set("Other.CP866", "1")
                                                  .add_set("Names.", "2")
                                                  .add_set(".CP866", "3")
                                                  .text());
  const set_entry* names = set_named(config, "Names");
  ASSERT_EQ(config.set_forms.size(), 2u);
  // A form may come before its set; its character set is in its one spelling.
  EXPECT_EQ(config.set_forms[0].base, names);
  EXPECT_STREQ(config.set_forms[0].charset, "CP866");
  EXPECT_EQ(config.set_forms[0].form, set_named(config, "Names.cp866"));
  EXPECT_EQ(config.set_forms[1].base, names);
  EXPECT_STREQ(config.set_forms[1].charset, "LATIN-1");
  EXPECT_EQ(config.set_forms[1].form, set_named(config, "Names.ISO-8859-1"));
  // A name with a dot whose first part is no set is a plain set.
  EXPECT_NE(set_named(config, "Other.CP866"), nullptr);
}

TEST(CharsetSets, TwoFormsForOneCharacterSetAreReadAsBeforeWithoutTheKey) {
  // Sets that a configuration of before may have had: read as they were;
  // the first is the form (an error only once Message.Charset is on).
  Sandbox sandbox;
  configuration config = read_config(sandbox, ConfigWriter()
                                                  .add_set("Names", "1")
                                                  .add_set("Names.IBM866", "2")
                                                  .add_set("Names.CP866", "3")
                                                  .text());
  ASSERT_EQ(config.set_forms.size(), 1u);
  EXPECT_EQ(config.set_forms[0].form, set_named(config, "Names.IBM866"));
  EXPECT_EQ(set_named(config, "Names.CP866")->members[3], 1);
}

}  // namespace
}  // namespace qeb::test
