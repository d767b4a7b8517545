// QEB-Rpt run on real statistics files: whole expected reports, the
// summary's numbers and words, and the command line.
#include "reporter/reporter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/common/stat_file.h"
#include "tests/support/sandbox.h"

namespace {

using qeb::stat_record;
using qeb::test::report_program;
using qeb::test::Sandbox;
using qeb::test::stat_file_bytes;

// Fills the record from word 0 on and leaves the rest zero. The length is not checked, so a list
// may hold at most the 20 words of a record: four of address, then info to save, then len to end.
stat_record words(std::vector<std::uint16_t> w) {
  stat_record r{};
  for (std::size_t k = 0; k < w.size(); ++k) r.word[k] = w[k];
  return r;
}

// Three nodes: the unknown sender, a node with point 0, and a point; the
// totals of the len and save columns pass 65,535.
std::vector<stat_record> small_records() {
  // The large counts sit in different tables, so both have to widen: len adds up to 2 + 65,535 + 3
  // = 65,540 and save to 1 + 0 + 65,535 = 65,536. Cut to 16 bits, the save total would show as 0.
  return {words({0, 0, 0, 0, 1, 0, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
          words({2, 250, 0, 0, 0, 1, 0, 0, 0, 65535, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
          words({1, 2, 3, 4, 3, 0, 2, 0, 65535, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})};
}

struct qeb::stat_header small_header() {
  struct qeb::stat_header h {};
  // Seconds come first, months count from 0 and years from 1900, so this is Jan 05, 1992 at
  // 07:08:09.
  h.first_run = {9, 8, 7, 5, 0, 92, 0, 4, 0};
  h.last_run = {58, 59, 23, 31, 11, 126, 4, 364, 0};
  h.n_runs = 1;
  h.n_failed_runs = 1;
  // 65 seconds are 1.083 minutes and are expected as 1.09: the part of a hundredth that is left
  // over counts as a full one.
  h.total_time = 65;
  h.total_packets = 1;
  // Exactly one and a half Kbytes, the smallest size that rounds to 2.
  h.total_bytes = 1536;
  h.total_bad_packets = 1;
  h.total_messages = 1000;
  h.total_bad_messages = 1;
  return h;
}

// Ends both the full and the summary-only report of small_header, so a changed field there needs
// its line changed here.
const char* const small_summary =
    "Reporting from Jan 05, 1992 at 07:08:09 to Dec 31, 2026 at 23:59:58:\n"
    "- QEB was executed 1 time and failed 1 time.\n"
    "- QEB ran for a total of 1.09 minutes.\n"
    "- QEB processed 1 packet (2 Kbytes).  1 packet was bad.\n"
    "- There were 1,000 messages in those packets.  1 message was bad.\n";

TEST(Reporter, FullReportOfASmallFile) {
  Sandbox box;
  box.write_file("QEB.Sta", stat_file_bytes(small_header(), small_records()));
  auto result = box.run(report_program, {"QEB.Sta"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  // 65,535 and the total of 65,540 have five digits: both tables widen
  // their columns to six, so that 0 and 65535 no longer run together.
  std::string expected =
      "  Network Address      len   to   from  subj  date  body  gate  orig   s/b  path   end\n"
      "-------------------  ----- ----- ----- ----- ----- ----- ----- ----- ----- ----- -----\n"
      "unknown                  2     0     0     0     0     0     0     0     0     0     1\n"
      "2:250/0.0            65535     1     2     3     4     5     6     7     8     9    10\n"
      "1:2/3.4                  3     0     0     0     0     0     0     0     0     0     0\n"
      "                     ----- ----- ----- ----- ----- ----- ----- ----- ----- ----- -----\n"
      "           Totals:   65540     1     2     3     4     5     6     7     8     9    11\n"
      "                       len   to   from  subj  date  body  gate  orig   s/b  path   end\n"
      "\n\n"
      "  Network Address     info  blck   del  ufrm  save\n"
      "-------------------  ----- ----- ----- ----- -----\n"
      "unknown                  1     0     1     1     1\n"
      "2:250/0.0                0     1     0     0     0\n"
      "1:2/3.4                  3     0     2     0 65535\n"
      "                     ----- ----- ----- ----- -----\n"
      "           Totals:       4     1     3     1 65536\n"
      "                      info  blck   del  ufrm  save\n"
      "\n\n"
      "\n\n";
  EXPECT_EQ(result.out, expected + small_summary);
}

TEST(Reporter, SummaryModeKeepsTitlesAndTotalsOnly) {
  // The columns stay six wide although no node is listed, since the totals still take in the
  // records. The first literal is wrapped in std::string because two plain character pointers
  // cannot be joined with +.
  const std::string expected =
      std::string(
          "  Network Address      len   to   from  subj  date  body  gate  orig   s/b  path   end\n"
          "-------------------  ----- ----- ----- ----- ----- ----- ----- ----- ----- ----- -----\n"
          "           Totals:   65540     1     2     3     4     5     6     7     8     9    11\n"
          "\n\n"
          "  Network Address     info  blck   del  ufrm  save\n"
          "-------------------  ----- ----- ----- ----- -----\n"
          "           Totals:       4     1     3     1 65536\n"
          "\n\n"
          "\n\n") +
      small_summary;
  Sandbox box;
  box.write_file("QEB.Sta", stat_file_bytes(small_header(), small_records()));
  // The flag may stand before or after the file name, be repeated, and be written in either case;
  // the output must be identical.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-s", "QEB.Sta"}, {"QEB.Sta", "-s"}, {"-S", "QEB.Sta", "-s"}}) {
    auto result = box.run(report_program, args);
    EXPECT_EQ(result.exit_code, 0) << args[0];
    EXPECT_EQ(result.out, expected) << args[0];
  }
}

// The summary part of a report for a header-only file with this header.
std::string summary_of(const struct qeb::stat_header& header) {
  Sandbox box;
  box.write_file("QEB.Sta", stat_file_bytes(header, {}));
  auto result = box.run(report_program, {"-s", "QEB.Sta"});
  EXPECT_EQ(result.exit_code, 0);
  // Cuts off the tables and the line of dates, leaving the four lines of counts. If the marker is
  // missing the whole output is returned, so that the failed comparison shows what was printed.
  std::size_t at = result.out.find("- QEB was");
  return at == std::string::npos ? result.out : result.out.substr(at);
}

TEST(Reporter, SummaryNumbersAndWords) {
  // The cases are filled in by position, and this order differs from the header's: bad_packets
  // comes before bytes. Swapped values of the same kind would still compile.
  struct Case {
    std::uint16_t runs, failed, seconds, packets, bad_packets;
    std::uint32_t bytes, messages;
    std::uint16_t bad_messages;
    const char* expected;
  };
  // The counts need not fit together: 0 packets with 1000 bytes, or 2 bad messages out of 0, are
  // printed as stored. In the last case 1024 * 1024 + 511 bytes stay at 1,024 Kbytes because 511
  // is just under half a Kbyte; one byte more would give 1,025.
  const Case cases[] = {
      {2, 0, 3600, 0, 0, 1000, 1, 0,
       "- QEB was executed 2 times and failed 0 times.\n"
       "- QEB ran for a total of 60.00 minutes.\n"
       "- QEB processed 0 packets (1 Kbyte).  0 packets were bad.\n"
       "- There were 1 message in those packets.  0 messages were bad.\n"},
      {0, 0, 0, 2, 2, 400, 0, 2,
       "- QEB was executed 0 times and failed 0 times.\n"
       "- QEB ran for a total of 0.00 minutes.\n"
       "- QEB processed 2 packets (0 Kbytes).  2 packets were bad.\n"
       "- There were 0 messages in those packets.  2 messages were bad.\n"},
      {65535, 65535, 65535, 65535, 65535, 0xFFFFFFFFu, 0xFFFFFFFFu, 65535,
       "- QEB was executed 65535 times and failed 65535 times.\n"
       "- QEB ran for a total of 1,092.25 minutes.\n"
       "- QEB processed 65,535 packets (4,194,304 Kbytes).  65535 packets were bad.\n"
       "- There were 4,294,967,295 messages in those packets.  65,535 messages were bad.\n"},
      {1, 0, 59, 1, 0, 1024 * 1024 + 511, 1234567, 1000,
       "- QEB was executed 1 time and failed 0 times.\n"
       "- QEB ran for a total of 0.99 minutes.\n"
       "- QEB processed 1 packet (1,024 Kbytes).  0 packets were bad.\n"
       "- There were 1,234,567 messages in those packets.  1,000 messages were bad.\n"},
  };
  for (const auto& c : cases) {
    struct qeb::stat_header h {};
    h.n_runs = c.runs;
    h.n_failed_runs = c.failed;
    h.total_time = c.seconds;
    h.total_packets = c.packets;
    h.total_bad_packets = c.bad_packets;
    h.total_bytes = c.bytes;
    h.total_messages = c.messages;
    h.total_bad_messages = c.bad_messages;
    EXPECT_EQ(summary_of(h), c.expected);
  }
}

TEST(Reporter, RoundLongRoundsToTheNearest) {
  // A remainder of half the divisor goes up and anything less goes down: 1536 leaves 512 and gives
  // 2, 1535 leaves 511 and gives 1. In the last check, adding 512 in 32 bits would wrap to 511 and
  // yield 0 rather than 4194304.
  EXPECT_EQ(qeb::round_long(1536, 1024), 2u);
  EXPECT_EQ(qeb::round_long(1535, 1024), 1u);
  EXPECT_EQ(qeb::round_long(511, 1024), 0u);
  EXPECT_EQ(qeb::round_long(512, 1024), 1u);
  EXPECT_EQ(qeb::round_long(0xFFFFFFFFu, 1024), 4194304u);  // no wrap of the sum
}

TEST(Reporter, AnEmptyFileShowsZeroTotalsAndShortFilesAsFarAsWholeRecordsGo) {
  Sandbox box;
  box.write_file("QEB.Sta", stat_file_bytes(small_header(), {}));
  auto result = box.run(report_program, {"QEB.Sta"});
  EXPECT_EQ(result.exit_code, 0);
  // The pattern begins with the end of the dashes under the titles, so it matches only if no row
  // comes between them and the totals.
  EXPECT_NE(result.out.find("-----  ---- ---- ---- ---- ----\n"
                            "                     ---- ---- ---- ---- ----\n"
                            "           Totals:      0    0    0    0    0\n"),
            std::string::npos)
      << result.out;

  // A partial last record is left out.
  std::string bytes = stat_file_bytes(small_header(), small_records());
  // One byte less leaves the third record with 39 of its 40 bytes. The second must still be listed
  // and the third must be gone.
  box.write_file("QEB.Sta", bytes.substr(0, bytes.size() - 1));
  result = box.run(report_program, {"QEB.Sta"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("2:250/0.0"), std::string::npos);
  EXPECT_EQ(result.out.find("1:2/3.4"), std::string::npos);

  // Shorter than a header: what is there is the header's beginning.
  box.write_file("QEB.Sta", bytes.substr(0, 20));
  // Twenty bytes hold the whole first run and only the start of the last one, so the check on the
  // dates stops at " to ". The run counts lie further on and read as 0.
  result = box.run(report_program, {"-s", "QEB.Sta"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("Reporting from Jan 05, 1992 at 07:08:09 to "), std::string::npos);
  EXPECT_NE(result.out.find("- QEB was executed 0 times and failed 0 times.\n"), std::string::npos);
}

TEST(Reporter, SeventyThousandRecordsAreReportedWhole) {
  Sandbox box;
  std::vector<stat_record> records;
  // More records than a 16-bit counter can number. Net and node come from k / 100 and k % 100,
  // which keeps the addresses distinct; the last, k = 69999, is 1:699/99.0, the row looked for
  // below.
  for (std::uint32_t k = 0; k < 70000; ++k) {
    records.push_back(qeb::test::node_record(1, static_cast<std::uint16_t>(k / 100),
                                             static_cast<std::uint16_t>(k % 100), 0, {1}));
  }
  box.write_file("QEB.Sta", stat_file_bytes(small_header(), records));
  auto result = box.run(report_program, {"QEB.Sta"});
  EXPECT_EQ(result.exit_code, 0);
  std::size_t lines = 0;
  for (char c : result.out) lines += c == '\n';
  // Per table: two titles, the nodes, dashes, totals, titles, two blanks.
  EXPECT_EQ(lines, 2 * (70000 + 7) + 2 + 5);
  // The total of 70,000 infos has five digits: the columns of that table
  // widen to six, and the total is shown whole.
  EXPECT_NE(result.out.find("\n1:699/99.0               1     0     0     0     0\n"),
            std::string::npos);
  EXPECT_NE(result.out.find("           Totals:   70000     0     0     0     0\n"),
            std::string::npos);
}

TEST(Reporter, CommandLine) {
  std::string usage(25, '\n');
  usage +=
      "Usage:  QEB-Rpt -s <stat-file>\n"
      "\n"
      "Where:  <stat-file> is the name of a QEB produced stat file.\n"
      "        -s produce only summary statistics.\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The two flags together still name no file, so they lead to the usage text. The other messages
  // quote the argument at fault exactly as it was typed.
  const Case cases[] = {
      {{}, usage},
      {{"-s"}, usage},
      {{"-S", "-s"}, usage},
      {{"-x", "QEB.Sta"}, "Don't know what to do with \"-x\".\n"},
      {{"QEB.Sta", "-summary"}, "Don't know what to do with \"-summary\".\n"},
      {{"QEB.Sta", "Other.Sta"}, "Don't know what to do with \"Other.Sta\".\n"},
      {{"Missing.Sta"}, "Could not open \"Missing.Sta\" for input.\n"},
      {{"-s", "Missing.Sta"}, "Could not open \"Missing.Sta\" for input.\n"},
      // Only a regular file is read: a FIFO is not waited on.
      {{"Pipe.Sta"}, "Could not open \"Pipe.Sta\" for input.\n"},
      {{"Dir.Sta"}, "Could not open \"Dir.Sta\" for input.\n"},
  };
  Sandbox box;
  box.write_file("QEB.Sta", stat_file_bytes(small_header(), small_records()));
  // With no writer on the FIFO, a plain blocking open for reading would hang. ASSERT is needed
  // here: if the FIFO were not created, its case would pass merely as a missing file.
  ASSERT_EQ(mkfifo(box.path("Pipe.Sta").c_str(), 0600), 0);
  box.make_dir("Dir.Sta");
  for (const auto& c : cases) {
    auto result = box.run(report_program, c.args);
    EXPECT_EQ(result.exit_code, 1) << (c.args.empty() ? "none" : c.args[0]);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace

namespace qeb::test {
namespace {

TEST(Reporter, AReportThatCannotBeWrittenWholeEndsWithOne) {
  Sandbox sandbox;
  // A header of zeros is enough to produce a report. The shell is there for the redirection:
  // writes to /dev/full fail with "no space left", and the shell passes on the program's exit
  // code. The error stream is not redirected, so the message can still be compared.
  sandbox.write_file("QEB.Sta", std::string(56, '\0'));
  // The report goes to a full device: the program must not claim success.
  RunResult result =
      sandbox.run("/bin/sh", {"-c", std::string(report_program) + " QEB.Sta > /dev/full"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Could not write the report: No space left on device.\n");
}

}  // namespace
}  // namespace qeb::test
