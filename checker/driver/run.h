// The checker's run: start-up in its fixed order and the ending that
// shutdown (base/stop.h, the single way out) runs.
#pragma once

namespace qeb {

// The frame's own state.
struct driver_state {
  bool buffers_allocated = false;  // the packet buffers and the work buffer are allocated
};
extern driver_state driver;

// Start-up and the run; never returns.
[[noreturn]] void run_checker(int argc, char** argv);

// For a harness that runs the checker many times in one process over one
// configuration: the same run, with the configuration in memory (read once
// by open_config_file and parse_config_file, and kept) instead of reading
// it again.
[[noreturn]] void run_checker_configured(int argc, char** argv);

// For a harness that runs the checker many times in one process: puts the
// run totals, the run's switches and the frame's own state back to their
// start-up values, freeing the four buffers when a run left them allocated.
void reset_run();

}  // namespace qeb
