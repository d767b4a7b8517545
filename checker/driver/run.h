// Run totals and switches of one checker run, and its single way out.
// The driver defines and reports them; packets/ and messages/ only
// increment the counters they are named for below.
#pragma once
#include <csignal>
#include <cstdint>
#include <ctime>

namespace qeb {

// --- Run totals (the run line, the error report, the exit code and the
// statistics header).  Held in 64 bits: a run may check any number of
// messages, and a count shown or tested wrapped would lie. ---
struct run_totals {
  std::uint64_t packets = 0;       // packet files taken up, skipped ones too (packets/)
  std::uint64_t bad_packets = 0;   // packets found broken (packets/)
  std::uint64_t bytes = 0;         // sizes of the packets opened (packets/)
  std::uint64_t messages = 0;      // messages parsed (messages/)
  std::uint64_t bad_messages = 0;  // messages with failures (messages/)
  std::uint64_t deleted = 0;       // messages removed from their packet (messages/)
  std::uint64_t informed = 0;      // info messages sent to senders (messages/)
};
extern run_totals totals;

// --- Switches and times of the run ---
extern std::uint16_t test_mode;                   // -t: every check key read gets action S
extern const char* command_line_config_filename;  // -c<name>, or null
extern std::uint32_t filename_time;  // seeds the names of output packets; counted up by packets/
extern std::tm start_tm;             // local time at start-up (first run of a new stat file)
extern std::uint64_t total_time;     // run time in whole seconds, set by shutdown

// Whole seconds since start-up.
std::uint64_t elapsed_seconds();

// --- Stopping on a signal ---
// SIGTERM, SIGINT and SIGHUP end the run at the next message boundary
// through the normal ending (exit code 3).  The handler only sets this to
// the first signal's number; the message and packet loops look at it.
extern volatile std::sig_atomic_t stop_signal;

// True once a stop was asked for by a signal: one load, cheap enough for
// every message boundary.
inline bool stop_requested() {
  return stop_signal != 0;
}

// Ends the run through shutdown when a stop was asked for and the run is
// not ending already; called at message boundaries and between packets.
void stop_if_requested();

// Start-up and the run; never returns.
[[noreturn]] void run_checker(int argc, char** argv);

// The one way the checker ends: code 0 for a normal end, 3 for a fatal
// error.  Logs the summaries, mails the error report, updates the
// statistics and exits with 0 to 3.
[[noreturn]] void shutdown(int code);

// For a harness that runs the checker many times in one process: when set,
// called with the exit code instead of ending the process; it must not
// return (it throws or jumps back into the harness).  Null in the programs.
extern void (*exit_hook)(int exit_code);

// Ends the process with the exit code, or hands it to exit_hook when set.
[[noreturn]] void end_process(int exit_code);

// For a harness that runs the checker many times in one process: puts the
// run totals, switches and the frame's own state back to their start-up
// values, freeing the four buffers when a run left them allocated.
void reset_run();

}  // namespace qeb
