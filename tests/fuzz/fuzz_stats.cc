// Fuzz target: the statistics file as its three readers see it.  The first
// byte of an input chooses the reader and its arguments, the rest is the
// file:
//   byte % 3 == 0: the checker's loader, then its rewrite of the file and
//                  a few look-ups of nodes (the rewrite keeps every record);
//   byte % 3 == 1: QEB-Sort with (byte / 3) % 5 keys taken from the next
//                  bytes (key byte % 20, descending when its top bit is set);
//                  a sorted file holds the same records;
//   byte % 3 == 2: QEB-Rpt, with -s when byte / 3 is odd.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "checker/config/settings.h"
#include "checker/stats/node_stats.h"
#include "common/le.h"
#include "common/stat_records.h"
#include "reporter/reporter.h"
#include "sorter/sorter.h"
#include "tests/fuzz/harness.h"

namespace {

constexpr const char* file_name = "QEB.Sta";

// The node records of a file, sorted, for comparing two files' contents.
std::vector<std::string> records_of(const std::string& bytes) {
  std::vector<std::string> records;
  for (std::size_t at = qeb::stat_header_size; at + qeb::stat_record_size <= bytes.size();
       at += qeb::stat_record_size) {
    records.push_back(bytes.substr(at, qeb::stat_record_size));
  }
  std::sort(records.begin(), records.end());
  return records;
}

// Two addresses the loader's table is asked for after the load.
const std::uint16_t sender[4] = {2, 250, 100, 0};
const std::uint16_t nobody[4] = {0, 0, 0, 0};

bool holds_node(const std::string& bytes, const std::uint16_t* address) {
  for (std::size_t at = qeb::stat_header_size; at + qeb::stat_record_size <= bytes.size();
       at += qeb::stat_record_size) {
    const auto* record = reinterpret_cast<const std::uint8_t*>(bytes.data()) + at;
    bool same = true;
    for (int w = 0; w < 4; ++w) same = same && qeb::get_u16(record, 2 * w) == address[w];
    if (same) return true;
  }
  return false;
}

void run_loader(const std::string& file) {
  using namespace qeb::fuzz;
  reset_checker();
  static char name[] = "QEB.Sta";
  qeb::configuration config;
  config.general_info.stat_file_name = name;
  qeb::run_state run;
  qeb::run_totals totals;
  qeb::statistics_state stats;
  stats.config = &config;
  stats.run = &run;
  stats.totals = &totals;
  bool loaded = false;
  try {
    qeb::read_statistics(stats);
    loaded = true;
  } catch (const program_ended& end) {
    if (end.exit_code != 3) finding("the statistics loader ended with a code other than 3");
  }
  if (loaded) {
    // A file of no bytes is a new one (touch); any other size must be whole.
    if (!file.empty() && !qeb::stat_file_size_ok(file.size())) {
      finding("a file of a wrong size was loaded");
    }
    std::uint16_t counts[qeb::n_stat_counters] = {1};
    qeb::count_message(stats, qeb::find_node(stats, sender[0], sender[1], sender[2], sender[3]),
                       counts);
    counts[0] = 0;
    counts[15] = 1;
    qeb::count_message(stats, qeb::find_node(stats, nobody[0], nobody[1], nobody[2], nobody[3]),
                       counts);
    qeb::statistics_packet_done(stats);
    qeb::write_statistics(stats, true, 0);
    std::string written = read_file(file_name);
    std::size_t expected = file.empty() ? qeb::stat_header_size : file.size();
    for (const std::uint16_t* address : {sender, nobody}) {
      if (!holds_node(file, address)) expected += qeb::stat_record_size;
    }
    if (written.size() != expected) finding("the rewritten statistics file lost or gained records");
  }
  reset_checker();
}

// True when the records of a file are in the order the keys give (the
// default order zone, net, node, point when there are none).
bool in_order(const std::string& bytes, std::string_view keys) {
  std::vector<std::pair<int, int>> order;  // word, direction
  for (unsigned char k : keys) order.push_back({qeb::key_lookup_table[k % 20], k & 0x80 ? -1 : 1});
  if (order.empty()) order = {{0, 1}, {1, 1}, {2, 1}, {3, 1}};
  const auto* base = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (std::size_t at = qeb::stat_header_size + qeb::stat_record_size;
       at + qeb::stat_record_size <= bytes.size(); at += qeb::stat_record_size) {
    const std::uint8_t* before = base + at - qeb::stat_record_size;
    const std::uint8_t* after = base + at;
    for (auto [word, direction] : order) {
      std::uint16_t x = qeb::get_u16(before, 2 * word);
      std::uint16_t y = qeb::get_u16(after, 2 * word);
      if (x == y) continue;
      if ((x < y ? 1 : -1) != direction) return false;
      break;
    }
  }
  return true;
}

void run_sorter(const std::string& file, std::string_view keys) {
  std::vector<std::string> arguments = {"QEB-Sort", file_name};
  for (unsigned char k : keys) {
    std::string key = (k & 0x80) ? "-" : "+";
    key += qeb::stat_word_table[qeb::key_lookup_table[k % 20]].key;
    arguments.push_back(key);
  }
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int code = qeb::run_sorter(static_cast<int>(arguments.size()), argv.data());
  std::string sorted = qeb::fuzz::read_file(file_name);
  if (code == 0) {
    if (sorted.size() != file.size() ||
        sorted.compare(0, qeb::stat_header_size, file, 0, qeb::stat_header_size) != 0) {
      qeb::fuzz::finding("the sorted file changed its size or its header");
    }
    if (records_of(sorted) != records_of(file)) {
      qeb::fuzz::finding("the sorted file does not hold the same records");
    }
    if (!in_order(sorted, keys)) qeb::fuzz::finding("the sorted file is out of order");
  } else if (sorted != file) {
    qeb::fuzz::finding("a file the sorter refused was changed");
  }
}

void run_reporter(bool summary_only) {
  std::string program = "QEB-Rpt", option = "-s", name = file_name;
  std::vector<char*> argv = {program.data()};
  if (summary_only) argv.push_back(option.data());
  argv.push_back(name.data());
  argv.push_back(nullptr);
  qeb::run_reporter(static_cast<int>(argv.size() - 1), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qeb::fuzz::set_up(argc, argv, "stats");
  qeb::fuzz::in_work_dir inside;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qeb::fuzz;
  in_work_dir inside;
  const std::uint64_t descriptors = open_descriptors();
  if (size == 0) return 0;
  if (size > 200000) return -1;
  unsigned selector = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  switch (selector % 3) {
    case 0:
      write_file(file_name, rest);
      run_loader(std::string(rest));
      break;
    case 1: {
      std::size_t n_keys = std::min<std::size_t>((selector / 3) % 5, rest.size());
      std::string_view keys = rest.substr(0, n_keys);
      std::string file(rest.substr(n_keys));
      write_file(file_name, file);
      run_sorter(file, keys);
      break;
    }
    default:
      write_file(file_name, rest);
      run_reporter((selector / 3) % 2 == 1);
      break;
  }
  check_descriptors(descriptors, "a statistics reader");
  return 0;
}
