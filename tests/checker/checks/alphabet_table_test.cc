// The merged alphabet table that the text scan tests its lines with must
// give exactly the answer of the two-set test: the same verdict, the same
// first illegal byte and offset, wherever that byte falls relative to the
// eight-byte steps of the fast path, and for alphabets that do not hold all
// of printable ASCII (where the fast path must not be taken).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "checker/checks/header_fields.h"
#include "checker/config/settings.h"

namespace qeb {
namespace {

struct Verdict {
  bool ok;
  std::uint8_t failed_char;
  std::uint16_t failed_offset;
};

Verdict two_sets(const std::string& bytes, const std::uint8_t* configured,
                 const std::uint8_t* fixed) {
  alphabet_test_failure alphabet_failure{0xAA, 0xAAAA};
  bool ok =
      edit_set_ok(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                  static_cast<std::uint16_t>(bytes.size()), configured, fixed, alphabet_failure);
  return {ok, ok ? std::uint8_t{0} : alphabet_failure.byte,
          ok ? std::uint16_t{0} : alphabet_failure.offset};
}

Verdict merged(const std::string& bytes, const alphabet_table& table) {
  alphabet_test_failure alphabet_failure{0xAA, 0xAAAA};
  bool ok = edit_set_ok(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                        static_cast<std::uint16_t>(bytes.size()), table, alphabet_failure);
  return {ok, ok ? std::uint8_t{0} : alphabet_failure.byte,
          ok ? std::uint16_t{0} : alphabet_failure.offset};
}

// The alphabets the comparisons run with: the fixed sets alone, with the
// high half, with a few controls, and a fixed set that lacks a printable
// character.
struct Alphabet {
  const char* name;
  std::vector<int> configured;  // members; empty for a null set
  bool fixed_lacks_q;           // the fixed set without 'q'
};

const Alphabet alphabets[] = {
    {"text set alone", {}, false},
    {"with 128..255",
     [] {
       std::vector<int> v;
       for (int c = 128; c < 256; ++c) v.push_back(c);
       return v;
     }(),
     false},
    {"with BEL and ESC", {7, 27}, false},
    {"fixed set without q", {}, true},
    {"without q, configured q", {'q'}, true},
};

void expect_same(const std::string& bytes, const Alphabet& a) {
  set_entry set{};
  for (int m : a.configured) set.members[m] = 1;
  std::uint8_t fixed[256];
  for (int c = 0; c < 256; ++c) fixed[c] = basic_set_2[c];
  if (a.fixed_lacks_q) fixed[static_cast<int>('q')] = 0;
  const std::uint8_t* configured = a.configured.empty() ? nullptr : set.members;

  alphabet_table table;
  make_alphabet_table(table, configured, fixed);
  Verdict want = two_sets(bytes, configured, fixed);
  Verdict got = merged(bytes, table);
  EXPECT_EQ(got.ok, want.ok) << a.name << ": " << bytes;
  EXPECT_EQ(got.failed_char, want.failed_char) << a.name << ": " << bytes;
  EXPECT_EQ(got.failed_offset, want.failed_offset) << a.name << ": " << bytes;
}

TEST(AlphabetTableTest, AnyOddByteAnywhereGivesTheTwoSetAnswer) {
  // Each of these bytes at each position of lines of several lengths.
  const int odd_bytes[] = {0, 1, 7, 9, 13, 27, 31, 32, 'q', 126, 127, 128, 0x8D, 0xE9, 255};
  for (const Alphabet& a : alphabets) {
    for (std::size_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 40u, 79u}) {
      for (int odd : odd_bytes) {
        for (std::size_t at = 0; at < length; ++at) {
          std::string line(length, 'x');
          for (std::size_t k = 0; k < length; ++k) line[k] = static_cast<char>('a' + k % 26);
          line[at] = static_cast<char>(odd);
          expect_same(line, a);
        }
      }
    }
  }
}

TEST(AlphabetTableTest, TrailingNulsAndShortLines) {
  const std::string cases[] = {
      "",
      std::string("\0", 1),
      std::string("\0\0\0", 3),
      std::string("abcdefgh\0\0", 10),
      std::string("abcdefg\0h\0", 10),
      std::string("abc\0\0\0\0\0\0\0\0\0\0\0\0\0", 16),
      "\xE9\xE8\xFC plain text after Latin letters, long enough for two words",
      "quite a long line of plain text that only has one odd byte at its end \x01",
  };
  for (const Alphabet& a : alphabets) {
    for (const std::string& c : cases) expect_same(c, a);
  }
}

TEST(AlphabetTableTest, MixedBytesAgreeWithTheTwoSetTest) {
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  for (int round = 0; round < 2000; ++round) {
    std::string line(next() % 90, ' ');
    for (char& c : line) {
      unsigned pick = next() % 100;
      c = static_cast<char>(pick < 90 ? 32 + next() % 95 : next() % 256);
    }
    for (const Alphabet& a : alphabets) expect_same(line, a);
  }
}

}  // namespace
}  // namespace qeb
