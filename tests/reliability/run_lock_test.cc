// Two runs at once: a checker holds an advisory lock on its inbound
// directory for the whole run, so a second one waits for it (QEB_LOCK_WAIT
// seconds) and, when it cannot have it, ends with 3 having touched nothing
// but the log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/stat_records.h"
#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/packet_reader.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

using namespace std::chrono_literals;

// Sets an environment variable for the runs of one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

// The lock a sysop's script takes with flock(1) on the inbound directory.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& directory)
      : fd_(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~DirectoryLock() { release(); }
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Starts the checker in the sandbox without waiting for it; its output goes
// to /dev/null (the log file has it all).
pid_t start_checker(const Sandbox& sandbox) {
  pid_t child = fork();
  if (child == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    if (chdir(sandbox.dir().c_str()) != 0) _exit(126);
    execl(qeb_program, qeb_program, static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

// The exit code of a started checker; -1 when it was killed or had to be
// killed after the time given.
int wait_for(pid_t child, std::chrono::seconds limit = 60s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the checker did not end in time";
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool still_running(pid_t child) {
  int status = 0;
  return waitpid(child, &status, WNOHANG) == 0;
}

// A packet of messages that are kept: clean ones and ones only saved (the
// To name fails its alphabet, which saves only), so that the run ends with 0.
std::string packet_of(int n, int saved, std::uint16_t node) {
  PacketBuilder builder;
  builder.header.orig_node = node;
  for (int k = 0; k < n; ++k) {
    PackedMessage message = clean_echomail("Message " + std::to_string(k) + ".\r");
    message.orig_node = node;
    if (k < saved) message.toUserName = "Ren\xE9";
    builder.add(message);
  }
  return builder.bytes();
}

ConfigWriter lock_config() {
  ConfigWriter config;
  config.set("Stat.File", "QEB.Sta").set("To.Alphabet", "Plain S");
  return config;
}

std::map<std::string, std::string> inbound_files(const Sandbox& sandbox) {
  std::map<std::string, std::string> files;
  for (const std::string& name : sandbox.list("in")) files[name] = sandbox.read_file("in/" + name);
  return files;
}

stat_header header_of(const std::string& bytes) {
  stat_header header{};
  if (bytes.size() >= stat_header_size) {
    get_stat_header(reinterpret_cast<const std::uint8_t*>(bytes.data()), header);
  }
  return header;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

TEST(RunLock, TwoRunsStartedTogetherTakeTheInboundOneAfterTheOther) {
  Sandbox sandbox;
  lock_config().install(sandbox);
  constexpr int n_packets = 120;
  constexpr int per_packet = 5;
  constexpr int saved_per_packet = 2;
  for (int p = 0; p < n_packets; ++p) {
    char name[32];
    std::snprintf(name, sizeof name, "in/%08X.pkt", 0x1000 + p);
    sandbox.write_file(name, packet_of(per_packet, saved_per_packet, 100));
  }

  pid_t first = start_checker(sandbox);
  pid_t second = start_checker(sandbox);
  EXPECT_EQ(wait_for(first), 0);
  EXPECT_EQ(wait_for(second), 0);

  // Each packet was checked by one run; the other found it replaced (by a
  // packet of the checker's own) and skipped it.
  std::string log = mask_times(sandbox.read_file("QEB.Log"));
  for (int p = 0; p < n_packets; ++p) {
    char line[64];
    std::snprintf(line, sizeof line, "+ hh:mm:ss  %08X.pkt (ID=00,", 0x1000 + p);
    EXPECT_EQ(count_of(log, line), 1u) << line;
    std::snprintf(line, sizeof line, "+ hh:mm:ss  Skipping %08X.pkt (ID=A3,", 0x1000 + p);
    EXPECT_EQ(count_of(log, line), 1u) << line;
  }
  EXPECT_EQ(log.find("in use by another run"), std::string::npos);

  // Every kept message is in the inbound once; the saved copies once.
  std::size_t kept = 0;
  std::size_t copies = 0;
  for (const auto& [name, bytes] : inbound_files(sandbox)) {
    ReadPacket packet = read_packet(bytes);
    for (const ReadMessage& message : packet.messages) {
      if (message.text.rfind("AREA:BAD_MSGS\r", 0) == 0) {
        ++copies;
      } else {
        ++kept;
      }
    }
  }
  EXPECT_EQ(kept, std::size_t{n_packets * per_packet});
  EXPECT_EQ(copies, std::size_t{n_packets * saved_per_packet});

  // The statistics count each message once, over two runs.
  std::string stats = sandbox.read_file("QEB.Sta");
  ASSERT_EQ(stats.size(), stat_header_size + stat_record_size);
  stat_header header = header_of(stats);
  EXPECT_EQ(header.n_runs, 2);
  EXPECT_EQ(header.n_failed_runs, 0);
  EXPECT_EQ(header.total_messages, std::uint32_t{n_packets * per_packet});
  EXPECT_EQ(header.total_bad_messages, n_packets * saved_per_packet);
  stat_record record{};
  get_stat_record(reinterpret_cast<const std::uint8_t*>(stats.data()) + stat_header_size, record);
  EXPECT_EQ(record.word[word_node], 100);
  EXPECT_EQ(record.word[word_save], n_packets * saved_per_packet);
}

// A run that cannot have the lock gives up after the wait, logs why and
// ends with 3, with the inbound and the statistics file as they were.
TEST(RunLock, ARunThatCannotHaveTheLockGivesUpAndTouchesNothingButTheLog) {
  struct Case {
    const char* wait;
    const char* line;
  };
  const Case cases[] = {
      {"0", "! hh:mm:ss  Inbound \"in/\" is in use by another run; gave up after 0 seconds.\n"},
      {"1", "! hh:mm:ss  Inbound \"in/\" is in use by another run; gave up after 1 seconds.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait);
    Sandbox sandbox;
    lock_config().install(sandbox);
    sandbox.write_file("in/00000001.pkt", packet_of(3, 1, 100));
    sandbox.write_file("in/00000002.pkt", packet_of(2, 0, 101));
    std::string stats(stat_header_size, '\x07');
    sandbox.write_file("QEB.Sta", stats);
    auto before = inbound_files(sandbox);
    auto names_before = sandbox.list();

    DirectoryLock lock(sandbox.path("in"));
    ScopedEnv wait("QEB_LOCK_WAIT", c.wait);
    auto start = std::chrono::steady_clock::now();
    RunResult result = sandbox.run(qeb_program, {});
    auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(result.exit_code, 3);
    std::string err = mask_times(result.err);
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_GE(waited, std::chrono::seconds(std::atoi(c.wait)));
    EXPECT_LT(waited, std::chrono::seconds(std::atoi(c.wait) + 10));

    // The log has the banner and the line, and nothing of a run: no
    // statistics loaded, no run line.
    std::string log = mask_times(sandbox.read_file("QEB.Log"));
    EXPECT_EQ(log.substr(0, 13), "\n----------  ");
    ASSERT_GE(log.size(), std::strlen(c.line));
    EXPECT_EQ(log.substr(log.size() - std::strlen(c.line)), c.line);
    EXPECT_EQ(count_of(log, "\n"), 3u) << log;

    EXPECT_EQ(inbound_files(sandbox), before);
    EXPECT_EQ(sandbox.read_file("QEB.Sta"), stats);
    names_before.push_back("QEB.Log");  // the only file the run made
    std::sort(names_before.begin(), names_before.end());
    EXPECT_EQ(sandbox.list(), names_before);
  }
}

TEST(RunLock, ARunGoesOnWhenTheLockIsReleasedDuringItsWait) {
  Sandbox sandbox;
  lock_config().install(sandbox);
  std::string packet = packet_of(3, 1, 100);
  sandbox.write_file("in/00000001.pkt", packet);

  DirectoryLock lock(sandbox.path("in"));
  ScopedEnv wait("QEB_LOCK_WAIT", "30");
  pid_t child = start_checker(sandbox);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(still_running(child));
  EXPECT_EQ(sandbox.read_file("in/00000001.pkt"), packet);
  EXPECT_FALSE(sandbox.exists("QEB.Sta"));
  lock.release();
  EXPECT_EQ(wait_for(child), 0);

  ReadPacket replaced = read_packet(sandbox.read_file("in/00000001.pkt"));
  EXPECT_EQ(replaced.prodCode, 0xA3);
  EXPECT_EQ(replaced.messages.size(), 3u);
  EXPECT_EQ(header_of(sandbox.read_file("QEB.Sta")).n_runs, 1);
  EXPECT_EQ(sandbox.read_file("QEB.Log").find("in use by another run"), std::string::npos);
}

}  // namespace
}  // namespace qeb::test
