// The checker's statistics file end to end: the order in which records are
// written (bucket by bucket, the most recently used first), every field of
// the header after a run, counters that wrap, the node-count line, and the
// files the checker refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tests/common/stat_file.h"
#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

int bucket_of(const stat_record& r) {
  return static_cast<int>((std::uint32_t{r.word[0]} * 1023 + std::uint32_t{r.word[1]} * 511 +
                           std::uint32_t{r.word[2]} * 127 + r.word[3]) %
                          525);
}

// The records as the checker writes back a file it loaded: by bucket, and
// within a bucket the last one read first.
std::vector<stat_record> hash_order(const std::vector<stat_record>& file_order) {
  std::vector<stat_record> out(file_order.rbegin(), file_order.rend());
  std::stable_sort(out.begin(), out.end(), [](const stat_record& a, const stat_record& b) {
    return bucket_of(a) < bucket_of(b);
  });
  return out;
}

std::time_t seconds_of(const time_record& time) {
  std::tm tm = to_tm(time);
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// One packet from 2:250/node holding one message too long for
// Message.Length 8192.
std::string packet_with_bad_message(std::uint16_t node = 100) {
  PackedMessage message;
  message.text = echomail_text("TEST", std::string(9000, 'x') + "\r");
  PacketBuilder packet;
  packet.header.orig_node = node;
  packet.add(message);
  return packet.bytes();
}

ConfigWriter stat_config() {
  ConfigWriter config;
  config.set("Stat.File", "QEB.Sta").set("Message.Length", "8192 S");
  return config;
}

TEST(StatsConformance, RecordsAreWrittenBucketByBucketMostRecentlyUsedFirst) {
  // Three records share the bucket of 2:250/100.0 (points 0, 525 and 1050);
  // the others lie in buckets below and above it.  2:250/625.0 falls
  // into the same bucket too.
  std::vector<stat_record> file_order = {
      node_record(2, 250, 100, 525, {1}),  node_record(1, 1, 1, 0, {2}),
      node_record(2, 250, 100, 0, {3}),    node_record(0, 0, 0, 1, {4}),
      node_record(2, 250, 100, 1050, {5}), node_record(0, 0, 0, 524, {6}),
  };
  ASSERT_EQ(bucket_of(file_order[0]), bucket_of(file_order[2]));
  ASSERT_EQ(bucket_of(file_order[0]), bucket_of(file_order[4]));
  {
    // An empty run writes them back in hash order.
    Sandbox sandbox;
    stat_config().install(sandbox);
    sandbox.write_file("QEB.Sta", stat_file_bytes(sample_header(), file_order));
    RunResult result = sandbox.run(qeb_program, {});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    StatFile file = parse_stat_file(sandbox.read_file("QEB.Sta"));
    std::vector<stat_record> expected = hash_order(file_order);
    ASSERT_EQ(file.records.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      EXPECT_TRUE(same_record(file.records[k], expected[k])) << "record " << k;
    }
  }
  // A bad message from 2:250/100.0, in the middle of its chain, moves it to
  // the front; one from a new node puts that node at the head of its bucket.
  const struct {
    std::uint16_t sender;
    std::vector<stat_record> bucket;  // the chain of bucket 221 after the run
  } runs[] = {
      {100,
       {node_record(2, 250, 100, 0, {3, 0, 0, 0, 1, 1}), node_record(2, 250, 100, 1050, {5}),
        node_record(2, 250, 100, 525, {1})}},
      {625,
       {node_record(2, 250, 625, 0, {0, 0, 0, 0, 1, 1}), node_record(2, 250, 100, 1050, {5}),
        node_record(2, 250, 100, 0, {3}), node_record(2, 250, 100, 525, {1})}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.sender);
    Sandbox sandbox;
    stat_config().install(sandbox);
    sandbox.write_file("QEB.Sta", stat_file_bytes(sample_header(), file_order));
    sandbox.write_file("in/00000001.Pkt", packet_with_bad_message(run.sender));
    RunResult result = sandbox.run(qeb_program, {});
    ASSERT_EQ(result.exit_code, 0) << result.err << result.out;
    StatFile file = parse_stat_file(sandbox.read_file("QEB.Sta"));
    std::vector<stat_record> expected = {node_record(0, 0, 0, 1, {4}),
                                         node_record(1, 1, 1, 0, {2})};
    expected.insert(expected.end(), run.bucket.begin(), run.bucket.end());
    expected.push_back(node_record(0, 0, 0, 524, {6}));
    ASSERT_EQ(file.records.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      EXPECT_TRUE(same_record(file.records[k], expected[k])) << "record " << k;
    }
  }
}

TEST(StatsConformance, EveryHeaderFieldIsAddedToAndStopsAtItsLargestValue) {
  Sandbox sandbox;
  stat_config().install(sandbox);
  struct stat_header old = sample_header();
  old.total_bytes = 0xFFFFFF00u;
  old.total_messages = 0xFFFFFFFFu;
  old.total_bad_messages = 65535;
  old.total_packets = 65534;
  old.total_bad_packets = 65535;
  old.n_runs = 65535;
  old.n_failed_runs = 7;
  old.total_time = 65535;
  sandbox.write_file("QEB.Sta", stat_file_bytes(old, {}));
  std::string packet = packet_with_bad_message();
  sandbox.write_file("in/00000001.Pkt", packet);
  sandbox.write_file("in/00000002.Pkt", PacketBuilder().truncate(59).bytes());  // broken
  std::time_t before = std::time(nullptr);
  RunResult result = sandbox.run(qeb_program, {});
  std::time_t after = std::time(nullptr);
  ASSERT_EQ(result.exit_code, 0) << result.err << result.out;
  std::string bytes = sandbox.read_file("QEB.Sta");
  StatFile file = parse_stat_file(bytes);
  EXPECT_EQ(bytes.substr(0, 18), stat_file_bytes(old, {}).substr(0, 18));  // first_run kept
  EXPECT_GE(seconds_of(file.header.last_run), before);
  EXPECT_LE(seconds_of(file.header.last_run), after);
  // Every counter stops at the largest value of its width instead of
  // wrapping to a small number.
  EXPECT_EQ(file.header.total_bytes, 0xFFFFFFFFu);
  EXPECT_EQ(file.header.total_messages, 0xFFFFFFFFu);
  EXPECT_EQ(file.header.total_bad_messages, 65535);
  EXPECT_EQ(file.header.total_packets, 65535);
  EXPECT_EQ(file.header.total_bad_packets, 65535);
  EXPECT_EQ(file.header.n_runs, 65535);
  EXPECT_EQ(file.header.n_failed_runs, 7);
  EXPECT_EQ(file.header.total_time, 65535);  // a run of less than a second
  ASSERT_EQ(file.records.size(), 1u);
  EXPECT_TRUE(same_record(file.records[0], node_record(2, 250, 100, 0, {0, 0, 0, 0, 1, 1})));
}

TEST(StatsConformance, AFatalRunIsCountedAsFailed) {
  // The info message is too big for the files the run may write: the run
  // stops with 3 part-way through its packet.
  Sandbox sandbox;
  stat_config().set("Message.Length", "8192 IS").install(sandbox);
  std::string big_template;
  for (int line = 0; line < 500; ++line) big_template += std::string(60, 'x') + "\n";
  sandbox.write_file("pass.tpl", big_template);
  struct stat_header old = sample_header();
  old.n_failed_runs = 65535;
  sandbox.write_file("QEB.Sta", stat_file_bytes(old, {}));
  sandbox.write_file("in/00000001.Pkt", packet_with_bad_message());
  RunResult result = sandbox.run(qeb_program, {}, "", ".", 20000);
  EXPECT_EQ(result.exit_code, 3) << result.err << result.out;
  StatFile file = parse_stat_file(sandbox.read_file("QEB.Sta"));
  EXPECT_EQ(file.header.n_runs, old.n_runs + 1);
  EXPECT_EQ(file.header.n_failed_runs, 65535);  // stops there
  // The packet stays in the inbound, to be checked again: nothing of it is
  // counted yet.
  EXPECT_EQ(file.header.total_packets, old.total_packets);
  EXPECT_EQ(file.header.total_messages, old.total_messages);
  // Its sender has a record, without counts.
  for (const stat_record& record : file.records) {
    for (int word = word_info; word < n_stat_words; ++word) EXPECT_EQ(record.word[word], 0);
  }
  EXPECT_NE(mask_times(result.out).find("* hh:mm:ss  1 Packet ("), std::string::npos) << result.out;
}

TEST(StatsConformance, NodeCountLine) {
  for (std::size_t n : {0u, 1u, 2u, 1638u}) {
    SCOPED_TRACE(n);
    Sandbox sandbox;
    stat_config().set("Log.Level", "1").install(sandbox);
    std::vector<stat_record> records;
    for (std::size_t k = 0; k < n; ++k) {
      records.push_back(node_record(1, static_cast<std::uint16_t>(k / 600),
                                    static_cast<std::uint16_t>(k % 600), 0, {1}));
    }
    sandbox.write_file("QEB.Sta", stat_file_bytes(sample_header(), records));
    RunResult result = sandbox.run(qeb_program, {});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::string line = "* hh:mm:ss  " + std::to_string(n) + (n == 1 ? " node" : " nodes") +
                       " in stat file \"QEB.Sta\".\n";
    EXPECT_NE(mask_times(result.out).find(line), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("!"), std::string::npos) << result.err;
    std::string log = mask_times(sandbox.read_file("QEB.Log"));
    EXPECT_NE(log.find(line), std::string::npos) << log;
    StatFile file = parse_stat_file(sandbox.read_file("QEB.Sta"));
    EXPECT_EQ(file.records.size(), n);
  }
}

TEST(StatsConformance, MalformedFilesEndTheRunAtOnce) {
  for (std::size_t size : {16u, 55u, 57u, 95u, 97u}) {
    SCOPED_TRACE(size);
    Sandbox sandbox;
    stat_config().install(sandbox);
    std::string bytes(size, '\x07');
    sandbox.write_file("QEB.Sta", bytes);
    std::string packet = packet_with_bad_message();
    sandbox.write_file("in/00000001.Pkt", packet);
    RunResult result = sandbox.run(qeb_program, {});
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_NE(
        mask_times(result.err).find("! hh:mm:ss  Incorrect format for stat file \"QEB.Sta\".\n"),
        std::string::npos)
        << result.err;
    EXPECT_EQ(result.out.find("Packet"), std::string::npos) << result.out;  // no run line
    EXPECT_EQ(sandbox.read_file("QEB.Sta"), bytes);
    EXPECT_EQ(sandbox.read_file("in/00000001.Pkt"), packet);
  }
}

// A file of no bytes is how a sysop starts one (touch): a new file.
TEST(StatsConformance, AnEmptyFileIsStartedAnew) {
  Sandbox sandbox;
  stat_config().install(sandbox);
  sandbox.write_file("QEB.Sta", "");
  sandbox.write_file("in/00000001.Pkt", packet_with_bad_message());
  RunResult result = sandbox.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err.find("\n! "), std::string::npos) << result.err;
  EXPECT_NE(mask_times(result.out).find("* hh:mm:ss  0 nodes in stat file \"QEB.Sta\".\n"),
            std::string::npos)
      << result.out;
  StatFile file = parse_stat_file(sandbox.read_file("QEB.Sta"));
  EXPECT_EQ(file.header.n_runs, 1);
  EXPECT_EQ(file.header.total_messages, 1u);
  EXPECT_EQ(file.header.first_run.year, file.header.last_run.year);
  EXPECT_EQ(file.records.size(), 1u);
}

TEST(StatsConformance, AMissingFileIsStartedAnew) {
  Sandbox sandbox;
  stat_config().install(sandbox);
  std::time_t before = std::time(nullptr);
  RunResult result = sandbox.run(qeb_program, {});
  std::time_t after = std::time(nullptr);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(mask_times(result.err)
                .find("! hh:mm:ss  Could not open statistics file \"QEB.Sta\" for input.\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.out.find("in stat file"), std::string::npos);
  StatFile file = parse_stat_file(sandbox.read_file("QEB.Sta"));
  EXPECT_GE(seconds_of(file.header.first_run), before);
  EXPECT_LE(seconds_of(file.header.first_run), seconds_of(file.header.last_run));
  EXPECT_LE(seconds_of(file.header.last_run), after);
  struct stat_header zeros {};
  zeros.first_run = file.header.first_run;
  zeros.last_run = file.header.last_run;
  zeros.n_runs = 1;
  EXPECT_EQ(sandbox.read_file("QEB.Sta"), stat_file_bytes(zeros, {}));
}

}  // namespace
}  // namespace qeb::test
