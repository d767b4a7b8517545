// The packet loop: every packet of the inbound directory, and every message
// of each packet, in turn.
#pragma once

namespace qeb {

struct checker_run;

// Processes every packet of the inbound directory (listed before the first
// is opened), then commits the outputs of the whole packets together.
void process_packets(checker_run& r);

// Hands what the commits ended so far did with their packets to the
// statistics, which count a packet once it is in place.
void count_commit_outcomes(checker_run& r);

// Ends the commit on the thread, waiting for it when it still runs (a
// failed one ends the run, unless `stopping` says it is ending already),
// and writes the statistics of its packets; nothing when none runs.
void end_commit(checker_run& r, bool stopping);

}  // namespace qeb
