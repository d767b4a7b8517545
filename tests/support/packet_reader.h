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

// An info netmail's text with the serial of its MSGID kludge line
// ("\x01MSGID: <address> <eight lower-case hex digits>\r") shown as
// "########", so that a test compares the line's place and address.  A
// serial of any other form stays as it is, and so fails the comparison.
std::string msgid_masked(std::string_view text);

// The text without its MSGID kludge lines, for a test of the rest of it.
std::string without_msgid(std::string_view text);

// The serial of the text's first MSGID kludge line (-1 for none, or one
// not of eight lower-case hex digits).
long long msgid_serial(std::string_view text);

}  // namespace qeb::test
