// The checker's table of node records: loading the statistics file into
// 525 hash chains, the move-to-front lookup, the run's header figures and
// the safe rewrite of the file at the end of the run.
#include "checker/stats/node_stats.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "checker/config/memory.h"
#include "checker/config/settings.h"
#include "checker/driver/log.h"
#include "checker/driver/run.h"
#include "common/commas.h"
#include "common/regular_file.h"
#include "common/replace_file.h"

namespace qeb {

stat_link* stat_hash_table[n_stat_buckets];
struct stat_header stat_header;
bool statistics_loaded = false;

namespace {

// Records are loaded in blocks of this many (65,480 bytes on disk).
constexpr std::size_t records_per_block = 1637;

// Every allocation of the table begins with this link, so that a second
// load in the same process (the tests) can give the earlier blocks back.
struct block_head {
  block_head* next;
};
block_head* allocated_blocks = nullptr;

// A zero-filled block of links and records: n links, then n records.
void allocate_block(std::size_t n, stat_link*& links, stat_record*& records) {
  auto* head = static_cast<block_head*>(
      allocate_memory(sizeof(block_head) + n * (sizeof(stat_link) + sizeof(stat_record))));
  head->next = allocated_blocks;
  allocated_blocks = head;
  links = reinterpret_cast<stat_link*>(head + 1);
  records = reinterpret_cast<stat_record*>(links + n);
}

void free_blocks() {
  while (allocated_blocks != nullptr) {
    block_head* next = allocated_blocks->next;
    free_memory(allocated_blocks);
    allocated_blocks = next;
  }
}

// Ends the process at once, leaving the file as it is: the end of the run
// must not write back a table that does not hold the whole file.
[[noreturn]] void statistics_unusable(const char* name, std::FILE* file = nullptr) {
  if (file != nullptr) std::fclose(file);
  log_message(0, '!', "Incorrect format for stat file \"%s\".\n", name);
  std::fflush(nullptr);
  end_process(3);
}

void start_new_file() {
  stat_header = {};
  stat_header.first_run = to_time_record(start_tm);
}

}  // namespace

int stat_hash(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point) {
  std::uint32_t sum = std::uint32_t{zone} * 1023u + std::uint32_t{net} * 511u +
                      std::uint32_t{node} * 127u + std::uint32_t{point};
  return static_cast<int>(sum % n_stat_buckets);
}

void read_statistics() {
  for (auto& head : stat_hash_table) head = nullptr;
  free_blocks();
  const char* name = general_info.stat_file_name;
  if (name == nullptr) {
    statistics_loaded = true;
    return;
  }

  bool not_regular;
  std::FILE* file = open_regular_file(name, not_regular);
  if (not_regular) statistics_unusable(name);
  if (file == nullptr) {
    int error = errno;
    log_message(0, '!', "Could not open statistics file \"%s\" for input.\n", name);
    // Only a file that is not there is started anew; one that is there but
    // cannot be opened (permissions, a link loop) would lose its history.
    if (error != ENOENT && error != ENOTDIR) {
      std::fflush(nullptr);
      end_process(3);
    }
    start_new_file();
    statistics_loaded = true;
    return;
  }

  struct stat info;
  if (::fstat(::fileno(file), &info) != 0 || info.st_size < 0) statistics_unusable(name, file);
  std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  if (!stat_file_size_ok(size)) statistics_unusable(name, file);
  std::uint64_t n_nodes = stat_record_count(size);
  log_message(1, '*', "%u node%s in stat file \"%s\".\n", static_cast<unsigned>(n_nodes),
              plural(n_nodes), name);

  std::uint8_t bytes[records_per_block * stat_record_size];
  if (std::fread(bytes, 1, stat_header_size, file) != stat_header_size) {
    statistics_unusable(name, file);
  }
  get_stat_header(bytes, stat_header);

  std::uint64_t remaining = n_nodes;
  while (remaining > 0) {
    std::size_t count =
        remaining < records_per_block ? static_cast<std::size_t>(remaining) : records_per_block;
    stat_link* links;
    stat_record* records;
    allocate_block(count, links, records);
    if (std::fread(bytes, stat_record_size, count, file) != count) statistics_unusable(name, file);
    for (std::size_t k = 0; k < count; ++k) {
      get_stat_record(bytes + k * stat_record_size, records[k]);
      const std::uint16_t* word = records[k].word;
      int bucket = stat_hash(word[word_zone], word[word_net], word[word_node], word[word_point]);
      links[k].record = &records[k];
      links[k].next = stat_hash_table[bucket];
      stat_hash_table[bucket] = &links[k];
    }
    remaining -= count;
  }
  std::fclose(file);
  statistics_loaded = true;
}

void reset_statistics() {
  for (auto& head : stat_hash_table) head = nullptr;
  free_blocks();
  stat_header = {};
  statistics_loaded = false;
}

void add_run_to_stat_header(const std::tm& stop_tm, int code) {
  stat_header.last_run = to_time_record(stop_tm);
  stat_header.total_bytes += total_bytes;
  stat_header.total_messages += total_messages;
  stat_header.total_bad_messages =
      static_cast<std::uint16_t>(stat_header.total_bad_messages + total_bad_messages);
  stat_header.total_packets = static_cast<std::uint16_t>(stat_header.total_packets + total_packets);
  stat_header.total_bad_packets =
      static_cast<std::uint16_t>(stat_header.total_bad_packets + total_bad_packets);
  ++stat_header.n_runs;
  if (code == 3) ++stat_header.n_failed_runs;
  stat_header.total_time = static_cast<std::uint16_t>(stat_header.total_time + total_time);
}

void write_statistics() {
  const char* name = general_info.stat_file_name;
  if (name == nullptr) return;

  file_replacement out;
  bool ok = out.open(name);
  if (ok) {
    std::uint8_t bytes[stat_header_size];
    put_stat_header(bytes, stat_header);
    out.write(bytes, stat_header_size);
    for (stat_link* head : stat_hash_table) {
      for (stat_link* link = head; link != nullptr; link = link->next) {
        put_stat_record(bytes, *link->record);
        out.write(bytes, stat_record_size);
      }
    }
    ok = out.commit();
  }
  if (!ok) log_message(0, '!', "Could not open statistics file \"%s\" for output.\n", name);
}

std::uint16_t* find_node(std::uint16_t zone, std::uint16_t net, std::uint16_t node,
                         std::uint16_t point) {
  int bucket = stat_hash(zone, net, node, point);
  stat_link* previous = nullptr;
  for (stat_link* link = stat_hash_table[bucket]; link != nullptr; link = link->next) {
    std::uint16_t* word = link->record->word;
    if (word[word_zone] == zone && word[word_net] == net && word[word_node] == node &&
        word[word_point] == point) {
      if (previous != nullptr) {
        previous->next = link->next;
        link->next = stat_hash_table[bucket];
        stat_hash_table[bucket] = link;
      }
      return word + word_info;
    }
    previous = link;
  }

  stat_link* link;
  stat_record* record;
  allocate_block(1, link, record);
  record->word[word_zone] = zone;
  record->word[word_net] = net;
  record->word[word_node] = node;
  record->word[word_point] = point;
  link->record = record;
  link->next = stat_hash_table[bucket];
  stat_hash_table[bucket] = link;
  return record->word + word_info;
}

}  // namespace qeb
