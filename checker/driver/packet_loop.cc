// The packet loop.  Each listed packet is taken up by packets/, its messages
// are handed one by one to the disposition, and the packet is then set
// aside or put on the list for the next commit.  Every 64 whole packets the
// list is handed to the commit thread, which makes the outputs durable and
// puts them in place while the next packets are checked; one commit runs
// at a time, and the rest is committed at the end.  The statistics count
// a packet once it is in place (what each commit did with its packets is
// handed to them as it ends) and are written after each commit, at the
// first packet boundary after its end, and at the end before the last
// batch is committed, so that a kill misses the counts of one batch at
// most.  A stop asked for by a signal is taken between packets and
// between messages.
#include "checker/driver/packet_loop.h"

#include <cstdint>

#include "checker/base/stop.h"
#include "checker/disposition/disposition.h"
#include "checker/driver/run.h"
#include "checker/message/parse.h"
#include "checker/packets/inbound.h"
#include "checker/packets/writer.h"
#include "checker/stats/node_stats.h"

namespace qeb {

namespace {

// Whole packets whose outputs wait for one commit at most: each commit costs
// a sync of the file system and two of the directory.
constexpr std::uint32_t commit_batch = 64;

// Processes every message of the current packet, then judges how the packet
// ends.  Each message gets a context of its own.
void process_messages(checker_run& r) {
  packet_message_tally packet_counts;
  while (message_follows(r.packets.incoming_packet)) {
    // A stop asked for by a signal ends the run here, between messages:
    // this packet is left as it was, to be checked again.
    if (stop_requested()) [[unlikely]]
      stop_if_requested();
    message_context m{r.checks, r.config, r.packets, packet_counts};
    process_message(m, r.disposition, r.stats, r.totals);
  }
  judge_packet_end(r.packets);
}

// Tells the statistics what became of the packet just taken up.
void count_packet_fate(checker_run& r) {
  switch (r.packets.incoming_packet.fate) {
    case packet_fate::done:
      statistics_packet_done(r.stats);
      break;
    case packet_fate::waiting:
      statistics_packet_waits(r.stats);
      break;
    case packet_fate::left:
      statistics_packet_left(r.stats);
      break;
  }
}

}  // namespace

void count_commit_outcomes(checker_run& r) {
  bool in_place = false;
  while (take_commit_outcome(r.packets, in_place)) statistics_packet_committed(r.stats, in_place);
}

void end_commit(checker_run& r, bool stopping) {
  if (!background_commit_running(r.packets)) return;
  end_background_commit(r.packets, stopping);
  count_commit_outcomes(r);
  if (r.stats.node_table.loaded) write_statistics(r.stats, false, 0);
}

void process_packets(checker_run& r) {
  packet_state& p = r.packets;
  list_inbound_packets(p);
  for (const char* path = first_inbound_packet(p); path != nullptr;
       path = next_inbound_packet(path)) {
    stop_if_requested();
    if (open_inbound_packet(p, path)) {
      process_messages(r);
      finish_inbound_packet(p, path);
    }
    count_packet_fate(r);
    // The statistics follow each commit, once its packets are in place.
    if (background_commit_finished(p)) end_commit(r, false);
    // The outputs are committed a batch at a time, so that what waits for
    // the commit does not grow with the size of the inbound.
    if (p.pending_outputs.packets >= commit_batch) {
      end_commit(r, false);
      begin_background_commit(p);
    }
  }
  // The batch on the thread and its statistics first, then the last batch,
  // whose statistics the end of the run writes.
  end_commit(r, false);
  end_inbound_packets(p);
  count_commit_outcomes(r);
}

}  // namespace qeb
