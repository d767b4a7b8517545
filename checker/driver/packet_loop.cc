// The packet loop.  Each listed packet is taken up by packets/, its messages
// are handed one by one to the disposition, and the packet is then set
// aside or put on the list for the next commit.  Every 64 whole packets the
// list is handed to the commit thread, which makes the outputs durable and
// puts them in place while the next packets are checked; one commit runs
// at a time, and the rest is committed at the end.  The statistics are
// written after each commit, at the first packet boundary after its end,
// so that they never count a packet before it is in place.  A stop asked
// for by a signal is taken between packets and between messages.
#include "checker/driver/packet_loop.h"

#include <cstdint>

#include "checker/base/stop.h"
#include "checker/disposition/disposition.h"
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
// ends.
void process_messages() {
  packet_message_counts = {};
  while (message_follows()) {
    // A stop asked for by a signal ends the run here, between messages:
    // this packet is left as it was, to be checked again.
    if (stop_requested()) [[unlikely]]
      stop_if_requested();
    process_message();
  }
  judge_packet_end();
}

// Ends the commit on the thread, waiting for it when it still runs (a
// failed one ends the run), and writes the statistics of its packets.
void end_commit() {
  if (!background_commit_running()) return;
  end_background_commit(false);
  if (node_table.loaded) write_statistics(false, 0);
}

}  // namespace

void process_packets() {
  list_inbound_packets();
  for (const char* path = first_inbound_packet(); path != nullptr;
       path = next_inbound_packet(path)) {
    stop_if_requested();
    if (open_inbound_packet(path)) {
      process_messages();
      finish_inbound_packet(path);
    }
    statistics_packet_done();
    // The statistics follow each commit, once its packets are in place.
    if (background_commit_finished()) end_commit();
    // The outputs are committed a batch at a time, so that what waits for
    // the commit does not grow with the size of the inbound.
    if (pending_outputs.packets >= commit_batch) {
      end_commit();
      statistics_commit_begins();
      begin_background_commit();
    }
  }
  end_inbound_packets();
}

}  // namespace qeb
