// Building and taking apart statistics files in tests: a header and node
// records in, the file's bytes out, and back.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/stat_records.h"

namespace qeb::test {

// A node record with its address and any leading counters (info, block...).
inline stat_record node_record(std::uint16_t zone, std::uint16_t net, std::uint16_t node,
                               std::uint16_t point,
                               std::initializer_list<std::uint16_t> counters = {}) {
  stat_record record{};
  record.word[word_zone] = zone;
  record.word[word_net] = net;
  record.word[word_node] = node;
  record.word[word_point] = point;
  int k = word_info;
  for (std::uint16_t value : counters) record.word[k++] = value;
  return record;
}

// The bytes of a statistics file.
inline std::string stat_file_bytes(const struct stat_header& header,
                                   const std::vector<stat_record>& records) {
  std::string bytes(stat_header_size + records.size() * stat_record_size, '\0');
  auto* p = reinterpret_cast<std::uint8_t*>(bytes.data());
  put_stat_header(p, header);
  for (std::size_t k = 0; k < records.size(); ++k) {
    put_stat_record(p + stat_header_size + k * stat_record_size, records[k]);
  }
  return bytes;
}

// The header and records of a well-formed file's bytes.
struct StatFile {
  struct stat_header header {};
  std::vector<stat_record> records;
};

inline StatFile parse_stat_file(const std::string& bytes) {
  StatFile file;
  EXPECT_TRUE(stat_file_size_ok(bytes.size())) << "size " << bytes.size();
  if (bytes.size() < stat_header_size) return file;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  get_stat_header(p, file.header);
  for (std::size_t at = stat_header_size; at + stat_record_size <= bytes.size();
       at += stat_record_size) {
    stat_record record;
    get_stat_record(p + at, record);
    file.records.push_back(record);
  }
  return file;
}

// A header with distinct values in every field.
inline struct stat_header sample_header() {
  struct stat_header header {};
  header.first_run = {1, 2, 3, 4, 5, 91, 6, 7, 0};
  header.last_run = {59, 58, 23, 31, 11, 126, 4, 364, 1};
  header.total_bytes = 0x01020304;
  header.total_messages = 70000;
  header.total_bad_messages = 11;
  header.total_packets = 12;
  header.total_bad_packets = 13;
  header.n_runs = 14;
  header.n_failed_runs = 15;
  header.total_time = 16;
  return header;
}

inline bool same_record(const stat_record& a, const stat_record& b) {
  for (int k = 0; k < n_stat_words; ++k) {
    if (a.word[k] != b.word[k]) return false;
  }
  return true;
}

}  // namespace qeb::test
