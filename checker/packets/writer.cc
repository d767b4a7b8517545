// Placeholder until the packet writer arrives.
#include "checker/packets/writer.h"

namespace qeb {

packet_file outgoing_packet_file;
packet_file outgoing_error_file;
std::uint16_t structure_length;

void write_bytes(const void*, std::uint16_t, packet_file&) {}
void write_structure(const void*, std::uint16_t) {}
void write_string(const char*) {}
void write_full_string(const char*) {}
void write_formatted_string(const char*, ...) {}
void close_outgoing_packet_file(packet_file&) {}

}  // namespace qeb
