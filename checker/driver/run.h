// Run totals and switches of one checker run, and its single way out.
// The driver defines and reports them; packets/ and messages/ only
// increment the counters they are named for below.
#pragma once
#include <cstdint>
#include <ctime>

namespace qeb {

// --- Run totals (reported by the run line and the statistics header) ---
extern std::uint16_t total_packets;           // packet files taken up, skipped ones too (packets/)
extern std::uint16_t total_bad_packets;       // packets found broken (packets/)
extern std::uint32_t total_bytes;             // sizes of the packets opened (packets/)
extern std::uint16_t total_messages;          // messages parsed (messages/)
extern std::uint16_t total_bad_messages;      // messages with failures (messages/)
extern std::uint16_t total_deleted_messages;  // messages removed from their packet (messages/)
extern std::uint16_t total_info_messages;     // info messages sent to senders (messages/)

// --- Switches and times of the run ---
extern std::uint16_t test_mode;                   // -t: every check key read gets action S
extern const char* command_line_config_filename;  // -c<name>, or null
extern std::uint32_t filename_time;  // seeds the names of output packets; counted up by packets/
extern std::tm start_tm;             // local time at start-up (first run of a new stat file)
extern std::uint16_t total_time;     // run time in whole seconds, set by shutdown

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
