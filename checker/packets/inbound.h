// The inbound directory and the life of one inbound packet: listed, opened,
// skipped or checked, then replaced by its rewritten packet or, when its
// structure is broken, renamed to ".Bad".
#pragma once

namespace qeb {

// The read buffer and the two write buffers (65,500 bytes each), allocated
// at start-up and freed by shutdown.
void allocate_packet_buffers();
void free_packet_buffers();

// Processes every packet of the inbound directory (listed before the first
// is opened).
void process_packets();

// Called by shutdown on a fatal stop: deletes the unfinished outputs of the
// packet in progress, so that the inbound packet stays and nothing partial
// is left under a packet name.
void discard_packet_outputs();

// Called by shutdown: closes the info packet (the end-of-run report) and
// gives it its final name.
void close_report_packet();

}  // namespace qeb
