// Placeholder until the packet processing arrives: the inbound directory is
// not read.
#include "checker/packets/inbound.h"

namespace qeb {

void allocate_packet_buffers() {}
void free_packet_buffers() {}
void process_packets() {}
void discard_packet_outputs() {}
void close_report_packet() {}

}  // namespace qeb
