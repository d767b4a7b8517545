// The checker's node statistics in-process: the hash, the move-to-front
// lookup, loading and writing the file, and the run added to the header.
#include "checker/stats/node_stats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "checker/base/log.h"
#include "checker/base/run_state.h"
#include "checker/config/settings.h"
#include "tests/common/stat_file.h"
#include "tests/support/sandbox.h"

namespace {

using qeb::test::node_record;
using qeb::test::parse_stat_file;
using qeb::test::same_record;
using qeb::test::Sandbox;
using qeb::test::stat_file_bytes;

// Each test names its own statistics file and starts from an empty table.
class NodeStats : public ::testing::Test {
 protected:
  void SetUp() override {
    stats.config = &config;
    stats.run = &run;
    stats.totals = &totals;
    name_ = box_.path("QEB.Sta");
    config.general_info.stat_file_name = name_.data();
    qeb::set_log_levels(1, 0);
    run.start_tm = {};
    run.start_tm.tm_year = 91;
    run.start_tm.tm_mday = 3;
    run.start_tm.tm_hour = 4;
  }
  void TearDown() override { qeb::reset_statistics(stats); }

  // Counts one message of the packet in progress for a node.
  void count(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point,
             std::initializer_list<std::uint16_t> leading) {
    std::uint16_t counts[qeb::n_stat_counters] = {};
    int k = 0;
    for (std::uint16_t c : leading) counts[k++] = c;
    qeb::count_message(stats, qeb::find_node(stats, zone, net, node, point), counts);
  }

  // The header with the fields a write sets for the run masked out.
  static struct qeb::stat_header without_run_times(struct qeb::stat_header h) {
    h.last_run = {};
    h.total_time = 0;
    return h;
  }

  // Loads the file, returning what went to standard output and error.
  std::string load() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    qeb::read_statistics(stats);
    std::string out = testing::internal::GetCapturedStdout();
    return out + testing::internal::GetCapturedStderr();
  }

  // A write of every packet in place so far.
  std::string save() {
    testing::internal::CaptureStderr();
    qeb::write_statistics(stats, false, 0);
    return testing::internal::GetCapturedStderr();
  }

  // The addresses of one hash chain, head first.
  std::vector<std::uint16_t> chain_points(int bucket) {
    std::vector<std::uint16_t> points;
    for (qeb::stat_link* link = stats.node_table.buckets[bucket]; link != nullptr;
         link = link->next) {
      points.push_back(link->record->word[qeb::word_point]);
    }
    return points;
  }

  std::size_t table_size() const {
    std::size_t n = 0;
    for (qeb::stat_link* head : stats.node_table.buckets) {
      for (qeb::stat_link* link = head; link != nullptr; link = link->next) ++n;
    }
    return n;
  }

  Sandbox box_;
  std::string name_;
  qeb::configuration config;
  qeb::run_state run;
  qeb::run_totals totals;
  qeb::statistics_state stats;
};

TEST(StatHash, SpreadsAddressesOverTheBuckets) {
  struct Case {
    std::uint16_t zone, net, node, point;
    int bucket;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0},     {1, 0, 0, 0, 498}, {0, 1, 0, 0, 511},   {0, 0, 1, 0, 127},
      {0, 0, 0, 524, 524}, {0, 0, 0, 525, 0}, {2, 250, 0, 0, 121}, {65535, 65535, 65535, 65535, 45},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qeb::stat_hash(c.zone, c.net, c.node, c.point), c.bucket)
        << c.zone << ":" << c.net << "/" << c.node << "." << c.point;
  }
}

