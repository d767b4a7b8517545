// QEB-Sort run on statistics files built byte by byte: the whole file
// written back compared with the expected bytes, the key parsing, the
// report line and its counts, and which stream every message goes to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/stat_file.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

// Runs the sort program as a separate process on small files and compares its exit code, both
// output streams and the file it leaves with exact expected values. A test builds the input bytes
// from records, writes them as QEB.Sta into a fresh sandbox, runs the program there and reads the
// file back. This helper builds the whole report line, with the singular for exactly one and the
// plural for zero; it expects a run that reports 0 seconds.
std::string report(unsigned records, unsigned comparisons) {
  return "\nSorted " + std::to_string(records) + (records == 1 ? " record" : " records") +
         " in 0 seconds using " + std::to_string(comparisons) +
         (comparisons == 1 ? " comparision" : " comparisions") + ".\n\n";
}

// Four nodes out of order; word 4 (info) and word 19 (endseq) differ.
std::vector<stat_record> nodes() {
  stat_record a = node_record(2, 250, 10, 0, {5});
  stat_record b = node_record(1, 300, 1, 0, {9});
  stat_record c = node_record(2, 250, 9, 1, {1});
  stat_record d = node_record(2, 100, 65535, 0, {7});
  // The endseq values rank the records b, c, a, d, while info ranks them c, a, d, b and the
  // address b, d, c, a. A key that read the wrong one of these words would therefore give a
  // visibly different file.
  a.word[word_endseq] = 3;
  b.word[word_endseq] = 1;
  c.word[word_endseq] = 2;
  d.word[word_endseq] = 4;
  return {a, b, c, d};
}

TEST(SorterConformance, KeysGiveTheirOrderAndTheHeaderIsCarriedThrough) {
  const std::vector<stat_record> in = nodes();  // a b c d
  const stat_record &a = in[0], &b = in[1], &c = in[2], &d = in[3];
  struct Case {
    std::vector<std::string> keys;
    std::vector<stat_record> order;
  };
  // With "-zone", "NET", "-node", zone 2 comes first and leaves b last; net 100 then puts d ahead
  // of a and c, and node 10 goes before node 9, giving d, a, c, b. With "point", "-endseq", c is
  // last with point 1, and the others follow endseq 4, 3, 1. The mixed case and the missing signs
  // check that neither affects which key is found and that no sign means ascending.
  const Case cases[] = {
      {{}, {b, d, c, a}},
      {{"-INFO"}, {b, d, a, c}},
      {{"Info"}, {c, a, d, b}},
      {{"+EndSeq"}, {b, c, a, d}},
      {{"-zone", "NET", "-node"}, {d, a, c, b}},
      {{"point", "-endseq"}, {d, a, b, c}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keys.empty() ? "(default)" : k.keys[0]);
    Sandbox sandbox;
    sandbox.write_file("QEB.Sta", stat_file_bytes(sample_header(), in));
    std::vector<std::string> args = {"QEB.Sta"};
    args.insert(args.end(), k.keys.begin(), k.keys.end());
    RunResult result = sandbox.run(sort_program, args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    // The 16 characters end just before the plural "s", so this check depends on the record count
    // but not on the time or the number of comparisons.
    EXPECT_EQ(result.err.substr(0, 16), "\nSorted 4 record");
    // Comparing the complete file covers the header, the record order and the length in one step.
    EXPECT_EQ(sandbox.read_file("QEB.Sta"), stat_file_bytes(sample_header(), k.order));
  }
}

TEST(SorterConformance, OnlyTheFirstNineteenKeysAreUsedButAllAreChecked) {
  // Two records equal in the zone; the twentieth key would swap them.
  stat_record first = node_record(1, 1, 9, 0);
  stat_record second = node_record(1, 1, 2, 0);
  std::vector<std::string> args = {"QEB.Sta"};
  // The file name is argument 0 of this list, so the nineteen zones fill places 1 to 19 and
  // "+node" becomes the twentieth key.
  for (int k = 0; k < 19; ++k) args.push_back("zone");
  args.push_back("+node");
  {
    Sandbox sandbox;
    std::string bytes = stat_file_bytes({}, {first, second});
    sandbox.write_file("QEB.Sta", bytes);
    RunResult result = sandbox.run(sort_program, args);
    EXPECT_EQ(result.exit_code, 0);
    // Two records take one comparison even when they are equal. Had the node key counted, node 2
    // would have moved ahead of node 9 and the bytes would differ.
    EXPECT_EQ(result.err, report(2, 1));
    EXPECT_EQ(sandbox.read_file("QEB.Sta"), bytes);
  }
  {
    // Eighteen keys and then node: it is used.
    Sandbox sandbox;
    sandbox.write_file("QEB.Sta", stat_file_bytes({}, {first, second}));
    std::vector<std::string> shorter = args;
    // Erasing at position 1 drops a zone and keeps the file name. "+node" moves up to nineteenth
    // place, so the zone tie is now broken by node and the records change places.
    shorter.erase(shorter.begin() + 1);
    RunResult result = sandbox.run(sort_program, shorter);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(sandbox.read_file("QEB.Sta"), stat_file_bytes({}, {second, first}));
  }
  {
    // A twenty-first key that is unknown is still refused.
    Sandbox sandbox;
    std::string bytes = stat_file_bytes({}, {first, second});
    sandbox.write_file("QEB.Sta", bytes);
    std::vector<std::string> longer = args;
    // The bad key stands beyond the nineteen that are used, yet the run must still stop with exit
    // code 1 before it changes the file.
    longer.push_back("-Nodes");
    RunResult result = sandbox.run(sort_program, longer);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "\n\nNo such sort key: \"nodes\".\n\n\n");
    EXPECT_EQ(sandbox.read_file("QEB.Sta"), bytes);
  }
}

