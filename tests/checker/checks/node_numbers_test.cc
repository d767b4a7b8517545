// The node lists read their numbers eight bytes at a time when that many
// bytes are in view.  That reading must give what the plain digit-by-digit
// reading gives: the same value (five digits at most, wrapping at 65,536),
// the same end position and the same verdict, whatever byte ends the
// number, also when fewer than eight bytes are left.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "checker/checks/control_lines.h"

namespace qeb {
namespace {

struct Reading {
  bool found;
  std::uint16_t value;
  std::size_t after;
};

// The plain reading: blanks, then up to five digits.
Reading plain(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  std::uint16_t value = 0;
  int digits = 0;
  while (digits < 5 && at < text.size() && text[at] >= '0' && text[at] <= '9') {
    value = static_cast<std::uint16_t>(value * 10 + (text[at] - '0'));
    ++at;
    ++digits;
  }
  return {digits != 0, value, at};
}

// Read from a copy of exactly the text's size, so that the sanitizers see
// a read past its end.
Reading parsed(const std::string& text) {
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[text.size()]);
  std::memcpy(copy.get(), text.data(), text.size());
  const std::uint8_t* begin = copy.get();
  const std::uint8_t* after = nullptr;
  std::uint16_t value = 0xAAAA;
  bool found = parse_simple_number(begin, begin + text.size(), &after, &value);
  return {found, value, static_cast<std::size_t>(after - begin)};
}

void expect_same(const std::string& text) {
  Reading want = plain(text);
  Reading got = parsed(text);
  EXPECT_EQ(got.found, want.found) << '"' << text << '"';
  EXPECT_EQ(got.value, want.value) << '"' << text << '"';
  EXPECT_EQ(got.after, want.after) << '"' << text << '"';
}

TEST(NodeNumbers, EveryEndingByteAfterEveryLengthOfDigits) {
  const std::string digits = "9876543210";
  for (std::size_t blanks = 0; blanks <= 2; ++blanks) {
    for (std::size_t n = 0; n <= digits.size(); ++n) {
      for (int end = 0; end < 256; ++end) {
        for (const char* tail : {"", "1", "/12 34 56 78", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF"}) {
          std::string text = std::string(blanks, ' ') + digits.substr(0, n);
          text += static_cast<char>(end);
          text += tail;
          expect_same(text);
        }
      }
    }
  }
}

TEST(NodeNumbers, ValuesAndWrapping) {
  for (const char* text : {"00000000", "65535   ", "65536   ", "99999999", "12345678", "1/2 3 4 5",
                           "0065535/", "7\t\t\t\t\t\t\t", "40000 1 2", "5:250/10.0"}) {
    expect_same(text);
  }
  for (unsigned v = 0; v < 100000; v += 7) expect_same(std::to_string(v) + " 1/2 3 4");
}

}  // namespace
}  // namespace qeb
