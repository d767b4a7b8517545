// The FTS-0001 packet and packed-message headers read and written field by
// field, and the origin and destination points of type 2+ headers.
#include "checker/packets/formats.h"

#include <cstring>

#include "common/le.h"

namespace qeb {

// Converts headers between raw bytes and structs at fixed offsets, so struct padding never reaches
// a packet. Each reader and its writer mirror each other: an offset changed in one must change in
// the other. No length is checked, so callers must supply 58 bytes for a packet header and 14 for
// a message header. The origin and point functions take a header already read and use its type 2+
// fields only once is_type_2plus accepts them.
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
  h.auxNet = get_u16(bytes, 38);
  h.capability_copy = get_u16(bytes, 40);
  h.prodCode_high = bytes[42];
  h.revision_minor = bytes[43];
  h.capability_word = get_u16(bytes, 44);
  h.orig_zone_2plus = get_u16(bytes, 46);
  h.dest_zone_2plus = get_u16(bytes, 48);
  h.orig_point = get_u16(bytes, 50);
  h.dest_point = get_u16(bytes, 52);
  std::memcpy(h.product_data, bytes + 54, sizeof h.product_data);
  return h;
}

// Bytes 0 to 57 are all set, so the buffer needs no clearing first. The password goes out as eight
// raw bytes, with no NUL added.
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
  put_u16(bytes, 38, h.auxNet);
  put_u16(bytes, 40, h.capability_copy);
  bytes[42] = h.prodCode_high;
  bytes[43] = h.revision_minor;
  put_u16(bytes, 44, h.capability_word);
  put_u16(bytes, 46, h.orig_zone_2plus);
  put_u16(bytes, 48, h.dest_zone_2plus);
  put_u16(bytes, 50, h.orig_point);
  put_u16(bytes, 52, h.dest_point);
  std::memcpy(bytes + 54, h.product_data, sizeof h.product_data);
}

bool is_type_2plus(const packet_header& h) {
  // The shifts work in int, so the cast must drop the high bits: 0x0100 gives 0x10001, cut to
  // 0x0001.
  const std::uint16_t swapped =
      static_cast<std::uint16_t>((h.capability_copy >> 8) | (h.capability_copy << 8));
  // Zero fill equals its own swapped copy, so the bit 0 test is what keeps such a header type 2.
  return (h.capability_word & 0x0001) != 0 && h.capability_word == swapped;
}

// A type 2 header leaves point at 0 from the initializer. In a type 2+ header, net 65535 with
// auxNet 120 gives net 120; with auxNet 0 it stays 65535.
node_record packet_origin(const packet_header& h) {
  node_record origin{};
  origin.zone = h.orig_zone;
  origin.net = h.orig_net;
  origin.node = h.orig_node;
  if (is_type_2plus(h)) {
    origin.point = h.orig_point;
    // A point's packet may give net 65535, with its real net in auxNet.
    if (origin.net == 0xFFFF && h.auxNet != 0) origin.net = h.auxNet;
  }
  return origin;
}

// With point 0, on_list matches only entries that name no point.
std::uint16_t packet_destination_point(const packet_header& h) {
  return is_type_2plus(h) ? h.dest_point : 0;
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

// Fills bytes 0 to 13; the date string follows at offset 14.
void write_message_header(const message_header& h, std::uint8_t* bytes) {
  put_u16(bytes, 0, h.message_type);
  put_u16(bytes, 2, h.orig_node);
  put_u16(bytes, 4, h.dest_node);
  put_u16(bytes, 6, h.orig_net);
  put_u16(bytes, 8, h.dest_net);
  put_u16(bytes, 10, h.attribute);
  put_u16(bytes, 12, h.cost);
}

}  // namespace qeb
