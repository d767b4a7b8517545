// Run totals and switches of one checker run.  The driver sets the
// switches and reports the totals; the layers below only read the switches
// and increment the counters they are named for below.
#pragma once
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
extern run_totals totals;

// --- Switches and times of the run ---
extern std::uint16_t test_mode;                   // -t: every check key read gets action S
extern const char* command_line_config_filename;  // -c<name>, or null
extern std::uint32_t filename_time;  // seeds the names of output packets; counted up by packets/
extern std::tm start_tm;             // local time at start-up (first run of a new stat file)
extern std::uint64_t total_time;     // run time in whole seconds, set by shutdown

// Starts the clock that elapsed_seconds reads (at start-up).
void start_run_clock();

// Whole seconds since start_run_clock.
std::uint64_t elapsed_seconds();

}  // namespace qeb
