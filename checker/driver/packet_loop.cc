// The packet loop.  Each listed packet is taken up by packets/, its messages
// are handed one by one to the disposition, and the packet is then set
// aside or put on the list for the next commit.  The outputs are committed
// after every 64 whole packets and at the end; the statistics are written
// after each commit, once its packets are in place.  A stop asked for by a
// signal is taken between packets and between messages.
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
    // The outputs are committed a batch at a time, so that what waits for
    // the commit does not grow with the size of the inbound; the statistics
    // follow each commit, once its packets are in place.
    if (pending_outputs.packets >= commit_batch) {
      commit_packet_outputs(false);
      if (node_table.loaded) write_statistics(false, 0);
    }
  }
  end_inbound_packets();
}

}  // namespace qeb
