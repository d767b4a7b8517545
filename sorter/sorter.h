// QEB-Sort: rewrites a statistics file with its node records sorted by any
// combination of their twenty words, each ascending or descending, and
// reports the time taken and the comparisons made.
#pragma once
#include <cstdint>

namespace qeb {

// One row of the key table: the word of the record, the key's name and
// the description shown on the help page.
struct sort_key_entry {
  int word;
  const char* name;
  const char* description;
};

// The twenty sort keys, in the order of the help page.
extern const sort_key_entry key_lookup_table[20];

// A chosen key: the word and the direction (+1 ascending, -1 descending).
struct sort_key {
  int word;
  int direction;
};

// The chosen keys, most significant first; n_keys of them are used.
extern sort_key key_index[20];
extern int n_keys;

// Comparisons made by compare() so far.
extern std::uint32_t n_comparisons;

// Orders two elements of the pointer table (each a const stat_record*) by
// the chosen keys; counts the call.
int compare(const void* first, const void* second);

// The whole program; returns the exit code (0 sorted, 1 anything else).
int run_sorter(int argc, char** argv);

}  // namespace qeb