TEST_F(NodeStats, FindNodeCreatesRecordsAndMovesTheFoundOneToTheFront) {
  config.general_info.stat_file_name = nullptr;
  load();
  // Points 0, 525 and 1050 of 1:1/1 share a bucket.
  int bucket = qeb::stat_hash(1, 1, 1, 0);
  ASSERT_EQ(bucket, qeb::stat_hash(1, 1, 1, 525));
  std::uint16_t* first = qeb::find_node(stats, 1, 1, 1, 0);
  std::uint16_t* second = qeb::find_node(stats, 1, 1, 1, 525);
  std::uint16_t* third = qeb::find_node(stats, 1, 1, 1, 1050);
  EXPECT_EQ(chain_points(bucket), (std::vector<std::uint16_t>{1050, 525, 0}));
  for (int k = 0; k < qeb::n_stat_counters; ++k) EXPECT_EQ(first[k], 0) << k;
  // The counters are words 4 to 19 of the node's own record.
  qeb::stat_record* record = stats.node_table.buckets[bucket]->next->next->record;
  EXPECT_EQ(first, record->word + qeb::word_info);
  EXPECT_EQ(record->word[qeb::word_zone], 1);

  first[0] = 7;
  EXPECT_EQ(qeb::find_node(stats, 1, 1, 1, 0), first);
  EXPECT_EQ(chain_points(bucket), (std::vector<std::uint16_t>{0, 1050, 525}));
  EXPECT_EQ(qeb::find_node(stats, 1, 1, 1, 1050), third);
  EXPECT_EQ(chain_points(bucket), (std::vector<std::uint16_t>{1050, 0, 525}));
  EXPECT_EQ(qeb::find_node(stats, 1, 1, 1, 1050), third);  // already first: stays
  EXPECT_EQ(chain_points(bucket), (std::vector<std::uint16_t>{1050, 0, 525}));
  EXPECT_EQ(qeb::find_node(stats, 1, 1, 1, 525), second);
  EXPECT_EQ(first[0], 7);
  EXPECT_EQ(table_size(), 3u);

  // Zone 0 and zone 1 are different nodes.
  EXPECT_NE(qeb::find_node(stats, 0, 1, 1, 0), first);
  EXPECT_EQ(table_size(), 4u);
}

TEST_F(NodeStats, WithoutAStatFileNothingIsReadOrWritten) {
  config.general_info.stat_file_name = nullptr;
  EXPECT_EQ(load(), "");
  EXPECT_TRUE(stats.node_table.loaded);
  count(2, 250, 0, 0, {1});
  qeb::statistics_packet_done(stats);
  EXPECT_EQ(save(), "");
  EXPECT_TRUE(box_.list().empty());
}

