// The run totals, the switches and the run's clock.
#include "checker/base/run_state.h"

#include <chrono>

namespace qeb {

run_totals totals;

std::uint16_t test_mode;
const char* command_line_config_filename;
std::uint32_t filename_time;
std::tm start_tm;
std::uint64_t total_time;

namespace {

std::chrono::steady_clock::time_point start_time;

}  // namespace

void start_run_clock() {
  start_time = std::chrono::steady_clock::now();
}

std::uint64_t elapsed_seconds() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                  start_time)
                     .count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace qeb
