// The checker's single way out and its stop on a signal.  Every layer may
// end the run through shutdown; its body (the summaries, the error report,
// the last statistics write) belongs to the driver, which defines it.
#pragma once
#include "checker/base/run_state.h"

namespace qeb {

// --- Stopping on a signal ---
// SIGTERM, SIGINT and SIGHUP end the run at the next message boundary
// through the normal ending (exit code 3).  The handler only sets
// run.stop_signal to the first signal's number; the message and packet
// loops look at it.

// True once a stop was asked for by a signal: one load, cheap enough for
// every message boundary.
inline bool stop_requested() {
  return run.stop_signal != 0;
}

// Ends the run through shutdown when a stop was asked for and the run is
// not ending already; called at message boundaries and between packets.
void stop_if_requested();

// The one way the checker ends: code 0 for a normal end, 3 for a fatal
// error.  Logs the summaries, mails the error report, updates the
// statistics and exits with 0 to 3.
[[noreturn]] void shutdown(int code);

// For a harness that runs the checker many times in one process: when set,
// called with the exit code instead of ending the process; it must not
// return (it throws or jumps back into the harness).  Null in the programs.
// Set once per process, so it stays apart from the run's state.
extern void (*exit_hook)(int exit_code);

// Ends the process with the exit code, or hands it to exit_hook when set.
[[noreturn]] void end_process(int exit_code);

}  // namespace qeb
