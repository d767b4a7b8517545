// The run lock: one checker at a time on an inbound directory.  Cron jobs
// and mailer hooks overlap, so a run holds an advisory flock on the inbound
// directory itself for as long as the process lives.  No lock file is made:
// nothing is left in the inbound, a read-only inbound works, and a sysop's
// script can take the same lock with flock(1) on the directory.
#pragma once

namespace qeb {

// The lock of this run.
struct inbound_lock_state {
  // The descriptor of the inbound directory that holds the lock, kept open
  // so that the lock lasts until the process exits (close-on-exec: no child
  // inherits it); -1 while no lock is held.
  int fd = -1;
};
extern inbound_lock_state inbound_lock;

// Takes the lock on the Mail.Inbound directory, waiting for another holder
// up to 60 seconds (QEB_LOCK_WAIT, whole seconds 0-3600, overrides it).
// When the wait runs out, logs the failure and ends the process with 3
// without touching the inbound or the statistics file.  A directory that
// cannot be opened is not locked (the run then finds no packets).
void lock_inbound();

// For a harness that runs the checker many times in one process: releases
// the lock of the last run, as the end of its process would.
void unlock_inbound();

}  // namespace qeb
