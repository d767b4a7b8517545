// The end of the process.  shutdown and stop_if_requested are the
// driver's (driver/run.cc); the stop flag is run.stop_signal.
#include "checker/base/stop.h"

#include <cstdlib>

namespace qeb {

void (*exit_hook)(int exit_code) = nullptr;

void end_process(int exit_code) {
  if (exit_hook != nullptr) exit_hook(exit_code);
  std::exit(exit_code);
}

}  // namespace qeb
