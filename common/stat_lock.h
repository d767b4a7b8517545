// The lock of a statistics file.  The checker merges its counts into the
// file and the sorter rewrites it; two checkers on different inbounds may
// share one file.  The lock is an advisory flock on the file itself.  Every
// rewrite renames a new file over the old one while it holds the lock, so a
// waiter that gets the lock checks that the name still leads to the file it
// locked, and otherwise locks the new one.  No lock file is left anywhere.
#pragma once
#include <csignal>
#include <string>

#include "common/hidden_names.h"

namespace qeb {

// The temporary files beside a statistics file "name" are
// "name.QEB-XXXXXX" (six letters and digits): its rewrites and the making
// of a new file.  Only a holder of the lock writes them, so a holder that
// finds one finds what a killed program left: remove_leftover_temporaries.
inline constexpr const char* stat_temp_infix = hidden_prefix;

// Removes the temporaries beside the statistics file at path (and beside
// the file a symbolic link leads to) that a killed checker or sorter left.
// Only for a holder of the file's lock; once in a program's run is enough.
void remove_leftover_temporaries(const std::string& path);

// Waits at most this many seconds for another holder of the lock.
inline constexpr unsigned stat_lock_wait_seconds = 60;

// Holds the lock from a successful take() until release() or destruction.
class stat_file_lock {
 public:
  stat_file_lock() = default;
  ~stat_file_lock() { release(); }
  stat_file_lock(const stat_file_lock&) = delete;
  stat_file_lock& operator=(const stat_file_lock&) = delete;

  // Takes the lock of the statistics file at path, waiting for another
  // holder up to `wait_seconds` (0: only when it is free at once).  A
  // missing file is first created with `initial` as its whole contents
  // (without ever replacing a file that appears meanwhile) when `initial`
  // is given, so that two runs that both find it missing still take turns;
  // created() then tells whether this call made it.  When `signals` is
  // given, the wait ends as soon as the count it points at changes (a
  // signal handler counts the stop signals there).  False only when the
  // wait ran out or was cut short (interrupted() tells which).  When there
  // is nothing to lock (the file is missing and not made, or the file
  // system has no locks) the caller goes on unlocked and meets the file's
  // own errors.
  bool take(const std::string& path, const std::string* initial = nullptr,
            unsigned wait_seconds = stat_lock_wait_seconds,
            const volatile std::sig_atomic_t* signals = nullptr);

  // Whether the last take() created the file.
  bool created() const { return created_; }

  // Whether the last take() gave up because the signal count changed.
  bool interrupted() const { return interrupted_; }

  // Whether the lock is held (false where the file system has no locks).
  bool held() const { return fd_ >= 0; }

  // Gives the lock up.
  void release();

 private:
  int fd_ = -1;
  bool created_ = false;
  bool interrupted_ = false;
};

}  // namespace qeb
