// The advisory lock on the inbound directory, held until the process ends.
#include "checker/driver/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "checker/base/log.h"
#include "checker/base/run_state.h"
#include "checker/base/stop.h"
#include "checker/config/settings.h"
#include "common/file_system.h"

namespace qeb {

namespace {

constexpr unsigned default_wait_seconds = 60;
constexpr unsigned max_wait_seconds = 3600;

// How often a waiting run tries the lock again.
constexpr std::chrono::milliseconds poll_interval(50);

// The wait from QEB_LOCK_WAIT, or the default when it is unset or not a
// whole number of seconds from 0 to 3600.
unsigned wait_seconds() {
  const char* text = std::getenv("QEB_LOCK_WAIT");
  if (text == nullptr || *text == '\0') return default_wait_seconds;
  unsigned value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return default_wait_seconds;
    value = value * 10 + static_cast<unsigned>(*c - '0');
    if (value > max_wait_seconds) return default_wait_seconds;
  }
  return value;
}

enum class lock_state { ours, held, unsupported };

// One try at the lock.  A file system that cannot lock at all leaves the run
// as it was before there was a lock.
lock_state try_lock(int fd) {
  while (fs().flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? lock_state::held : lock_state::unsupported;
  }
  return lock_state::ours;
}

}  // namespace

void lock_inbound(inbound_lock_state& inbound_lock, const general_info_record& general_info) {
  const char* inbound = general_info.mail_inbound != nullptr ? general_info.mail_inbound : "";
  // The directory the packet scan searches (the configuration ends it with "/").
  int fd = fs().open_at(AT_FDCWD, inbound, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;

  lock_state state = try_lock(fd);
  if (state == lock_state::held) {
    unsigned limit = wait_seconds();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
    while (state == lock_state::held && std::chrono::steady_clock::now() < deadline &&
           !stop_requested()) {
      std::this_thread::sleep_for(poll_interval);
      state = try_lock(fd);
    }
    if (state == lock_state::held && stop_requested()) {
      // Stopped while waiting: nothing but the log has been touched.
      log_message(0, '!', "Stopped by %s while waiting for inbound \"%s\".\n",
                  stop_request.stop_signal == SIGINT   ? "SIGINT"
                  : stop_request.stop_signal == SIGHUP ? "SIGHUP"
                                                       : "SIGTERM",
                  inbound);
      std::fflush(nullptr);
      end_process(3);
    }
    if (state == lock_state::held) {
      log_message(0, '!', "Inbound \"%s\" is in use by another run; gave up after %u seconds.\n",
                  inbound, limit);
      // Nothing but the log has been touched: end at once, without the
      // summary, the report or the statistics of shutdown.
      std::fflush(nullptr);
      end_process(3);
    }
  }
  if (state == lock_state::unsupported) {
    fs().close(fd);
    return;
  }
  inbound_lock.fd = fd;
}

inbound_lock_state::~inbound_lock_state() {
  if (fd >= 0) fs().close(fd);
}

}  // namespace qeb
