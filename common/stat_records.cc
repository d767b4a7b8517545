// Field-by-field conversion of the statistics file's records, and their
// reading a block at a time.
#include "common/stat_records.h"

#include <sys/stat.h>

#include "common/file_system.h"
#include "common/le.h"

namespace qeb {

// Converts the statistics file's header and node records between bytes at fixed offsets and
// structs, and reads them from an open stream. The stream readers fetch raw bytes and pass them to
// the same field-by-field decoders that mirror the encoders, so each get and put pair must keep
// equal offsets. A reader takes the header first, which leaves the stream at the first record.
void get_time_record(const std::uint8_t* p, time_record& time) {
  time.second = get_i16(p, 0);
  time.minute = get_i16(p, 2);
  time.hour = get_i16(p, 4);
  time.day = get_i16(p, 6);
  time.month = get_i16(p, 8);
  time.year = get_i16(p, 10);
  time.day_of_week = get_i16(p, 12);
  time.day_of_year = get_i16(p, 14);
  time.daylight = get_i16(p, 16);
}

void put_time_record(std::uint8_t* p, const time_record& time) {
  put_i16(p, 0, time.second);
  put_i16(p, 2, time.minute);
  put_i16(p, 4, time.hour);
  put_i16(p, 6, time.day);
  put_i16(p, 8, time.month);
  put_i16(p, 10, time.year);
  put_i16(p, 12, time.day_of_week);
  put_i16(p, 14, time.day_of_year);
  put_i16(p, 16, time.daylight);
}

void get_stat_header(const std::uint8_t* p, stat_header& header) {
  get_time_record(p, header.first_run);
  // The first time record fills bytes 0 to 17 and this one 18 to 35, so the totals start at 36;
  // the last of them ends at byte 55.
  get_time_record(p + 18, header.last_run);
  header.total_bytes = get_u32(p, 36);
  header.total_messages = get_u32(p, 40);
  header.total_bad_messages = get_u16(p, 44);
  header.total_packets = get_u16(p, 46);
  header.total_bad_packets = get_u16(p, 48);
  header.n_runs = get_u16(p, 50);
  header.n_failed_runs = get_u16(p, 52);
  header.total_time = get_u16(p, 54);
}

void put_stat_header(std::uint8_t* p, const stat_header& header) {
  put_time_record(p, header.first_run);
  put_time_record(p + 18, header.last_run);
  put_u32(p, 36, header.total_bytes);
  put_u32(p, 40, header.total_messages);
  put_u16(p, 44, header.total_bad_messages);
  put_u16(p, 46, header.total_packets);
  put_u16(p, 48, header.total_bad_packets);
  put_u16(p, 50, header.n_runs);
  put_u16(p, 52, header.n_failed_runs);
  put_u16(p, 54, header.total_time);
}

void get_stat_record(const std::uint8_t* p, stat_record& record) {
  // Word k lies at byte 2 * k: word 19 takes bytes 38 and 39, the end of the record.
  for (int k = 0; k < n_stat_words; ++k) record.word[k] = get_u16(p, 2 * k);
}

void put_stat_record(std::uint8_t* p, const stat_record& record) {
  for (int k = 0; k < n_stat_words; ++k) put_u16(p, 2 * k, record.word[k]);
}

// The fields keep the conventions of std::tm: months count from 0 and years from 1900, so March
// 2024 is stored as month 2, year 124.
time_record to_time_record(const std::tm& tm) {
  time_record time{};
  time.second = static_cast<std::int16_t>(tm.tm_sec);
  time.minute = static_cast<std::int16_t>(tm.tm_min);
  time.hour = static_cast<std::int16_t>(tm.tm_hour);
  time.day = static_cast<std::int16_t>(tm.tm_mday);
  time.month = static_cast<std::int16_t>(tm.tm_mon);
  time.year = static_cast<std::int16_t>(tm.tm_year);
  time.day_of_week = static_cast<std::int16_t>(tm.tm_wday);
  time.day_of_year = static_cast<std::int16_t>(tm.tm_yday);
  time.daylight = static_cast<std::int16_t>(tm.tm_isdst);
  return time;
}

std::tm to_tm(const time_record& time) {
  // Zeroes whatever further members the platform's std::tm has, since the record holds no value
  // for them.
  std::tm tm{};
  tm.tm_sec = time.second;
  tm.tm_min = time.minute;
  tm.tm_hour = time.hour;
  tm.tm_mday = time.day;
  tm.tm_mon = time.month;
  tm.tm_year = time.year;
  tm.tm_wday = time.day_of_week;
  tm.tm_yday = time.day_of_year;
  tm.tm_isdst = time.daylight;
  return tm;
}

bool time_record_possible(const time_record& time) {
  const bool zero = time.second == 0 && time.minute == 0 && time.hour == 0 && time.day == 0 &&
                    time.month == 0 && time.year == 0 && time.day_of_week == 0 &&
                    time.day_of_year == 0 && time.daylight == 0;
  // All zeros needs its own case, because day 0 would fail the range test below.
  if (zero) return true;
  // Each field is tested alone, not against the others. Day of year 365 is the last day of a leap
  // year, as the count starts at 0.
  return time.second >= 0 && time.second <= 60 && time.minute >= 0 && time.minute <= 59 &&
         time.hour >= 0 && time.hour <= 23 && time.day >= 1 && time.day <= 31 && time.month >= 0 &&
         time.month <= 11 && time.year >= 0 && time.day_of_week >= 0 && time.day_of_week <= 6 &&
         time.day_of_year >= 0 && time.day_of_year <= 365;
}

bool stat_header_dates_possible(const stat_header& header) {
  return time_record_possible(header.first_run) && time_record_possible(header.last_run);
}

bool stat_file_record_count(std::FILE* file, std::uint64_t& n_records) {
  struct stat info;
  // The size is tested for a negative value before the cast, which would turn it into a huge
  // count. Only the file's size is used, so the stream's position does not move.
  if (fs().fstat(fs().stream_fd(file), &info) != 0 || info.st_size < 0 ||
      !stat_file_size_ok(static_cast<std::uint64_t>(info.st_size))) {
    return false;
  }
  // A file of 136 bytes holds (136 - 56) / 40 = 2 records.
  n_records = stat_record_count(static_cast<std::uint64_t>(info.st_size));
  return true;
}

bool read_stat_header(std::FILE* file, stat_header& header) {
  std::uint8_t bytes[stat_header_size];
  // On a short read the caller's header is left unchanged.
  if (std::fread(bytes, 1, stat_header_size, file) != stat_header_size) return false;
  get_stat_header(bytes, header);
  return true;
}

bool read_stat_records(std::FILE* file, stat_record* records, std::size_t n) {
  std::uint8_t bytes[stat_records_per_block * stat_record_size];
  for (std::size_t done = 0; done < n;) {
    // The last block may be smaller: 2000 records are read as 1637 and then 363. With n = 0 the
    // loop is skipped and the result is true.
    std::size_t count = n - done < stat_records_per_block ? n - done : stat_records_per_block;
    // A block that comes up short is not decoded at all, so its places in records keep their old
    // values.
    if (std::fread(bytes, stat_record_size, count, file) != count) return false;
    for (std::size_t k = 0; k < count; ++k) {
      get_stat_record(bytes + k * stat_record_size, records[done + k]);
    }
    done += count;
  }
  return true;
}

}  // namespace qeb
