// The MSGID serials of the info netmails, reserved a block at a time from
// a state file that holds the next serial not yet given out, as a decimal
// number and a line feed.  The file is read and replaced under its lock
// (the statistics file's kind of lock: a flock on the file itself, and a
// new file renamed over it, synced, before the lock is given up).
#include "checker/disposition/msgid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "checker/base/log.h"
#include "checker/base/run_state.h"
#include "common/file_system.h"
#include "common/replace_file.h"
#include "common/stat_lock.h"

namespace qeb {

namespace {

// The state file's contents are short; anything longer is not ours.
constexpr std::size_t state_size_limit = 32;

// The serials may not start below the time of day in seconds.
std::uint64_t time_floor() {
  std::time_t now = std::time(nullptr);
  return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

// Reads the next serial from the open state file: false when the file is
// damaged (anything but decimal digits and an optional line feed, or a
// number of more than 19 digits).  An empty file (new) gives 0.
bool read_state(const std::string& file, std::uint64_t& next) {
  next = 0;
  int fd = fs().open_at(AT_FDCWD, file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT;
  char text[state_size_limit + 1];
  std::size_t length = 0;
  bool read_failed = false;
  while (length < sizeof text) {
    ssize_t n = fs().read(fd, text + length, sizeof text - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_failed = true;
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
  }
  fs().close(fd);
  if (read_failed || length > state_size_limit) return false;
  if (length != 0 && text[length - 1] == '\n') --length;
  if (length > 19) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    next = next * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  return true;
}

// Writes `next` as the file's whole contents (synced, then renamed over it).
bool write_state(const std::string& file, std::uint64_t next) {
  char text[32];
  int length = std::snprintf(text, sizeof text, "%llu\n", static_cast<unsigned long long>(next));
  file_replacement replacement;
  if (!replacement.open(file)) return false;
  replacement.write(text, static_cast<std::size_t>(length));
  return replacement.commit();
}

// Reserves the next block from the state file, under its lock; false when
// the file cannot be locked or written (logged).
bool reserve_from_file(msgid_serial_state& serials, std::uint64_t block) {
  const char* name = serials.file.c_str();
  stat_file_lock lock;
  const std::string initial;
  if (!lock.take(serials.file, &initial, stat_lock_wait_seconds, &stop_request.stop_signals)) {
    // A stop signal cut the wait short: the run ends at the next message,
    // and says why.
    if (!lock.interrupted()) {
      log_message(0, '!',
                  "Could not lock MSGID serial file \"%s\"; this run's serials are taken "
                  "from the time of day.\n",
                  log_shown(name).text());
    }
    return false;
  }
  if (lock.held() && !serials.leftovers_removed) {
    remove_leftover_temporaries(serials.file);
    serials.leftovers_removed = true;
  }
  std::uint64_t next = 0;
  if (!read_state(serials.file, next)) {
    log_message(0, '!', "MSGID serial file \"%s\" is damaged; its serials go on from the time "
                        "of day.\n",
                log_shown(name).text());
    next = 0;
  }
  std::uint64_t start = next;
  if (start < time_floor()) start = time_floor();
  if (start < serials.next) start = serials.next;
  // Should the write fail, the run goes on from here, not below what it read.
  serials.next = start;
  if (!write_state(serials.file, start + block)) {
    log_message(0, '!',
                "Could not write MSGID serial file \"%s\"; this run's serials are taken from "
                "the time of day.\n",
                log_shown(name).text());
    return false;
  }
  serials.end = start + block;
  return true;
}

// Takes the next block: from the file, or, without one or once that
// failed in this run, from the time of day and the last serial the run
// knew.
void reserve_block(msgid_serial_state& serials, const general_info_record& general_info) {
  std::uint64_t block = serials.block == 0 ? first_msgid_block : 2 * serials.block;
  if (block > largest_msgid_block) block = largest_msgid_block;
  serials.block = block;
  if (!serials.file_given) {
    serials.file = msgid_serial_file(general_info);
    serials.file_given = true;
  }
  if (!serials.file.empty() && !serials.failure_logged) {
    if (reserve_from_file(serials, block)) return;
    serials.failure_logged = true;
  }
  std::uint64_t start = serials.next > time_floor() ? serials.next : time_floor();
  serials.next = start;
  serials.end = start + block;
}

}  // namespace

std::string msgid_serial_file(const general_info_record& general_info) {
  const char* stat_file = general_info.stat_file_name;
  if (stat_file != nullptr && stat_file[0] != '\0') {
    std::string_view path(stat_file);
    std::string_view::size_type slash = path.rfind('/');
    std::string name(slash == std::string_view::npos ? "" : path.substr(0, slash + 1));
    // A statistics file that is itself called so keeps its serials beside it.
    if (path.substr(slash == std::string_view::npos ? 0 : slash + 1) == "QEB.Ser") {
      return std::string(path) + ".Ser";
    }
    return name + "QEB.Ser";
  }
  return {};
}

std::uint32_t next_msgid_serial(msgid_serial_state& serials,
                                const general_info_record& general_info) {
  if (serials.next == serials.end) reserve_block(serials, general_info);
  return static_cast<std::uint32_t>(serials.next++);
}

}  // namespace qeb
