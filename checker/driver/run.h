// The checker's run: start-up in its fixed order and the ending that
// shutdown (base/stop.h, the single way out) runs.
#pragma once

#include "checker/base/run_state.h"
#include "checker/bundles/unpack.h"
#include "checker/checks/context.h"
#include "checker/config/settings.h"
#include "checker/disposition/info.h"
#include "checker/driver/run_lock.h"
#include "checker/packets/inbound.h"
#include "checker/stats/node_stats.h"

namespace qeb {

// One run of the checker: everything it keeps from start-up to its end.
// The driver owns it (run_checker makes it on its stack) and hands each
// room the parts it reads or changes; each room's part refers to the
// configuration and to what else of the run it reads or counts into.
struct checker_run {
  // Wires the rooms' parts to the configuration (const for them, even
  // while it is read), the switches, the times and the totals.
  explicit checker_run(const configuration& config);
  checker_run(const checker_run&) = delete;
  checker_run& operator=(const checker_run&) = delete;

  const configuration& config;      // the configuration, read at start-up
  run_state run;                    // the switches and times of the run
  run_totals totals;                // its totals: the run line, the report, the exit code
  packet_state packets;             // the inbound packet, the outputs and their commits
  bundle_state bundles;             // the mail bundles unpacked
  statistics_state stats;           // the statistics file's view and the counts not yet in it
  check_run_state checks;           // the checks' counts, today, the merged body alphabets
  disposition_state disposition;    // the work buffer, the templates, the dating of info messages
  inbound_lock_state inbound_lock;  // the lock on the inbound directory
  bool buffers_allocated = false;  // the packet buffers and the work buffer are allocated
  run_totals* totals_seen = nullptr;  // a harness's copy of the totals as the run ends, or null
};

// Start-up and the run; never returns.
[[noreturn]] void run_checker(int argc, char** argv);

// For a harness that runs the checker many times in one process over one
// configuration: the same run with the configuration given (read once with
// read_configuration and kept) instead of reading it again; the totals as
// the run ends are copied to *totals_seen when it is given.
[[noreturn]] void run_checker_configured(int argc, char** argv, const configuration& config,
                                         run_totals* totals_seen = nullptr);

// For a harness that runs the checker many times in one process: forgets
// the ending of the run that ended (whose objects its end unwound).
void reset_run();

}  // namespace qeb
