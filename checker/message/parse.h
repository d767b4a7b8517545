// Locating the fields of one packed message in place in the read buffer.
// Parsing copies nothing: every field is a pointer into the read buffer and
// a 16-bit length, valid from the parse of a message until the read
// position moves past it.  message/ owns this state; the checks, the
// templates and the info messages read it.
#pragma once
#include <cstdint>

#include "checker/packets/inbound.h"
#include "common/le.h"

namespace qeb {

// The current message as the parse leaves it: where its fields stand in
// the read buffer and how long they are.  The lengths of the four header
// strings leave out the NUL that ends each.
struct parsed_message {
  std::uint8_t* header;       // start of the message (its packed header)
  std::uint8_t* date;         // the date-time string
  std::uint16_t date_len;     // its length
  std::uint8_t* to;           // the to-user name
  std::uint16_t to_len;       // its length
  std::uint8_t* from;         // the from-user name
  std::uint16_t from_len;     // its length
  std::uint8_t* subject;      // the subject
  std::uint16_t subject_len;  // its length
  std::uint8_t* text;         // the text
  std::uint16_t text_len;     // its length, with the text's NUL when it has one of its own
  std::uint16_t length;       // bytes from the message's start to its end
  bool net_mail;              // the text does not begin with "Area:"
  std::uint16_t area_len;     // length of the area name
  char area[256];             // the echo area name (echomail, set by the checks)
};
extern parsed_message incoming_msg;

// The messages of the packet being read, counted by the disposition.
struct packet_message_tally {
  std::uint16_t messages;      // messages parsed so far in the packet
  std::uint16_t bad_messages;  // messages with failures so far in the packet
};
extern packet_message_tally packet_message_counts;

// True while another message follows at the read position of a packet
// that is not broken: at least two bytes are in view and they are the
// message type 2.
inline bool message_follows() {
  return !incoming_packet_grunged && incoming_packet_file.count >= 2 &&
         get_u16(incoming_packet_file.position, 0) == 2;
}

// After the last message: judges how the packet ends (sets
// incoming_packet_grunged and incoming_packet_ends_wrong).
void judge_packet_end();

// Locates the current message's fields; false when the packet's structure
// is broken there (the read position has not moved past the message).
bool parse_message();

// Moves the read position past the current message.
void advance_past_message();

}  // namespace qeb
