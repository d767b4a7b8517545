// The memory helpers: zero-filled blocks, copies of texts, and the fatal
// report when no memory is left.
#include "checker/base/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace qeb {
namespace {

TEST(Memory, BlocksAreZeroFilledAndCanBeFreedInAnyOrder) {
  unsigned char* blocks[3];
  for (auto*& block : blocks) {
    block = static_cast<unsigned char*>(allocate_memory(65500));
    for (std::size_t i = 0; i < 65500; ++i) ASSERT_EQ(block[i], 0);
    // The blocks stay allocated together, and each is filled with 0xAA before the next one is
    // requested, so a later block that overlapped an earlier one would fail the zero check.
    std::memset(block, 0xAA, 65500);
  }
  free_memory(blocks[1]);
  free_memory(blocks[0]);
  free_memory(blocks[2]);
  free_memory(nullptr);
  // A request for zero bytes must still give a pointer that is not null and that can be freed.
  void* empty = allocate_memory(0);
  EXPECT_NE(empty, nullptr);
  free_memory(empty);
}

TEST(Memory, StringDuplicate) {
  const char text[] = "Joe Sysop";
  char* copy = string_duplicate(text);
  EXPECT_STREQ(copy, text);
  EXPECT_NE(copy, text);
  free_memory(copy);
  char* empty = string_duplicate("");
  EXPECT_STREQ(empty, "");
  free_memory(empty);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a macro of its own, Clang through __has_feature; either
// way the death test is skipped.
#define QEB_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEB_ASAN 1
#endif
#endif

TEST(MemoryDeathTest, NoMemoryLeftIsFatal) {
#ifdef QEB_ASAN
  GTEST_SKIP() << "the address sanitizer stops huge allocations itself";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The number in the message is SIZE_MAX for a 64-bit size_t, 2^64 - 1.
  EXPECT_EXIT(allocate_memory(SIZE_MAX), ::testing::ExitedWithCode(3),
              "^! [0-9:]{8}  Could not allocate 18446744073709551615 bytes of memory\\.\n");
  EXPECT_EXIT(allocate_memory(std::size_t{1} << 50), ::testing::ExitedWithCode(3),
              "Could not allocate 1125899906842624 bytes of memory\\.\n");
#endif
}

}  // namespace
}  // namespace qeb
