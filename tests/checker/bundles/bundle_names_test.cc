// The names that make a file a bundle, the first bytes that tell its
// format, and the journal's bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "checker/base/memory.h"
#include "checker/bundles/bundle_formats.h"
#include "checker/bundles/journal.h"
#include "checker/bundles/unpack.h"

namespace qeb {
namespace {

TEST(BundleNames, EightHexDigitsAWeekdayAndOneDigitOrLetterInAnyCase) {
  // Together these use all seven weekday pairs, a digit or a letter as the last character, and
  // upper and lower case mixed within one name.
  const char* const bundles[] = {"6B28A913.SU0", "6b28a913.su0", "6B28a913.sU9",
                                 "00000000.MOz", "FFFFFFFF.TUA", "abcdef01.WE5",
                                 "12345678.TH0", "12345678.FRf", "12345678.sa1"};
  for (const char* name : bundles) EXPECT_TRUE(is_bundle_name(name)) << name;
  // Near misses: no such weekday, seven or nine hex digits, a G among them, an ending too short or
  // too long, another sign in place of the dot. The name with .Bad is the one a bundle gets when
  // it is set aside, so it must not count as a bundle again.
  const char* const others[] = {"6B28A913.pkt",
                                "6B28A913.SX0",
                                "6B28A91.SU0",
                                "6B28A9133.SU0",
                                "6B28A91G.SU0",
                                "6B28A913.SU",
                                "6B28A913.SU01",
                                "6B28A913.SU_",
                                "6B28A913_SU0",
                                ".B28A913.SU0",
                                "6B28A913.SU0.Bad",
                                "6B28A913.S0U",
                                "",
                                "6B28A913.SU-",
                                "6B28A913.SU\xE9"};
  for (const char* name : others) EXPECT_FALSE(is_bundle_name(name)) << name;
}

TEST(BundleNames, TheFirstBytesTellTheFormat) {
  struct Case {
    std::string bytes;
    const char* format;
  } cases[] = {
      {std::string("PK\x03\x04", 4), "ZIP"},
      {std::string("PK\x05\x06", 4), "ZIP"},  // an empty archive
      {std::string("\x20\x00-lh5-", 7), "LHA"},
      {std::string("\x20\x00-lz4-", 7), "LHA"},
      {"Rar!\x1A\x07\x00", "RAR"},
      {std::string("7z\xBC\xAF\x27\x1C", 6), "7Z"},
      {std::string("\x60\xEA", 2), "ARJ"},
      {std::string("\x1A\x08", 2), "ARC"},
      {"PK", nullptr},
      {std::string("\x1A\x80", 2), nullptr},
      {"hello world", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    // The length comes from size() because a sample may hold a zero byte, as the LHA ones do after
    // 0x20, and may be shorter than any signature, down to no bytes at all.
    const bundle_format_entry* format =
        bundle_format(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    if (c.format == nullptr) {
      EXPECT_EQ(format, nullptr) << c.bytes;
    } else {
      // ASSERT, since the next line reads through the pointer; a miss ends the whole test and
      // leaves the later cases untried.
      ASSERT_NE(format, nullptr) << c.bytes;
      EXPECT_STREQ(format->name, c.format);
    }
  }
}

// The journal only points into the caller's vector: pairs must outlive it and must not grow
// meanwhile, and journal.pairs must not go to free_memory.
bundle_journal sample_journal(std::vector<journal_pair>& pairs) {
  bundle_journal journal{};
  std::snprintf(journal.bundle_name, sizeof journal.bundle_name, "6B28A913.SU0");
  // Needs more than 32 bits, so a size cut to four bytes would show in the golden bytes and in the
  // round trip.
  journal.bundle_size = 0x123456789ull;
  journal.bundle_mtime = 1700000000;
  journal.bundle_mtime_ns = 999999999;
  journal.bundle_inode = 0xFEDCBA9876543210ull;
  // Temporary number first, final number second. All four differ, so swapped fields or swapped
  // pairs cannot pass unnoticed.
  pairs = {{0x6B28B83C, 0x6B28B83E}, {0x6B28B83D, 0x6B28B83F}};
  journal.pairs = pairs.data();
  journal.n_pairs = 2;
  return journal;
}

TEST(BundleJournal, GoldenBytes) {
  std::vector<journal_pair> pairs;
  bundle_journal journal = sample_journal(pairs);
  // 8 bytes of head, 12 of name, 32 of fixed fields (size 8, time 8, nanoseconds 4, inode 8, pair
  // count 4), 8 for each of two pairs, and 4 closing bytes: 72 in all. It must hold before
  // encode_journal writes into a buffer of that size.
  ASSERT_EQ(journal_size(journal), 8u + 12 + 32 + 16 + 4);
  std::vector<std::uint8_t> bytes(journal_size(journal));
  encode_journal(journal, bytes.data());
  // Numbers stand low byte first. The 12, 0 before the name is its length, and the name has no
  // zero byte after it.
  const std::uint8_t head[] = {'Q', 'E', 'B', 'J', 1, 0, 12, 0, '6', 'B', '2', '8', 'A', '9', '1',
                               '3', '.', 'S', 'U', '0',
                               // size
                               0x89, 0x67, 0x45, 0x23, 0x01, 0, 0, 0,
                               // time: 1700000000 = 0x6553F100
                               0x00, 0xF1, 0x53, 0x65, 0, 0, 0, 0,
                               // nanoseconds: 999999999 = 0x3B9AC9FF
                               0xFF, 0xC9, 0x9A, 0x3B,
                               // inode
                               0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                               // two pairs
                               2, 0, 0, 0, 0x3C, 0xB8, 0x28, 0x6B, 0x3E, 0xB8, 0x28, 0x6B, 0x3D,
                               0xB8, 0x28, 0x6B, 0x3F, 0xB8, 0x28, 0x6B};
  ASSERT_EQ(bytes.size(), sizeof head + 4);
  // The last 4 bytes are left out here; the next test covers them, as a change in them must make
  // decode_journal fail.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 4),
            std::vector<std::uint8_t>(std::begin(head), std::end(head)));
}

TEST(BundleJournal, RoundTripAndEveryDamageIsRefused) {
  std::vector<journal_pair> pairs;
  bundle_journal journal = sample_journal(pairs);
  std::vector<std::uint8_t> bytes(journal_size(journal));
  encode_journal(journal, bytes.data());

  bundle_journal read{};
  ASSERT_TRUE(decode_journal(bytes.data(), bytes.size(), read));
  EXPECT_STREQ(read.bundle_name, "6B28A913.SU0");
  EXPECT_EQ(read.bundle_size, journal.bundle_size);
  EXPECT_EQ(read.bundle_mtime, journal.bundle_mtime);
  EXPECT_EQ(read.bundle_mtime_ns, journal.bundle_mtime_ns);
  EXPECT_EQ(read.bundle_inode, journal.bundle_inode);
  ASSERT_EQ(read.n_pairs, 2u);
  EXPECT_EQ(read.pairs[1].temp_number, 0x6B28B83Du);
  EXPECT_EQ(read.pairs[1].final_number, 0x6B28B83Fu);
  // The decoded pairs are memory of their own, unlike those of the sample, and the caller has to
  // release them.
  free_memory(read.pairs);

  // Any single changed byte, and any cut, is caught.
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    std::vector<std::uint8_t> changed = bytes;
    // Flipping one bit makes the byte differ whatever its value was, so no round of the loop tests
    // an unchanged journal.
    changed[at] ^= 0x01;
    // Zeroed first, so that pairs holds a defined value for free_memory even if decoding stops
    // before setting it.
    bundle_journal damaged{};
    EXPECT_FALSE(decode_journal(changed.data(), changed.size(), damaged)) << "byte " << at;
    free_memory(damaged.pairs);
  }
  // Sizes run from 0 to 71; the full 72 were accepted above. The buffer stays whole, so the bytes
  // beyond the cut are still valid ones, and only heeding the size can refuse them.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    bundle_journal cut{};
    EXPECT_FALSE(decode_journal(bytes.data(), size, cut)) << size << " bytes";
    free_memory(cut.pairs);
  }
}

}  // namespace
}  // namespace qeb
