// Reads the packets the checker writes back into their fields, so that tests
// can compare headers, strings and texts.  It is strict: anything that is
// not a well-formed type 2 packet fails the test that reads it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qeb::test {

struct ReadMessage {
  std::uint16_t message_type = 0, orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0;
  std::uint16_t attribute = 0, cost = 0;
  std::string dateTime, toUserName, fromUserName, subject, text;  // text without its NUL
  std::string bytes;  // the whole packed message as it stands in the packet
};

struct ReadPacket {
  std::string header;  // the 58 header bytes
  std::uint16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0;
  std::uint16_t orig_zone = 0, dest_zone = 0, year = 0, month = 0, day = 0;
  std::uint8_t prodCode = 0;
  std::vector<ReadMessage> messages;
  bool well_formed = false;  // ends with exactly the two zero bytes
};

// Splits a packet into its header and messages.
ReadPacket read_packet(std::string_view bytes);

}  // namespace qeb::test
