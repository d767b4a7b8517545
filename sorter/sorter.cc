// The sorter's run: command line, reading the whole file, the pointer sort
// and the safe rewrite, then the timing report.
#include "sorter/sorter.h"

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/regular_file.h"
#include "common/replace_file.h"
#include "common/stat_lock.h"
#include "common/stat_records.h"
#include "sorter/quick_sort.h"

namespace qeb {

const sort_key_entry key_lookup_table[20] = {
    {word_zone, "zone", "Zone number"},
    {word_net, "net", "Net number"},
    {word_node, "node", "Node number"},
    {word_point, "point", "Point number"},
    {word_length, "length", "Number of messages too long"},
    {word_to, "to", "Number of errors in To name field"},
    {word_from, "from", "Number of errors in From name field"},
    {word_subject, "subject", "Number of errors in Subject field"},
    {word_datetime, "datetime", "Number of errors in Date/Time field"},
    {word_body, "body", "Number of errors in body of message"},
    {word_gated, "gated", "Number of errors in Gated Origin line"},
    {word_origin, "origin", "Number of errors in origin line"},
    {word_seenby, "seenby", "Number of errors in Seen-By line"},
    {word_path, "path", "Number of errors in Path line"},
    {word_endseq, "endseq", "Number of bad packet endings"},
    {word_info, "info", "Number of info messages sent"},
    {word_block, "block", "Number of statistically suppressed messages"},
    {word_delete, "delete", "Number of messages deleted"},
    {word_uninf, "uninf", "Number of uninformed deletes"},
    {word_save, "save", "Number of messages saved"},
};

sort_key key_index[20];
int n_keys = 0;
std::uint32_t n_comparisons = 0;

namespace {

// At most this many keys are used; further ones are only checked.
constexpr int max_keys_used = 19;

// Records are read and written this many at a time (65,480 bytes).
constexpr std::size_t records_per_block = 1637;

struct stat_header stat_header;
stat_record* records = nullptr;        // the records, in file order
const stat_record** errors = nullptr;  // the pointer table that is sorted
std::size_t n_nodes = 0;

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
  for (const auto& key : key_lookup_table) {
    std::fprintf(stderr, "%9s  %s\n", key.name, key.description);
  }
}

// Reads the keys after the file name; false (after the message) for an
// unknown one.
bool parse_keys(int argc, char** argv) {
  n_keys = 0;
  if (argc <= 2) {
    key_index[0] = {word_zone, 1};
    key_index[1] = {word_net, 1};
    key_index[2] = {word_node, 1};
    key_index[3] = {word_point, 1};
    n_keys = 4;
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
    const sort_key_entry* found = nullptr;
    for (const auto& entry : key_lookup_table) {
      if (key == entry.name) found = &entry;
    }
    if (found == nullptr) {
      std::fputs("\n\n", stderr);
      std::fprintf(stderr, "No such sort key: \"%s\".\n", key.c_str());
      std::fputs("\n\n", stderr);
      return false;
    }
    if (n_keys < max_keys_used) key_index[n_keys++] = {found->word, direction};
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

// Reads the whole file into records and errors; false after a message.
bool read_file(const char* name) {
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
  struct stat info;
  bool ok = ::fstat(::fileno(file), &info) == 0 && info.st_size >= 0 &&
            stat_file_size_ok(static_cast<std::uint64_t>(info.st_size));
  if (ok)
    n_nodes = static_cast<std::size_t>(stat_record_count(static_cast<std::uint64_t>(info.st_size)));
  if (ok && n_nodes > 0) {
    records = static_cast<stat_record*>(allocate(n_nodes * sizeof(stat_record)));
    errors = static_cast<const stat_record**>(allocate(n_nodes * sizeof(stat_record*)));
    if (records == nullptr || errors == nullptr) {
      std::fclose(file);
      return false;
    }
    // A read that comes up short means the file is not what its size
    // promised: it must not be written back with records missing.
    std::uint8_t bytes[records_per_block * stat_record_size];
    ok = std::fread(bytes, 1, stat_header_size, file) == stat_header_size;
    if (ok) get_stat_header(bytes, stat_header);
    for (std::size_t done = 0; ok && done < n_nodes;) {
      std::size_t count = n_nodes - done < records_per_block ? n_nodes - done : records_per_block;
      ok = std::fread(bytes, stat_record_size, count, file) == count;
      for (std::size_t k = 0; ok && k < count; ++k) {
        get_stat_record(bytes + k * stat_record_size, records[done + k]);
        errors[done + k] = &records[done + k];
      }
      done += count;
    }
  }
  std::fclose(file);
  if (!ok) std::printf("\nIncorrect format for stat file \"%s\".\n", name);
  return ok;
}

bool write_file(const char* name) {
  file_replacement out;
  bool ok = out.open(name);
  if (ok) {
    // Records are encoded a block at a time and written in one call each.
    std::uint8_t bytes[records_per_block * stat_record_size];
    put_stat_header(bytes, stat_header);
    out.write(bytes, stat_header_size);
    for (std::size_t done = 0; done < n_nodes;) {
      std::size_t count = n_nodes - done < records_per_block ? n_nodes - done : records_per_block;
      for (std::size_t k = 0; k < count; ++k) {
        // The records are gathered in sorted order from all over memory:
        // ask for the ones a few places ahead while this one is encoded.
        if (done + k + 16 < n_nodes) __builtin_prefetch(errors[done + k + 16]);
        put_stat_record(bytes + k * stat_record_size, *errors[done + k]);
      }
      out.write(bytes, count * stat_record_size);
      done += count;
    }
    ok = out.commit();
  }
  if (!ok) std::printf("Could not open statistics file \"%s\" for output.\n", name);
  return ok;
}

void release() {
  std::free(records);
  std::free(errors);
  records = nullptr;
  errors = nullptr;
  n_nodes = 0;
}

// The sort runs on elements that carry the chosen keys inline, each word
// inverted for a descending key, followed by the record's place in the
// file: comparing two elements reads contiguous words instead of two
// records scattered over the whole file.  The order, and so every
// comparison the sort makes, is that of compare().
int compare_keyed(const void* first, const void* second) {
  ++n_comparisons;
  const auto* a = static_cast<const std::uint16_t*>(first);
  const auto* b = static_cast<const std::uint16_t*>(second);
  for (int k = 0; k < n_keys; ++k) {
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
  }
  return 0;
}

// Sorts the pointer table by the chosen keys; false when out of memory.
bool sort_records() {
  const std::size_t key_bytes = 2 * static_cast<std::size_t>(n_keys);
  const std::size_t element = (key_bytes + sizeof(std::uint32_t) + 3) / 4 * 4;
  auto* elements = static_cast<std::uint8_t*>(allocate(n_nodes * element));
  if (elements == nullptr) return false;
  for (std::size_t i = 0; i < n_nodes; ++i) {
    std::uint8_t* e = elements + i * element;
    for (int k = 0; k < n_keys; ++k) {
      std::uint16_t word = records[i].word[key_index[k].word];
      if (key_index[k].direction < 0) word = static_cast<std::uint16_t>(~word);
      std::memcpy(e + 2 * k, &word, sizeof word);
    }
    auto place = static_cast<std::uint32_t>(i);
    std::memcpy(e + key_bytes, &place, sizeof place);
  }
  bool sorted = quick_sort_composite_median(elements, n_nodes, element, compare_keyed);
  if (sorted) {
    for (std::size_t i = 0; i < n_nodes; ++i) {
      std::uint32_t place;
      std::memcpy(&place, elements + i * element + key_bytes, sizeof place);
      errors[i] = &records[place];
    }
  } else {
    std::printf("Could not allocate %zu byte%s of memory.\n", element, element <= 1 ? "" : "s");
  }
  std::free(elements);
  return sorted;
}

}  // namespace

int compare(const void* first, const void* second) {
  ++n_comparisons;
  const stat_record* a = *static_cast<const stat_record* const*>(first);
  const stat_record* b = *static_cast<const stat_record* const*>(second);
  for (int k = 0; k < n_keys; ++k) {
    std::uint16_t x = a->word[key_index[k].word];
    std::uint16_t y = b->word[key_index[k].word];
    if (x < y) return -key_index[k].direction;
    if (x > y) return key_index[k].direction;
  }
  return 0;
}

int run_sorter(int argc, char** argv) {
  auto time_start = std::chrono::steady_clock::now();
  if (argc < 2) {
    help_page();
    return 1;
  }
  if (!parse_keys(argc, argv)) return 1;

  const char* name = argv[1];
  n_comparisons = 0;
  int code = 0;
  // The lock a checker takes to merge its counts into the file: held from
  // the read to the rewrite, so that no checker's counts come in between
  // and are lost.
  stat_file_lock lock;
  if (!lock.take(name)) {
    std::printf("\nCould not lock statistics file \"%s\".\n", name);
    code = 1;
  } else if (!read_file(name)) {
    code = 1;
  } else if (n_nodes > 0) {
    if (!sort_records()) {
      code = 1;
    } else if (!write_file(name)) {
      code = 1;
    }
  }
  if (code == 0) {
    auto time_stop = std::chrono::steady_clock::now();
    auto seconds = static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::seconds>(time_stop - time_start).count());
    auto records_sorted = static_cast<std::uint32_t>(n_nodes);
    std::fputs("\n", stderr);
    std::fprintf(stderr, "Sorted %u record%s in %u second%s using %lu comparision%s.\n",
                 records_sorted, records_sorted == 1 ? "" : "s", seconds, seconds == 1 ? "" : "s",
                 static_cast<unsigned long>(n_comparisons), n_comparisons == 1 ? "" : "s");
    std::fputs("\n", stderr);
  }
  release();
  return code;
}

}  // namespace qeb
