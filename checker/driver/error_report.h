// The end-of-run error report: one private netmail from and to the
// system's sysop, with the run's totals and every non-zero per-check
// counter, in an info packet of its own.
#pragma once

namespace qeb {

struct checker_run;

// Writes the report of the run into the info packet and leaves the packet
// open; the code (0 or 3) chooses "successfully" or "UNSUCCESSFULLY".  It
// is dated by the disposition's clock, which it moves on by a second.
void write_error_report(checker_run& r, int code);

}  // namespace qeb
