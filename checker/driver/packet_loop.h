// The packet loop: every packet of the inbound directory, and every message
// of each packet, in turn.
#pragma once

namespace qeb {

// Processes every packet of the inbound directory (listed before the first
// is opened), then commits the outputs of the whole packets together.
void process_packets();

}  // namespace qeb
