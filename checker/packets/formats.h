// The FTS-0001 type 2 packet layout: the 58-byte packet header (with the
// type 2+ fields of FSC-0039 and FSC-0048 in its last 20 bytes) and the
// 14-byte packed message header.  All integers are little-endian; records
// are read and written field by field.  Nothing here has state: the headers
// of the packets being read and written are held by their packet files
// (writer.h).
#pragma once
#include <cstddef>
#include <cstdint>

namespace qeb {

constexpr std::size_t packet_header_size = 58;
constexpr std::size_t message_header_size = 14;
constexpr std::uint8_t qeb_product_code = 0xA3;  // 163: packets the checker wrote

struct packet_header {
  std::uint16_t orig_node;    // 0
  std::uint16_t dest_node;    // 2
  std::uint16_t year;         // 4: full year
  std::uint16_t month;        // 6: 0 = January
  std::uint16_t day;          // 8
  std::uint16_t hour;         // 10
  std::uint16_t minute;       // 12
  std::uint16_t second;       // 14
  std::uint16_t baud;         // 16
  std::uint16_t packet_type;  // 18: 2
  std::uint16_t orig_net;     // 20
  std::uint16_t dest_net;     // 22
  std::uint8_t prodCode;      // 24
  std::uint8_t serial_no;     // 25
  std::uint8_t password[8];   // 26
  std::uint16_t orig_zone;    // 34: 0 when the maker did not fill it in
  std::uint16_t dest_zone;    // 36
  // The type 2+ fields.  A type 2 packet has fill here, which is carried
  // over unchanged all the same.
  std::uint16_t auxNet;           // 38: the real origin net when orig_net is 65535
  std::uint16_t capability_copy;  // 40: capability_word with its two bytes swapped
  std::uint8_t prodCode_high;     // 42
  std::uint8_t revision_minor;    // 43
  std::uint16_t capability_word;  // 44: bit 0 set in a type 2+ packet
  std::uint16_t orig_zone_2plus;  // 46
  std::uint16_t dest_zone_2plus;  // 48
  std::uint16_t orig_point;       // 50
  std::uint16_t dest_point;       // 52
  std::uint8_t product_data[4];   // 54
};

struct message_header {
  std::uint16_t message_type;  // 0: 2
  std::uint16_t orig_node;     // 2
  std::uint16_t dest_node;     // 4
  std::uint16_t orig_net;      // 6
  std::uint16_t dest_net;      // 8
  std::uint16_t attribute;     // 10
  std::uint16_t cost;          // 12
};

// Attribute bits of a message header.
constexpr std::uint16_t attribute_private = 0x0001;
constexpr std::uint16_t attribute_kill_sent = 0x0080;

// The names of the 16 attribute bits, bit 0 first ("Private" .. "FileUpdateReq").
inline constexpr const char* attribute_table[16] = {"Private",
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

// A network address as messages and the disposition use it.
struct node_record {
  std::uint16_t zone, net, node, point;
  char domain[256];  // after "@", at most 255 characters, empty when none
};

// Reads a packet header from its 58 bytes.
packet_header read_packet_header(const std::uint8_t* bytes);
// Writes a packet header as its 58 bytes.
void write_packet_header(const packet_header& header, std::uint8_t* bytes);

// A type 2+ header: bit 0 of its capability word is set and the copy at
// offset 40 is that word with its bytes swapped.  Any other header is read
// as type 2, whatever its last 20 bytes hold.
bool is_type_2plus(const packet_header& header);
// The packet's origin: zone (as found, 0 when none), net and node; in a
// type 2+ header also the point, and auxNet for an origin net of 65535
// when auxNet is not 0.  The domain is empty.
node_record packet_origin(const packet_header& header);
// The point the packet is for: dest_point in a type 2+ header, else 0.
std::uint16_t packet_destination_point(const packet_header& header);
// Reads a packed message header from its 14 bytes.
message_header read_message_header(const std::uint8_t* bytes);
// Writes a packed message header as its 14 bytes.
void write_message_header(const message_header& header, std::uint8_t* bytes);

}  // namespace qeb
