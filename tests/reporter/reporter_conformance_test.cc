// QEB-Rpt run on statistics files built byte by byte, its output compared
// whole: the column formats, totals that wrap at 16 bits, the summary's
// words and numbers, and which stream every message goes to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/stat_file.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

// The summary of a header whose times are fixed and whose counts are given.
struct stat_header summary_header(std::uint16_t runs, std::uint16_t failed, std::uint16_t time,
                                  std::uint16_t packets, std::uint32_t bytes,
                                  std::uint16_t bad_packets, std::uint32_t messages,
                                  std::uint16_t bad_messages) {
  struct stat_header header {};
  // The nine values follow the order of struct tm, so months count from 0 and years from 1900: 0
  // and 91 mean Jan 1991, 11 and 126 mean Dec 2026. The last value of last_run sets the daylight
  // saving flag, yet the expected hour stays 23.
  header.first_run = {5, 4, 3, 7, 0, 91, 1, 6, 0};       // Jan 07, 1991 at 03:04:05
  header.last_run = {9, 8, 23, 31, 11, 126, 4, 364, 1};  // Dec 31, 2026 at 23:08:09
  header.n_runs = runs;
  header.n_failed_runs = failed;
  header.total_time = time;
  header.total_packets = packets;
  header.total_bytes = bytes;
  header.total_bad_packets = bad_packets;
  header.total_messages = messages;
  header.total_bad_messages = bad_messages;
  return header;
}

// Spells out the two times fixed in summary_header. Tests join it to their expected counts, so a
// change to either time has to be made in both places.
const std::string dates = "Reporting from Jan 07, 1991 at 03:04:05 to Dec 31, 2026 at 23:08:09:\n";

// Gives each call a fresh sandbox and returns standard output. The checks are EXPECT, not ASSERT,
// so after a bad exit code the output still reaches the caller's comparison.
std::string report_of(const std::string& bytes, const std::vector<std::string>& args) {
  Sandbox sandbox;
  sandbox.write_file("QEB.Sta", bytes);
  RunResult result = sandbox.run(report_program, args);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  return result.out;
}

