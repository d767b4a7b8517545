// Counters of the statistics file stop at the largest value of their width
// instead of wrapping: a count that stops is high, one that wraps lies.
#pragma once
#include <cstdint>
#include <limits>

namespace qeb {

// a + b, held at the largest value of T when it would not fit.
template <typename T>
inline T add_saturating(T a, std::uint64_t b) {
  constexpr std::uint64_t top = std::numeric_limits<T>::max();
  std::uint64_t room = top - a;
  return b >= room ? static_cast<T>(top) : static_cast<T>(a + b);
}

}  // namespace qeb
