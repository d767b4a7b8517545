// The records of the statistics file that the checker writes, the sorter
// reorders and the reporter prints: a 56-byte header followed by 40-byte
// node records, all little-endian, read and written field by field; and
// the reading of a whole file's records that the checker and the sorter
// share.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace qeb {

// A broken-down local time as stored in the file: nine signed 16-bit fields.
struct time_record {
  std::int16_t second;       // 0..59
  std::int16_t minute;       // 0..59
  std::int16_t hour;         // 0..23
  std::int16_t day;          // day of the month, 1..31
  std::int16_t month;        // 0 = January .. 11 = December
  std::int16_t year;         // years since 1900
  std::int16_t day_of_week;  // 0 = Sunday
  std::int16_t day_of_year;  // 0..365
  std::int16_t daylight;     // daylight-saving flag
};

// The file's header: when the statistics began and ended, and run totals.
struct stat_header {
  time_record first_run;             // start of the checker run that created the file
  time_record last_run;              // end of the latest checker run
  std::uint32_t total_bytes;         // bytes of all inbound packets opened
  std::uint32_t total_messages;      // messages read
  std::uint16_t total_bad_messages;  // bad messages
  std::uint16_t total_packets;       // packets tried
  std::uint16_t total_bad_packets;   // broken packets
  std::uint16_t n_runs;              // checker runs
  std::uint16_t n_failed_runs;       // checker runs that ended with exit code 3
  std::uint16_t total_time;          // processing time in whole seconds
};

// The twenty words of a node record, by number.
enum stat_word : int {
  word_zone = 0,
  word_net = 1,
  word_node = 2,
  word_point = 3,
  word_info = 4,       // information netmails sent
  word_block = 5,      // information netmails suppressed
  word_delete = 6,     // messages deleted
  word_uninf = 7,      // deleted without an information netmail
  word_save = 8,       // messages saved
  word_length = 9,     // messages too long
  word_to = 10,        // To name errors
  word_from = 11,      // From name errors
  word_subject = 12,   // Subject errors
  word_datetime = 13,  // date/time errors
  word_body = 14,      // message body errors
  word_gated = 15,     // gated ORIGIN errors
  word_origin = 16,    // ORIGIN errors
  word_seenby = 17,    // SEEN-BY errors
  word_path = 18,      // PATH errors
  word_endseq = 19,    // bad packet endings
};

// Number of words in a node record and of its counters (words 4 to 19).
inline constexpr int n_stat_words = 20;
inline constexpr int n_stat_counters = 16;

// One node record: the address (words 0 to 3) and sixteen counters.
struct stat_record {
  std::uint16_t word[n_stat_words];
};

// Sizes on disk.
inline constexpr std::size_t time_record_size = 18;
inline constexpr std::size_t stat_header_size = 56;
inline constexpr std::size_t stat_record_size = 40;

// Reads / writes a time record at p.
void get_time_record(const std::uint8_t* p, time_record& time);
void put_time_record(std::uint8_t* p, const time_record& time);

// Reads / writes the 56-byte header at p.
void get_stat_header(const std::uint8_t* p, stat_header& header);
void put_stat_header(std::uint8_t* p, const stat_header& header);

// Reads / writes one 40-byte node record at p.
void get_stat_record(const std::uint8_t* p, stat_record& record);
void put_stat_record(std::uint8_t* p, const stat_record& record);

// The time record of a broken-down time, and back (tm_isdst from the flag).
time_record to_time_record(const std::tm& tm);
std::tm to_tm(const time_record& time);

// True when a file of this size is a header followed by whole records.
inline bool stat_file_size_ok(std::uint64_t size) {
  return size >= stat_header_size && (size - stat_header_size) % stat_record_size == 0;
}

// The number of node records in a well-formed file of this size.
inline std::uint64_t stat_record_count(std::uint64_t size) {
  return (size - stat_header_size) / stat_record_size;
}

// Records are read and written this many at a time (65,480 bytes on disk).
inline constexpr std::size_t stat_records_per_block = 1637;

// The number of node records of an open file, from its size; false when
// the size cannot be had or is not a header followed by whole records.
bool stat_file_record_count(std::FILE* file, std::uint64_t& n_records);

// Reads the header at the file's position; false when the file ends first.
bool read_stat_header(std::FILE* file, stat_header& header);

// Reads n node records at the file's position, a block at a time; false
// when the file ends first (the blocks before that one are read).
bool read_stat_records(std::FILE* file, stat_record* records, std::size_t n);

}  // namespace qeb
