// The strict packet reader of the tests.
#include "tests/support/packet_reader.h"

#include <gtest/gtest.h>

namespace qeb::test {
namespace {

// Takes a packet apart by offset and edits or reads the MSGID lines of a text. read_packet copies
// the header words, then walks the messages with one running offset, which must stop exactly at
// the closing zero bytes. Malformed input is reported through gtest, not by a return code, and the
// caller still gets whatever was read. The MSGID functions all search for the same tag, and two of
// them leave the judgement of a serial to serial_at. Words are stored low byte first, and their
// reader checks no bounds, so callers must check the size first.
std::uint16_t word(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

}  // namespace

ReadPacket read_packet(std::string_view bytes) {
  ReadPacket packet;
  // The smallest packet is the 58 header bytes plus the two closing zero bytes. This check also
  // covers the fixed offsets read below.
  if (bytes.size() < 60) {
    ADD_FAILURE() << "packet of " << bytes.size() << " bytes is too short";
    return packet;
  }
  packet.header = std::string(bytes.substr(0, 58));
  packet.orig_node = word(bytes, 0);
  packet.dest_node = word(bytes, 2);
  packet.year = word(bytes, 4);
  packet.month = word(bytes, 6);
  packet.day = word(bytes, 8);
  packet.orig_net = word(bytes, 20);
  packet.dest_net = word(bytes, 22);
  packet.prodCode = static_cast<std::uint8_t>(bytes[24]);
  packet.orig_zone = word(bytes, 34);
  packet.dest_zone = word(bytes, 36);

  std::size_t at = 58;
  while (at + 2 <= bytes.size() && word(bytes, at) == 2) {
    std::size_t start = at;
    // `at` still points to a type word of 2 here, so the closing check fails for a message header
    // that is cut short.
    if (at + 14 > bytes.size()) break;
    ReadMessage message;
    message.message_type = word(bytes, at);
    message.orig_node = word(bytes, at + 2);
    message.dest_node = word(bytes, at + 4);
    message.orig_net = word(bytes, at + 6);
    message.dest_net = word(bytes, at + 8);
    message.attribute = word(bytes, at + 10);
    message.cost = word(bytes, at + 12);
    at += 14;
    std::string* fields[] = {&message.dateTime, &message.toUserName, &message.fromUserName,
                             &message.subject, &message.text};
    for (std::string* field : fields) {
      std::size_t nul = bytes.find('\0', at);
      // Returning here drops the unfinished message and leaves well_formed false.
      if (nul == std::string_view::npos) {
        ADD_FAILURE() << "string without NUL at offset " << at;
        return packet;
      }
      *field = std::string(bytes.substr(at, nul - at));
      at = nul + 1;
    }
    message.bytes = std::string(bytes.substr(start, at - start));
    packet.messages.push_back(message);
  }
  // The size comparison comes first and so guards the two indexed reads. A packet without messages
  // passes with `at` 58 and size 60.
  packet.well_formed = at + 2 == bytes.size() && bytes[at] == 0 && bytes[at + 1] == 0;
  EXPECT_TRUE(packet.well_formed) << "packet does not end with exactly two zero bytes at " << at;
  return packet;
}

namespace {

constexpr std::string_view msgid_tag = "\x01MSGID: ";

bool lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Where the serial of the MSGID line at `at` begins (npos when the line
// does not end with a blank, eight lower-case hex digits and its CR).
std::size_t serial_at(std::string_view text, std::size_t at) {
  std::size_t end = text.find('\r', at);
  // The 9 is the blank plus eight digits. In "\x01MSGID: 2:250/100 0123abcd\r" with `at` 0, the CR
  // is at 26 and the serial begins at 18.
  if (end == std::string_view::npos || end < at + msgid_tag.size() + 9) return std::string_view::npos;
  std::size_t serial = end - 8;
  if (text[serial - 1] != ' ') return std::string_view::npos;
  for (std::size_t i = serial; i < end; ++i) {
    if (!lower_hex(text[i])) return std::string_view::npos;
  }
  return serial;
}

}  // namespace

std::string msgid_masked(std::string_view text) {
  std::string out(text);
  for (std::size_t at = out.find(msgid_tag); at != std::string::npos;
       at = out.find(msgid_tag, at + 1)) {
    std::size_t serial = serial_at(out, at);
    // The mask is as long as the serial, so later offsets hold.
    if (serial != std::string::npos) out.replace(serial, 8, "########");
  }
  return out;
}

std::string without_msgid(std::string_view text) {
  std::string out(text);
  // The search resumes at the same offset because the erasure moved the following text there.
  for (std::size_t at = out.find(msgid_tag); at != std::string::npos; at = out.find(msgid_tag, at)) {
    std::size_t end = out.find('\r', at);
    out.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
  }
  return out;
}

long long msgid_serial(std::string_view text) {
  std::size_t at = text.find(msgid_tag);
  if (at == std::string_view::npos) return -1;
  std::size_t serial = serial_at(text, at);
  if (serial == std::string_view::npos) return -1;
  // Eight hex digits give at most 4294967295, which fits, so -1 stays distinct from every real
  // serial.
  return std::stoll(std::string(text.substr(serial, 8)), nullptr, 16);
}

}  // namespace qeb::test
