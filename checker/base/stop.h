// The checker's single way out and its stop on a signal.  Every layer may
// end the run through shutdown, which lives here at the bottom: it runs the
// ending that the driver registers at start-up (the summaries, the error
// report, the last statistics write), so that no layer calls up into the
// one that owns the run.
#pragma once
#include "checker/base/run_state.h"

namespace qeb {

// --- Stopping on a signal ---
// SIGTERM, SIGINT and SIGHUP end the run at the next message boundary
// through the normal ending (exit code 3).  The handler only sets
// stop_request.stop_signal to the first signal's number; the message and
// packet loops look at it.

// True once a stop was asked for by a signal: one load, cheap enough for
// every message boundary.
inline bool stop_requested() {
  return stop_request.stop_signal != 0;
}

// Ends the run through shutdown when a stop was asked for and the run is
// not ending already; called at message boundaries and between packets.
void stop_if_requested();

// The ending of a run: what the driver does when the run ends, normally or
// on a fatal error.  end_run must not return.
class run_ending {
 public:
  // Ends the run with code 0 (a normal end) or 3 (a fatal error); `first`
  // is false for a fatal error met while the ending itself runs, which
  // then only finishes what must be finished.
  [[noreturn]] virtual void end_run(int code, bool first) = 0;

 protected:
  ~run_ending() = default;
};

// Makes `ending` the one that shutdown runs (null: none, shutdown only
// ends the process), and starts a new run: the next shutdown is a first
// one.  The driver calls it first thing at start-up.
void register_ending(run_ending* ending);

// True once shutdown has begun in this run.
bool ending_under_way();

// The one way the checker ends: code 0 for a normal end, 3 for a fatal
// error.  Runs the registered ending (the summaries, the error report, the
// statistics), which exits with 0 to 3.
[[noreturn]] void shutdown(int code);

// For a harness that runs the checker many times in one process: when set,
// called with the exit code instead of ending the process; it must not
// return (it throws or jumps back into the harness).  Null in the programs.
void set_exit_hook(void (*hook)(int exit_code));

// Ends the process with the exit code, or hands it to the exit hook when
// one is set.
[[noreturn]] void end_process(int exit_code);

}  // namespace qeb
