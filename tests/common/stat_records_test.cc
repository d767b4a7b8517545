// The statistics file's records on disk: every field at its offset,
// little-endian, and the conversions of broken-down times.
#include "common/stat_records.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/common/stat_file.h"

namespace {

using qeb::test::sample_header;

// Pins the byte layout of the statistics file by encoding known structs, comparing the result with
// bytes written out by hand, and decoding them again. The fixed bytes matter because a round trip
// alone would also pass if the put and get functions shared a wrong offset or byte order. The
// remaining tests cover the conversion to and from std::tm and the size rule, a 56-byte header
// followed by whole 40-byte records.
TEST(StatRecords, HeaderFieldsLieAtTheirOffsetsLittleEndian) {
  std::uint8_t bytes[qeb::stat_header_size];
  // A byte that put_stat_header leaves unwritten keeps 0xEE and fails the comparison, where a
  // zeroed buffer could hide it.
  std::memset(bytes, 0xEE, sizeof bytes);
  qeb::put_stat_header(bytes, sample_header());
  // The low byte comes first: 364 is 0x016C, stored as 6C 01, and 70000 is 0x00011170, stored as
  // 70 11 01 00.
  const std::uint8_t expected[qeb::stat_header_size] = {
      1,    0,    2,  0, 3,  0, 4,  0, 5,  0, 91,  0, 6, 0, 7,    0, 0, 0,  // first_run
      59,   0,    58, 0, 23, 0, 31, 0, 11, 0, 126, 0, 4, 0, 0x6C, 1, 1, 0,  // last_run
      4,    3,    2,  1,                                                    // total_bytes
      0x70, 0x11, 1,  0,                                                    // total_messages
      11,   0,    12, 0, 13, 0, 14, 0, 15, 0, 16,  0};
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));

  qeb::stat_header back{};
  qeb::get_stat_header(bytes, back);
  std::uint8_t again[qeb::stat_header_size];
  qeb::put_stat_header(again, back);
  EXPECT_EQ(0, std::memcmp(again, expected, sizeof again));
  EXPECT_EQ(back.total_messages, 70000u);
  EXPECT_EQ(back.last_run.day_of_year, 364);
}

TEST(StatRecords, RecordIsTwentyLittleEndianWords) {
  qeb::stat_record record{};
  // Both bytes of a word depend on k, so a swapped or misplaced word is noticed: word 3 is 0x0313,
  // stored as 13 03.
  for (int k = 0; k < qeb::n_stat_words; ++k)
    record.word[k] = static_cast<std::uint16_t>(0x0100 * k + 0x10 + k);
  // The largest value replaces the pattern in the last word, which is why the loop over the bytes
  // stops at word 18.
  record.word[19] = 0xFFFF;
  std::uint8_t bytes[qeb::stat_record_size];
  qeb::put_stat_record(bytes, record);
  for (int k = 0; k < 19; ++k) {
    EXPECT_EQ(bytes[2 * k], 0x10 + k) << k;
    EXPECT_EQ(bytes[2 * k + 1], k) << k;
  }
  EXPECT_EQ(bytes[38], 0xFF);
  EXPECT_EQ(bytes[39], 0xFF);
  qeb::stat_record back{};
  qeb::get_stat_record(bytes, back);
  EXPECT_TRUE(qeb::test::same_record(record, back));
}

TEST(StatRecords, NegativeTimeFieldsSurviveTheRoundTrip) {
  qeb::time_record time{-1, 0, 0, 1, 0, 70, 4, 0, -1};
  std::uint8_t bytes[qeb::time_record_size];
  qeb::put_time_record(bytes, time);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFF);
  qeb::time_record back{};
  qeb::get_time_record(bytes, back);
  EXPECT_EQ(back.second, -1);
  EXPECT_EQ(back.daylight, -1);
}

TEST(StatRecords, TimeRecordFromAndToBrokenDownTime) {
  std::tm tm{};
  tm.tm_sec = 7;
  tm.tm_min = 8;
  tm.tm_hour = 9;
  tm.tm_mday = 10;
  // tm_mon counts from 0 and tm_year from 1900, so 11 and 91 mean December 1991.
  tm.tm_mon = 11;
  tm.tm_year = 91;
  tm.tm_wday = 2;
  tm.tm_yday = 343;
  tm.tm_isdst = 0;
  qeb::time_record time = qeb::to_time_record(tm);
  EXPECT_EQ(time.second, 7);
  EXPECT_EQ(time.minute, 8);
  EXPECT_EQ(time.hour, 9);
  EXPECT_EQ(time.day, 10);
  EXPECT_EQ(time.month, 11);
  EXPECT_EQ(time.year, 91);
  EXPECT_EQ(time.day_of_week, 2);
  EXPECT_EQ(time.day_of_year, 343);
  EXPECT_EQ(time.daylight, 0);
  std::tm back = qeb::to_tm(time);
  char text[64];
  std::strftime(text, sizeof text, "%b %d, %Y at %H:%M:%S", &back);
  EXPECT_STREQ(text, "Dec 10, 1991 at 09:08:07");
}

TEST(StatRecords, WellFormedSizes) {
  struct Case {
    std::uint64_t size;
    bool ok;
  };
  // One record ends at 56 + 40 = 96, so 95 is a byte short. The count of 70000 is chosen above
  // 65535, which a 16-bit count could not hold.
  const Case cases[] = {{0, false},  {16, false}, {55, false}, {56, true},
                        {57, false}, {95, false}, {96, true},  {56 + 40 * 70000ull, true}};
  for (const auto& c : cases) EXPECT_EQ(qeb::stat_file_size_ok(c.size), c.ok) << c.size;
  EXPECT_EQ(qeb::stat_record_count(56), 0u);
  EXPECT_EQ(qeb::stat_record_count(56 + 40 * 70000ull), 70000u);
}

}  // namespace
