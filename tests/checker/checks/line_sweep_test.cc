// The line search looks along a line once for its CR and for its first byte
// outside the body alphabet, sixteen bytes at a time with vector
// instructions where the compiler has them (thirty-two where the processor
// has AVX2) and in a plain form for other machines.  Each form must give
// what a byte-by-byte look gives, on texts full of the bytes that matter
// (CR, LF, NUL, ^A, bytes outside the alphabet), of every length up to 70,
// with lines of lengths about one, two and four steps, cut off at every
// point.  Each text lies in a heap block of its own exact
// size, so that the address sanitizer catches a read on either side.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "checker/checks/body.h"
#include "checker/checks/header_fields.h"
#include "checker/config/settings.h"

namespace qeb {
namespace {

struct Random {
  std::uint64_t state;
  unsigned next(unsigned bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<unsigned>(state >> 33) % bound;
  }
};

// Offsets from the start of the text, -1 for none.
struct Found {
  long cr;
  long outside;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& f) {
  return out << "{cr " << f.cr << ", outside " << f.outside << "}";
}

Found expected(const std::string& text, const alphabet_table* table) {
  Found f{-1, -1};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c == '\r') {
      f.cr = static_cast<long>(i);
      break;
    }
    if (table != nullptr && f.outside < 0 && !table->allowed[c]) f.outside = static_cast<long>(i);
  }
  return f;
}

// The two forms on the text, in a block of its exact size.
void expect_agreement(const std::string& text, const alphabet_table* table) {
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[text.size() + (text.empty() ? 1 : 0)]);
  std::memcpy(block.get(), text.data(), text.size());
  const std::uint8_t* from = block.get();
  const std::uint8_t* limit = from + text.size();
  auto offsets = [from](line_sweep s) {
    return Found{s.cr != nullptr ? s.cr - from : -1, s.outside != nullptr ? s.outside - from : -1};
  };
  const Found want = expected(text, table);
  ASSERT_EQ(offsets(sweep_line(from, limit, table)), want)
      << "vector, " << text.size() << " bytes, " << (table ? "with" : "without") << " alphabet";
  ASSERT_EQ(offsets(sweep_line_plain(from, limit, table)), want)
      << "plain, " << text.size() << " bytes, " << (table ? "with" : "without") << " alphabet";
  if (wide_line_search_available()) {
    ASSERT_EQ(offsets(sweep_line_wide(from, limit, table)), want)
        << "wide, " << text.size() << " bytes, " << (table ? "with" : "without") << " alphabet";
  }
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(from), text.size()), text);
}

// A byte of a text: mostly letters, often one that matters.
char random_byte(Random& r, unsigned odd_weight) {
  static const char matter[] = {'\r',   '\n',   '\0',   '\x01', '\t',
                                '\x7F', '\x80', '\x8D', '\xFF', ' '};
  if (r.next(odd_weight) == 0) return matter[r.next(sizeof matter)];
  if (r.next(8) == 0) return static_cast<char>(r.next(256));
  return static_cast<char>('a' + r.next(26));
}

// Alphabets the text scan uses: the fixed text set alone, with a set of
// high bytes, with a set that puts CR inside a run of members (the control
// bytes), one with nothing but a few members and one with CR alone.
std::vector<alphabet_table> alphabets() {
  std::vector<alphabet_table> tables(5);
  std::uint8_t high[256] = {};
  for (int c = 0x80; c < 0xB0; ++c) high[c] = 1;
  for (int c = 0xE0; c < 0xF2; ++c) high[c] = 1;
  std::uint8_t controls[256] = {};
  for (int c = 1; c < 32; ++c) controls[c] = 1;
  std::uint8_t few[256] = {};
  few[0x61] = few[0x0D] = few[0x62] = 1;  // a, CR, b
  make_alphabet_table(tables[0], nullptr, basic_set_2);
  make_alphabet_table(tables[1], high, basic_set_2);
  make_alphabet_table(tables[2], controls, basic_set_2);
  make_alphabet_table(tables[3], nullptr, few);
  std::uint8_t cr_only[256] = {};
  cr_only[0x0D] = 1;
  make_alphabet_table(tables[4], nullptr, cr_only);
  return tables;
}

TEST(LineSweep, RandomTextsOfEveryLengthUpTo70) {
  Random r{20261221};
  const std::vector<alphabet_table> tables = alphabets();
  for (unsigned length = 0; length <= 70; ++length) {
    for (int round = 0; round < 60; ++round) {
      std::string text;
      const unsigned odd_weight = 2 + static_cast<unsigned>(round % 12);
      for (unsigned i = 0; i < length; ++i) text += random_byte(r, odd_weight);
      expect_agreement(text, nullptr);
      for (const alphabet_table& t : tables) expect_agreement(text, &t);
    }
  }
}

TEST(LineSweep, LinesAboutOneAndTwoStepsLongCutAtEveryPoint) {
  Random r{7};
  const std::vector<alphabet_table> tables = alphabets();
  const unsigned lengths[] = {15, 16, 17, 31, 32, 33, 63, 64, 65};
  for (unsigned a : lengths) {
    for (unsigned b : lengths) {
      for (int round = 0; round < 4; ++round) {
        // Two lines of a and b bytes, each ended by a CR (now and then
        // after line feeds), with an odd byte now and then.
        std::string text;
        for (unsigned length : {a, b}) {
          for (unsigned i = 0; i < length; ++i) text += random_byte(r, round == 0 ? 1000 : 12);
          if (r.next(3) == 0) text += '\n';
          text += '\r';
        }
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
          for (std::size_t start : {std::size_t{0}, std::size_t{1}, std::size_t{a}}) {
            if (start > cut) continue;
            const std::string piece = text.substr(start, cut - start);
            expect_agreement(piece, nullptr);
            for (const alphabet_table& t : tables) expect_agreement(piece, &t);
          }
        }
      }
    }
  }
}

TEST(LineSweep, EachOddByteAtEveryPositionBeforeAndAfterTheCr) {
  const std::vector<alphabet_table> tables = alphabets();
  const char odd[] = {'\0', '\x01', '\n', '\x7F', '\x80', '\xB0', '\xFF', '\x0C', '\x0E'};
  for (std::size_t length : {std::size_t{20}, std::size_t{40}}) {
    for (std::size_t cr = 0; cr <= length; ++cr) {
      for (char c : odd) {
        for (std::size_t at = 0; at < length; ++at) {
          std::string text(length, 'x');
          if (cr < length) text[cr] = '\r';
          if (at != cr) text[at] = c;
          for (const alphabet_table& t : tables) expect_agreement(text, &t);
        }
      }
    }
  }
}

}  // namespace
}  // namespace qeb
