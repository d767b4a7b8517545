// Thousands separators in eight rotating 64-byte buffers.
#include "common/commas.h"

#include <cstring>

namespace qeb {

namespace {

// The rotating buffers of the results, the process's own as the C
// library's static results are.
struct comma_buffers {
  char text[8][64] = {};  // the last eight results
  unsigned next = 0;      // the buffer the next result goes into
};
comma_buffers comma_results;

char* insert_commas(char* text) {
  std::size_t length = std::strlen(text);
  // Insert before every group of three digits counted from the right, never
  // in front of the first digit; each insertion moves the tail one place.
  for (std::size_t digits_right = 3; digits_right < length; digits_right += 4) {
    std::size_t at = length - digits_right;
    std::memmove(text + at + 1, text + at, length - at + 1);
    text[at] = ',';
    ++length;
  }
  return text;
}

char* next_buffer() {
  char* buffer = comma_results.text[comma_results.next];
  comma_results.next = (comma_results.next + 1) % 8;
  return buffer;
}

// The decimal digits of a number, without leading zeros ("0" for 0).
char* decimal(char* buffer, std::uint64_t value) {
  char digits[24];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t k = 0; k < n; ++k) buffer[k] = digits[n - 1 - k];
  buffer[n] = '\0';
  return buffer;
}

}  // namespace

const char* commas(std::uint64_t value) {
  return insert_commas(decimal(next_buffer(), value));
}

const char* commas_long(std::uint64_t value) {
  return insert_commas(decimal(next_buffer(), value));
}

}  // namespace qeb
