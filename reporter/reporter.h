// QEB-Rpt: prints a statistics file as a table of the errors found per node
// and a table of what was done about them, each with totals, followed by a
// summary of the checker's runs from the file's header.
#pragma once
#include <cstdint>
#include <cstdio>

#include "common/stat_records.h"

namespace qeb {

// The reporter's run; run_reporter owns it.
struct reporter_state {
  std::uint64_t column_totals[n_stat_words] = {};  // of the table being printed; they never wrap
  stat_header header = {};                         // the file's header, for the summary
  stat_record record = {};                         // the node record last read
  std::FILE* file = nullptr;  // the statistics file, while the tables are printed
  bool summary_only = false;  // -s: the tables without a line per node
};

// (a + b / 2) / b: an unsigned division rounded to the nearest.
std::uint32_t round_long(std::uint32_t a, std::uint32_t b);

// The whole program; returns the exit code (0 for a complete report).
int run_reporter(int argc, char** argv);

}  // namespace qeb
