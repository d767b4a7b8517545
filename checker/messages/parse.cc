// Placeholder until the message parser arrives.
#include "checker/messages/parse.h"

namespace qeb {

// Defines the single set of message fields and packet counters that process_message works on, so
// one message is current at a time. The functions below touch none of it: pointers start null and
// counts zero.
std::uint8_t* incoming_msg_header;
std::uint16_t offset_dateTime;
std::uint16_t offset_toUserName;
std::uint16_t offset_fromUserName;
std::uint16_t offset_subject;
std::uint16_t offset_text;
std::uint16_t offset_eom;
std::uint8_t* incoming_msg_dateTime;
std::uint16_t incoming_msg_dateTime_len;
std::uint8_t* incoming_msg_toUserName;
std::uint16_t incoming_msg_toUserName_len;
std::uint8_t* incoming_msg_fromUserName;
std::uint16_t incoming_msg_fromUserName_len;
std::uint8_t* incoming_msg_subject;
std::uint16_t incoming_msg_subject_len;
std::uint8_t* incoming_msg_text;
std::uint16_t incoming_msg_text_len;
std::uint16_t incoming_msg_len;
std::uint32_t incoming_msg_file_offset;
std::uint16_t net_mail;
char incoming_msg_area[256];
std::uint16_t incoming_msg_area_len;
std::uint16_t packet_message_count;
std::uint16_t packet_bad_message_count;

void process_messages() {}
// False sends process_message into its broken-packet branch, so nothing is counted, copied or
// advanced.
bool parse_message() { return false; }
void advance_past_message() {}

}  // namespace qeb
