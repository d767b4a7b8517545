// Locating the fields of one packed message in place in the read buffer.
// Parsing copies nothing: every field is a pointer into the read buffer and
// a 16-bit length, valid from the parse of a message until the read
// position moves past it.  The parsed fields are the message context's
// (checks/context.h); the checks, the templates and the info messages read
// them.
#pragma once
#include <cstdint>

#include "checker/packets/inbound.h"
#include "common/le.h"

namespace qeb {

// The current message as the parse leaves it: where its fields stand in
// the read buffer and how long they are.  The lengths of the four header
// strings leave out the NUL that ends each.  The parse sets the fields up
// to length; the checks set the area name, the disposition net_mail.
struct parsed_message {
  std::uint8_t* header = nullptr;   // start of the message (its packed header)
  std::uint8_t* date = nullptr;     // the date-time string
  std::uint16_t date_len = 0;       // its length
  std::uint8_t* to = nullptr;       // the to-user name
  std::uint16_t to_len = 0;         // its length
  std::uint8_t* from = nullptr;     // the from-user name
  std::uint16_t from_len = 0;       // its length
  std::uint8_t* subject = nullptr;  // the subject
  std::uint16_t subject_len = 0;    // its length
  std::uint8_t* text = nullptr;     // the text
  std::uint16_t text_len = 0;       // its length, with the text's NUL when it has one of its own
  std::uint16_t length = 0;         // bytes from the message's start to its end
  bool net_mail = false;            // the text does not begin with "Area:"
  std::uint16_t area_len = 0;       // length of the area name
  // The echo area name (echomail, set by the checks before anything reads
  // it; left as it is when a record is made, so that a new message costs
  // no 256-byte clear).
  char area[256];
};

// The messages of the packet being read: new for each packet (the packet
// loop's), counted up by the disposition.
struct packet_message_tally {
  std::uint16_t messages = 0;      // messages parsed so far in the packet
  std::uint16_t bad_messages = 0;  // messages with failures so far in the packet
};

// True while another message follows at the read position of a packet
// that is not broken: at least two bytes are in view and they are the
// message type 2.
inline bool message_follows(const incoming_packet_record& packet) {
  return !packet.grunged && packet.file.count >= 2 && get_u16(packet.file.position, 0) == 2;
}

// After the last message: judges how the inbound packet ends (sets its
// grunged and ends_wrong), as Ignore_Illegal_Packet_Ending allows.
void judge_packet_end(packet_state& p);

// Locates the fields of the message at the inbound packet's read position
// into `message`, reading more of the packet as needed; false when the
// packet's structure is broken there (the read position has not moved
// past the message).
bool parse_message(packet_state& p, parsed_message& message);

// Moves the packet's read position past the message.
void advance_past_message(incoming_packet_record& packet, const parsed_message& message);

}  // namespace qeb
