// Decimal numbers with a comma every three digits, for log lines and reports.
// The results live in eight rotating buffers: a result stays valid until
// eight further calls of either form, so one line may use up to eight.
#pragma once
#include <cstdint>

namespace qeb {

// The decimal text of a 16-bit count with thousands separators.
const char* commas(std::uint16_t value);

// The same for a 32-bit count.
const char* commas_long(std::uint32_t value);

// "" for exactly 1, "s" for every other count.
inline const char* plural(unsigned long n) {
  return n == 1 ? "" : "s";
}

}  // namespace qeb
