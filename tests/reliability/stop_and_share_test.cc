// Runs that are stopped, runs that were killed, and runs that share one
// statistics file.  SIGTERM, SIGINT and SIGHUP end a run at the next
// message boundary through its normal ending: the whole packets are
// committed, the statistics written, the unfinished packet left as it was,
// and the log closes with the run line and "Stopped by SIGTERM.".  The
// statistics then count exactly the packets that are done, so the rerun
// neither counts a message twice nor lets a node get more info netmails
// than Stat.Max_Nr_To_Node.  Temporary outputs of killed runs are removed
// by the next run; two runs on two inbounds merge into one statistics file
// without losing each other's counts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/stat_records.h"
#include "tests/common/stat_file.h"
#include "tests/support/bundle_builder.h"
#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/packet_reader.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Starts the checker in the sandbox with these arguments; its screen output
// goes to /dev/null (the log has it all).
pid_t start_checker(const Sandbox& sandbox, const std::vector<std::string>& args = {}) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(qeb_program));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    // As a service manager starts it: no signal ignored or blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) signal(signal_number, SIG_DFL);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    if (chdir(sandbox.dir().c_str()) != 0) _exit(126);
    execv(qeb_program, argv.data());
    _exit(127);
  }
  return child;
}

// The exit code of a started checker, or -1 when a signal ended it.
int wait_for(pid_t child) {
  int status = 0;
  auto deadline = clock_type::now() + 60s;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (clock_type::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the checker did not end in time";
      return -1;
    }
    std::this_thread::sleep_for(1ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What each inbound packet of a test holds, so that the statistics of the
// packets that are done can be worked out.
struct PacketPlan {
  std::string name;
  std::string bytes;
  std::uint16_t node = 0;  // the sender, 2:250/node
  int messages = 0;
  int bad = 0;
  int deleted = 0;
  int informed = 0;  // bad messages that are only informed
};

// Packets of three kinds of senders: nodes 100-104 send clean messages and
// ones whose To name fails its alphabet (informed only), nodes 200-201 ones
// whose From name is too long (deleted).
std::vector<PacketPlan> make_packets(int n, std::mt19937& random, int first_id = 0) {
  std::vector<PacketPlan> plans;
  int id = first_id;
  for (int p = 0; p < n; ++p) {
    PacketPlan plan;
    bool deleting = random() % 5 == 0;
    plan.node = static_cast<std::uint16_t>(deleting ? 200 + random() % 2 : 100 + random() % 5);
    PacketBuilder builder;
    builder.header.orig_node = plan.node;
    int n_messages = 1 + static_cast<int>(random() % 6);
    for (int k = 0; k < n_messages; ++k, ++id) {
      std::string body = "Message " + std::to_string(id) + ".\r";
      for (int line = 0; line < static_cast<int>(random() % 40); ++line) {
        body += "A line of text that takes some room in the packet.\r";
      }
      PackedMessage message = clean_echomail(body);
      ++plan.messages;
      if (deleting && random() % 2 == 0) {
        message.fromUserName = "A Name Far Longer Than Thirty Six Characters";
        ++plan.bad;
        ++plan.deleted;
      } else if (!deleting && random() % 3 == 0) {
        message.toUserName = "Ren\xE9 Roe";
        ++plan.bad;
        ++plan.informed;
      }
      builder.add(message);
    }
    char name[16];
    std::snprintf(name, sizeof name, "%08X.pkt", p + 1);
    plan.name = name;
    plan.bytes = builder.bytes();
    plans.push_back(plan);
  }
  return plans;
}

ConfigWriter stop_config() {
  ConfigWriter config;
  config.set("Log.Level", "2")
      .set("Log.Screen_Level", "0")
      .set("Stat.File", "QEB.Sta")
      .set("Stat.Max_Nr_To_Node", "3")
      .set("To.Alphabet", "Plain I")
      .set("From.Length", "y D");
  return config;
}

void lay_out(const Sandbox& sandbox, const std::vector<PacketPlan>& plans) {
  stop_config().install(sandbox);
  for (const PacketPlan& plan : plans) sandbox.write_file("in/" + plan.name, plan.bytes);
}

// The packets that are done: gone, or no longer as they arrived.
std::vector<const PacketPlan*> done_packets(const Sandbox& sandbox,
                                            const std::vector<PacketPlan>& plans) {
  std::vector<const PacketPlan*> done;
  for (const PacketPlan& plan : plans) {
    if (!sandbox.exists("in/" + plan.name) || sandbox.read_file("in/" + plan.name) != plan.bytes) {
      done.push_back(&plan);
    }
  }
  return done;
}

std::vector<std::string> leftovers(const Sandbox& sandbox) {
  std::vector<std::string> found;
  for (const std::string& name : sandbox.list("in")) {
    if (name.rfind(".QEB-", 0) == 0) found.push_back("in/" + name);
  }
  for (const std::string& name : sandbox.list(".")) {
    if (name.rfind("QEB.Sta.", 0) == 0) found.push_back(name);
  }
  return found;
}

// Info netmails in the inbound, by the node they are addressed to.
std::map<std::uint16_t, int> info_netmails(const Sandbox& sandbox) {
  std::map<std::uint16_t, int> count;
  for (const std::string& name : sandbox.list("in")) {
    if (name.front() == '.') continue;
    ReadPacket packet = read_packet(sandbox.read_file("in/" + name));
    for (const ReadMessage& message : packet.messages) {
      if (message.subject == "Your message was passed on" ||
          message.subject == "Your message was deleted") {
        ++count[message.dest_node];
      }
    }
  }
  return count;
}

const stat_record* record_of(const StatFile& file, std::uint16_t node) {
  for (const stat_record& record : file.records) {
    if (record.word[word_zone] == 2 && record.word[word_net] == 250 &&
        record.word[word_node] == node && record.word[word_point] == 0) {
      return &record;
    }
  }
  return nullptr;
}

// The statistics of the done packets against the file: messages, bad
// messages and deletions, each counted exactly once.  (The packet count
// also holds the checker's own packets, which are taken up and skipped.)
void expect_statistics_of(const Sandbox& sandbox, const std::vector<const PacketPlan*>& done) {
  std::uint32_t messages = 0, bad = 0, deleted = 0;
  for (const PacketPlan* plan : done) {
    messages += static_cast<std::uint32_t>(plan->messages);
    bad += static_cast<std::uint32_t>(plan->bad);
    deleted += static_cast<std::uint32_t>(plan->deleted);
  }
  if (!sandbox.exists("QEB.Sta")) {
    EXPECT_TRUE(done.empty()) << done.size() << " packets done, but no statistics file";
    return;
  }
  StatFile file = parse_stat_file(sandbox.read_file("QEB.Sta"));
  EXPECT_EQ(file.header.total_messages, messages);
  EXPECT_EQ(file.header.total_bad_messages, bad);
  std::uint32_t file_deleted = 0;
  for (const stat_record& record : file.records) file_deleted += record.word[word_delete];
  EXPECT_EQ(file_deleted, deleted);
}

TEST(Stop, SigtermAtRandomMomentsLeavesWhatIsDoneCountedAndNothingBehind) {
  std::mt19937 random(20261221);
  std::vector<PacketPlan> plans = make_packets(140, random);

  // The uninterrupted run: how long it takes, and what it gives.
  Sandbox reference;
  lay_out(reference, plans);
  auto start = clock_type::now();
  ASSERT_EQ(wait_for(start_checker(reference)), 2);
  double duration = std::chrono::duration<double>(clock_type::now() - start).count();
  expect_statistics_of(reference, done_packets(reference, plans));
  const std::map<std::uint16_t, int> reference_infos = info_netmails(reference);
  for (std::uint16_t node = 100; node <= 104; ++node) {
    EXPECT_LE(reference_infos.count(node) ? reference_infos.at(node) : 0, 3) << node;
  }

  // Trials go on until enough signals landed inside the run (a loaded
  // machine makes the reference slower than the trials).
  int stopped = 0;
  for (int trial = 0; trial < 40 && (trial < 9 || stopped < 5); ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Sandbox sandbox;
    lay_out(sandbox, plans);
    double delay = std::uniform_real_distribution<double>(0, duration)(random);
    const int signal_number = trial % 3 == 0 ? SIGINT : trial % 3 == 1 ? SIGHUP : SIGTERM;
    const char* name = trial % 3 == 0 ? "SIGINT" : trial % 3 == 1 ? "SIGHUP" : "SIGTERM";
    pid_t child = start_checker(sandbox);
    // The handlers are set up before the log is opened.
    for (int w = 0; w < 100000 && !sandbox.exists("QEB.Log"); ++w) {
      std::this_thread::sleep_for(100us);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    kill(child, signal_number);
    if (trial % 2 == 0) {
      // A second signal during the ending does not start it again.
      std::this_thread::sleep_for(200us);
      kill(child, SIGTERM);
    }
    int code = wait_for(child);
    std::string log = mask_times(sandbox.read_file("QEB.Log"));
    const std::string stop_line = std::string("! hh:mm:ss  Stopped by ") + name + ".\n";
    if (log.find(stop_line) != std::string::npos) {
      ++stopped;
      EXPECT_EQ(code, 3) << log;
      // The log closes with the run line, then the line of the signal.
      ASSERT_GE(log.size(), stop_line.size());
      EXPECT_EQ(log.substr(log.size() - stop_line.size()), stop_line) << log;
      std::size_t run_line = log.rfind("\n* hh:mm:ss  ", log.size() - stop_line.size() - 1);
      ASSERT_NE(run_line, std::string::npos) << log;
      EXPECT_NE(log.find(" Packet", run_line), std::string::npos) << log;
      EXPECT_EQ(log.find("Stopped by"), log.rfind("Stopped by")) << log;
    } else {
      EXPECT_EQ(code, 2) << log;  // it ended before the signal
    }
    EXPECT_EQ(leftovers(sandbox), std::vector<std::string>{});
    expect_statistics_of(sandbox, done_packets(sandbox, plans));

    // The rerun checks the rest: every message counted once, and no node
    // informed more often than Stat.Max_Nr_To_Node allows.
    int rerun = wait_for(start_checker(sandbox));
    EXPECT_TRUE(rerun >= 0 && rerun <= 2) << rerun;
    EXPECT_EQ(done_packets(sandbox, plans).size(), plans.size());
    expect_statistics_of(sandbox, done_packets(sandbox, plans));
    EXPECT_EQ(info_netmails(sandbox), reference_infos);
    StatFile file = parse_stat_file(sandbox.read_file("QEB.Sta"));
    EXPECT_EQ(file.header.n_runs, 2);
    EXPECT_EQ(file.header.n_failed_runs, code == 3 ? 1 : 0);
    for (std::uint16_t node = 100; node <= 104; ++node) {
      const stat_record* record = record_of(file, node);
      if (record != nullptr) {
        EXPECT_LE(record->word[word_info], 3) << node;
      }
    }
  }
  // Most signals must land inside the run for the test to mean anything.
  EXPECT_GE(stopped, 5);
}

TEST(Stop, ASignalDuringTheWaitForTheInboundEndsTheRunUntouched) {
  Sandbox sandbox;
  std::mt19937 random(7);
  lay_out(sandbox, make_packets(3, random));
  int fd = open(sandbox.path("in").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  pid_t child = start_checker(sandbox);
  std::this_thread::sleep_for(300ms);
  kill(child, SIGTERM);
  EXPECT_EQ(wait_for(child), 3);
  close(fd);
  std::string log = mask_times(sandbox.read_file("QEB.Log"));
  EXPECT_NE(log.find("! hh:mm:ss  Stopped by SIGTERM while waiting for inbound \"in/\".\n"),
            std::string::npos)
      << log;
  EXPECT_FALSE(sandbox.exists("QEB.Sta"));
  EXPECT_EQ(sandbox.list("in").size(), 3u);
}

// The statistics file's lock held by another program for long: a signal
// ends the wait for it at once.  During the last write of a run that was
// not stopped, the run then ends as stopped, saying that its counts are
// lost; during a write after a commit, the run stops at the next packet,
// and its last write waits for the lock again (a second signal would end
// that wait too) and counts exactly the packets done.
TEST(Stop, ASignalEndsTheWaitForTheStatisticsLock) {
  for (int n_packets : {3, 70}) {
    SCOPED_TRACE(std::to_string(n_packets) + " packets");
    Sandbox sandbox;
    std::mt19937 random(static_cast<unsigned>(n_packets));
    std::vector<PacketPlan> plans = make_packets(n_packets, random);
    lay_out(sandbox, plans);
    const std::string old_stats = stat_file_bytes(stat_header{}, {});
    sandbox.write_file("QEB.Sta", old_stats);
    int holder = open(sandbox.path("QEB.Sta").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    auto log = [&] {
      return sandbox.exists("QEB.Log") ? mask_times(sandbox.read_file("QEB.Log")) : "";
    };
    pid_t child = start_checker(sandbox);
    // The last write waits once the run line is logged; a write after the
    // first commit of 64 packets once the packets are done (or nearly).
    auto waiting = [&] {
      const std::string text = log();
      if (n_packets < 64) return text.find(" msgs (") != std::string::npos;
      int packet_lines = 0;
      for (std::size_t at = text.find(" (ID="); at != std::string::npos;
           at = text.find(" (ID=", at + 1)) {
        ++packet_lines;
      }
      return packet_lines >= 66;
    };
    for (int w = 0; w < 20000 && !waiting(); ++w) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(300ms);
    auto signalled = clock_type::now();
    kill(child, SIGTERM);
    const std::string stop_line = "! hh:mm:ss  Stopped by SIGTERM.\n";
    if (n_packets < 64) {
      EXPECT_EQ(wait_for(child), 3);
      EXPECT_LT(std::chrono::duration<double>(clock_type::now() - signalled).count(), 5);
      close(holder);
      const std::string text = log();
      const std::string lost =
          "! hh:mm:ss  Could not lock statistics file \"QEB.Sta\"; this run's figures since "
          "its last write are lost.\n";
      ASSERT_GE(text.size(), lost.size() + stop_line.size());
      EXPECT_EQ(text.substr(text.size() - lost.size() - stop_line.size()), lost + stop_line)
          << text;
      EXPECT_EQ(sandbox.read_file("QEB.Sta"), old_stats);
      EXPECT_EQ(done_packets(sandbox, plans).size(), plans.size());
      continue;
    }
    // Stopped at once; the last write waits for the lock again.
    for (int w = 0; w < 5000 && log().find(stop_line) == std::string::npos; ++w) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_LT(std::chrono::duration<double>(clock_type::now() - signalled).count(), 5);
    EXPECT_NE(log().find(stop_line), std::string::npos) << log();
    std::this_thread::sleep_for(200ms);
    close(holder);
    EXPECT_EQ(wait_for(child), 3);
    const std::string text = log();
    EXPECT_EQ(text.find("Could not lock"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - stop_line.size()), stop_line) << text;
    expect_statistics_of(sandbox, done_packets(sandbox, plans));
    EXPECT_EQ(parse_stat_file(sandbox.read_file("QEB.Sta")).header.n_failed_runs, 1);
  }
}

TEST(Stop, ASignalWhileBundlesAreUnpackedStopsBetweenBundles) {
  // Many bundles of one packet each; the signal comes once the first of
  // them is unpacked.
  const int n_bundles = 150;
  Sandbox sandbox;
  ConfigWriter config = stop_config();
  config.set("Mail.Unpack", "y");
  config.install(sandbox);
  std::vector<std::string> bundle_names;
  for (int b = 0; b < n_bundles; ++b) {
    PacketBuilder builder;
    builder.add(clean_echomail("Message " + std::to_string(b) + ".\r"));
    char name[16];
    std::snprintf(name, sizeof name, "%08X.TU0", b + 1);
    bundle_names.push_back(name);
    sandbox.write_file(std::string("in/") + name, zip_of_packets({builder.bytes()}));
  }
  auto unpacked = [&] {
    int n = 0;
    for (const std::string& name : sandbox.list("in")) {
      if (name.size() == 12 && name.compare(8, 4, ".pkt") == 0) ++n;
    }
    return n;
  };
  pid_t child = start_checker(sandbox);
  for (int w = 0; w < 200000 && unpacked() == 0; ++w) std::this_thread::sleep_for(50us);
  kill(child, SIGTERM);
  int code = wait_for(child);
  std::string log = mask_times(sandbox.read_file("QEB.Log"));
  int left = 0;
  for (const std::string& name : bundle_names) left += sandbox.exists("in/" + name) ? 1 : 0;
  if (log.find("! hh:mm:ss  Stopped by SIGTERM.\n") != std::string::npos) {
    EXPECT_EQ(code, 3) << log;
    EXPECT_GT(left, 0) << "the stop waited for the last bundle";
    // No packet was checked: the stop came before the packets were listed.
    EXPECT_NE(log.find("0 Packets (0b), 0 msgs (0 bad)"), std::string::npos) << log;
  } else {
    EXPECT_EQ(code, 0) << log;
  }
  // Each bundle is either still there or one packet now, none half done.
  EXPECT_EQ(leftovers(sandbox), std::vector<std::string>{});
  EXPECT_EQ(unpacked() + left, n_bundles);

  // The rerun unpacks and checks the rest: every message exactly once.
  EXPECT_EQ(wait_for(start_checker(sandbox)), 0);
  std::vector<int> seen(n_bundles, 0);
  for (const std::string& name : sandbox.list("in")) {
    EXPECT_FALSE(name.size() == 12 && name.compare(8, 2, ".T") == 0) << name << " left";
    if (name.front() == '.') continue;
    for (const ReadMessage& message : read_packet(sandbox.read_file("in/" + name)).messages) {
      std::size_t at = message.text.find("Message ");
      int id = -1;
      if (at != std::string::npos &&
          std::sscanf(message.text.c_str() + at, "Message %d.", &id) == 1 && id >= 0 &&
          id < n_bundles) {
        ++seen[static_cast<std::size_t>(id)];
      }
    }
  }
  EXPECT_EQ(seen, std::vector<int>(n_bundles, 1));
}

TEST(Leftovers, TheTemporariesOfKilledRunsAreRemovedAndNothingElse) {
  Sandbox sandbox;
  stop_config().install(sandbox);
  sandbox.write_file("in/00000001.pkt", PacketBuilder().add(clean_echomail()).bytes());
  // Ours: ".QEB-" and eight upper-case hexadecimal digits and ".tmp".
  sandbox.write_file("in/.QEB-0000ABCD.tmp", "partial");
  sandbox.write_file("in/.QEB-FFFFFFFF.tmp", "");
  // The second name a killed commit left to a replaced packet: removed
  // too, but it is no output and goes unsaid; the packet keeps its own.
  sandbox.write_file("in/00000002.pkt", PacketBuilder().add(clean_echomail()).bytes());
  ASSERT_EQ(link(sandbox.path("in/00000002.pkt").c_str(),
                 sandbox.path("in/.QEB-0000ABCE.old").c_str()),
            0);
  // Not ours, or another part's (the unpacker's journals; its temporaries
  // it deletes itself, also beside a journal it cannot read).
  const std::vector<std::string> others = {
      ".QEB-0000ABCD.jnl",  ".QEB-abcdef01.tmp", ".QEB-123.tmp",      "0000ABCD.tmp",
      "x.QEB-0000ABCD.tmp", ".QEB-abcdef01.old", "x.QEB-0000ABCD.old"};
  for (const std::string& name : others) sandbox.write_file("in/" + name, "keep");
  sandbox.write_file("in/.QEB-0000ABCD.unp", "the unpacker's");
  sandbox.make_dir("in/.QEB-00000000.tmp");  // not a file

  RunResult result = sandbox.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(mask_times(sandbox.read_file("QEB.Log"))
                .find("+ hh:mm:ss  Removed 2 unfinished outputs of an interrupted run.\n"),
            std::string::npos);
  std::vector<std::string> expected = others;
  expected.push_back(".QEB-00000000.tmp");
  expected.push_back("00000001.pkt");
  expected.push_back("00000002.pkt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sandbox.list("in"), expected);

  // With nothing to remove, nothing is logged.
  result = sandbox.run(qeb_program, {});
  EXPECT_EQ(mask_times(sandbox.read_file("QEB.Log")).find("Removed 2", 0),
            mask_times(sandbox.read_file("QEB.Log")).rfind("Removed"));
}

TEST(Leftovers, TheStatisticsFilesTemporariesAreRemovedByTheNextWriter) {
  // A checker or sorter killed while it made or rewrote the statistics
  // file leaves "QEB.Sta.QEB-" and six letters or digits beside it.
  const struct {
    const char* name;
    bool removed;
  } cases[] = {{"QEB.Sta.QEB-a1B2c3", true},  {"QEB.Sta.QEB-XXXXXX", true},
               {"QEB.Sta.QEB-12345", false},  {"QEB.Sta.QEB-1234567", false},
               {"QEB.Sta.backup", false},     {"QEB.Sta.QEB-ab_cd!", false},
               {"Other.Sta.QEB-abcdef", false}};
  for (bool file_there : {false, true}) {
    SCOPED_TRACE(file_there ? "the file is rewritten" : "the file is made");
    for (bool by_sorter : {false, true}) {
      if (by_sorter && !file_there) continue;
      SCOPED_TRACE(by_sorter ? "by the sorter" : "by the checker");
      Sandbox sandbox;
      stop_config().install(sandbox);
      sandbox.write_file("in/00000001.pkt", PacketBuilder().add(clean_echomail()).bytes());
      if (file_there) {
        ASSERT_EQ(sandbox.run(qeb_program, {}).exit_code, 0);
      }
      for (const auto& c : cases) sandbox.write_file(c.name, "partial");
      RunResult result = by_sorter ? sandbox.run(sort_program, {"QEB.Sta"})
                                   : sandbox.run(qeb_program, {});
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_TRUE(sandbox.exists("QEB.Sta"));
      for (const auto& c : cases) EXPECT_EQ(sandbox.exists(c.name), !c.removed) << c.name;
    }
  }
}

TEST(Leftovers, ARunKilledInTheMiddleLeavesNothingAfterTheNextRun) {
  std::mt19937 random(11);
  std::vector<PacketPlan> plans = make_packets(120, random);
  Sandbox reference;
  lay_out(reference, plans);
  auto start = clock_type::now();
  ASSERT_EQ(wait_for(start_checker(reference)), 2);
  double duration = std::chrono::duration<double>(clock_type::now() - start).count();
  int found_some = 0;
  for (int trial = 0; trial < 6; ++trial) {
    Sandbox sandbox;
    lay_out(sandbox, plans);
    pid_t child = start_checker(sandbox);
    std::this_thread::sleep_for(std::chrono::duration<double>(duration * (0.2 + 0.1 * trial)));
    kill(child, SIGKILL);
    wait_for(child);
    if (!leftovers(sandbox).empty()) ++found_some;
    int rerun = wait_for(start_checker(sandbox));
    EXPECT_TRUE(rerun >= 0 && rerun <= 2) << rerun;
    EXPECT_EQ(leftovers(sandbox), std::vector<std::string>{});
    EXPECT_EQ(done_packets(sandbox, plans).size(), plans.size());
  }
  std::printf("kills that left temporaries behind: %d of 6\n", found_some);
}

// A mailer that moves packets into the inbound while the checker runs, some
// under the names of packets being checked (a name that a link sends
// again): every packet that arrives keeps its messages.  One that replaced
// a packet already read is left under its name for the next run, which
// checks it; the packet it replaced was the mailer's to drop.  After the
// next run every message of every packet that arrived last under a name
// is there exactly once.
TEST(SharedInbound, APacketMovedInUnderANameBeingCheckedIsKept) {
  std::mt19937 random(4040);
  std::vector<PacketPlan> plans = make_packets(200, random);
  std::vector<PacketPlan> later = make_packets(200, random, 100000);  // ids of their own
  int left = 0;
  for (int trial = 0; trial < 4; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Sandbox sandbox;
    lay_out(sandbox, plans);
    sandbox.make_dir("incoming");
    pid_t child = start_checker(sandbox);
    for (int w = 0; w < 100000 && !sandbox.exists("QEB.Log"); ++w) {
      std::this_thread::sleep_for(100us);
    }
    // The mailer: each new packet under the name of one of the first ones,
    // written aside and renamed over the name, spread over the run.
    std::vector<int> moved;
    for (int k = trial; k < 200; k += 7) {
      sandbox.write_file("incoming/" + later[k].name, later[k].bytes);
      rename(sandbox.path("incoming/" + later[k].name).c_str(),
             sandbox.path("in/" + plans[k].name).c_str());
      moved.push_back(k);
      std::this_thread::sleep_for(std::chrono::microseconds(300 + 150 * trial));
    }
    int code = wait_for(child);
    EXPECT_TRUE(code >= 0 && code <= 2) << code;
    const std::string log = mask_times(sandbox.read_file("QEB.Log"));
    for (std::size_t at = log.find(" changed while it was checked; left for the next run.\n");
         at != std::string::npos; at = log.find(" changed while it was", at + 1)) {
      ++left;
    }
    // Every name moved over holds the new packet (as it came or replaced
    // by its rewrite) once the next run has checked what was left.
    EXPECT_TRUE(wait_for(start_checker(sandbox)) >= 0);
    std::map<std::string, int> seen;
    for (const std::string& name : sandbox.list("in")) {
      ReadPacket packet = read_packet(sandbox.read_file("in/" + name));
      for (const ReadMessage& message : packet.messages) {
        std::size_t at = message.text.find("Message ");
        if (at == std::string::npos || message.subject.rfind("Your message", 0) == 0) continue;
        if (message.text.find("AREA:BAD_MSGS") != std::string::npos) continue;  // a saved copy
        ++seen[message.text.substr(at, message.text.find('.', at) - at)];
      }
    }
    for (int k : moved) {
      for (const ReadMessage& message : read_packet(later[k].bytes).messages) {
        if (message.fromUserName.size() > 36) continue;  // deleted when checked
        std::size_t at = message.text.find("Message ");
        std::string id = message.text.substr(at, message.text.find('.', at) - at);
        EXPECT_EQ(seen[id], 1) << id << " of the packet moved in under " << plans[k].name;
      }
    }
  }
  std::printf("packets moved in under a name being checked and left for the next run: %d\n", left);
}

TEST(SharedStatistics, TwoRunsOnTwoInboundsLoseNoCount) {
  // Save-only messages (the Subject fails its alphabet): their counts do
  // not depend on the order of the runs.  Both inbounds have packets from
  // the same nodes, and enough packets for several writes each.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Sandbox sandbox;
    std::mt19937 random(100 + round);
    std::map<std::uint16_t, int> saved;  // per node, over both inbounds
    std::uint32_t messages = 0;
    for (const char* inbound : {"in1", "in2"}) {
      ConfigWriter config;
      config.set("Log.Level", "1")
          .set("Log.Screen_Level", "0")
          .set("Log.File", std::string(inbound) + ".Log")
          .set("Mail.Inbound", std::string(inbound) + "/")
          .set("Stat.File", "QEB.Sta")
          .set("Subject.Alphabet", "Plain S");
      config.install(sandbox, std::string(inbound) + ".Cfg");
      sandbox.make_dir(inbound);
      for (int p = 0; p < 200; ++p) {
        PacketBuilder builder;
        builder.header.orig_node = static_cast<std::uint16_t>(100 + random() % 10);
        int n = 1 + static_cast<int>(random() % 3);
        for (int k = 0; k < n; ++k) {
          PackedMessage message = clean_echomail();
          if (random() % 2 == 0) {
            message.subject = "Caf\xE9 talk";
            ++saved[builder.header.orig_node];
          }
          builder.add(message);
          ++messages;
        }
        char name[32];
        std::snprintf(name, sizeof name, "%s/%08X.pkt", inbound, p + 1);
        sandbox.write_file(name, builder.bytes());
      }
    }
    pid_t first = start_checker(sandbox, {"-cin1.Cfg"});
    pid_t second = start_checker(sandbox, {"-cin2.Cfg"});
    EXPECT_EQ(wait_for(first), 0);
    EXPECT_EQ(wait_for(second), 0);

    StatFile file = parse_stat_file(sandbox.read_file("QEB.Sta"));
    EXPECT_EQ(file.header.n_runs, 2);
    EXPECT_EQ(file.header.total_packets, 400);
    EXPECT_EQ(file.header.total_messages, messages);
    std::map<std::uint16_t, int> in_file;
    for (const stat_record& record : file.records) {
      EXPECT_EQ(record.word[word_save], record.word[word_subject]);
      in_file[record.word[word_node]] += record.word[word_save];
    }
    EXPECT_EQ(in_file, saved);
    EXPECT_EQ(leftovers(sandbox), std::vector<std::string>{});
  }
}

TEST(SharedStatistics, TheSorterWaitsForTheLockOfTheFile) {
  Sandbox sandbox;
  struct stat_header header = sample_header();
  sandbox.write_file("QEB.Sta", stat_file_bytes(header, {node_record(2, 2, 2, 2, {1}),
                                                         node_record(1, 1, 1, 1, {2})}));
  int fd = open(sandbox.path("QEB.Sta").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  std::thread unlock([fd] {
    std::this_thread::sleep_for(500ms);
    close(fd);
  });
  auto start = clock_type::now();
  RunResult result = sandbox.run(sort_program, {"QEB.Sta", "zone"});
  double waited = std::chrono::duration<double>(clock_type::now() - start).count();
  unlock.join();
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_GE(waited, 0.4);
  StatFile file = parse_stat_file(sandbox.read_file("QEB.Sta"));
  ASSERT_EQ(file.records.size(), 2u);
  EXPECT_EQ(file.records[0].word[word_zone], 1);
}

}  // namespace
}  // namespace qeb::test
