// QEB-Sort on random statistics files and command lines: files of any size
// (truncated records, a header cut short, nothing at all), records of
// random, equal, sorted and reversed words, and keys good and bad.  The
// sorter must end with 0 or 1, never crash, leave a refused file as it was,
// and write an accepted one back as a sorted permutation with its header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/common/stat_file.h"
#include "tests/support/sandbox.h"

namespace {

using qeb::test::Sandbox;
using qeb::test::sort_program;

using Rng = std::mt19937;

// Returns 0 to n - 1. n must not be 0, because n - 1 would wrap to the largest std::size_t.
std::size_t pick(Rng& rng, std::size_t n) {
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

const char* const key_names[] = {
    "zone",  "net",    "node",   "point", "length", "to",   "from",  "subject", "datetime", "body",
    "gated", "origin", "seenby", "path",  "endseq", "info", "block", "delete",  "uninf",    "save"};
// Runs parallel to key_names: entry 4, "length", is word 9 and entry 15, "info", is word 4. A name
// added or moved there needs the same change here.
const int key_words[] = {0, 1, 2, 3, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 4, 5, 6, 7, 8};

// The word number of a key argument and its direction, or -1 for a key the
// sorter must refuse.
int key_word(std::string argument, int& direction) {
  for (char& c : argument) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  direction = 1;
  // Only one sign is removed, so "++zone" becomes "+zone" and matches no name. A lone sign leaves
  // an empty string, which is refused as well.
  if (!argument.empty() && (argument[0] == '+' || argument[0] == '-')) {
    direction = argument[0] == '-' ? -1 : 1;
    argument.erase(0, 1);
  }
  for (std::size_t k = 0; k < std::size(key_names); ++k)
    if (argument == key_names[k]) return key_words[k];
  return -1;
}

std::string random_key(Rng& rng) {
  static const char* const junk[] = {"",         "+",        "-",  "++zone", "zones", "-ZoNe ",
                                     "info\x01", "\xff\xfe", "--", "+-net",  "node.", "%s%n%s"};
  if (pick(rng, 12) == 0) return junk[pick(rng, std::size(junk))];
  std::string key = key_names[pick(rng, std::size(key_names))];
  if (pick(rng, 4) == 0)
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const char* const signs[] = {"", "+", "-"};
  return signs[pick(rng, 3)] + key;
}

// Record words drawn from one of a few shapes, to meet the sort's bad cases.
std::string random_file(Rng& rng) {
  std::size_t records = pick(rng, 5) == 0 ? 2000 + pick(rng, 20000) : pick(rng, 60);
  std::size_t size = 56 + records * 40;
  switch (pick(rng, 6)) {
    case 0:
      size = pick(rng, 57);  // no header or a short one
      break;
    case 1:
      size += 1 + pick(rng, 39);  // a truncated record
      break;
    default:
      break;
  }
  std::string bytes(size, '\0');
  int shape = static_cast<int>(pick(rng, 5));
  for (std::size_t i = 0; i < size; ++i) {
    // The header's bytes are filled as if they belonged to record 0. In the ascending and
    // descending shapes the value starts over after 256 records, so large files hold several
    // sorted runs.
    std::size_t record = i < 56 ? 0 : (i - 56) / 40;
    switch (shape) {
      case 0:
        bytes[i] = static_cast<char>(pick(rng, 256));
        break;
      case 1:
        bytes[i] = static_cast<char>(pick(rng, 3));  // many equal words
        break;
      case 2:
        bytes[i] = static_cast<char>(record & 0xFF);  // ascending
        break;
      case 3:
        bytes[i] = static_cast<char>(~record & 0xFF);  // descending
        break;
      default:
        bytes[i] = static_cast<char>(0xFF);  // all equal, all high
        break;
    }
  }
  return bytes;
}

bool ordered_by(const std::vector<qeb::stat_record>& records, const std::vector<int>& words,
                const std::vector<int>& directions) {
  for (std::size_t k = 1; k < records.size(); ++k) {
    for (std::size_t key = 0; key < words.size(); ++key) {
      int a = records[k - 1].word[words[key]];
      int b = records[k].word[words[key]];
      if (a == b) continue;
      // The first key that differs decides the pair; equal words pass on to the next key, and a
      // pair equal in them all is in order. With direction -1, the words 3 then 5 make a < b true
      // where it should be false, so the result is false.
      if ((a < b) != (directions[key] > 0)) return false;
      break;
    }
  }
  return true;
}

std::vector<std::string> record_bytes(const std::string& file) {
  std::vector<std::string> records;
  // Leaves out a partial record at the end. Sorting the pieces makes two files compare equal when
  // they hold the same records, duplicates included, in whatever order.
  for (std::size_t at = 56; at + 40 <= file.size(); at += 40)
    records.push_back(file.substr(at, 40));
  std::sort(records.begin(), records.end());
  return records;
}

TEST(HostileStatFiles, SorterEndsWithZeroOrOneAndNeverDamagesTheFile) {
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
    std::vector<std::string> args = {"QEB.Sta"};
    std::size_t n_keys = pick(rng, 4) == 0 ? 18 + pick(rng, 5) : pick(rng, 5);
    bool keys_ok = true;
    std::vector<int> words, directions;
    for (std::size_t k = 0; k < n_keys; ++k) {
      args.push_back(random_key(rng));
      int direction = 1;
      int word = key_word(args.back(), direction);
      if (word < 0) keys_ok = false;
      if (words.size() < 19) {
        words.push_back(word);
        directions.push_back(direction);
      }
    }
    if (n_keys == 0) words = {0, 1, 2, 3}, directions = {1, 1, 1, 1};

    auto result = box.run(sort_program, args, "\n");
    EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 1)
        << "exit " << result.exit_code << "\n"
        << result.err;
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("runtime error:"), std::string::npos) << result.err;
    const std::string output = box.read_file("QEB.Sta");
    // A header of impossible dates makes a file of the right size no
    // statistics file either.
    bool well_formed = qeb::stat_file_size_ok(input.size()) &&
                       qeb::stat_header_dates_possible(qeb::test::parse_stat_file(input).header);
    if (!keys_ok || !well_formed) {
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(output, input) << "a refused file was changed";
      if (keys_ok) {
        EXPECT_NE(result.out.find("Incorrect format for stat file"), std::string::npos);
      }
      continue;
    }
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    ASSERT_EQ(output.size(), input.size());
    EXPECT_EQ(output.substr(0, 56), input.substr(0, 56)) << "the header changed";
    EXPECT_TRUE(record_bytes(output) == record_bytes(input)) << "records lost or changed";
    EXPECT_TRUE(ordered_by(qeb::test::parse_stat_file(output).records, words, directions));
  }
}

TEST(HostileStatFiles, SorterWithoutArgumentsOrInputDoesNotWait) {
  Sandbox box;
  // Whether the input is empty, a bare newline or other text, the run must end with code 1 and
  // print the table of keys on the error stream.
  for (const char* input : {"", "\n", "xyz"}) {
    auto result = box.run(sort_program, {}, input);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("---Key---"), std::string::npos);
  }
}

}  // namespace
