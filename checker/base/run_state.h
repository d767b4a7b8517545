// Run totals and switches of one checker run, and the stop flag that the
// signal handler sets.  The run (the driver's checker_run) owns the totals
// and the switches: it sets the switches and reports the totals; the rooms
// below are handed the parts they read or count into.
#pragma once
#include <chrono>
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
  std::uint64_t messages = 0;      // messages parsed (disposition/)
  std::uint64_t bad_messages = 0;  // messages with failures (disposition/)
  std::uint64_t deleted = 0;       // messages removed from their packet (disposition/)
  std::uint64_t informed = 0;      // info messages sent to senders (disposition/)
};

// --- Switches and times of the run ---
struct run_state {
  bool test_mode = false;                              // -t: every check key read gets action S
  const char* command_line_config_filename = nullptr;  // -c<name>, or null
  std::uint32_t filename_time = 0;  // seeds the names of output packets; counted up by packets/
  std::tm start_tm = {};            // local time at start-up (first run of a new stat file)
  std::uint64_t total_time = 0;     // run time in whole seconds, set by shutdown
  std::chrono::steady_clock::time_point clock_start = {};  // read by elapsed_seconds
};

// --- The stop asked for by a signal ---
// The one mutable global of the checker's headers: a signal handler can
// reach nothing else.  The driver's handler of SIGTERM, SIGINT and SIGHUP
// sets it; the loops look at it (base/stop.h) and the statistics' wait for
// their lock watches the count.
struct stop_request_record {
  // The first of SIGTERM, SIGINT and SIGHUP that came, or 0: the run ends at
  // the next message boundary.  Only the signal handler sets it.
  volatile std::sig_atomic_t stop_signal = 0;
  // How many of those signals came: a wait for the statistics file's lock
  // ends when it changes.  Only the signal handler counts it.
  volatile std::sig_atomic_t stop_signals = 0;
};
extern stop_request_record stop_request;

// Starts the clock that elapsed_seconds reads (at start-up).
void start_run_clock(run_state& run);

// Whole seconds since start_run_clock.
std::uint64_t elapsed_seconds(const run_state& run);

}  // namespace qeb
