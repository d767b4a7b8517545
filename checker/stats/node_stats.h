// Per-node statistics of the checker: the statistics file loaded into a
// hash table of node records at start-up, counted into by the disposition,
// and written back with the run added to its header at the end of the run.
#pragma once
#include <cstdint>
#include <ctime>

#include "common/stat_records.h"

namespace qeb {

// One entry of a hash chain: the next entry of the bucket and its record.
struct stat_link {
  stat_link* next;
  stat_record* record;
};

// Number of hash buckets.
inline constexpr int n_stat_buckets = 525;

// The bucket heads; each chain is most recently used first.
extern stat_link* stat_hash_table[n_stat_buckets];

// The file's header as loaded (or new), updated at the end of the run.
extern struct stat_header stat_header;

// True once the statistics file was loaded completely or found missing;
// only then does the end of the run rewrite it.
extern bool statistics_loaded;

// The bucket (0..524) of a node address.
int stat_hash(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point);

// Loads the file named by Stat.File (start-up, after the log is open).
void read_statistics();

// Adds the run to the header in memory: last run, totals, runs, failed runs
// (code 3) and seconds.
void add_run_to_stat_header(const std::tm& stop_tm, int code);

// Writes the statistics file (nothing when Stat.File is not set).
void write_statistics();

// For a harness that runs the checker many times in one process: frees the
// node records and forgets the header, as before the first load.
void reset_statistics();

// The sixteen counters of a node's record (words 4 to 19), created with all
// counters 0 when the node has none yet; the record moves to the front of
// its hash chain.
std::uint16_t* find_node(std::uint16_t zone, std::uint16_t net, std::uint16_t node,
                         std::uint16_t point);

}  // namespace qeb
