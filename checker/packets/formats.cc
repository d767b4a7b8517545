// Placeholder until the packet formats arrive.
#include "checker/packets/formats.h"

namespace qeb {

const char* const attribute_table[16] = {};
packet_header incoming_packet_header;
packet_header error_packet_header;
message_header outgoing_message_header;
std::uint8_t packet_prodCode;

packet_header read_packet_header(const std::uint8_t*) { return {}; }
void write_packet_header(const packet_header&, std::uint8_t*) {}
message_header read_message_header(const std::uint8_t*) { return {}; }
void write_message_header(const message_header&, std::uint8_t*) {}
void build_info_packet_header(const std::tm&) {}

}  // namespace qeb
