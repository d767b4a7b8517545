// The merged-table alphabet test has two forms: sixteen bytes at a time
// with vector instructions where the compiler has them, and a plain one for
// other machines.  Both must give the two-set test's answer (verdict, first
// illegal byte, its offset) on any text and any alphabet: random alphabets
// of few and many runs of members, random texts that mostly hold members,
// and runs that start or end next to the bytes the vector test treats as
// signed limits (0x7F, 0x80, 0xFF).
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
  std::uint8_t byte;
  std::uint16_t offset;
  bool operator==(const Verdict&) const = default;
};

// The verdict of a test that reports its failure into the record it is given.
template <typename Test>
Verdict verdict_of(Test test) {
  alphabet_test_failure alphabet_failure{0xAA, 0xAAAA};
  bool ok = test(alphabet_failure);
  return {ok, ok ? std::uint8_t{0} : alphabet_failure.byte,
          ok ? std::uint16_t{0} : alphabet_failure.offset};
}

struct Random {
  std::uint64_t state;
  unsigned next(unsigned bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<unsigned>(state >> 33) % bound;
  }
};

// An alphabet of `runs` random runs of members in a random fixed set and
// configured set (or none).
struct Alphabet {
  std::uint8_t fixed[256] = {};
  std::uint8_t configured[256] = {};
  bool has_configured = false;
};

Alphabet random_alphabet(Random& r) {
  Alphabet a;
  a.has_configured = r.next(2) == 0;
  int runs = 1 + static_cast<int>(r.next(8));
  for (int k = 0; k < runs; ++k) {
    int first = static_cast<int>(r.next(256));
    int last = first + static_cast<int>(r.next(k == 0 ? 160 : 40));
    if (last > 255) last = 255;
    std::uint8_t* set = a.has_configured && r.next(2) == 0 ? a.configured : a.fixed;
    for (int c = first; c <= last; ++c) set[c] = 1;
  }
  return a;
}

std::string random_text(Random& r, const Alphabet& a) {
  std::vector<int> members;
  for (int c = 1; c < 256; ++c) {
    if (a.fixed[c] || (a.has_configured && a.configured[c])) members.push_back(c);
  }
  std::string text(r.next(120), '\0');
  for (char& c : text) {
    int pick = members.empty() || r.next(40) == 0
                   ? static_cast<int>(r.next(256))
                   : members[r.next(static_cast<unsigned>(members.size()))];
    c = static_cast<char>(pick);
  }
  // Now and then trailing NULs, which the test does not look at.
  if (r.next(8) == 0) text.append(r.next(20), '\0');
  return text;
}

void expect_agreement(const std::string& text, const Alphabet& a) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto count = static_cast<std::uint16_t>(text.size());
  const std::uint8_t* configured = a.has_configured ? a.configured : nullptr;
  alphabet_table table;
  make_alphabet_table(table, configured, a.fixed);
  Verdict want = verdict_of([&](alphabet_test_failure& failure) {
    return edit_set_ok(bytes, count, configured, a.fixed, failure);
  });
  Verdict plain = verdict_of([&](alphabet_test_failure& failure) {
    return edit_set_ok_plain(bytes, count, table, failure);
  });
  Verdict wide = verdict_of(
      [&](alphabet_test_failure& failure) { return edit_set_ok(bytes, count, table, failure); });
  ASSERT_EQ(plain, want) << "plain, text of " << count << " bytes";
  ASSERT_EQ(wide, want) << "vector, text of " << count << " bytes";
}

TEST(AlphabetVectorTest, RandomTextsAndAlphabetsGiveTheTwoSetAnswer) {
  Random r{20261221};
  for (int round = 0; round < 3000; ++round) {
    Alphabet a = random_alphabet(r);
    for (int t = 0; t < 10; ++t) expect_agreement(random_text(r, a), a);
  }
}

// The two-set test takes eight printable bytes at a time when the fixed set
// is one of the program's own; it must still find the first byte in
// neither set, at every position and after every kind of word.
TEST(AlphabetVectorTest, TheTwoSetTestWithTheFixedSetsGivesTheByteByByteAnswer) {
  Random r{1221};
  const std::uint8_t* const fixed_sets[] = {basic_set_1, basic_set_2};
  const int odd[] = {0, 1, 9, 10, 13, 31, 127, 128, 0x8D, 0xA0, 0xFF};
  for (const std::uint8_t* fixed : fixed_sets) {
    for (int round = 0; round < 4000; ++round) {
      std::uint8_t configured[256] = {};
      const bool has_configured = r.next(2) == 0;
      for (int k = 0; k < 20; ++k) configured[r.next(256)] = 1;
      std::string text(r.next(80), '\0');
      const unsigned odd_weight = 2 + r.next(60);
      for (char& c : text) {
        c = static_cast<char>(r.next(odd_weight) == 0 ? odd[r.next(sizeof odd / sizeof *odd)]
                                                      : static_cast<int>(32 + r.next(95)));
      }
      if (r.next(8) == 0) text.append(r.next(12), '\0');
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
      const auto count = static_cast<std::uint16_t>(text.size());
      const std::uint8_t* set = has_configured ? configured : nullptr;
      std::uint16_t tested = count;
      while (tested > 1 && bytes[tested - 1] == 0) --tested;
      Verdict want{true, 0, 0};
      for (std::uint16_t i = 0; i < tested; ++i) {
        const std::uint8_t c = bytes[i];
        if (c != 0 && (fixed[c] || (set != nullptr && set[c]))) continue;
        want = {false, c, i};
        break;
      }
      ASSERT_EQ(verdict_of([&](alphabet_test_failure& failure) {
                  return edit_set_ok(bytes, count, set, fixed, failure);
                }),
                want)
          << "text of " << count << " bytes, round " << round;
    }
  }
}

TEST(AlphabetVectorTest, RunsAtTheSignedLimits) {
  // Runs ending or starting at 0x7E/0x7F/0x80/0x81 and 0xFE/0xFF, each
  // byte around them tested at every position of a 40-byte text.
  const int bounds[][2] = {{32, 126}, {32, 127}, {33, 128}, {127, 128}, {128, 255},
                           {129, 254}, {1, 255}, {255, 255}, {1, 1},   {0x80, 0xAF}};
  const int probes[] = {0, 1, 31, 32, 33, 126, 127, 128, 129, 0xAF, 0xB0, 254, 255};
  for (const auto& b : bounds) {
    Alphabet a;
    for (int c = b[0]; c <= b[1]; ++c) a.fixed[c] = 1;
    for (int probe : probes) {
      for (int at = 0; at < 40; ++at) {
        std::string text(40, static_cast<char>(b[0] == 0 ? 1 : b[0]));
        text[static_cast<std::size_t>(at)] = static_cast<char>(probe);
        expect_agreement(text, a);
      }
    }
  }
}

}  // namespace
}  // namespace qeb
