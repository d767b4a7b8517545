// Decimal numbers with a comma every three digits, for log lines and reports.
// The results live in eight rotating buffers: a result stays valid until
// eight further calls of either form, so one line may use up to eight.
#pragma once
#include <cstdint>

namespace qeb {

// The decimal text of a count with thousands separators (any width up to
// 64 bits: 18,446,744,073,709,551,615 fits a buffer).
const char* commas(std::uint64_t value);

// The same; the name kept for the callers that print 32-bit fields.
const char* commas_long(std::uint64_t value);

// "" for exactly 1, "s" for every other count.
inline const char* plural(std::uint64_t n) {
  return n == 1 ? "" : "s";
}

}  // namespace qeb
