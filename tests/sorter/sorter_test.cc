// QEB-Sort run on real statistics files: the order produced by the keys,
// the unchanged header, the report, and every way the file is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/common/stat_file.h"
#include "tests/support/sandbox.h"

namespace {

using qeb::stat_record;
using qeb::test::node_record;
using qeb::test::parse_stat_file;
using qeb::test::Sandbox;
using qeb::test::sort_program;
using qeb::test::stat_file_bytes;

// Checks the sort program on larger and random files, where the order is judged by rule and not by
// a fixed list. A Key pairs a word index with a direction, positive for ascending; the helpers use
// it to test neighbouring records and compare the records before and after as unordered
// collections. Tests write a file into a sandbox, run the program on it, and check the exit code,
// the messages and what is left in the directory.
struct Key {
  int word;
  int direction;
};

// True when every neighbouring pair is in order by the keys.
bool ordered_by(const std::vector<stat_record>& records, const std::vector<Key>& keys) {
  // Starting at 1 makes an empty list or a single record count as ordered. Neighbours are enough,
  // because an order by successive keys carries over from pair to pair.
  for (std::size_t k = 1; k < records.size(); ++k) {
    for (const Key& key : keys) {
      int a = records[k - 1].word[key.word];
      int b = records[k].word[key.word];
      // A tie hands the decision to the next key; records that tie on the whole list may stand in
      // either order.
      if (a == b) continue;
      // The words differ here, so a < b must agree with the direction. For 1 followed by 3,
      // ascending compares true with true and passes, while descending compares true with false
      // and fails.
      if ((a < b) != (key.direction > 0)) return false;
      break;
    }
  }
  return true;
}

// The records as a sorted list of their bytes, to compare contents.
std::vector<std::string> contents(const std::vector<stat_record>& records) {
  std::vector<std::string> all;
  // Each record is turned into a small file with the same default header, so the strings differ
  // just where the records do. Duplicates stay in the list, which lets a lost or doubled record
  // show up.
  for (const auto& r : records) all.push_back(stat_file_bytes({}, {r}));
  std::sort(all.begin(), all.end());
  return all;
}

// Records with small, often equal values in every word.
std::vector<stat_record> mixed_records(std::size_t n, unsigned seed) {
  // A given seed always yields the same numbers, so a failing case can be repeated.
  std::mt19937 random(seed);
  std::vector<stat_record> records(n);
  for (auto& r : records) {
    for (int k = 0; k < qeb::n_stat_words; ++k)
      r.word[k] = static_cast<std::uint16_t>(random() % 4);
    // The node word is drawn again over the full 16 bits, so values above 32767 can occur, where a
    // signed comparison would give another order.
    r.word[qeb::word_node] = static_cast<std::uint16_t>(random());
  }
  return records;
}

std::string report_line(unsigned records, unsigned comparisons) {
  return "\nSorted " + std::to_string(records) + " record" + (records == 1 ? "" : "s") +
         " in 0 seconds using " + std::to_string(comparisons) + " comparision" +
         (comparisons == 1 ? "" : "s") + ".\n\n";
}

TEST(Sorter, KeysAndDirectionsGiveTheirOrderAndKeepTheHeader) {
  struct Case {
    std::vector<std::string> args;
    std::vector<Key> keys;
  };
  // The default order is words 0 to 3, ascending.
  const std::vector<Key> address = {{0, 1}, {1, 1}, {2, 1}, {3, 1}};
  // The right-hand column states which word each key must select, such as word 17 descending for
  // "-SeenBy". Taken together the cases name the twenty keys of the help page, so a wrong entry in
  // the program's key table has a case that can expose it.
  const Case cases[] = {
      {{}, address},
      {{"-info"}, {{4, -1}}},
      {{"+zone", "-net", "point", "-node"}, {{0, 1}, {1, -1}, {3, 1}, {2, -1}}},
      {{"ZONE", "Net", "-SeenBy", "+endseq"}, {{0, 1}, {1, 1}, {17, -1}, {19, 1}}},
      {{"-save", "uninf", "-delete", "block", "length", "to", "from", "subject", "datetime", "body",
        "gated", "origin", "path"},
       {{8, -1},
        {7, 1},
        {6, -1},
        {5, 1},
        {9, 1},
        {10, 1},
        {11, 1},
        {12, 1},
        {13, 1},
        {14, 1},
        {15, 1},
        {16, 1},
        {18, 1}}},
  };
  for (const auto& c : cases) {
    Sandbox box;
    auto records = mixed_records(500, 7);
    box.write_file("QEB.Sta", stat_file_bytes(qeb::test::sample_header(), records));
    std::vector<std::string> args = {"QEB.Sta"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto result = box.run(sort_program, args);
    std::string label = c.args.empty() ? "default" : c.args[0];
    EXPECT_EQ(result.exit_code, 0) << label;
    EXPECT_EQ(result.out, "") << label;
    // The number of comparisons depends on the random records and is not fixed here; the fixed
    // text on both sides of it is.
    EXPECT_TRUE(result.err.starts_with("\nSorted 500 records in 0 seconds using ")) << result.err;
    EXPECT_TRUE(result.err.ends_with(" comparisions.\n\n")) << result.err;

    std::string bytes = box.read_file("QEB.Sta");
    // A file without records is just the header, which gives the 56 bytes to compare with.
    EXPECT_EQ(bytes.substr(0, 56), stat_file_bytes(qeb::test::sample_header(), {})) << label;
    auto file = parse_stat_file(bytes);
    EXPECT_TRUE(ordered_by(file.records, c.keys)) << label;
    // Order alone would also hold if one record had been written over another, so the contents are
    // compared as well.
    EXPECT_EQ(contents(file.records), contents(records)) << label;
    EXPECT_EQ(box.list(), std::vector<std::string>{"QEB.Sta"});
  }
}

TEST(Sorter, OnlyTheFirstNineteenKeysAreUsed) {
  // Two records equal in zone: a twentieth key -net would swap them.
  Sandbox box;
  std::string bytes = stat_file_bytes({}, {node_record(1, 1, 0, 0), node_record(1, 2, 0, 0)});
  box.write_file("QEB.Sta", bytes);
  std::vector<std::string> args = {"QEB.Sta"};
  for (int k = 0; k < 19; ++k) args.push_back("zone");
  // The descending net would put net 2 first if this twentieth key were used.
  args.push_back("-net");
  auto result = box.run(sort_program, args);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, report_line(2, 1));
  EXPECT_EQ(box.read_file("QEB.Sta"), bytes);

  // With eighteen zones the key -net is the nineteenth and counts.
  args.erase(args.begin() + 1);
  // This run reads the file the first one left, still with net 1 before net 2, so the swap below
  // comes from the key alone.
  result = box.run(sort_program, args);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(box.read_file("QEB.Sta"),
            stat_file_bytes({}, {node_record(1, 2, 0, 0), node_record(1, 1, 0, 0)}));
}

TEST(Sorter, AnUnknownKeyLeavesTheFileAsItWas) {
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  // Nineteen zones and net make twenty keys, which places "-Bogus" twenty-first, past the point
  // where keys still affect the order.
  std::vector<std::string> twenty_one(19, "zone");
  twenty_one.push_back("net");
  twenty_one.push_back("-Bogus");
  const Case cases[] = {
      {{"+zones"}, "zones"}, {{"zone", "-INFOS"}, "infos"}, {{"-"}, ""},
      {{"--zone"}, "-zone"}, {twenty_one, "bogus"},
  };
  for (const auto& c : cases) {
    Sandbox box;
    std::string bytes = stat_file_bytes(qeb::test::sample_header(), mixed_records(30, 3));
    box.write_file("QEB.Sta", bytes);
    std::vector<std::string> args = {"QEB.Sta"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto result = box.run(sort_program, args);
    EXPECT_EQ(result.exit_code, 1) << c.named;
    EXPECT_EQ(result.err, "\n\nNo such sort key: \"" + c.named + "\".\n\n\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(box.read_file("QEB.Sta"), bytes);
    EXPECT_EQ(box.list(), std::vector<std::string>{"QEB.Sta"});
  }
}

TEST(Sorter, MalformedAndMissingFilesAreRefused) {
  // 55 and 57 lie one byte to either side of the 56-byte header, and 95 ends 39 bytes into the
  // records.
  for (std::size_t size : {0, 16, 55, 57, 95}) {
    Sandbox box;
    std::string bytes(size, '\x11');
    box.write_file("QEB.Sta", bytes);
    auto result = box.run(sort_program, {"QEB.Sta"});
    EXPECT_EQ(result.exit_code, 1) << size;
    EXPECT_EQ(result.out, "\nIncorrect format for stat file \"QEB.Sta\".\n") << size;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(box.read_file("QEB.Sta"), bytes);
  }
  Sandbox box;
  // The key is a valid one, so the run gets past the key check and fails on opening the file.
  auto result = box.run(sort_program, {"Nothing.Sta", "-info"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "\nCould not open statistics file \"Nothing.Sta\" for input.\n");
  EXPECT_TRUE(box.list().empty());
}

// A FIFO is refused at once rather than waited on; so is a directory.
TEST(Sorter, AFifoOrDirectoryIsNoStatisticsFile) {
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "directory");
    Sandbox box;
    if (fifo) {
      // The test cannot go on without the FIFO, as a missing file gives another message. Nothing
      // opens it for writing, so a plain blocking open for reading would hang the run.
      ASSERT_EQ(mkfifo(box.path("QEB.Sta").c_str(), 0600), 0);
    } else {
      box.make_dir("QEB.Sta");
    }
    auto result = box.run(sort_program, {"QEB.Sta"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "\nIncorrect format for stat file \"QEB.Sta\".\n");
  }
}

TEST(Sorter, HeaderOnlyAndSingleRecordFiles) {
  Sandbox box;
  std::string empty = stat_file_bytes(qeb::test::sample_header(), {});
  box.write_file("QEB.Sta", empty);
  auto result = box.run(sort_program, {"QEB.Sta", "-info"});
  EXPECT_EQ(result.exit_code, 0);
  // Zero takes the plural in both places; the single record below gives "1 record" but still "0
  // comparisions".
  EXPECT_EQ(result.err, report_line(0, 0));
  EXPECT_EQ(box.read_file("QEB.Sta"), empty);

  std::string one = stat_file_bytes(qeb::test::sample_header(), {node_record(2, 250, 0, 0, {9})});
  box.write_file("QEB.Sta", one);
  result = box.run(sort_program, {"QEB.Sta"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, report_line(1, 0));
  EXPECT_EQ(box.read_file("QEB.Sta"), one);
}

TEST(Sorter, SeventyThousandRecordsAreSortedWhole) {
  Sandbox box;
  std::vector<stat_record> records;
  std::mt19937 random(99);
  // 70000 is more than 16 bits can count. k % 5 and k / 5 together identify k, so no two records
  // share zone and net; k = 7 gives zone 2, net 1. Word 4 wraps to 0 at 65536, and the random node
  // must not influence the result.
  for (std::uint32_t k = 0; k < 70000; ++k) {
    records.push_back(
        node_record(static_cast<std::uint16_t>(k % 5), static_cast<std::uint16_t>(k / 5),
                    static_cast<std::uint16_t>(random()), 0, {static_cast<std::uint16_t>(k)}));
  }
  std::shuffle(records.begin(), records.end(), random);
  box.write_file("QEB.Sta", stat_file_bytes(qeb::test::sample_header(), records));
  auto result = box.run(sort_program, {"QEB.Sta", "-zone", "+net"});
  EXPECT_EQ(result.exit_code, 0);
  // The check stops before the seconds, since a sort of this size need not report 0.
  EXPECT_TRUE(result.err.starts_with("\nSorted 70000 records in ")) << result.err;
  auto file = parse_stat_file(box.read_file("QEB.Sta"));
  ASSERT_EQ(file.records.size(), 70000u);
  // Addresses are unique here, so the order is exactly determined.
  std::sort(records.begin(), records.end(), [](const stat_record& a, const stat_record& b) {
    // This repeats "-zone +net": the larger zone first, then the smaller net.
    return a.word[0] != b.word[0] ? a.word[0] > b.word[0] : a.word[1] < b.word[1];
  });
  EXPECT_EQ(stat_file_bytes({}, file.records), stat_file_bytes({}, records));
}

TEST(Sorter, AFailedRewriteLeavesTheOldFileAndNoTemporary) {
  // The sorter runs with files limited to 8 KiB, as on a full disk.
  Sandbox box;
  std::string bytes = stat_file_bytes(qeb::test::sample_header(), mixed_records(1000, 5));
  box.write_file("QEB.Sta", bytes);
  // Ignoring XFSZ makes a write past the limit fail with an error instead of killing the process,
  // and an ignored signal stays ignored across exec. The limit counts blocks of 512 bytes, so 16
  // of them are 8 KiB. The shell takes the first argument after the script as $0, which is how the
  // program's path gets in.
  std::string script = "trap '' XFSZ; ulimit -f 16; exec \"$0\" QEB.Sta -info";
  auto result = box.run("/bin/sh", {"-c", script, sort_program});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "Could not open statistics file \"QEB.Sta\" for output.\n");
  EXPECT_EQ(result.err, "");
  // The input was written by the test itself, outside the limit, so it is larger than what the
  // sorter can write back.
  EXPECT_EQ(box.read_file("QEB.Sta"), bytes);
  EXPECT_EQ(box.list(), std::vector<std::string>{"QEB.Sta"});
}

}  // namespace