TEST(SorterConformance, UnknownKeysNameTheLoweredKeyWithoutItsSign) {
  // One leading sign is taken off and the rest is lowered: "++zone" is reported as "+zone", and a
  // lone "-" as an empty name. A hyphen inside the word stays, so "seen-by" is not the key seenby.
  const struct {
    const char* key;
    const char* shown;
  } cases[] = {{"+Zones", "zones"},   {"-", ""},  {"+", ""},
               {"++zone", "+zone"},   {"x", "x"}, {"-DATE", "date"},
               {"seen-by", "seen-by"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Sandbox sandbox;
    std::string bytes = stat_file_bytes({}, nodes());
    sandbox.write_file("QEB.Sta", bytes);
    // A valid key goes first, which shows that the check does not end with the first key.
    RunResult result = sandbox.run(sort_program, {"QEB.Sta", "zone", c.key});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string("\n\nNo such sort key: \"") + c.shown + "\".\n\n\n");
    EXPECT_EQ(sandbox.read_file("QEB.Sta"), bytes);
  }
  // The key is checked before the file is opened.
  Sandbox sandbox;
  // Both arguments are bad here. The message about the key, with nothing on standard output about
  // the file, proves the order of the two checks.
  RunResult result = sandbox.run(sort_program, {"missing.sta", "bogus"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "\n\nNo such sort key: \"bogus\".\n\n\n");
}

TEST(SorterConformance, ReportLineCountsRecordsAndComparisons) {
  struct Case {
    const char* name;
    std::vector<stat_record> records;
    unsigned comparisons;
  };
  std::vector<stat_record> ascending, descending, equal;
  for (std::uint16_t k = 0; k < 1000; ++k) {
    ascending.push_back(node_record(1, 1, static_cast<std::uint16_t>(k + 1), 0));
    descending.push_back(node_record(1, 1, static_cast<std::uint16_t>(1000 - k), 0));
    // The records tie on the four default keys but differ in word 4, so they are equal to the
    // comparison without being the same bytes.
    equal.push_back(node_record(1, 1, 1, 0, {k}));
  }
  // The three counts for 1000 records match those of the integer quicksort test, so the program
  // must compare records once per step of that routine and add no comparisons of its own.
  const Case cases[] = {
      {"one record", {node_record(1, 1, 1, 0)}, 0},
      {"two records", {node_record(1, 1, 2, 0), node_record(1, 1, 1, 0)}, 1},
      {"1000 ascending", ascending, 8113},
      {"1000 descending", descending, 10376},
      {"1000 equal", equal, 8113},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.write_file("QEB.Sta", stat_file_bytes(sample_header(), c.records));
    RunResult result = sandbox.run(sort_program, {"QEB.Sta"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, report(static_cast<unsigned>(c.records.size()), c.comparisons));
    StatFile file = parse_stat_file(sandbox.read_file("QEB.Sta"));
    // A size mismatch ends the test here, since the order of a shortened or lengthened list would
    // say little.
    ASSERT_EQ(file.records.size(), c.records.size());
    for (std::size_t k = 1; k < file.records.size(); ++k) {
      // Zone, net and point are the same throughout these records, so the node word alone shows
      // the default order.
      EXPECT_LE(file.records[k - 1].word[word_node], file.records[k].word[word_node]);
    }
  }
  // A header alone: nothing sorted, nothing written, both plurals.
  Sandbox sandbox;
  std::string header_only = stat_file_bytes(sample_header(), {});
  sandbox.write_file("QEB.Sta", header_only);
  // A sort key is given although there is nothing to sort: the run still succeeds and the bytes
  // stay as they were.
  RunResult result = sandbox.run(sort_program, {"QEB.Sta", "-info"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, report(0, 0));
  EXPECT_EQ(sandbox.read_file("QEB.Sta"), header_only);
}

TEST(SorterConformance, HelpPageOnTheErrorStreamAfterOneRead) {
  // The page is compared in full, from the 25 line feeds that push old text off the screen to the
  // last key, so a change in spacing or wording in the program has to be repeated here.
  std::string expected = std::string(25, '\n') +
                         "Usage:  QEB-Sort <stat-file> [+/-<key> . . .]\n"
                         "\n"
                         "Where:  <stat-file> is the name of a QEB produced stat file.\n"
                         "        <key> is one of the sort keys defined below.\n"
                         "\n"
                         " Note:  '+' means sort in ascending order (default).\n"
                         "        '-' means sort in descending order.\n"
                         "        Default sort order is +zone +net +node +point.\n"
                         "        Sort keys must be separated by at least one space.\n"
                         "\n"
                         "Press enter to list sort keys.\n"
                         "---Key---  -----------------Meaning-----------------\n"
                         "     zone  Zone number\n"
                         "      net  Net number\n"
                         "     node  Node number\n"
                         "    point  Point number\n"
                         "   length  Number of messages too long\n"
                         "       to  Number of errors in To name field\n"
                         "     from  Number of errors in From name field\n"
                         "  subject  Number of errors in Subject field\n"
                         " datetime  Number of errors in Date/Time field\n"
                         "     body  Number of errors in body of message\n"
                         "    gated  Number of errors in Gated Origin line\n"
                         "   origin  Number of errors in origin line\n"
                         "   seenby  Number of errors in Seen-By line\n"
                         "     path  Number of errors in Path line\n"
                         "   endseq  Number of bad packet endings\n"
                         "     info  Number of info messages sent\n"
                         "    block  Number of statistically suppressed messages\n"
                         "   delete  Number of messages deleted\n"
                         "    uninf  Number of uninformed deletes\n"
                         "     save  Number of messages saved\n";
  // A plain Enter, an input that ends at once and a line with text before a second line feed must
  // give the same page. The empty input shows that the program goes on at end of input instead of
  // waiting for a key.
  for (const char* input : {"\n", "", "xyz\n\n"}) {
    Sandbox sandbox;
    RunResult result = sandbox.run(sort_program, {}, input);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, expected);
  }
}

TEST(SorterConformance, FileErrorsGoToStandardOutputAndLeaveTheFile) {
  struct Case {
    const char* name;
    std::string bytes;  // empty name: no file at all
    std::string out;
  };
  std::string good = stat_file_bytes({}, nodes());
  // 57 bytes is one more than the 56-byte header, and the last case adds one byte to a file that
  // is otherwise valid, so a length that does not end on a record boundary is refused in both.
  const Case cases[] = {
      {"missing", "", "\nCould not open statistics file \"QEB.Sta\" for input.\n"},
      {"0 bytes", std::string(), "\nIncorrect format for stat file \"QEB.Sta\".\n"},
      {"16 bytes", std::string(16, '\1'), "\nIncorrect format for stat file \"QEB.Sta\".\n"},
      {"57 bytes", std::string(57, '\1'), "\nIncorrect format for stat file \"QEB.Sta\".\n"},
      {"one byte over", good + "x", "\nIncorrect format for stat file \"QEB.Sta\".\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    // The name decides whether a file is written, because bytes is empty for the missing file as
    // well as for the one of 0 bytes.
    bool present = std::string(c.name) != "missing";
    if (present) sandbox.write_file("QEB.Sta", c.bytes);
    RunResult result = sandbox.run(sort_program, {"QEB.Sta", "-node"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    if (present) {
      EXPECT_EQ(sandbox.read_file("QEB.Sta"), c.bytes);
    }
    // For the missing file this also checks that the failed run did not create one.
    EXPECT_EQ(sandbox.exists("QEB.Sta"), present);
  }
  // A file that cannot be written in full is reported and left as it was.
  Sandbox sandbox;
  sandbox.write_file("QEB.Sta", good);
  RunResult result = sandbox.run(sort_program, {"QEB.Sta", "-node"}, "", ".", 100);
  EXPECT_EQ(result.exit_code, 1);
  // Unlike the two messages above, this one starts without a line feed.
  EXPECT_EQ(result.out, "Could not open statistics file \"QEB.Sta\" for output.\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(sandbox.read_file("QEB.Sta"), good);
  // The listing must hold the old file alone, so a partly written copy under another name would
  // fail the test.
  EXPECT_EQ(sandbox.list(), std::vector<std::string>{"QEB.Sta"});
}

}  // namespace
}  // namespace qeb::test
