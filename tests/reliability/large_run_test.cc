// Runs whose counts pass the widths of the old counters: more than 65,535
// messages, deletions and info netmails, and a packet of more than 4 GiB.  The exit code, the run
// line, the error report and the statistics file must show the true values, or values that stop at
// the largest number their field holds, never a wrapped one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/stat_records.h"
#include "tests/common/stat_file.h"
#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/packet_reader.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

// The base of these runs: a short log, the error report, a statistics file.
ConfigWriter large_run_config() {
  ConfigWriter config;
  config.set("Log.Level", "1")
      .set("Log.Screen_Level", "0")
      .set("Mail.Error_Stats", "y")
      .set("Stat.File", "QEB.Sta");
  return config;
}

// The run line of the log, without its time stamp; empty when there is none.
std::string run_line(const Sandbox& sandbox) {
  std::string log = mask_times(sandbox.read_file("QEB.Log"));
  std::size_t at = log.find(" Packet");
  if (at == std::string::npos) return "";
  std::size_t begin = log.rfind('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return log.substr(begin, log.find('\n', at) - begin);
}

// The text of the end-of-run error report in the inbound, or "" when none.
std::string error_report(const Sandbox& sandbox) {
  for (const std::string& name : sandbox.list("in")) {
    ReadPacket packet = read_packet(sandbox.read_file("in/" + name));
    for (const ReadMessage& message : packet.messages) {
      if (message.subject == "QEB error statistics:") return message.text;
    }
  }
  return "";
}

const stat_record* record_of(const StatFile& file, std::uint16_t zone, std::uint16_t net,
                             std::uint16_t node) {
  for (const stat_record& record : file.records) {
    if (record.word[word_zone] == zone && record.word[word_net] == net &&
        record.word[word_node] == node && record.word[word_point] == 0) {
      return &record;
    }
  }
  return nullptr;
}

TEST(LargeRun, SeventyOneThousandMessagesOfWhich65536AreDeleted) {
  // 66 packets (two commits and two writes of the statistics) of 1,076
  // messages; the first 65,536 messages have a From name too long, which
  // deletes them.  All come from 2:250/100.
  Sandbox sandbox;
  large_run_config().set("From.Length", "y D").set("Max_Nr_Per_Packet", "25").install(sandbox);
  const int n_packets = 66;
  const int per_packet = 1076;
  const int n_deleted = 65536;
  int id = 0;
  for (int p = 0; p < n_packets; ++p) {
    PacketBuilder builder;
    for (int k = 0; k < per_packet; ++k, ++id) {
      PackedMessage message = clean_echomail("Message " + std::to_string(id) + ".\r");
      if (id < n_deleted) message.fromUserName = "A Name Far Longer Than Thirty Six Characters";
      builder.add(message);
    }
    char name[32];
    std::snprintf(name, sizeof name, "in/%08X.pkt", p + 1);
    sandbox.write_file(name, builder.bytes());
  }
  ASSERT_EQ(id, 71016);

  RunResult result = sandbox.run(qeb_program, {});
  // 65,536 deletions: the code says messages were deleted.
  EXPECT_EQ(result.exit_code, 2) << result.err;
  std::string line = run_line(sandbox);
  EXPECT_EQ(line.rfind("* hh:mm:ss  66 Packets (", 0), 0u) << line;
  EXPECT_NE(line.find("b), 71,016 msgs (65,536 bad), Time: "), std::string::npos) << line;

  std::string report = error_report(sandbox);
  EXPECT_EQ(report.rfind("QEB ended successfully.\r71016 messages (65536 bad) in 66 packets.", 0),
            0u)
      << report;
  EXPECT_NE(report.find("65536 : Deleted messages\r"), std::string::npos) << report;

  // Every kept message is there once, each deleted one is gone.
  int kept = 0;
  for (const std::string& name : sandbox.list("in")) {
    ReadPacket packet = read_packet(sandbox.read_file("in/" + name));
    for (const ReadMessage& message : packet.messages) {
      if (message.text.rfind("AREA:TEST\r", 0) == 0) ++kept;
    }
  }
  EXPECT_EQ(kept, 71016 - n_deleted);

  StatFile file = parse_stat_file(sandbox.read_file("QEB.Sta"));
  EXPECT_EQ(file.header.total_messages, 71016u);     // 32 bits: the true value
  EXPECT_EQ(file.header.total_bad_messages, 65535);  // 16 bits: stops
  EXPECT_EQ(file.header.total_packets, 66);
  EXPECT_EQ(file.header.n_runs, 1);  // written twice, counted once
  const stat_record* sender = record_of(file, 2, 250, 100);
  ASSERT_NE(sender, nullptr);
  EXPECT_EQ(sender->word[word_delete], 65535);
  EXPECT_EQ(sender->word[word_from], 65535);
  // 25 info netmails in each of the 61 packets with deletions, the rest
  // deleted without one.
  EXPECT_EQ(sender->word[word_info], 61 * 25);
  EXPECT_EQ(sender->word[word_uninf], n_deleted - 61 * 25);
}

TEST(LargeRun, Exactly65536InfoNetmailsGiveExitCodeOne) {
  // Messages whose To name fails its alphabet, which informs only: ten
  // from each of 6,554 senders (a packet each), so that neither the limit
  // per packet nor the one per node holds an info netmail back.
  Sandbox sandbox;
  large_run_config().set("To.Alphabet", "Plain I").install(sandbox);
  const int n_messages = 65536;
  int id = 0;
  for (int p = 0; id < n_messages; ++p) {
    PacketBuilder builder;
    builder.header.orig_net = static_cast<std::uint16_t>(300 + p / 1000);
    builder.header.orig_node = static_cast<std::uint16_t>(1 + p % 1000);
    for (int k = 0; k < 10 && id < n_messages; ++k, ++id) {
      PackedMessage message = clean_echomail("Message " + std::to_string(id) + ".\r");
      message.toUserName = "Ren\xE9 Roe";
      builder.add(message);
    }
    char name[32];
    std::snprintf(name, sizeof name, "in/%08X.pkt", p + 1);
    sandbox.write_file(name, builder.bytes());
  }

  RunResult result = sandbox.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  std::string line = run_line(sandbox);
  EXPECT_EQ(line.rfind("* hh:mm:ss  6,554 Packets (", 0), 0u) << line;
  EXPECT_NE(line.find("b), 65,536 msgs (65,536 bad), Time: "), std::string::npos) << line;
  std::string report = error_report(sandbox);
  EXPECT_NE(report.find("65536 messages (65536 bad) in 6554 packets."), std::string::npos)
      << report;
  EXPECT_NE(report.find("65536 : Information messages\r"), std::string::npos) << report;

  int info_netmails = 0;
  for (const std::string& name : sandbox.list("in")) {
    ReadPacket packet = read_packet(sandbox.read_file("in/" + name));
    for (const ReadMessage& message : packet.messages) {
      if (message.subject == "Your message was passed on") ++info_netmails;
    }
  }
  EXPECT_EQ(info_netmails, n_messages);

  StatFile file = parse_stat_file(sandbox.read_file("QEB.Sta"));
  EXPECT_EQ(file.records.size(), 6554u);
  EXPECT_EQ(file.header.total_bad_messages, 65535);
  const stat_record* first = record_of(file, 2, 300, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->word[word_info], 10);
}

TEST(LargeRun, APacketOfMoreThanFourGibibytesIsLoggedWithItsWholeSize) {
  // A sparse file: the checker's own product code in its header, so it is
  // only opened, measured and skipped.
  Sandbox sandbox;
  large_run_config().set("Log.Level", "2").install(sandbox);
  PacketBuilder builder;
  builder.header.prodCode = 0xA3;
  sandbox.write_file("in/00000001.pkt", builder.bytes());
  const std::uint64_t size = (std::uint64_t{1} << 32) + 100;
  ASSERT_EQ(::truncate(sandbox.path("in/00000001.pkt").c_str(), static_cast<off_t>(size)), 0);
  RunResult result = sandbox.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::string log = mask_times(sandbox.read_file("QEB.Log"));
  EXPECT_NE(log.find("+ hh:mm:ss  Skipping 00000001.pkt (ID=A3, 4,294,967,396b) from 2:250/100 to "
                     "2:250/1\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("* hh:mm:ss  1 Packet (4,294,967,396b), 0 msgs (0 bad), Time: "),
            std::string::npos)
      << log;
  StatFile file = parse_stat_file(sandbox.read_file("QEB.Sta"));
  EXPECT_EQ(file.header.total_bytes, 0xFFFFFFFFu);  // 32 bits: stops
}

TEST(LargeRun, SaturatedCountersStayAtTheirLargestValueAndAreReportedSo) {
  // A file whose header counters and whose sender's counters are all at
  // the top already; one more run with one bad message leaves them there.
  Sandbox sandbox;
  large_run_config().set("To.Alphabet", "Plain IDS").install(sandbox);
  struct stat_header header = sample_header();
  header.total_bytes = 0xFFFFFFFFu;
  header.total_messages = 0xFFFFFFFFu;
  header.total_bad_messages = 65535;
  header.total_packets = 65535;
  header.total_bad_packets = 65535;
  header.n_runs = 65535;
  header.n_failed_runs = 65535;
  header.total_time = 65535;
  stat_record full = node_record(2, 250, 100, 0);
  for (int k = word_info; k < n_stat_words; ++k) full.word[k] = 65535;
  sandbox.write_file("QEB.Sta", stat_file_bytes(header, {full}));
  PackedMessage message = clean_echomail();
  message.toUserName = "Ren\xE9 Roe";
  sandbox.write_file("in/00000001.pkt", PacketBuilder().add(message).bytes());

  RunResult result = sandbox.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 2) << result.err;
  StatFile file = parse_stat_file(sandbox.read_file("QEB.Sta"));
  ASSERT_EQ(file.records.size(), 1u);
  for (int k = word_info; k < n_stat_words; ++k) EXPECT_EQ(file.records[0].word[k], 65535) << k;
  EXPECT_EQ(file.header.n_runs, 65535);
  EXPECT_EQ(file.header.total_messages, 0xFFFFFFFFu);

  RunResult report = sandbox.run(report_program, {"QEB.Sta"});
  EXPECT_EQ(report.exit_code, 0);
  EXPECT_NE(report.out.find("2:250/100.0          65535 65535 65535 65535 65535 65535 65535"),
            std::string::npos)
      << report.out;
  EXPECT_NE(report.out.find("- QEB was executed 65535 times and failed 65535 times.\n"),
            std::string::npos)
      << report.out;
}

}  // namespace
}  // namespace qeb::test
