// The run lock: one checker at a time on an inbound directory.  Cron jobs
// and mailer hooks overlap, so a run holds an advisory flock on the inbound
// directory itself for as long as the process lives.  No lock file is made:
// nothing is left in the inbound, a read-only inbound works, and a sysop's
// script can take the same lock with flock(1) on the directory.
#pragma once

#include "checker/config/settings.h"

namespace qeb {

// The lock of a run (the run's).
struct inbound_lock_state {
  // The descriptor of the inbound directory that holds the lock, kept open
  // so that the lock lasts until the process exits (close-on-exec: no child
  // inherits it); -1 while no lock is held.
  int fd = -1;

  inbound_lock_state() = default;
  inbound_lock_state(const inbound_lock_state&) = delete;
  inbound_lock_state& operator=(const inbound_lock_state&) = delete;
  // Releases the lock, as the end of the process would: what a harness
  // that ends a run by an exception needs.
  ~inbound_lock_state();
};

// Takes the lock on the Mail.Inbound directory, waiting for another holder
// up to 60 seconds (QEB_LOCK_WAIT, whole seconds 0-3600, overrides it).
// When the wait runs out, logs the failure and ends the process with 3
// without touching the inbound or the statistics file.  A directory that
// cannot be opened is not locked (check_inbound has ended the run before).
void lock_inbound(inbound_lock_state& lock, const general_info_record& general_info);

}  // namespace qeb
