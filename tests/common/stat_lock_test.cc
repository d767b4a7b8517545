// The wait for a statistics file's lock: it runs out after the seconds
// given (at once for 0), and ends as soon as the signal count it watches
// changes; the lock is taken once its holder lets go.
#include "common/stat_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

using namespace std::chrono_literals;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(StatLock, TheWaitRunsOutOrEndsAtASignal) {
  Sandbox box;
  box.write_file("QEB.Sta", std::string(56, '\0'));
  const std::string path = box.path("QEB.Sta");
  // Another holder: a lock on an open file of its own.
  int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);

  struct Case {
    const char* name;
    unsigned wait_seconds;
    bool signal;
    double at_least, at_most;
  } cases[] = {
      {"no wait", 0, false, 0, 0.5},
      {"the wait runs out", 1, false, 0.9, 5},
      {"a signal ends the wait", 60, true, 0.15, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    volatile std::sig_atomic_t signals = 3;
    std::thread signaller([&] {
      if (!c.signal) return;
      std::this_thread::sleep_for(200ms);
      signals = signals + 1;
    });
    stat_file_lock lock;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lock.take(path, nullptr, c.wait_seconds, &signals));
    double waited = seconds_since(start);
    signaller.join();
    EXPECT_GE(waited, c.at_least);
    EXPECT_LE(waited, c.at_most);
    EXPECT_EQ(lock.interrupted(), c.signal);
    EXPECT_FALSE(lock.held());
  }

  // Once the holder lets go, the lock is had.
  std::thread release([holder] {
    std::this_thread::sleep_for(200ms);
    close(holder);
  });
  volatile std::sig_atomic_t signals = 0;
  stat_file_lock lock;
  EXPECT_TRUE(lock.take(path, nullptr, 60, &signals));
  release.join();
  EXPECT_TRUE(lock.held());
  EXPECT_FALSE(lock.interrupted());
}

}  // namespace
}  // namespace qeb::test
