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

extern std::uint8_t* incoming_msg_header;  // start of the message (its packed header)
extern std::uint16_t offset_dateTime;      // always 14
extern std::uint16_t offset_toUserName;
extern std::uint16_t offset_fromUserName;
extern std::uint16_t offset_subject;
extern std::uint16_t offset_text;
extern std::uint16_t offset_eom;  // just past the message's last byte
extern std::uint8_t* incoming_msg_dateTime;
extern std::uint16_t incoming_msg_dateTime_len;  // without the NUL
extern std::uint8_t* incoming_msg_toUserName;
extern std::uint16_t incoming_msg_toUserName_len;
extern std::uint8_t* incoming_msg_fromUserName;
extern std::uint16_t incoming_msg_fromUserName_len;
extern std::uint8_t* incoming_msg_subject;
extern std::uint16_t incoming_msg_subject_len;
extern std::uint8_t* incoming_msg_text;
extern std::uint16_t incoming_msg_text_len;  // counts the text's NUL when it has one of its own
extern std::uint16_t incoming_msg_len;       // bytes from the message's start to its end
extern std::uint16_t net_mail;               // the text does not begin with "Area:"
extern char incoming_msg_area[256];          // the echo area name (echomail, set by the checks)
extern std::uint16_t incoming_msg_area_len;
extern std::uint16_t packet_message_count;      // messages parsed so far in the packet
extern std::uint16_t packet_bad_message_count;  // messages with failures so far in the packet

// True while another message follows at the read position of a packet
// that is not broken: at least two bytes are in view and they are the
// message type 2.
inline bool message_follows() {
  return !incoming_packet.grunged && incoming_packet.file.count >= 2 &&
         get_u16(incoming_packet.file.position, 0) == 2;
}

// After the last message: judges how the packet ends (sets
// incoming_packet.grunged and incoming_packet.ends_wrong).
void judge_packet_end();

// Locates the current message's fields; false when the packet's structure
// is broken there (the read position has not moved past the message).
bool parse_message();

// Moves the read position past the current message.
void advance_past_message();

}  // namespace qeb
