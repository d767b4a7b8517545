// The checker's run: start-up in its fixed order and the ending that
// shutdown (base/stop.h, the single way out) runs.
#pragma once

#include "checker/checks/context.h"
#include "checker/disposition/info.h"

namespace qeb {

// One run of the checker: what it keeps from start-up to its end.  The
// driver owns it (run_checker makes it) and hands each room the parts it
// reads or changes.
struct checker_run {
  check_run_state checks;          // the checks' counts, today, the merged body alphabets
  disposition_state disposition;   // the work buffer, the templates, the dating of info messages
  bool buffers_allocated = false;  // the packet buffers and the work buffer are allocated
};

// Start-up and the run; never returns.
[[noreturn]] void run_checker(int argc, char** argv);

// For a harness that runs the checker many times in one process over one
// configuration: the same run, with the configuration in memory (read once
// by open_config_file and parse_config_file, and kept) instead of reading
// it again.
[[noreturn]] void run_checker_configured(int argc, char** argv);

// For a harness that runs the checker many times in one process: puts the
// run totals and the run's switches back to their start-up values and
// forgets the ending of the run that ended (whose buffers the harness frees).
void reset_run();

}  // namespace qeb
