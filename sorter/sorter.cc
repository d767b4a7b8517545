// The sorter's run: command line, reading the whole file, the pointer sort
// and the safe rewrite, then the timing report.
#include "sorter/sorter.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/regular_file.h"
#include "common/stat_file_writer.h"
#include "common/stat_lock.h"
#include "common/stat_records.h"
#include "sorter/quick_sort.h"

namespace qeb {

constexpr stat_word key_lookup_table[n_stat_words] = {
    word_zone,    word_net,      word_node,  word_point,  word_length, word_to,     word_from,
    word_subject, word_datetime, word_body,  word_gated,  word_origin, word_seenby, word_path,
    word_endseq,  word_info,     word_block, word_delete, word_uninf,  word_save,
};

// The help page lists every word of a record once.
constexpr bool every_key_listed_once() {
  for (int word = 0; word < n_stat_words; ++word) {
    int listed = 0;
    for (stat_word key : key_lookup_table) listed += key == word ? 1 : 0;
    if (listed != 1) return false;
  }
  return true;
}
static_assert(every_key_listed_once(), "a word of the record is not a sort key exactly once");

namespace {

// At most this many keys are used; further ones are only checked.
constexpr int max_keys_used = 19;

void help_page() {
  for (int k = 0; k < 25; ++k) std::fputs("\n", stderr);
  std::fputs("Usage:  QEB-Sort <stat-file> [+/-<key> . . .]\n", stderr);
  std::fputs("\n", stderr);
  std::fputs("Where:  <stat-file> is the name of a QEB produced stat file.\n", stderr);
  std::fputs("        <key> is one of the sort keys defined below.\n", stderr);
  std::fputs("\n", stderr);
  std::fputs(" Note:  '+' means sort in ascending order (default).\n", stderr);
  std::fputs("        '-' means sort in descending order.\n", stderr);
  std::fputs("        Default sort order is +zone +net +node +point.\n", stderr);
  std::fputs("        Sort keys must be separated by at least one space.\n", stderr);
  std::fputs("\n", stderr);
  std::fputs("Press enter to list sort keys.\n", stderr);
  std::getchar();
  std::fputs("---Key---  -----------------Meaning-----------------\n", stderr);
  for (stat_word word : key_lookup_table) {
    std::fprintf(stderr, "%9s  %s\n", stat_word_table[word].key, stat_word_table[word].description);
  }
}

// Reads the keys after the file name; false (after the message) for an
// unknown one.
bool parse_keys(sorter_state& sorter, int argc, char** argv) {
  sorter.n_keys = 0;
  if (argc <= 2) {
    sorter.keys[0] = {word_zone, 1};
    sorter.keys[1] = {word_net, 1};
    sorter.keys[2] = {word_node, 1};
    sorter.keys[3] = {word_point, 1};
    sorter.n_keys = 4;
    return true;
  }
  for (int a = 2; a < argc; ++a) {
    std::string key = argv[a];
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int direction = 1;
    if (!key.empty() && (key[0] == '+' || key[0] == '-')) {
      direction = key[0] == '-' ? -1 : 1;
      key.erase(0, 1);
    }
    const stat_word_entry* found = nullptr;
    for (const stat_word_entry& entry : stat_word_table) {
      if (key == entry.key) found = &entry;
    }
    if (found == nullptr) {
      std::fputs("\n\n", stderr);
      std::fprintf(stderr, "No such sort key: \"%s\".\n", key.c_str());
      std::fputs("\n\n", stderr);
      return false;
    }
    if (sorter.n_keys < max_keys_used) sorter.keys[sorter.n_keys++] = {found->word, direction};
  }
  return true;
}

// A zero-filled block, or null after the out-of-memory message.
void* allocate(std::size_t size) {
  void* block = std::calloc(1, size == 0 ? 1 : size);
  if (block == nullptr) {
    std::printf("Could not allocate %zu byte%s of memory.\n", size, size <= 1 ? "" : "s");
  }
  return block;
}

// Reads the whole file into the records and the pointer table; false after
// a message.
bool read_file(sorter_state& sorter, const char* name) {
  bool not_regular;
  std::FILE* file = open_regular_file(name, not_regular);
  if (file == nullptr) {
    if (not_regular) {
      std::printf("\nIncorrect format for stat file \"%s\".\n", name);
    } else {
      std::printf("\nCould not open statistics file \"%s\" for input.\n", name);
    }
    return false;
  }
  std::uint64_t n_records = 0;
  bool ok = stat_file_record_count(file, n_records);
  if (ok) sorter.n_nodes = static_cast<std::size_t>(n_records);
  // A header whose dates no checker run can have written is not a
  // statistics file, whatever its size.
  if (ok) ok = read_stat_header(file, sorter.header) && stat_header_dates_possible(sorter.header);
  if (ok && sorter.n_nodes > 0) {
    sorter.records = static_cast<stat_record*>(allocate(sorter.n_nodes * sizeof(stat_record)));
    sorter.sorted_records =
        static_cast<const stat_record**>(allocate(sorter.n_nodes * sizeof(stat_record*)));
    if (sorter.records == nullptr || sorter.sorted_records == nullptr) {
      std::fclose(file);
      return false;
    }
    // A read that comes up short means the file is not what its size
    // promised: it must not be written back with records missing.
    ok = read_stat_records(file, sorter.records, sorter.n_nodes);
    for (std::size_t k = 0; ok && k < sorter.n_nodes; ++k) {
      sorter.sorted_records[k] = &sorter.records[k];
    }
  }
  std::fclose(file);
  if (!ok) std::printf("\nIncorrect format for stat file \"%s\".\n", name);
  return ok;
}

bool write_file(const sorter_state& sorter, const char* name) {
  stat_file_writer out;
  bool ok = out.open(name, sorter.header);
  if (ok) {
    const std::size_t n = sorter.n_nodes;
    for (std::size_t k = 0; k < n; ++k) {
      // The records are gathered in sorted order from all over memory: ask
      // for the ones a few places ahead while this one is encoded.
      if (k + 16 < n) __builtin_prefetch(sorter.sorted_records[k + 16]);
      out.add(*sorter.sorted_records[k]);
    }
    ok = out.commit();
  }
  if (!ok) std::printf("Could not open statistics file \"%s\" for output.\n", name);
  return ok;
}

// Frees the records and the pointer table and forgets the run.
void release(sorter_state& sorter) {
  std::free(sorter.records);
  std::free(sorter.sorted_records);
  sorter = {};
}

// The sort runs on elements that carry the chosen keys inline, each word
// inverted for a descending key, followed by the record's place in the
// file: comparing two elements reads contiguous words instead of two
// records scattered over the whole file.  The order, and so every
// comparison the sort makes, is that of compare().
int compare_keyed(const void* first, const void* second, void* context) {
  sorter_state& sorter = *static_cast<sorter_state*>(context);
  ++sorter.n_comparisons;
  const auto* a = static_cast<const std::uint16_t*>(first);
  const auto* b = static_cast<const std::uint16_t*>(second);
  for (int k = 0; k < sorter.n_keys; ++k) {
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
  }
  return 0;
}

// Sorts the pointer table by the chosen keys; false when out of memory.
bool sort_records(sorter_state& sorter) {
  const std::size_t key_bytes = 2 * static_cast<std::size_t>(sorter.n_keys);
  const std::size_t element = (key_bytes + sizeof(std::uint32_t) + 3) / 4 * 4;
  auto* elements = static_cast<std::uint8_t*>(allocate(sorter.n_nodes * element));
  if (elements == nullptr) return false;
  for (std::size_t i = 0; i < sorter.n_nodes; ++i) {
    std::uint8_t* e = elements + i * element;
    for (int k = 0; k < sorter.n_keys; ++k) {
      std::uint16_t word = sorter.records[i].word[sorter.keys[k].word];
      if (sorter.keys[k].direction < 0) word = static_cast<std::uint16_t>(~word);
      std::memcpy(e + 2 * k, &word, sizeof word);
    }
    auto place = static_cast<std::uint32_t>(i);
    std::memcpy(e + key_bytes, &place, sizeof place);
  }
  bool sorted =
      quick_sort_composite_median(elements, sorter.n_nodes, element, compare_keyed, &sorter);
  if (sorted) {
    for (std::size_t i = 0; i < sorter.n_nodes; ++i) {
      std::uint32_t place;
      std::memcpy(&place, elements + i * element + key_bytes, sizeof place);
      sorter.sorted_records[i] = &sorter.records[place];
    }
  } else {
    std::printf("Could not allocate %zu byte%s of memory.\n", element, element <= 1 ? "" : "s");
  }
  std::free(elements);
  return sorted;
}

}  // namespace

int compare(const void* first, const void* second, void* context) {
  sorter_state& sorter = *static_cast<sorter_state*>(context);
  ++sorter.n_comparisons;
  const stat_record* a = *static_cast<const stat_record* const*>(first);
  const stat_record* b = *static_cast<const stat_record* const*>(second);
  for (int k = 0; k < sorter.n_keys; ++k) {
    std::uint16_t x = a->word[sorter.keys[k].word];
    std::uint16_t y = b->word[sorter.keys[k].word];
    if (x < y) return -sorter.keys[k].direction;
    if (x > y) return sorter.keys[k].direction;
  }
  return 0;
}

int run_sorter(int argc, char** argv) {
  auto time_start = std::chrono::steady_clock::now();
  if (argc < 2) {
    help_page();
    return 1;
  }
  sorter_state sorter;
  if (!parse_keys(sorter, argc, argv)) return 1;

  const char* name = argv[1];
  int code = 0;
  // The lock a checker takes to merge its counts into the file: held from
  // the read to the rewrite, so that no checker's counts come in between
  // and are lost.
  stat_file_lock lock;
  const bool locked = lock.take(name);
  if (locked && lock.held()) remove_leftover_temporaries(name);
  if (!locked) {
    std::printf("\nCould not lock statistics file \"%s\".\n", name);
    code = 1;
  } else if (!read_file(sorter, name)) {
    code = 1;
  } else if (sorter.n_nodes > 0) {
    if (!sort_records(sorter)) {
      code = 1;
    } else if (!write_file(sorter, name)) {
      code = 1;
    }
  }
  if (code == 0) {
    auto time_stop = std::chrono::steady_clock::now();
    auto seconds = static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::seconds>(time_stop - time_start).count());
    auto records_sorted = static_cast<std::uint32_t>(sorter.n_nodes);
    std::fputs("\n", stderr);
    std::fprintf(stderr, "Sorted %u record%s in %u second%s using %lu comparision%s.\n",
                 records_sorted, records_sorted == 1 ? "" : "s", seconds, seconds == 1 ? "" : "s",
                 static_cast<unsigned long>(sorter.n_comparisons),
                 sorter.n_comparisons == 1 ? "" : "s");
    std::fputs("\n", stderr);
  }
  release(sorter);
  return code;
}

}  // namespace qeb
