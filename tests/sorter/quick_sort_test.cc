// The composite-median quicksort on plain integer arrays: exact comparison
// counts, which pin every step of the routine, and ordered results.
#include "sorter/quick_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace {

// Sorts int arrays and an array of larger structs with the quicksort under test and checks the
// order of the results. The int tests go through one helper, which zeroes this shared counter,
// sorts in place and returns what the comparator added. A count therefore belongs to the latest
// sort alone, and two sorts must not overlap. The struct test brings its own comparator and leaves
// the counter untouched.
long comparisons = 0;

// Compares instead of subtracting, since x - y could overflow for ints far apart.
int compare_ints(const void* a, const void* b, void*) {
  ++comparisons;
  int x = *static_cast<const int*>(a);
  int y = *static_cast<const int*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Uses EXPECT_TRUE because ASSERT_TRUE returns without a value, which a function returning long
// cannot do.
long sort_counting(std::vector<int>& values) {
  comparisons = 0;
  EXPECT_TRUE(qeb::quick_sort_composite_median(values.data(), values.size(), sizeof(int),
                                               compare_ints, nullptr));
  return comparisons;
}

std::vector<int> ascending(int n) {
  std::vector<int> values(n);
  std::iota(values.begin(), values.end(), 0);
  return values;
}

TEST(QuickSort, ThousandElementsTakeTheKnownNumberOfComparisons) {
  struct Case {
    const char* name;
    std::vector<int> input;
    long expected;
  };
  std::vector<int> descending = ascending(1000);
  std::reverse(descending.begin(), descending.end());
  // A change of pivot or partition that still sorts correctly can fail here. Comparing every pair
  // would take 1000 * 999 / 2 = 499500 comparisons.
  const Case cases[] = {
      {"ascending", ascending(1000), 8113},
      {"descending", descending, 10376},
      {"equal", std::vector<int>(1000, 7), 8113},
  };
  for (const auto& c : cases) {
    std::vector<int> values = c.input;
    EXPECT_EQ(sort_counting(values), c.expected) << c.name;
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << c.name;
  }
}

TEST(QuickSort, SmallArrays) {
  std::vector<int> one = {5};
  EXPECT_EQ(sort_counting(one), 0);
  EXPECT_EQ(one, std::vector<int>{5});

  for (std::vector<int> two : {std::vector<int>{2, 1}, std::vector<int>{1, 2}}) {
    EXPECT_EQ(sort_counting(two), 1);
    EXPECT_EQ(two, (std::vector<int>{1, 2}));
  }

  std::vector<int> three = {1, 2, 3};
  do {
    std::vector<int> values = three;
    long n = sort_counting(values);
    // Two comparisons have four outcomes, too few to tell six orders apart, so some inputs need a
    // third.
    EXPECT_GE(n, 2);
    EXPECT_LE(n, 3);
    EXPECT_EQ(values, (std::vector<int>{1, 2, 3}));
  } while (std::next_permutation(three.begin(), three.end()));
}

TEST(QuickSort, EveryPermutationOfSmallSizesAndRandomLargeArraysComeOutOrdered) {
  for (int n = 4; n <= 8; ++n) {
    std::vector<int> perm = ascending(n);
    // Starting from sorted order lets next_permutation reach all n! orders, from 24 for n=4 to
    // 40320 for n=8.
    do {
      std::vector<int> values = perm;
      sort_counting(values);
      ASSERT_TRUE(std::is_sorted(values.begin(), values.end())) << "n=" << n;
    } while (std::next_permutation(perm.begin(), perm.end()));
  }
  std::mt19937 random(12345);
  // Sizes around the five-sample threshold, and beyond 16-bit indices.
  for (int n : {22, 23, 24, 100, 1000, 40000, 70000}) {
    // Range 3 leaves only the values 0 to 2, hence long runs of duplicates; the large range makes
    // them rare.
    for (int range : {3, 1000000}) {
      std::vector<int> values(n);
      for (int& v : values) v = static_cast<int>(random() % range);
      std::vector<int> expected = values;
      std::sort(expected.begin(), expected.end());
      sort_counting(values);
      EXPECT_EQ(values, expected) << "n=" << n << " range=" << range;
    }
  }
}

TEST(QuickSort, MovesWholeElementsOfAnySize) {
  struct Wide {
    std::uint16_t key;
    char payload[37];
  };
  std::vector<Wide> values(300);
  for (std::size_t k = 0; k < values.size(); ++k) {
    // 7919 has no factor in common with 301 (7 * 43), so the 300 keys are distinct but out of
    // order: 0, 93, 186, 279, 71.
    values[k].key = static_cast<std::uint16_t>((k * 7919) % 301);
    std::snprintf(values[k].payload, sizeof values[k].payload, "item %u", values[k].key);
  }
  auto by_key = [](const void* a, const void* b, void*) {
    auto x = static_cast<const Wide*>(a)->key;
    auto y = static_cast<const Wide*>(b)->key;
    return x < y ? -1 : x > y ? 1 : 0;
  };
  ASSERT_TRUE(qeb::quick_sort_composite_median(values.data(), values.size(), sizeof(Wide), by_key,
                                               nullptr));
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k > 0) {
      EXPECT_LE(values[k - 1].key, values[k].key);
    }
    char expected[37];
    // Rebuilds the text from the key, so an element moved only in part shows up as a mismatch.
    std::snprintf(expected, sizeof expected, "item %u", values[k].key);
    EXPECT_STREQ(values[k].payload, expected);
  }
}

}  // namespace
