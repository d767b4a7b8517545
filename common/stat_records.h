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

// The twenty words of a node record, by number: the address, then the
// sixteen counters.  What each one is, is stat_word_table's row of it.
enum stat_word : int {
  word_zone,
  word_net,
  word_node,
  word_point,
  word_info,
  word_block,
  word_delete,
  word_uninf,
  word_save,
  word_length,
  word_to,
  word_from,
  word_subject,
  word_datetime,
  word_body,
  word_gated,
  word_origin,
  word_seenby,
  word_path,
  word_endseq,
};

// Number of words in a node record and of its counters (words 4 to 19).
inline constexpr int n_stat_words = 20;
inline constexpr int n_stat_counters = 16;

// The place of a counter word among the sixteen counters (word 4 is the
// first): what the checker's per-message counts and a node's counters are
// indexed by.
constexpr int counter_of(stat_word word) {
  return word - word_info;
}

// One word of a node record: what it counts, as the three programs name it.
struct stat_word_entry {
  stat_word word;           // its number
  const char* key;          // QEB-Sort's sort key
  const char* description;  // the key's line on QEB-Sort's help page
  const char* title;        // QEB-Rpt's column title, five characters
};

// Every word of a node record, in word order: the one list of them.
// clang-format off
inline constexpr stat_word_entry stat_word_table[n_stat_words] = {
    {word_zone,     "zone",     "Zone number",                                "  zn "},
    {word_net,      "net",      "Net number",                                 " net "},
    {word_node,     "node",     "Node number",                                " nod "},
    {word_point,    "point",    "Point number",                               "  pt "},
    {word_info,     "info",     "Number of info messages sent",               " info"},
    {word_block,    "block",    "Number of statistically suppressed messages", " blck"},
    {word_delete,   "delete",   "Number of messages deleted",                 "  del"},
    {word_uninf,    "uninf",    "Number of uninformed deletes",               " ufrm"},
    {word_save,     "save",     "Number of messages saved",                   " save"},
    {word_length,   "length",   "Number of messages too long",                "  len"},
    {word_to,       "to",       "Number of errors in To name field",          "  to "},
    {word_from,     "from",     "Number of errors in From name field",        " from"},
    {word_subject,  "subject",  "Number of errors in Subject field",          " subj"},
    {word_datetime, "datetime", "Number of errors in Date/Time field",        " date"},
    {word_body,     "body",     "Number of errors in body of message",        " body"},
    {word_gated,    "gated",    "Number of errors in Gated Origin line",      " gate"},
    {word_origin,   "origin",   "Number of errors in origin line",            " orig"},
    {word_seenby,   "seenby",   "Number of errors in Seen-By line",           "  s/b"},
    {word_path,     "path",     "Number of errors in Path line",              " path"},
    {word_endseq,   "endseq",   "Number of bad packet endings",               "  end"},
};
// clang-format on

// Each row stands at its word's place, and the counters follow the address.
constexpr bool stat_word_table_in_order() {
  for (int k = 0; k < n_stat_words; ++k) {
    if (stat_word_table[k].word != k) return false;
  }
  return true;
}
static_assert(stat_word_table_in_order(), "a row of stat_word_table out of its place");
static_assert(word_endseq + 1 == n_stat_words && n_stat_words - word_info == n_stat_counters);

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

// True when the time record can be one that the checker wrote: all zeros
// (a header not yet given that time), or a time whose fields are within
// their ranges (a leap second allowed; the daylight flag may be anything).
// Bytes that are no statistics file fail it all but surely.
bool time_record_possible(const time_record& time);

// True when both times of the header are possible.
bool stat_header_dates_possible(const stat_header& header);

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
