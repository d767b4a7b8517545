// The end of the process, shutdown and the ending it runs.  The stop flag
// is stop_request.stop_signal.
#include "checker/base/stop.h"

#include <cstdlib>

namespace qeb {
namespace {

// Process-wide, as the end of a process is: the ending of the run under
// way (the driver's), whether it has begun, and the harness's exit hook.
run_ending* registered_ending = nullptr;
bool ending_begun = false;
void (*exit_hook)(int exit_code) = nullptr;

}  // namespace

void register_ending(run_ending* ending) {
  registered_ending = ending;
  ending_begun = false;
}

bool ending_under_way() {
  return ending_begun;
}

void shutdown(int code) {
  const bool first = !ending_begun;
  ending_begun = true;
  if (registered_ending != nullptr) registered_ending->end_run(code, first);
  end_process(code);
}

void stop_if_requested() {
  if (stop_request.stop_signal != 0 && !ending_begun) shutdown(3);
}

void set_exit_hook(void (*hook)(int exit_code)) {
  exit_hook = hook;
}

void end_process(int exit_code) {
  if (exit_hook != nullptr) exit_hook(exit_code);
  std::exit(exit_code);
}

}  // namespace qeb
