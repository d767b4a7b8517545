// The checker's runs and its statistics file on disk: a new file, a second
// run adding to it, a bad message counted under its sender, and the runs
// that must leave the file exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/common/stat_file.h"
#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

// The local time now as the checker stores it, to bracket a run.
std::time_t now() {
  return std::time(nullptr);
}

std::time_t seconds_of(const time_record& time) {
  std::tm tm = to_tm(time);
  // -1 lets mktime work out whether summer time applied. A 0 would make it read a summer time as
  // standard time and land an hour off.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// Both runs find an empty inbound, so only the times and the run count may change between them.
TEST(StatFileRun, AFirstRunCreatesTheFileAndASecondAddsToIt) {
  Sandbox sandbox;
  ConfigWriter().set("Stat.File", "QEB.Sta").install(sandbox);
  std::time_t before = now();
  RunResult first = sandbox.run(qeb_program, {});
  std::time_t after = now();
  EXPECT_EQ(first.exit_code, 0) << first.err;
  // A missing file is reported on standard error but is no failure: the exit code above is still
  // 0.
  EXPECT_NE(mask_times(first.err).find(
                "! hh:mm:ss  Could not open statistics file \"QEB.Sta\" for input.\n"),
            std::string::npos)
      << first.err;
  std::string bytes = sandbox.read_file("QEB.Sta");
  // A header without any records is 56 bytes long.
  ASSERT_EQ(bytes.size(), 56u);
  StatFile file = parse_stat_file(bytes);
  // The bounds allow a second on either side of the times taken around the run.
  EXPECT_GE(seconds_of(file.header.first_run), before - 1);
  EXPECT_LE(seconds_of(file.header.first_run), after + 1);
  EXPECT_GE(seconds_of(file.header.last_run), seconds_of(file.header.first_run));
  EXPECT_LE(seconds_of(file.header.last_run), after + 1);
  EXPECT_EQ(file.header.n_runs, 1);
  EXPECT_EQ(file.header.n_failed_runs, 0);
  EXPECT_EQ(file.header.total_packets, 0);
  EXPECT_EQ(file.header.total_bytes, 0u);

  RunResult second = sandbox.run(qeb_program, {});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_NE(mask_times(second.out).find("* hh:mm:ss  0 nodes in stat file \"QEB.Sta\".\n"),
            std::string::npos)
      << second.out;
  EXPECT_EQ(second.err.find("Could not open"), std::string::npos);
  StatFile again = parse_stat_file(sandbox.read_file("QEB.Sta"));
  // Encoding the header again and comparing its first 18 bytes checks the whole first_run at once:
  // the second run must not move it.
  EXPECT_EQ(stat_file_bytes(again.header, {}).substr(0, 18), bytes.substr(0, 18));  // first_run
  EXPECT_GE(seconds_of(again.header.last_run), seconds_of(file.header.last_run));
  EXPECT_EQ(again.header.n_runs, 2);
  EXPECT_EQ(again.header.n_failed_runs, 0);
  // The full listing also shows that rewriting the statistics leaves no temporary file behind.
  EXPECT_EQ(sandbox.list(), (std::vector<std::string>{"QEB.Cfg", "QEB.Log", "QEB.Sta", "delete.tpl",
                                                      "in", "pass.tpl"}));
}

TEST(StatFileRun, ExistingRecordsAndTotalsAreCarriedOver) {
  Sandbox sandbox;
  ConfigWriter().set("Stat.File", "QEB.Sta").install(sandbox);
  std::vector<stat_record> records = {node_record(2, 250, 100, 0, {1, 2, 3}),
                                      node_record(0, 0, 0, 0, {4})};
  sandbox.write_file("QEB.Sta", stat_file_bytes(sample_header(), records));
  RunResult result = sandbox.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(mask_times(result.out).find("* hh:mm:ss  2 nodes in stat file \"QEB.Sta\".\n"),
            std::string::npos);
  StatFile file = parse_stat_file(sandbox.read_file("QEB.Sta"));
  struct stat_header expected = sample_header();
  // The run handles no packets, so the totals stay as they were while the run count goes up by
  // one.
  EXPECT_EQ(file.header.total_bytes, expected.total_bytes);
  EXPECT_EQ(file.header.total_messages, expected.total_messages);
  EXPECT_EQ(file.header.n_runs, expected.n_runs + 1);
  EXPECT_EQ(file.header.n_failed_runs, expected.n_failed_runs);
  EXPECT_EQ(file.header.first_run.year, expected.first_run.year);
  // Bucket order: 0:0/0.0 is in bucket 0, 2:250/100.0 in a later one.
  ASSERT_EQ(file.records.size(), 2u);
  // The file is written in hash order, not in the order it was read, so the two records change
  // places.
  EXPECT_TRUE(same_record(file.records[0], records[1]));
  EXPECT_TRUE(same_record(file.records[1], records[0]));
}

TEST(StatFileRun, AMalformedFileEndsTheRunAtOnceAndStaysAsItWas) {
  // 16 bytes are too few for the 56-byte header; 57 are a header and one stray byte, which is not
  // a whole 40-byte record.
  for (std::size_t size : {16, 57}) {
    Sandbox sandbox;
    ConfigWriter().set("Stat.File", "QEB.Sta").install(sandbox);
    std::string bytes(size, '\x42');
    sandbox.write_file("QEB.Sta", bytes);
    RunResult result = sandbox.run(qeb_program, {});
    EXPECT_EQ(result.exit_code, 3) << size;
    std::string err = mask_times(result.err);
    EXPECT_NE(err.find("! hh:mm:ss  Incorrect format for stat file \"QEB.Sta\".\n"),
              std::string::npos)
        << err;
    // The end-of-run path is not taken: no run line.
    EXPECT_EQ(result.out.find("Packets"), std::string::npos) << result.out;
    // Not even the failed run is counted, since that would mean writing to a file whose content
    // was not understood.
    EXPECT_EQ(sandbox.read_file("QEB.Sta"), bytes);
    EXPECT_EQ(sandbox.list(), (std::vector<std::string>{"QEB.Cfg", "QEB.Log", "QEB.Sta",
                                                        "delete.tpl", "in", "pass.tpl"}));
  }
}

// A FIFO or a directory under the statistics file's name is no statistics
// file: the run ends at once instead of waiting for a writer on the FIFO, and
// the name is left as it was.
TEST(StatFileRun, AFifoOrDirectoryIsRefusedWithoutWaiting) {
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "directory");
    Sandbox sandbox;
    ConfigWriter().set("Stat.File", "QEB.Sta").install(sandbox);
    if (fifo) {
      // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang
      // the run and the test with it.
      ASSERT_EQ(mkfifo(sandbox.path("QEB.Sta").c_str(), 0600), 0);
    } else {
      sandbox.make_dir("QEB.Sta");
    }
    RunResult result = sandbox.run(qeb_program, {});
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_NE(
        mask_times(result.err).find("! hh:mm:ss  Incorrect format for stat file \"QEB.Sta\".\n"),
        std::string::npos)
        << result.err;
    struct stat info;
    ASSERT_EQ(stat(sandbox.path("QEB.Sta").c_str(), &info), 0);
    // True for the FIFO and false for the directory. The run has neither removed the name nor put
    // a regular file in its place.
    EXPECT_EQ(S_ISFIFO(info.st_mode), fifo);
  }
}

