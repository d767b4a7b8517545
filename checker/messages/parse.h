// Locating the fields of one packed message in place in the read buffer,
// and walking the messages of a packet.  Parsing copies nothing: every field
// is a pointer into the read buffer and a 16-bit length, valid from the
// parse of a message until the read position moves past it.  messages/ owns
// this state; the checks, the templates and the info messages read it.
#pragma once
#include <cstdint>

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
extern std::uint16_t incoming_msg_text_len;     // counts the text's NUL when it has one of its own
extern std::uint16_t incoming_msg_len;          // bytes from the message's start to its end
extern std::uint32_t incoming_msg_file_offset;  // file offset of the current message's start
extern std::uint16_t net_mail;                  // the text does not begin with "Area:"
extern char incoming_msg_area[256];             // the echo area name (echomail, set by the checks)
extern std::uint16_t incoming_msg_area_len;
extern std::uint16_t packet_message_count;      // messages parsed so far in the packet
extern std::uint16_t packet_bad_message_count;  // messages with failures so far in the packet

// Processes every message of the current packet, then judges how the packet
// ends (sets incoming_packet_grunged and incoming_packet_ends_wrong).
void process_messages();

// Locates the current message's fields; false when the packet's structure
// is broken there (the read position has not moved past the message).
bool parse_message();

// Moves the read position past the current message.
void advance_past_message();

}  // namespace qeb
