// Writes FTS-0001 type 2 packets for tests and the example node, well formed
// or deliberately broken: any header values (type 2+ ones too), messages
// with arbitrary strings and texts, a text without its NUL, any message
// type, raw bytes anywhere, another packet end (or none), and truncation.  The same packets
// can be described in a small text language (parse_packet_description) that
// the command-line tool pktbuild reads.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qeb::test {

// The 58-byte packet header, field by field.  Strings longer than their
// fields are cut, shorter ones padded with zero bytes.
struct PacketHeader {
  std::uint16_t orig_node = 100, dest_node = 1;
  std::uint16_t year = 1991, month = 0, day = 31, hour = 12, minute = 0, second = 0;
  std::uint16_t baud = 0, packet_type = 2;
  std::uint16_t orig_net = 250, dest_net = 250;
  std::uint8_t prodCode = 0, serial_no = 0;
  std::string password;  // 8 bytes
  std::uint16_t orig_zone = 2, dest_zone = 2;
  std::string fill;  // 20 bytes at 38; a type 2+ header writes its fields over them
  // A type 2+ header (FSC-0039, FSC-0048): the fields below at 38..53, the
  // zones again at 46 and 48; the product data at 54..57 stay fill.
  bool two_plus = false;
  std::uint16_t auxNet = 0;                            // 38
  std::uint16_t capability_word = 0x0001;              // 44
  std::optional<std::uint16_t> capability_copy;        // 40: the word byte-swapped unless set
  std::uint8_t prodCode_high = 0, revision_minor = 0;  // 42, 43
  std::uint16_t orig_point = 0, dest_point = 0;        // 50, 52
};

// One packed message: its 14-byte header and the five strings.
struct PackedMessage {
  std::uint16_t message_type = 2;
  std::uint16_t orig_node = 100, dest_node = 1, orig_net = 250, dest_net = 250;
  std::uint16_t attribute = 0, cost = 0;
  std::string dateTime = "31 Jan 91  12:00:00";
  std::string toUserName = "All";
  std::string fromUserName = "Joe Sysop";
  std::string subject = "Hello";
  std::string text = "AREA:TEST\rHello.\r";
  bool text_nul = true;  // false: the text is written without its NUL
};

// The 58 bytes of a header.
std::string encode_header(const PacketHeader& header);

// The bytes of one packed message.
std::string encode_message(const PackedMessage& message);

// An echomail text: the AREA line, the body lines, a tear line, ORIGIN,
// SEEN-BY and PATH lines, each ended by CR.
std::string echomail_text(std::string_view area, std::string_view body,
                          std::string_view origin_address = "2:250/100");

// A message that passes every check of the test configuration: echomail in
// the area TEST from John Doe to All, dated 31 Jan 91, with the given body.
PackedMessage clean_echomail(std::string_view body = "Hello there.\r");

class PacketBuilder {
 public:
  PacketHeader header;

  // Appends a message, or raw bytes, after what is there.
  PacketBuilder& add(const PackedMessage& message);
  PacketBuilder& add_raw(std::string_view bytes);
  // The bytes after the last item (two zero bytes unless changed; may be
  // empty or hold junk).
  PacketBuilder& set_end(std::string_view bytes);
  // Cuts the finished packet to this many bytes.
  PacketBuilder& truncate(std::size_t size);

  // The whole packet.
  std::string bytes() const;
  // The offset of the n-th item (message or raw bytes) in the packet.
  std::size_t offset_of(std::size_t item) const;

 private:
  std::vector<std::string> items_;
  std::string end_ = std::string("\0\0", 2);
  std::size_t truncate_ = static_cast<std::size_t>(-1);
};

// The description language, for `pktbuild --help` and its readers.
extern const char* const packet_description_help;

// Reads a description into a builder; false with a message naming the line
// when the description is wrong.
bool parse_packet_description(std::string_view text, PacketBuilder& builder, std::string& error);

}  // namespace qeb::test