TEST(StatFileRun, AConfigurationErrorLeavesTheFileUntouched) {
  Sandbox sandbox;
  // "many" is not a number, so the configuration is refused. The statistics file itself is well
  // formed, which leaves the configuration as the only reason for exit code 3.
  ConfigWriter().set("Stat.File", "QEB.Sta").set("Message.Length", "many IS").install(sandbox);
  std::string bytes = stat_file_bytes(sample_header(), {node_record(1, 2, 3, 4, {5})});
  sandbox.write_file("QEB.Sta", bytes);
  RunResult result = sandbox.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 3);
  // The run does not show up in the run counts either; the file is the same byte for byte.
  EXPECT_EQ(sandbox.read_file("QEB.Sta"), bytes);
}

// A run whose figures could not be written has not done its job: the
// failure, its reason, and exit code 3.
TEST(StatFileRun, AFileThatCannotBeWrittenIsReportedAndEndsWithThree) {
  Sandbox sandbox;
  // The directory does not exist. Loading treats that as a new file and goes on, so the failure
  // that decides the exit code comes at the write.
  ConfigWriter().set("Stat.File", "missing/QEB.Sta").install(sandbox);
  RunResult result = sandbox.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 3);
  std::string err = mask_times(result.err);
  // The two lines are searched for as one string, so the reason has to follow directly after the
  // failure it explains.
  EXPECT_NE(err.find("! hh:mm:ss  Could not open statistics file \"missing/QEB.Sta\" for output.\n"
                     "! hh:mm:ss  No such file or directory.\n"),
            std::string::npos)
      << err;
}

