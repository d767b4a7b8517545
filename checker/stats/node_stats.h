// Per-node statistics of the checker: the statistics file loaded into a
// hash table of node records at start-up, counted into by the disposition,
// and written back with the run added to its header at the end of the run.
#pragma once
#include <cstdint>
#include <ctime>

namespace qeb {

// True once the statistics file was loaded completely or found missing;
// only then does the end of the run rewrite it.
extern bool statistics_loaded;

// Loads the file named by Stat.File (start-up, after the log is open).
void read_statistics();

// Adds the run to the header in memory: last run, totals, runs, failed runs
// (code 3) and seconds.
void add_run_to_stat_header(const std::tm& stop_tm, int code);

// Writes the statistics file (nothing when Stat.File is not set).
void write_statistics();

// The sixteen counters of a node's record (words 4 to 19), created with all
// counters 0 when the node has none yet; the record moves to the front of
// its hash chain.
std::uint16_t* find_node(std::uint16_t zone, std::uint16_t net, std::uint16_t node,
                         std::uint16_t point);

}  // namespace qeb
