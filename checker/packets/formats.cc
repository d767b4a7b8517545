// The FTS-0001 packet and packed-message headers read and written field by
// field, the attribute names, and the header of the checker's info packets.
#include "checker/packets/formats.h"

#include <cstring>

#include "checker/config/settings.h"
#include "common/le.h"

namespace qeb {

const char* const attribute_table[16] = {"Private",
                                         "Crash",
                                         "Recd",
                                         "Sent",
                                         "FileAttached",
                                         "InTransit",
                                         "Orphan",
                                         "KillSent",
                                         "Local",
                                         "HoldForPickup",
                                         "unused",
                                         "FileRequest",
                                         "ReturnReceiptRequest",
                                         "IsReturnReceipt",
                                         "AuditRequest",
                                         "FileUpdateReq"};

packet_header incoming_packet_header;
packet_header error_packet_header;
message_header outgoing_message_header;
std::uint8_t packet_prodCode;

packet_header read_packet_header(const std::uint8_t* bytes) {
  packet_header h{};
  h.orig_node = get_u16(bytes, 0);
  h.dest_node = get_u16(bytes, 2);
  h.year = get_u16(bytes, 4);
  h.month = get_u16(bytes, 6);
  h.day = get_u16(bytes, 8);
  h.hour = get_u16(bytes, 10);
  h.minute = get_u16(bytes, 12);
  h.second = get_u16(bytes, 14);
  h.baud = get_u16(bytes, 16);
  h.packet_type = get_u16(bytes, 18);
  h.orig_net = get_u16(bytes, 20);
  h.dest_net = get_u16(bytes, 22);
  h.prodCode = bytes[24];
  h.serial_no = bytes[25];
  std::memcpy(h.password, bytes + 26, sizeof h.password);
  h.orig_zone = get_u16(bytes, 34);
  h.dest_zone = get_u16(bytes, 36);
  std::memcpy(h.fill, bytes + 38, sizeof h.fill);
  return h;
}

void write_packet_header(const packet_header& h, std::uint8_t* bytes) {
  put_u16(bytes, 0, h.orig_node);
  put_u16(bytes, 2, h.dest_node);
  put_u16(bytes, 4, h.year);
  put_u16(bytes, 6, h.month);
  put_u16(bytes, 8, h.day);
  put_u16(bytes, 10, h.hour);
  put_u16(bytes, 12, h.minute);
  put_u16(bytes, 14, h.second);
  put_u16(bytes, 16, h.baud);
  put_u16(bytes, 18, h.packet_type);
  put_u16(bytes, 20, h.orig_net);
  put_u16(bytes, 22, h.dest_net);
  bytes[24] = h.prodCode;
  bytes[25] = h.serial_no;
  std::memcpy(bytes + 26, h.password, sizeof h.password);
  put_u16(bytes, 34, h.orig_zone);
  put_u16(bytes, 36, h.dest_zone);
  std::memcpy(bytes + 38, h.fill, sizeof h.fill);
}

message_header read_message_header(const std::uint8_t* bytes) {
  message_header h{};
  h.message_type = get_u16(bytes, 0);
  h.orig_node = get_u16(bytes, 2);
  h.dest_node = get_u16(bytes, 4);
  h.orig_net = get_u16(bytes, 6);
  h.dest_net = get_u16(bytes, 8);
  h.attribute = get_u16(bytes, 10);
  h.cost = get_u16(bytes, 12);
  return h;
}

void write_message_header(const message_header& h, std::uint8_t* bytes) {
  put_u16(bytes, 0, h.message_type);
  put_u16(bytes, 2, h.orig_node);
  put_u16(bytes, 4, h.dest_node);
  put_u16(bytes, 6, h.orig_net);
  put_u16(bytes, 8, h.dest_net);
  put_u16(bytes, 10, h.attribute);
  put_u16(bytes, 12, h.cost);
}

void build_info_packet_header(const std::tm& when) {
  error_packet_header = packet_header{};
  error_packet_header.orig_zone = def.system_zone;
  error_packet_header.dest_zone = def.system_zone;
  error_packet_header.orig_net = def.system_net;
  error_packet_header.dest_net = def.system_net;
  error_packet_header.orig_node = def.system_node;
  error_packet_header.dest_node = def.system_node;
  error_packet_header.year = static_cast<std::uint16_t>(when.tm_year + 1900);
  error_packet_header.month = static_cast<std::uint16_t>(when.tm_mon);
  error_packet_header.day = static_cast<std::uint16_t>(when.tm_mday);
  error_packet_header.hour = static_cast<std::uint16_t>(when.tm_hour);
  error_packet_header.minute = static_cast<std::uint16_t>(when.tm_min);
  error_packet_header.second = static_cast<std::uint16_t>(when.tm_sec);
  error_packet_header.packet_type = 2;
  error_packet_header.prodCode = qeb_product_code;
}

}  // namespace qeb
