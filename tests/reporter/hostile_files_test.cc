// QEB-Rpt on random statistics files: any size (a header cut short, a
// truncated last record), random counters and random broken-down times in
// the header (months, hours and years far out of range).  The reporter must
// print every whole record, end with code 0 and never crash; a bad command
// line ends with code 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/stat_records.h"
#include "tests/support/sandbox.h"

namespace {

using qeb::test::report_program;
using qeb::test::Sandbox;

using Rng = std::mt19937;

std::size_t pick(Rng& rng, std::size_t n) {
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

std::string random_file(Rng& rng) {
  std::size_t size = 56 + pick(rng, 30) * 40;
  switch (pick(rng, 5)) {
    case 0:
      size = pick(rng, 57);
      break;
    case 1:
      size += 1 + pick(rng, 39);
      break;
    case 2:
      size += pick(rng, 3000) * 40;
      break;
    default:
      break;
  }
  std::string bytes(size, '\0');
  bool extremes = pick(rng, 2) == 0;
  for (char& byte : bytes) {
    static const char edge[] = {'\0', '\x7f', '\x80', '\xff'};
    byte = extremes ? edge[pick(rng, 4)] : static_cast<char>(pick(rng, 256));
  }
  return bytes;
}

std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool clean(const qeb::test::RunResult& result) {
  return result.err.find("Sanitizer") == std::string::npos &&
         result.err.find("runtime error:") == std::string::npos;
}

TEST(HostileStatFiles, ReporterPrintsEveryWholeRecordOfAnyFile) {
  for (std::uint32_t seed = 1; seed <= 120 && !testing::Test::HasFailure(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(seed);
    Sandbox box;
    std::string input = random_file(rng);
    // Most files have the dates of one not yet given them (all zeros), so
    // that the rest of their bytes is read; random dates make the others
    // no statistics file.
    if (seed % 4 != 0 && input.size() >= 36) std::fill_n(input.begin(), 36, '\0');
    box.write_file("QEB.Sta", input);
    std::size_t records = input.size() < 56 ? 0 : (input.size() - 56) / 40;

    auto full = box.run(report_program, {"QEB.Sta"});
    auto summary = box.run(report_program, {pick(rng, 2) ? "-s" : "-S", "QEB.Sta"});
    // A whole header of impossible dates is no statistics file: refused.
    qeb::stat_header header{};
    if (input.size() >= 56) {
      qeb::get_stat_header(reinterpret_cast<const std::uint8_t*>(input.data()), header);
      if (!qeb::stat_header_dates_possible(header)) {
        for (const auto* result : {&full, &summary}) {
          EXPECT_EQ(result->exit_code, 1);
          EXPECT_EQ(result->out, "");
          EXPECT_EQ(result->err, "Incorrect format for stat file \"QEB.Sta\".\n");
        }
        EXPECT_EQ(box.read_file("QEB.Sta"), input) << "the reporter changed its file";
        continue;
      }
    }
    for (const auto* result : {&full, &summary}) {
      EXPECT_EQ(result->exit_code, 0) << result->err;
      EXPECT_TRUE(clean(*result)) << result->err;
      EXPECT_NE(result->out.find(" message"), std::string::npos);
      EXPECT_EQ(result->out.back(), '\n');
    }
    // Per table, the full report adds a line per record, the dashes above
    // the totals and the titles below them.
    EXPECT_EQ(line_count(full.out), line_count(summary.out) + 2 * records + 4);
    EXPECT_EQ(box.read_file("QEB.Sta"), input) << "the reporter changed its file";
  }
}

TEST(HostileStatFiles, ReporterRefusesBadCommandLinesWithoutReadingAnything) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {{}, 1},
      {{"-s"}, 1},
      {{"-x", "QEB.Sta"}, 1},
      {{"QEB.Sta", "QEB.Sta"}, 1},
      {{"-", "QEB.Sta"}, 1},
      {{"Missing.Sta"}, 1},
      {{"-s", "-s", "QEB.Sta"}, 0},
      {{"QEB.Sta", "-S"}, 0},
  };
  Sandbox box;
  box.write_file("QEB.Sta", std::string(10, '\xff'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0]);
    auto result = box.run(report_program, c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_TRUE(clean(result)) << result.err;
  }
}

}  // namespace
