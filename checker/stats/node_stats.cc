// Placeholder until the statistics arrive: no file is read or written.
#include "checker/stats/node_stats.h"

namespace qeb {

bool statistics_loaded = false;

void read_statistics() { statistics_loaded = true; }
void add_run_to_stat_header(const std::tm&, int) {}
void write_statistics() {}

std::uint16_t* find_node(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) {
  static std::uint16_t counters[16];
  return counters;
}

}  // namespace qeb
