// Benchmark of QEB-Sort: generates a statistics file of 1,000,000 records,
// times a plain copy of it, then the sorter program on it, and the pointer
// sort alone in this process, with the comparisons made.
//
// Usage: sort_bench <QEB-Sort program> <scratch directory>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/stat_records.h"
#include "sorter/quick_sort.h"
#include "sorter/sorter.h"

// Builds one statistics file image in memory and measures three kinds of work on it: a synced file
// copy, the sorter run as a child process, and the pointer sort called directly. The copy shows
// how much of the sorter's time plain file traffic would take, and the direct call shows the share
// of comparing and swapping. The image itself is never changed, so that each measurement starts
// from the same unsorted records.
extern char** environ;

namespace {

constexpr std::size_t n_records = 1000000;
using seconds = std::chrono::duration<double>;

std::vector<std::uint8_t> generate() {
  std::vector<std::uint8_t> bytes(qeb::stat_header_size + n_records * qeb::stat_record_size);
  qeb::stat_header header{};
  header.n_runs = 1;
  qeb::put_stat_header(bytes.data(), header);
  // The seed is fixed and the C++ standard fixes this engine's sequence, so each run sorts the
  // same records and figures can be compared.
  std::mt19937 random(20261220);
  for (std::size_t k = 0; k < n_records; ++k) {
    qeb::stat_record record{};
    for (int w = 0; w < qeb::n_stat_words; ++w)
      record.word[w] = static_cast<std::uint16_t>(random());
    // Overwrites the random words of these two fields with narrow ranges, 0 to 5 and 0 to 10. A
    // million records over six zones leave about 166,667 in each, so a sort by zone meets many
    // ties and must go on to its further keys.
    record.word[qeb::word_zone] = static_cast<std::uint16_t>(random() % 6);
    record.word[qeb::word_info] = static_cast<std::uint16_t>(random() % 11);
    qeb::put_stat_record(bytes.data() + qeb::stat_header_size + k * qeb::stat_record_size, record);
  }
  return bytes;
}

void write_all(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// Reads the file and writes a synced copy, as the sorter does.
double time_copy(const std::string& from, const std::string& to) {
  auto start = std::chrono::steady_clock::now();
  int in = ::open(from.c_str(), O_RDONLY);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char> buffer(65500);
  ssize_t got;
  while (in >= 0 && out >= 0 && (got = ::read(in, buffer.data(), buffer.size())) > 0) {
    if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got) break;
  }
  // A write returns once the kernel has the data; without the sync the time would leave out the
  // way to the disk.
  if (out >= 0) ::fsync(out);
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  return seconds(std::chrono::steady_clock::now() - start).count();
}

// Runs the sorter and returns its wall time; its report goes to report.
double time_sorter(const char* program, const std::vector<std::string>& args,
                   const std::string& report) {
  // Holds borrowed pointers into args and program, which must live until the spawn; the null
  // appended last ends the list.
  std::vector<char*> argv = {const_cast<char*>(program)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Redirects only the child's error stream, so this process keeps its own for failure messages.
  posix_spawn_file_actions_addopen(&actions, 2, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The clock runs from before the spawn until the wait returns, so process start and exit are
  // included.
  auto start = std::chrono::steady_clock::now();
  pid_t child;
  if (posix_spawn(&child, program, &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", program);
    std::exit(1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  double elapsed = seconds(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  // A child that was killed or returned non-zero ends the benchmark, so its time is not printed as
  // a result.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", program);
    std::exit(1);
  }
  return elapsed;
}

std::string report_line(const std::string& path) {
  std::ifstream in(path);
  std::string line, found;
  while (std::getline(in, line)) {
    // A later match replaces an earlier one, so the last such line is returned, or an empty string
    // without any.
    if (line.starts_with("Sorted")) found = line;
  }
  return found;
}

// The pointer sort alone, with the default keys.
void time_in_process(const std::vector<std::uint8_t>& bytes) {
  // Sized once and never grown: a reallocation would leave the addresses stored in pointers
  // dangling.
  std::vector<qeb::stat_record> records(n_records);
  std::vector<const qeb::stat_record*> pointers(n_records);
  for (std::size_t k = 0; k < n_records; ++k) {
    qeb::get_stat_record(bytes.data() + qeb::stat_header_size + k * qeb::stat_record_size,
                         records[k]);
    pointers[k] = &records[k];
  }
  qeb::sorter_state sorter;
  sorter.keys[0] = {qeb::word_zone, 1};
  sorter.keys[1] = {qeb::word_net, 1};
  sorter.keys[2] = {qeb::word_node, 1};
  sorter.keys[3] = {qeb::word_point, 1};
  sorter.n_keys = 4;
  // Decoding the records is already done here, so the figure covers the sort alone.
  auto start = std::chrono::steady_clock::now();
  // The elements being sorted are pointers, so the records stay in place; the state is handed
  // along for compare, and the comparison count is read from it afterwards.
  qeb::quick_sort_composite_median(pointers.data(), n_records, sizeof pointers[0], qeb::compare,
                                   &sorter);
  double elapsed = seconds(std::chrono::steady_clock::now() - start).count();
  std::printf("pointer sort alone (in process):  %8.3f s, %lu comparisons\n", elapsed,
              static_cast<unsigned long>(sorter.n_comparisons));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sort_bench <QEB-Sort> <scratch directory>\n");
    return 2;
  }
  std::filesystem::create_directories(argv[2]);
  std::string dir = argv[2];
  std::string file = dir + "/bench.sta";
  std::string copy = dir + "/bench-copy.sta";
  std::string report = dir + "/report.txt";

  auto bytes = generate();
  std::printf("%zu records, %zu bytes\n", n_records, bytes.size());
  struct Run {
    const char* title;
    std::vector<std::string> keys;
  };
  const Run runs[] = {
      {"default keys", {}},
      {"-info +zone +net +node +point", {"-info", "+zone", "+net", "+node", "+point"}}};
  for (const auto& run : runs) {
    // Written anew for each key set, so the second run does not start from what the first left in
    // the file.
    write_all(file, bytes);
    double copy_time = time_copy(file, copy);
    std::vector<std::string> args = {file};
    args.insert(args.end(), run.keys.begin(), run.keys.end());
    double sort_time = time_sorter(argv[1], args, report);
    std::printf("QEB-Sort, %-30s %8.3f s  (copy of the file: %.3f s)\n", run.title, sort_time,
                copy_time);
    std::printf("  %s\n", report_line(report).c_str());
  }
  time_in_process(bytes);
  std::filesystem::remove(file);
  std::filesystem::remove(copy);
  std::filesystem::remove(report);
  return 0;
}
