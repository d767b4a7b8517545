// The reporter's command line, its two tables and the run summary.  It only
// reads the statistics file; the report goes to standard output, usage and
// errors to the error stream.
#include "reporter/reporter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/commas.h"
#include "common/regular_file.h"
#include "common/stat_records.h"

namespace qeb {

namespace {

void usage_page() {
  for (int k = 0; k < 25; ++k) std::fputs("\n", stderr);
  std::fputs("Usage:  QEB-Rpt -s <stat-file>\n", stderr);
  std::fputs("\n", stderr);
  std::fputs("Where:  <stat-file> is the name of a QEB produced stat file.\n", stderr);
  std::fputs("        -s produce only summary statistics.\n", stderr);
}

// Reads the header as far as the file goes; the rest stays zero.  True
// when it was there whole.
bool read_header(reporter_state& reporter) {
  std::uint8_t bytes[stat_header_size] = {};
  std::size_t got = std::fread(bytes, 1, stat_header_size, reporter.file);
  get_stat_header(bytes, reporter.header);
  return got == stat_header_size;
}

bool read_record(reporter_state& reporter) {
  std::uint8_t bytes[stat_record_size];
  if (std::fread(bytes, 1, stat_record_size, reporter.file) != stat_record_size) return false;
  get_stat_record(bytes, reporter.record);
  return true;
}

// The narrowest column: a title of five characters.
constexpr int min_column_width = 5;

// The width of the columns of one table: five characters, or, when a count
// or a total of the table has five digits or more, one more than its
// digits, so that the numbers never run together.
int column_width(std::uint64_t largest) {
  int digits = 1;
  for (std::uint64_t v = largest; v >= 10; v /= 10) ++digits;
  return digits + 1 > min_column_width ? digits + 1 : min_column_width;
}

// A title of a column: as it is in a column of five, right-aligned above
// the numbers in a wider one.
void print_title(const char* title, int width) {
  std::printf("%*s", width, title);
}

void print_dashes(int width) {
  std::printf(" %.*s", width - 1, "--------------------");
}

// Reads the file from its header to its last whole record, adding the
// words first..last into the column totals; the largest of those words and of
// the totals goes to largest.
void add_up_table(reporter_state& reporter, int first, int last, std::uint64_t& largest) {
  for (int k = first; k <= last; ++k) reporter.column_totals[k] = 0;
  largest = 0;
  std::rewind(reporter.file);
  read_header(reporter);
  while (read_record(reporter)) {
    for (int k = first; k <= last; ++k) {
      reporter.column_totals[k] += reporter.record.word[k];
      if (reporter.record.word[k] > largest) largest = reporter.record.word[k];
    }
  }
  for (int k = first; k <= last; ++k) {
    if (reporter.column_totals[k] > largest) largest = reporter.column_totals[k];
  }
}

// Prints one table of the words first..last, reading the file from its
// start.
void print_table(reporter_state& reporter, int first, int last) {
  std::uint64_t largest;
  add_up_table(reporter, first, last, largest);
  const int width = column_width(largest);

  std::printf("%-19s ", "  Network Address  ");
  for (int k = first; k <= last; ++k) print_title(stat_word_table[k].title, width);
  std::printf("\n");

  std::printf("%-19s ", "-------------------");
  for (int k = first; k <= last; ++k) print_dashes(width);
  std::printf("\n");

  std::rewind(reporter.file);
  read_header(reporter);
  while (read_record(reporter)) {
    const std::uint16_t* word = reporter.record.word;
    char address[32];
    if (word[word_zone] == 0 && word[word_net] == 0 && word[word_node] == 0 &&
        word[word_point] == 0) {
      std::snprintf(address, sizeof address, "unknown");
    } else {
      std::snprintf(address, sizeof address, "%u:%u/%u.%u", word[word_zone], word[word_net],
                    word[word_node], word[word_point]);
    }
    if (!reporter.summary_only) {
      std::printf("%-19s ", address);
      for (int k = first; k <= last; ++k) std::printf("%*u", width, word[k]);
      std::printf("\n");
    }
  }

  if (!reporter.summary_only) {
    std::printf("%19s ", " ");
    for (int k = first; k <= last; ++k) print_dashes(width);
    std::printf("\n");
  }
  std::printf("%19s ", "Totals: ");
  for (int k = first; k <= last; ++k) {
    std::printf("%*llu", width, static_cast<unsigned long long>(reporter.column_totals[k]));
  }
  std::printf("\n");
  if (!reporter.summary_only) {
    std::printf("%-19s ", "                   ");
    for (int k = first; k <= last; ++k) print_title(stat_word_table[k].title, width);
    std::printf("\n");
  }
  std::printf("\n\n");
}

// "Mon dd, yyyy at hh:mm:ss" in the C locale's English names.
const char* format_time(const time_record& time, char (&buffer)[128]) {
  std::tm tm = to_tm(time);
  if (std::strftime(buffer, sizeof buffer, "%b %d, %Y at %H:%M:%S", &tm) == 0) buffer[0] = '\0';
  return buffer;
}

const char* was_were(unsigned long n) {
  return n == 1 ? "as" : "ere";
}

void print_summary(const reporter_state& reporter) {
  const stat_header& h = reporter.header;
  char buffer[128];
  std::printf("Reporting from %s to ", format_time(h.first_run, buffer));
  std::printf("%s:\n", format_time(h.last_run, buffer));
  std::printf("- QEB was executed %u time%s and failed %u time%s.\n", h.n_runs, plural(h.n_runs),
              h.n_failed_runs, plural(h.n_failed_runs));

  unsigned t = h.total_time;
  std::printf("- QEB ran for a total of ");
  std::printf("%s", commas(static_cast<std::uint16_t>(t / 60)));
  std::printf(".");
  std::printf("%02u", ((t % 60) * 100 + 50) / 60);
  std::printf(" minutes.\n");

  std::uint32_t kbytes = round_long(h.total_bytes, 1024);
  std::printf("- QEB processed %s packet%s (%s Kbyte%s).", commas(h.total_packets),
              plural(h.total_packets), commas_long(kbytes), plural(kbytes));
  std::printf("  %u packet%s w%s bad.\n", h.total_bad_packets, plural(h.total_bad_packets),
              was_were(h.total_bad_packets));
  std::printf("- There were %s message%s in those packets.", commas_long(h.total_messages),
              plural(h.total_messages));
  std::printf("  %s message%s w%s bad.\n", commas(h.total_bad_messages),
              plural(h.total_bad_messages), was_were(h.total_bad_messages));
}

}  // namespace

std::uint32_t round_long(std::uint32_t a, std::uint32_t b) {
  // Summed in 64 bits: the quotient always fits, the sum may not.
  return static_cast<std::uint32_t>((std::uint64_t{a} + b / 2) / b);
}

int run_reporter(int argc, char** argv) {
  reporter_state reporter;
  if (argc < 2) {
    usage_page();
    return 1;
  }
  const char* name = nullptr;
  reporter = {};
  for (int a = 1; a < argc; ++a) {
    const char* word = argv[a];
    if (std::strcmp(word, "-s") == 0 || std::strcmp(word, "-S") == 0) {
      reporter.summary_only = true;
    } else if (word[0] == '-' || name != nullptr) {
      std::fprintf(stderr, "Don't know what to do with \"%s\".\n", word);
      return 1;
    } else {
      name = word;
    }
  }
  if (name == nullptr) {
    usage_page();
    return 1;
  }

  bool not_regular;  // a FIFO, device or directory: nothing to report from
  reporter.file = open_regular_file(name, not_regular);
  if (reporter.file == nullptr) {
    std::fprintf(stderr, "Could not open \"%s\" for input.\n", name);
    return 1;
  }
  // A whole header whose dates no checker run can have written: the file
  // is no statistics file, and a report of it would be nonsense.
  if (read_header(reporter) && !stat_header_dates_possible(reporter.header)) {
    std::fclose(reporter.file);
    reporter.file = nullptr;
    std::fprintf(stderr, "Incorrect format for stat file \"%s\".\n", name);
    return 1;
  }
  print_table(reporter, word_length, word_endseq);
  print_table(reporter, word_info, word_save);
  std::fclose(reporter.file);
  reporter.file = nullptr;
  std::printf("\n\n");
  print_summary(reporter);
  // A report that could not be written whole (a full disk behind a
  // redirection) must not end as a complete one.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "Could not write the report: %s.\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace qeb