TEST(StatFileRun, AFailedRewriteLeavesTheOldFileWhole) {
  // Files may not grow beyond 8 KiB, as on a full disk: the 80 KB file
  // cannot be written again, and must survive as it was.
  Sandbox sandbox;
  ConfigWriter().set("Stat.File", "QEB.Sta").install(sandbox);
  std::vector<stat_record> records;
  // 2000 records of 40 bytes and the header make 80056 bytes, about ten times the limit set below.
  for (std::uint16_t k = 0; k < 2000; ++k) records.push_back(node_record(2, k, 1, 0, {k}));
  std::string bytes = stat_file_bytes(sample_header(), records);
  sandbox.write_file("QEB.Sta", bytes);
  // ulimit -f counts blocks of 512 bytes, so 16 of them are 8 KiB. Going over the limit normally
  // kills the process with SIGXFSZ; the ignored signal stays ignored across exec, so the write
  // fails with "File too large" instead and the checker can report it. With sh -c, the first
  // argument after the script becomes $0, here the checker's path.
  std::string script = "trap '' XFSZ; ulimit -f 16; exec \"$0\"";
  RunResult result = sandbox.run("/bin/sh", {"-c", script, qeb_program});
  EXPECT_EQ(result.exit_code, 3) << result.err;
  EXPECT_NE(mask_times(result.err)
                .find("! hh:mm:ss  Could not open statistics file \"QEB.Sta\" for output.\n"
                      "! hh:mm:ss  File too large.\n"),
            std::string::npos)
      << result.err;
  // The old content survives only if the new one is written elsewhere first and takes the name
  // once it is complete.
  EXPECT_EQ(sandbox.read_file("QEB.Sta"), bytes);
  EXPECT_EQ(sandbox.list(), (std::vector<std::string>{"QEB.Cfg", "QEB.Log", "QEB.Sta", "delete.tpl",
                                                      "in", "pass.tpl"}));
}