// One set of bytes is reported in full and then twice as a summary. Words 4 to 8 of a record feed
// the second table and words 9 to 19 the first, which is why counters 1 to 5 turn up under info to
// save and 6 to 16 under len to end.
TEST(ReporterConformance, FullReportColumnsWideEnoughForEveryCountTotalsAndSummary) {
  // Counters 1..16 for the unknown sender, all 65,535 for a second node and
  // 2 for a node whose address is wider than its column.
  stat_record unknown =
      node_record(0, 0, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  // This row pushes the totals of both tables past 65,535: len gives 6 + 65,535 + 2 = 65,543 and
  // info 1 + 65,535 + 2 = 65,538. Sums kept in 16 bits would show 7 and 2 instead.
  stat_record full = node_record(2, 250, 0, 0);
  for (int k = word_info; k < n_stat_words; ++k) full.word[k] = 65535;
  // The address takes 23 characters where the column has 19. The expected row prints it uncut and
  // lets its counters slip four places to the right.
  stat_record wide = node_record(65535, 65535, 65535, 65535);
  for (int k = word_info; k < n_stat_words; ++k) wide.word[k] = 2;
  std::string bytes =
      stat_file_bytes(summary_header(1, 1, 65, 1, 1536, 1, 1, 1), {unknown, full, wide});
  // Seven bytes are fewer than the 40 of a record. They must add nothing to the totals either, and
  // the exit code must still be 0.
  bytes += "partial";  // a partial last record is not printed

  // The counts of 65,535 and the totals above them have five digits: each
  // table's columns widen to six, so that no two numbers run together.
  const std::string expected =
      "  Network Address      len   to   from  subj  date  body  gate  orig   s/b  path   end\n"
      "-------------------  ----- ----- ----- ----- ----- ----- ----- ----- ----- ----- -----\n"
      "unknown                  6     7     8     9    10    11    12    13    14    15    16\n"
      "2:250/0.0            65535 65535 65535 65535 65535 65535 65535 65535 65535 65535 65535\n"
      "65535:65535/65535.65535      2     2     2     2     2     2     2     2     2     2     2\n"
      "                     ----- ----- ----- ----- ----- ----- ----- ----- ----- ----- -----\n"
      "           Totals:   65543 65544 65545 65546 65547 65548 65549 65550 65551 65552 65553\n"
      "                       len   to   from  subj  date  body  gate  orig   s/b  path   end\n"
      "\n\n"
      "  Network Address     info  blck   del  ufrm  save\n"
      "-------------------  ----- ----- ----- ----- -----\n"
      "unknown                  1     2     3     4     5\n"
      "2:250/0.0            65535 65535 65535 65535 65535\n"
      "65535:65535/65535.65535      2     2     2     2     2\n"
      "                     ----- ----- ----- ----- -----\n"
      "           Totals:   65538 65539 65540 65541 65542\n"
      "                      info  blck   del  ufrm  save\n"
      "\n\n"
      "\n\n" +
      dates +
      "- QEB was executed 1 time and failed 1 time.\n"
      "- QEB ran for a total of 1.09 minutes.\n"
      "- QEB processed 1 packet (2 Kbytes).  1 packet was bad.\n"
      "- There were 1 message in those packets.  1 message was bad.\n";
  EXPECT_EQ(report_of(bytes, {"QEB.Sta"}), expected);

  // The rows, the dashes above the totals and the titles below them are gone, but the columns stay
  // six wide. The totals still have five digits, so the records must be read and added up even
  // though none is shown.
  const std::string summary_only =
      "  Network Address      len   to   from  subj  date  body  gate  orig   s/b  path   end\n"
      "-------------------  ----- ----- ----- ----- ----- ----- ----- ----- ----- ----- -----\n"
      "           Totals:   65543 65544 65545 65546 65547 65548 65549 65550 65551 65552 65553\n"
      "\n\n"
      "  Network Address     info  blck   del  ufrm  save\n"
      "-------------------  ----- ----- ----- ----- -----\n"
      "           Totals:   65538 65539 65540 65541 65542\n"
      "\n\n"
      "\n\n" +
      dates +
      "- QEB was executed 1 time and failed 1 time.\n"
      "- QEB ran for a total of 1.09 minutes.\n"
      "- QEB processed 1 packet (2 Kbytes).  1 packet was bad.\n"
      "- There were 1 message in those packets.  1 message was bad.\n";
  EXPECT_EQ(report_of(bytes, {"-s", "QEB.Sta"}), summary_only);
  EXPECT_EQ(report_of(bytes, {"QEB.Sta", "-S"}), summary_only);
}

// Each record has a single non-zero address word: the point, the zone or the node. That is enough
// to get the numeric form, so "unknown" may not appear anywhere in the output.
TEST(ReporterConformance, OnlyAnAllZeroAddressIsUnknown) {
  std::string bytes = stat_file_bytes(
      {}, {node_record(0, 0, 0, 1), node_record(1, 0, 0, 0), node_record(0, 0, 7, 0)});
  std::string out = report_of(bytes, {"QEB.Sta"});
  // "%-19s " with the address, then "%5u" for each column.
  auto row = [](std::string address, int columns) {
    address.resize(19, ' ');
    // The newlines at both ends make find match a whole line. Without the last one, a row of 5
    // zeros would also be found at the start of a row of 11.
    address = "\n" + address + " ";
    for (int k = 0; k < columns; ++k) address += "    0";
    return address + "\n";
  };
  const std::string lines[] = {row("0:0/0.1", 11), row("1:0/0.0", 5), row("0:0/7.0", 5)};
  for (const std::string& line : lines) EXPECT_NE(out.find(line), std::string::npos) << line;
  EXPECT_EQ(out.find("unknown"), std::string::npos);
}

TEST(ReporterConformance, SummaryLines) {
  struct Case {
    const char* name;
    struct stat_header header;
    std::string lines;  // the four lines after the dates
  };
  // Singular words go with exactly 1, so 0 takes the plural. Kbyte follows the rounded number, not
  // the bytes: 512 and 1000 bytes both give "1 Kbyte", 400 gives 0. Part of a hundredth of a
  // minute counts as a full one: 59 seconds are 98.33 hundredths and show as 0.99. Runs, failed
  // runs and bad packets are printed without thousands separators, the other counts with them.
  const Case cases[] = {
      {"zeros", summary_header(0, 0, 0, 0, 0, 0, 0, 0),
       "- QEB was executed 0 times and failed 0 times.\n"
       "- QEB ran for a total of 0.00 minutes.\n"
       "- QEB processed 0 packets (0 Kbytes).  0 packets were bad.\n"
       "- There were 0 messages in those packets.  0 messages were bad.\n"},
      {"an hour, 1000 bytes", summary_header(2, 1, 3600, 2, 1000, 2, 2, 2),
       "- QEB was executed 2 times and failed 1 time.\n"
       "- QEB ran for a total of 60.00 minutes.\n"
       "- QEB processed 2 packets (1 Kbyte).  2 packets were bad.\n"
       "- There were 2 messages in those packets.  2 messages were bad.\n"},
      {"rounding down", summary_header(1, 0, 59, 1, 400, 0, 0, 0),
       "- QEB was executed 1 time and failed 0 times.\n"
       "- QEB ran for a total of 0.99 minutes.\n"
       "- QEB processed 1 packet (0 Kbytes).  0 packets were bad.\n"
       "- There were 0 messages in those packets.  0 messages were bad.\n"},
      {"half a kilobyte rounds up", summary_header(1, 0, 61, 1, 512, 0, 0, 0),
       "- QEB was executed 1 time and failed 0 times.\n"
       "- QEB ran for a total of 1.02 minutes.\n"
       "- QEB processed 1 packet (1 Kbyte).  0 packets were bad.\n"
       "- There were 0 messages in those packets.  0 messages were bad.\n"},
      {"largest values",
       summary_header(65535, 65535, 65535, 65535, 0xFFFFFFFF, 65535, 0xFFFFFFFF, 65535),
       "- QEB was executed 65535 times and failed 65535 times.\n"
       "- QEB ran for a total of 1,092.25 minutes.\n"
       "- QEB processed 65,535 packets (4,194,304 Kbytes).  65535 packets were bad.\n"
       "- There were 4,294,967,295 messages in those packets.  65,535 messages were bad.\n"},
      {"thousands", summary_header(1000, 0, 600, 1000, 1024000, 1000, 1000000, 1000),
       "- QEB was executed 1000 times and failed 0 times.\n"
       "- QEB ran for a total of 10.00 minutes.\n"
       "- QEB processed 1,000 packets (1,000 Kbytes).  1000 packets were bad.\n"
       "- There were 1,000,000 messages in those packets.  1,000 messages were bad.\n"},
  };
  // Without records the totals are 0 and a column takes five characters, one less than when
  // five-digit numbers are present. The two lines of dashes meet because no row stands between
  // them.
  const std::string empty_tables =
      "  Network Address     len  to  from subj date body gate orig  s/b path  end\n"
      "-------------------  ---- ---- ---- ---- ---- ---- ---- ---- ---- ---- ----\n"
      "                     ---- ---- ---- ---- ---- ---- ---- ---- ---- ---- ----\n"
      "           Totals:      0    0    0    0    0    0    0    0    0    0    0\n"
      "                      len  to  from subj date body gate orig  s/b path  end\n"
      "\n\n"
      "  Network Address    info blck  del ufrm save\n"
      "-------------------  ---- ---- ---- ---- ----\n"
      "                     ---- ---- ---- ---- ----\n"
      "           Totals:      0    0    0    0    0\n"
      "                     info blck  del ufrm save\n"
      "\n\n"
      "\n\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(report_of(stat_file_bytes(c.header, {}), {"QEB.Sta"}),
              empty_tables + dates + c.lines);
  }
}

