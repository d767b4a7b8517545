// Placeholder until the packet processing arrives: the inbound directory is
// not read.
#include "checker/packets/inbound.h"

namespace qeb {

packet_file incoming_packet_file;
node_record from_node;
std::uint16_t ignore_to;
std::uint16_t ignore_from;
std::uint16_t incoming_packet_grunged;
std::uint16_t incoming_packet_ends_wrong;

bool buffer_fill() { return false; }
const char* extract_file_name(const char* path) { return path; }
void allocate_packet_buffers() {}
void free_packet_buffers() {}
void process_packets() {}
void discard_packet_outputs() {}
void close_report_packet() {}

}  // namespace qeb