TEST(StatFileRun, ABadMessageIsCountedUnderItsSenderAndReportedAfterSorting) {
  Sandbox sandbox;
  ConfigWriter().set("Stat.File", "QEB.Sta").set("Message.Length", "8192 IS").install(sandbox);
  // A node already on file with an info count of 0 and 7 in the next counter. It gives the sorter
  // a second record to place behind the sender.
  sandbox.write_file("QEB.Sta",
                     stat_file_bytes(sample_header(), {node_record(1, 1, 1, 0, {0, 7})}));
  PackedMessage message;
  // 9000 characters go over the configured 8192, which makes the message bad. The address is the
  // one it must be counted under.
  message.text = echomail_text("TEST", std::string(9000, 'x') + "\r", "2:250/100");
  PacketBuilder packet;
  packet.add(message);
  std::string packet_bytes = packet.bytes();
  sandbox.write_file("in/00000001.Pkt", packet_bytes);

  RunResult result = sandbox.run(qeb_program, {});
  // A run that met a bad message ends with 1, unlike the 3 of a run that could not do its work.
  EXPECT_EQ(result.exit_code, 1) << result.err << result.out;
  StatFile file = parse_stat_file(sandbox.read_file("QEB.Sta"));
  struct stat_header old = sample_header();
  EXPECT_EQ(file.header.total_packets, old.total_packets + 1);
  EXPECT_EQ(file.header.total_messages, old.total_messages + 1);
  EXPECT_EQ(file.header.total_bad_messages, old.total_bad_messages + 1);
  // The whole packet file is counted, with its header and packet end, not just the message text.
  EXPECT_EQ(file.header.total_bytes, old.total_bytes + packet_bytes.size());
  EXPECT_EQ(file.header.n_runs, old.n_runs + 1);
  ASSERT_EQ(file.records.size(), 2u);
  const stat_record* sender = nullptr;
  for (const auto& r : file.records) {
    // The position of a record depends on its hash, so the sender is looked up by its net; the
    // other record has net 1.
    if (r.word[word_net] == 250) sender = &r;
  }
  ASSERT_NE(sender, nullptr);
  EXPECT_EQ(sender->word[word_zone], 2);
  EXPECT_EQ(sender->word[word_node], 100);
  EXPECT_EQ(sender->word[word_point], 0);
  // One message raises three counters: the info netmail, the saving and the length error.
  EXPECT_EQ(sender->word[word_info], 1);
  EXPECT_EQ(sender->word[word_save], 1);
  EXPECT_EQ(sender->word[word_length], 1);

  // The sorter puts the node with the most info messages first; the
  // reporter prints it.
  RunResult sorted = sandbox.run(sort_program, {"QEB.Sta", "-info"});
  EXPECT_EQ(sorted.exit_code, 0);
  StatFile after = parse_stat_file(sandbox.read_file("QEB.Sta"));
  ASSERT_EQ(after.records.size(), 2u);
  // sender points into file.records, so file must stay alive and unchanged here; the sorted
  // content is read into a separate StatFile.
  EXPECT_TRUE(same_record(after.records[0], *sender));
  RunResult report = sandbox.run(report_program, {"QEB.Sta"});
  EXPECT_EQ(report.exit_code, 0);
  // The newline at the front ties the match to the start of a line. The first figure after the
  // address is the info count of 1.
  EXPECT_NE(report.out.find("\n2:250/100.0             1    0    0    0    0    0    0    0    0"
                            "    0    0\n"),
            std::string::npos)
      << report.out;
}

TEST(StatFileRun, TheInfoCounterLimitsInformationNetmailsAcrossRuns) {
  // The node has had two; with a limit of three it gets one more, and the
  // next message that is only saved is counted as suppressed.
  Sandbox sandbox;
  ConfigWriter()
      .set("Stat.File", "QEB.Sta")
      .set("Stat.Max_Nr_To_Node", "3")
      .set("Message.Length", "8192 IS")
      .install(sandbox);
  sandbox.write_file("QEB.Sta",
                     stat_file_bytes(sample_header(), {node_record(2, 250, 100, 0, {2})}));
  PackedMessage message;
  message.text = echomail_text("TEST", std::string(9000, 'x') + "\r", "2:250/100");
  PacketBuilder packet;
  // Two messages that are both too long, from the same node: the first still gets its netmail, the
  // second does not.
  packet.add(message).add(message);
  sandbox.write_file("in/00000001.Pkt", packet.bytes());

  RunResult result = sandbox.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 1) << result.err << result.out;
  StatFile file = parse_stat_file(sandbox.read_file("QEB.Sta"));
  // The sender matches the record on file, so its counters go up there and no second record
  // appears.
  ASSERT_EQ(file.records.size(), 1u);
  const stat_record& node = file.records[0];
  // The count stops at the limit: 2 + 1 = 3, and the netmail held back is counted in word_block
  // instead.
  EXPECT_EQ(node.word[word_info], 3);
  EXPECT_EQ(node.word[word_block], 1);
  EXPECT_EQ(node.word[word_delete], 0);
  // The limit stops only the netmail. Both messages are still saved and both are counted as too
  // long.
  EXPECT_EQ(node.word[word_save], 2);
  EXPECT_EQ(node.word[word_length], 2);
}

}  // namespace
}  // namespace qeb::test
