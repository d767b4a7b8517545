// A non-recursive quicksort with a composite median pivot: the median of
// five samples for ranges of 23 elements or more, of three below that;
// partitioning moves elements into a hole, and the larger part of every
// split waits on an explicit stack while the smaller one is taken next.
#pragma once
#include <cstddef>

namespace qeb {

// Negative, zero or positive as the first element sorts before, with or
// after the second; `context` is what the sort was handed for it.
using compare_function = int (*)(const void* first, const void* second, void* context);

// Sorts n elements of size bytes at base in place, ascending by compare
// (not stable), which is handed `context` with every pair.  False, with
// nothing sorted, when its one scratch element cannot be allocated.
bool quick_sort_composite_median(void* base, std::size_t n, std::size_t size,
                                 compare_function compare, void* context);

}  // namespace qeb
