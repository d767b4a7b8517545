// The stop flag and the run's clock.
#include "checker/base/run_state.h"

namespace qeb {

// Both fields start at 0: no signal has come.
stop_request_record stop_request;

void start_run_clock(run_state& run) {
  run.clock_start = std::chrono::steady_clock::now();
}

// The steady clock ignores changes of the system time; the cast drops fractions, so 2.9 seconds
// give 2.
std::uint64_t elapsed_seconds(const run_state& run) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                  run.clock_start)
                     .count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace qeb
