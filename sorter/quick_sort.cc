// The composite-median quicksort.  Indices are std::ptrdiff_t, so arrays of
// any length sort; the steps and therefore the comparisons are the same as
// with the 16-bit indices the routine was first written with.
#include "sorter/quick_sort.h"

#include <cstdlib>
#include <cstring>

namespace qeb {

bool quick_sort_composite_median(void* base, std::size_t n, std::size_t size,
                                 compare_function compare, void* context) {
  if (n == 0) return true;
  auto* scratch = static_cast<unsigned char*>(std::calloc(1, size == 0 ? 1 : size));
  if (scratch == nullptr) return false;
  auto* array = static_cast<unsigned char*>(base);
  auto el = [array, size](std::ptrdiff_t k) { return array + static_cast<std::size_t>(k) * size; };
  // Compares the elements at a and b and swaps them when they are out of
  // order; true when it swapped.
  auto compare_exchange = [&](std::ptrdiff_t a, std::ptrdiff_t b) {
    if (compare(el(a), el(b), context) <= 0) return false;
    std::memcpy(scratch, el(a), size);
    std::memcpy(el(a), el(b), size);
    std::memcpy(el(b), scratch, size);
    return true;
  };

  // The larger part of each split is deferred, so the current range is at
  // most half of the one below it on the stack: 64 pairs hold any array.
  struct range {
    std::ptrdiff_t lo, hi;
  };
  range stack[64];
  int depth = 0;
  std::ptrdiff_t lo = 0;
  std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(n) - 1;
  stack[depth++] = {lo, hi};  // the sentinel: popping it ends the sort

  for (;;) {
    std::ptrdiff_t len = hi - lo + 1;
    std::ptrdiff_t mid = lo + len / 2;

    // Order the samples.
    if (len >= 23) {
      compare_exchange(lo, lo + 1);
      if (compare_exchange(lo + 1, hi)) compare_exchange(lo, lo + 1);
      if (compare_exchange(lo + 1, hi - 1)) {
        compare_exchange(lo, lo + 1);
      } else {
        compare_exchange(hi - 1, hi);
      }
      if (compare_exchange(mid, hi - 1)) {
        compare_exchange(hi - 1, hi);
      } else if (compare_exchange(lo + 1, mid)) {
        compare_exchange(lo, lo + 1);
      }
    } else if (len >= 3) {
      compare_exchange(lo, mid);
      if (compare_exchange(mid, hi)) compare_exchange(lo, mid);
    } else if (len == 2) {
      compare_exchange(lo, hi);
    }

    if (len <= 3) {
      // Sorted already: take the next deferred range.
      --depth;
      lo = stack[depth].lo;
      hi = stack[depth].hi;
      if (depth == 0) break;
      continue;
    }

    // Partition around the median; the sampled ends are on their sides.
    std::ptrdiff_t i = lo + 1;
    std::ptrdiff_t j = hi - 1;
    if (len >= 23) {
      i = lo + 2;
      j = hi - 2;
    }
    std::memcpy(scratch, el(mid), size);
    std::memcpy(el(mid), el(i), size);  // the hole is now at i
    while (i < j) {
      while (i < j) {
        if (compare(el(j), scratch, context) <= 0) {
          std::memcpy(el(i), el(j), size);
          ++i;  // the hole is now at j
          break;
        }
        --j;
      }
      while (i < j) {
        if (compare(el(i), scratch, context) >= 0) {
          std::memcpy(el(j), el(i), size);
          --j;  // the hole is now at i
          break;
        }
        ++i;
      }
    }
    std::memcpy(el(i), scratch, size);

    // Defer the larger part, go on with the smaller.
    if (i - lo > hi - i) {
      stack[depth++] = {lo, i - 1};
      lo = i + 1;
    } else {
      stack[depth++] = {i + 1, hi};
      hi = i - 1;
    }
  }
  std::free(scratch);
  return true;
}

}  // namespace qeb
