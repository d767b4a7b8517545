// The end-of-run error report: one private netmail from and to the
// system's sysop, with the run's totals and every non-zero per-check
// counter, in an info packet of its own.
#pragma once

namespace qeb {

// Writes the report into the info packet and leaves the packet open; the
// code (0 or 3) chooses "successfully" or "UNSUCCESSFULLY".
void write_error_report(int code);

}  // namespace qeb
