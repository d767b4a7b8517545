// Thousands separators in eight rotating 64-byte buffers.
#include "common/commas.h"

#include <cstdio>
#include <cstring>

namespace qeb {
namespace {

char comma_temp[8][64];
unsigned comma_index = 0;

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
  char* buffer = comma_temp[comma_index];
  comma_index = (comma_index + 1) % 8;
  return buffer;
}

}  // namespace

const char* commas(std::uint16_t value) {
  char* buffer = next_buffer();
  std::snprintf(buffer, sizeof comma_temp[0], "%u", static_cast<unsigned>(value));
  return insert_commas(buffer);
}

const char* commas_long(std::uint32_t value) {
  char* buffer = next_buffer();
  std::snprintf(buffer, sizeof comma_temp[0], "%lu", static_cast<unsigned long>(value));
  return insert_commas(buffer);
}

}  // namespace qeb
