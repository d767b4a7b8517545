// QEB-Sort: rewrites a statistics file with its node records sorted by any
// combination of their twenty words, each ascending or descending, and
// reports the time taken and the comparisons made.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/stat_records.h"

namespace qeb {

// The twenty sort keys, the words of a record in the order of the help
// page; each key's name and description are its row of stat_word_table.
extern const stat_word key_lookup_table[n_stat_words];

// A chosen key: the word and the direction (+1 ascending, -1 descending).
struct sort_key {
  int word;
  int direction;
};

// The sorter's run: the chosen keys, the file's header and records, and
// the table of pointers that is sorted.  run_sorter owns it.
struct sorter_state {
  sort_key keys[20] = {};                        // the chosen keys, most significant first
  int n_keys = 0;                                // how many of them are used
  std::uint32_t n_comparisons = 0;               // comparisons made by the sort so far
  stat_header header = {};                       // the file's header, written back as it was
  stat_record* records = nullptr;                // the node records, in file order
  const stat_record** sorted_records = nullptr;  // pointers to them, sorted by the keys
  std::size_t n_nodes = 0;                       // the number of node records
};
// Orders two elements of the pointer table (each a const stat_record*) by
// the keys chosen in `sorter` (a sorter_state); counts the call there.
int compare(const void* first, const void* second, void* sorter);

// The whole program; returns the exit code (0 sorted, 1 anything else).
int run_sorter(int argc, char** argv);

}  // namespace qeb