TEST_F(NodeStats, AMissingFileStartsANewOneWithTheRunsStartTime) {
  std::string log = load();
  EXPECT_NE(log.find("Could not open statistics file \"" + name_ + "\" for input.\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(stats.node_table.loaded);
  EXPECT_EQ(stats.node_table.header.n_runs, 0);
  EXPECT_EQ(stats.node_table.header.first_run.year, 91);
  EXPECT_EQ(stats.node_table.header.first_run.day, 3);
  EXPECT_EQ(stats.node_table.header.first_run.hour, 4);
  EXPECT_EQ(save(), "");
  struct qeb::stat_header expected {};
  expected.first_run = qeb::to_time_record(run.start_tm);
  expected.n_runs = 1;  // the write counts the run
  auto file = parse_stat_file(box_.read_file("QEB.Sta"));
  EXPECT_EQ(stat_file_bytes(without_run_times(file.header), file.records),
            stat_file_bytes(expected, {}));
}

TEST_F(NodeStats, AHeaderOnlyFileHoldsNoNodes) {
  box_.write_file("QEB.Sta", stat_file_bytes(qeb::test::sample_header(), {}));
  EXPECT_NE(load().find("0 nodes in stat file \"" + name_ + "\".\n"), std::string::npos);
  EXPECT_EQ(table_size(), 0u);
  EXPECT_EQ(stats.node_table.header.n_runs, 14);
  count(1, 2, 3, 4, {0, 0, 5});
  qeb::statistics_packet_done(stats);
  save();
  auto file = parse_stat_file(box_.read_file("QEB.Sta"));
  ASSERT_EQ(file.records.size(), 1u);
  EXPECT_TRUE(qeb::test::same_record(file.records[0], node_record(1, 2, 3, 4, {0, 0, 5})));
}

TEST_F(NodeStats, RecordsBeyondOneBlockAreReadAndWrittenBackInBucketOrder) {
  // 1,638 records: one more than a block of 1,637; addresses collide often.
  std::vector<qeb::stat_record> records;
  for (std::uint16_t k = 0; k < 1638; ++k) {
    records.push_back(
        node_record(static_cast<std::uint16_t>(k % 3), static_cast<std::uint16_t>(k / 3),
                    static_cast<std::uint16_t>(k % 7), 0, {k, static_cast<std::uint16_t>(k * 3)}));
  }
  box_.write_file("QEB.Sta", stat_file_bytes(qeb::test::sample_header(), records));
  EXPECT_NE(load().find("1638 nodes in stat file \"" + name_ + "\".\n"), std::string::npos);
  EXPECT_EQ(table_size(), 1638u);
  EXPECT_EQ(save(), "");

  // Buckets in turn; within a bucket the last record of the file first.
  std::vector<qeb::stat_record> expected;
  for (int bucket = 0; bucket < qeb::n_stat_buckets; ++bucket) {
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      if (qeb::stat_hash(it->word[0], it->word[1], it->word[2], it->word[3]) == bucket) {
        expected.push_back(*it);
      }
    }
  }
  struct qeb::stat_header header = qeb::test::sample_header();
  header.n_runs += 1;
  auto file = parse_stat_file(box_.read_file("QEB.Sta"));
  EXPECT_EQ(stat_file_bytes(without_run_times(file.header), file.records),
            stat_file_bytes(without_run_times(header), expected));
}

TEST_F(NodeStats, NodeCountLineUsesTheSingularForOneNode) {
  box_.write_file("QEB.Sta", stat_file_bytes({}, {node_record(1, 1, 1, 1)}));
  EXPECT_NE(load().find("1 node in stat file \"" + name_ + "\".\n"), std::string::npos);
}

TEST_F(NodeStats, AMalformedFileEndsTheRunWithThreeAndStaysAsItWas) {
  for (std::size_t size : {16, 55, 57, 95}) {
    std::string bytes(size, '\x5A');
    box_.write_file("QEB.Sta", bytes);
    EXPECT_EXIT(qeb::read_statistics(stats), testing::ExitedWithCode(3),
                "Incorrect format for stat file \"" + name_ + "\"\\.")
        << size;
    EXPECT_EQ(box_.read_file("QEB.Sta"), bytes);
    EXPECT_EQ(box_.list(), std::vector<std::string>{"QEB.Sta"});
  }
}

TEST_F(NodeStats, AFileThatCannotBeReadIsNotTakenForAnEmptyOne) {
  // A directory opens, but every read of it fails.
  box_.make_dir("QEB.Sta");
  EXPECT_EXIT(qeb::read_statistics(stats), testing::ExitedWithCode(3),
              "Incorrect format for stat file");
}

TEST_F(NodeStats, AFileThatIsThereButCannotBeOpenedIsNotReplaced) {
  // A link to itself: the name is taken, but opening it fails.
  ASSERT_EQ(0, ::symlink("QEB.Sta", name_.c_str()));
  EXPECT_EXIT(qeb::read_statistics(stats), testing::ExitedWithCode(3),
              "Could not open statistics file \"" + name_ + "\" for input\\.");
  EXPECT_EQ(box_.list(), std::vector<std::string>{"QEB.Sta"});
}

TEST_F(NodeStats, TheRunIsAddedToTheHeaderAndCountersStopAtTheirLargestValue) {
  struct qeb::stat_header h {};
  h.total_bytes = 0xFFFFFFF0u;
  h.total_messages = 65535;
  h.total_bad_messages = 65535;
  h.total_packets = 65534;
  h.total_bad_packets = 1;
  h.n_runs = 65535;
  h.n_failed_runs = 2;
  h.total_time = 65000;
  box_.write_file("QEB.Sta", stat_file_bytes(h, {node_record(1, 1, 1, 0, {65534, 65535, 7})}));
  load();
  totals.bytes = 0x20;
  totals.messages = 3;
  totals.bad_messages = 2;
  totals.packets = 3;
  totals.bad_packets = 4;
  count(1, 1, 1, 0, {2, 1, 1});
  qeb::statistics_packet_done(stats);
  EXPECT_EQ(save(), "");
  auto file = parse_stat_file(box_.read_file("QEB.Sta"));
  EXPECT_GE(file.header.last_run.year, 126);  // the time of the write
  EXPECT_EQ(file.header.total_bytes, 0xFFFFFFFFu);
  EXPECT_EQ(file.header.total_messages, 65538u);  // 32 bits
  EXPECT_EQ(file.header.total_bad_messages, 65535);
  EXPECT_EQ(file.header.total_packets, 65535);
  EXPECT_EQ(file.header.total_bad_packets, 5);
  EXPECT_EQ(file.header.n_runs, 65535);
  EXPECT_EQ(file.header.n_failed_runs, 2);
  ASSERT_EQ(file.records.size(), 1u);
  EXPECT_TRUE(same_record(file.records[0], node_record(1, 1, 1, 0, {65535, 65535, 8})));

  // A second write of the same run counts neither the run nor the figures
  // again; the last write of a run that ended with 3 counts it as failed.
  qeb::set_log_levels(0, 0);
  qeb::write_statistics(stats, true, 3);
  file = parse_stat_file(box_.read_file("QEB.Sta"));
  EXPECT_EQ(file.header.total_messages, 65538u);
  EXPECT_EQ(file.header.total_bad_packets, 5);
  EXPECT_EQ(file.header.n_runs, 65535);
  EXPECT_EQ(file.header.n_failed_runs, 3);
  EXPECT_TRUE(same_record(file.records[0], node_record(1, 1, 1, 0, {65535, 65535, 8})));
}

TEST_F(NodeStats, TheCountsOfAPacketNotDoneAreNeverWritten) {
  load();
  count(2, 2, 2, 0, {1});
  qeb::statistics_packet_done(stats);
  count(2, 2, 2, 0, {1, 0, 1});  // the packet in progress
  EXPECT_EQ(qeb::find_node(stats, 2, 2, 2, 0)[0], 2);
  save();
  auto file = parse_stat_file(box_.read_file("QEB.Sta"));
  ASSERT_EQ(file.records.size(), 1u);
  EXPECT_TRUE(same_record(file.records[0], node_record(2, 2, 2, 0, {1})));
  EXPECT_EQ(qeb::find_node(stats, 2, 2, 2, 0)[0], 2);  // the run's view keeps them
  qeb::statistics_packet_done(stats);
  save();
  file = parse_stat_file(box_.read_file("QEB.Sta"));
  EXPECT_TRUE(same_record(file.records[0], node_record(2, 2, 2, 0, {2, 0, 1})));
}

// The next batch is checked while a commit runs: a write after that commit
// holds only the packets it put in place; the counts of a packet its
// commit left as it was, or that ended left (a broken packet that could
// not be set aside), are dropped; the view holds every count of the
// packets not dropped, and the last write of the run drops the counts of
// a packet still waiting.
TEST_F(NodeStats, APacketIsWrittenOnlyOnceItIsInPlace) {
  load();
  count(2, 2, 2, 0, {1});
  totals.messages = 1;
  qeb::statistics_packet_waits(stats);  // a packet of the first batch
  count(2, 2, 2, 0, {0, 0, 0, 1});
  totals.messages = 3;
  totals.packets = 1;
  qeb::statistics_packet_waits(stats);  // another one, which its commit leaves
  count(2, 2, 2, 0, {0, 1});
  count(3, 3, 3, 0, {1});
  totals.messages = 6;
  qeb::statistics_packet_waits(stats);  // a packet of the next batch
  count(4, 4, 4, 0, {1});
  totals.messages = 10;
  qeb::statistics_packet_left(stats);  // broken, and could not be set aside
  count(2, 2, 2, 0, {0, 0, 1});   // and one in progress
  qeb::statistics_packet_committed(stats, true);
  qeb::statistics_packet_committed(stats, false);
  testing::internal::CaptureStderr();
  qeb::write_statistics(stats, false, 0);  // the commit ended
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  auto file = parse_stat_file(box_.read_file("QEB.Sta"));
  auto counters = [&file] {
    std::vector<std::string> seen;
    for (const auto& r : file.records) {
      seen.push_back(std::to_string(r.word[0]) + ":" + std::to_string(r.word[4]) + "," +
                     std::to_string(r.word[5]) + "," + std::to_string(r.word[6]) + "," +
                     std::to_string(r.word[7]));
    }
    std::sort(seen.begin(), seen.end());
    return seen;
  };
  // A node counted since has its record, still without counts.
  EXPECT_EQ(counters(), (std::vector<std::string>{"2:1,0,0,0", "3:0,0,0,0", "4:0,0,0,0"}));
  EXPECT_EQ(file.header.total_messages, 1u);
  EXPECT_EQ(file.header.total_packets, 0u);
  const std::uint16_t* view = qeb::find_node(stats, 2, 2, 2, 0);
  EXPECT_EQ(view[0] * 1000 + view[1] * 100 + view[2] * 10 + view[3], 1110);
  EXPECT_EQ(qeb::find_node(stats, 3, 3, 3, 0)[0], 1);
  EXPECT_EQ(qeb::find_node(stats, 4, 4, 4, 0)[0], 0);
  qeb::statistics_packet_committed(stats, true);  // the next batch
  qeb::write_statistics(stats, true, 0);          // the run ends
  file = parse_stat_file(box_.read_file("QEB.Sta"));
  EXPECT_EQ(counters(), (std::vector<std::string>{"2:1,1,0,0", "3:1,0,0,0", "4:0,0,0,0"}));
  EXPECT_EQ(file.header.total_messages, 4u);

  // A packet still waiting at the run's last write is not counted.
  count(3, 3, 3, 0, {1});
  totals.messages = 12;
  qeb::statistics_packet_waits(stats);
  qeb::write_statistics(stats, true, 0);
  file = parse_stat_file(box_.read_file("QEB.Sta"));
  EXPECT_EQ(counters(), (std::vector<std::string>{"2:1,1,0,0", "3:1,0,0,0", "4:0,0,0,0"}));
  EXPECT_EQ(file.header.total_messages, 4u);
}

// A file of no bytes (made by touch) is a new file: no nodes, the run's
// start as its first run.
TEST_F(NodeStats, AnEmptyFileIsANewOne) {
  box_.write_file("QEB.Sta", "");
  EXPECT_NE(load().find("0 nodes in stat file \"" + name_ + "\".\n"), std::string::npos);
  EXPECT_TRUE(stats.node_table.loaded);
  count(1, 2, 3, 4, {1});
  qeb::statistics_packet_done(stats);
  EXPECT_EQ(save(), "");
  auto file = parse_stat_file(box_.read_file("QEB.Sta"));
  struct qeb::stat_header expected {};
  expected.first_run = qeb::to_time_record(run.start_tm);
  expected.n_runs = 1;
  EXPECT_EQ(stat_file_bytes(without_run_times(file.header), file.records),
            stat_file_bytes(expected, {node_record(1, 2, 3, 4, {1})}));
  // Emptied again during the run: the next write starts it anew too.
  box_.write_file("QEB.Sta", "");
  count(1, 2, 3, 4, {1});
  qeb::statistics_packet_done(stats);
  EXPECT_EQ(save(), "");
  file = parse_stat_file(box_.read_file("QEB.Sta"));
  EXPECT_EQ(stat_file_bytes(without_run_times(file.header), file.records),
            stat_file_bytes(expected, {node_record(1, 2, 3, 4, {1})}));
}

TEST_F(NodeStats, AWriteMergesIntoTheFileAsItIsThen) {
  box_.write_file("QEB.Sta",
                  stat_file_bytes(qeb::test::sample_header(),
                                  {node_record(1, 1, 1, 0, {5}), node_record(3, 3, 3, 0, {1})}));
  load();
  count(1, 1, 1, 0, {1, 0, 1});
  count(4, 4, 4, 0, {1});
  totals.messages = 2;
  qeb::statistics_packet_done(stats);
  // Another run on another inbound wrote the file in the meantime.
  struct qeb::stat_header other = qeb::test::sample_header();
  other.n_runs = 20;
  other.total_messages = 80000;
  box_.write_file("QEB.Sta", stat_file_bytes(other, {node_record(1, 1, 1, 0, {9, 2}),
                                                     node_record(5, 5, 5, 0, {3})}));
  save();
  auto file = parse_stat_file(box_.read_file("QEB.Sta"));
  EXPECT_EQ(file.header.n_runs, 21);
  EXPECT_EQ(file.header.total_messages, 80002u);
  std::vector<std::string> seen;
  for (const auto& r : file.records) {
    seen.push_back(std::to_string(r.word[0]) + ":" + std::to_string(r.word[4]) + "," +
                   std::to_string(r.word[5]) + "," + std::to_string(r.word[6]));
  }
  std::sort(seen.begin(), seen.end());
  // 3:3/3 was dropped by the other writer and stays dropped; this run's
  // counts are added to what the file holds now.
  EXPECT_EQ(seen, (std::vector<std::string>{"1:10,2,1", "4:1,0,0", "5:3,0,0"}));
}

TEST_F(NodeStats, AFileThatChangedFormatIsLeftAloneAndLogged) {
  load();
  count(1, 1, 1, 0, {1});
  qeb::statistics_packet_done(stats);
  box_.write_file("QEB.Sta", std::string(57, 'x'));
  std::string log = save();
  EXPECT_NE(log.find("Statistics file \"" + name_ + "\" changed and cannot be merged; left alone."),
            std::string::npos)
      << log;
  EXPECT_EQ(box_.read_file("QEB.Sta"), std::string(57, 'x'));
  EXPECT_EQ(save(), "");  // logged once
}

TEST_F(NodeStats, AFileThatCannotBeCreatedIsReportedWithItsReason) {
  name_ = box_.path("no-such-dir/QEB.Sta");
  config.general_info.stat_file_name = name_.data();
  load();
  EXPECT_EQ(qeb::test::mask_times(save()),
            "! hh:mm:ss  Could not open statistics file \"" + name_ +
                "\" for output.\n! hh:mm:ss  No such file or directory.\n");
}

}  // namespace