TEST(ReporterConformance, ShortFilesArePrintedAsFarAsTheyGo) {
  // Ten bytes of header: the first run's seconds to day, the rest zero.
  std::string bytes = stat_file_bytes(summary_header(1, 0, 0, 0, 0, 0, 0, 0), {});
  // The header was built with 1 run, but that count lies beyond byte 10 and reads as 0. The year
  // is cut off too and shows as 1900, while an all-zero last run becomes day 00 of January.
  std::string out = report_of(bytes.substr(0, 10), {"-s", "QEB.Sta"});
  EXPECT_NE(out.find("Reporting from Jan 07, 1900 at 03:04:05 to Jan 00, 1900 at 00:00:00:\n"
                     "- QEB was executed 0 times"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("           Totals:      0    0    0    0    0\n"), std::string::npos);
}

TEST(ReporterConformance, CommandLineAndStreams) {
  const std::string usage = std::string(25, '\n') +
                            "Usage:  QEB-Rpt -s <stat-file>\n"
                            "\n"
                            "Where:  <stat-file> is the name of a QEB produced stat file.\n"
                            "        -s produce only summary statistics.\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Flags without a file name bring up the usage text. "-summary" is refused, so the flag must
  // match as a whole, and "other" is refused because a file name was already given. "in" exists
  // but is a directory, and gets the same message as a missing file.
  const Case cases[] = {
      {{}, usage},
      {{"-s"}, usage},
      {{"-S"}, usage},
      {{"-x", "QEB.Sta"}, "Don't know what to do with \"-x\".\n"},
      {{"QEB.Sta", "-summary"}, "Don't know what to do with \"-summary\".\n"},
      {{"QEB.Sta", "other"}, "Don't know what to do with \"other\".\n"},
      {{"-s", "missing.sta"}, "Could not open \"missing.sta\" for input.\n"},
      {{"in"}, "Could not open \"in\" for input.\n"},
  };
  for (const Case& c : cases) {
    Sandbox sandbox;
    // With a well-formed file in place, the cases that name QEB.Sta can fail only because of their
    // other argument.
    sandbox.write_file("QEB.Sta", stat_file_bytes({}, {}));
    sandbox.make_dir("in");
    RunResult result = sandbox.run(report_program, c.args);
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
}  // namespace qeb::test
