// The stop flag and the end of the process.  shutdown and
// stop_if_requested are the driver's (driver/run.cc).
#include "checker/base/stop.h"

#include <cstdlib>

namespace qeb {

volatile std::sig_atomic_t stop_signal = 0;

void (*exit_hook)(int exit_code) = nullptr;

void end_process(int exit_code) {
  if (exit_hook != nullptr) exit_hook(exit_code);
  std::exit(exit_code);
}

}  // namespace qeb
