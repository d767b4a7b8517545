// Placeholder disposition: every parsed message is counted, copied
// unchanged to the replacement packet and logged at level 5.
#include "checker/messages/disposition.h"

#include <strings.h>

#include "checker/driver/log.h"
#include "checker/driver/run.h"
#include "checker/messages/parse.h"
#include "checker/packets/inbound.h"
#include "checker/packets/writer.h"
#include "common/commas.h"

namespace qeb {

// Takes one message from the read position through parse, count, copy and log, and moves past it
// last, because the field pointers reach into the read buffer.
std::time_t message_start_time;
std::uint16_t send_an_info_message;
std::uint16_t delete_this_message;
std::uint16_t send_a_save_message;

void process_message() {
  message_start_time = std::time(nullptr);
  net_mail = 0;
  // A failed parse returns here, before either counter rises or a byte is copied.
  if (!parse_message()) {
    incoming_packet_grunged = 1;
    return;
  }
  ++total_messages;
  ++packet_message_count;
  // The length is tested first, so the compare stays inside the text: four bytes are net mail,
  // "AREA:X" is echomail.
  net_mail = !(incoming_msg_text_len >= 5 &&
               strncasecmp(reinterpret_cast<const char*>(incoming_msg_text), "Area:", 5) == 0);
  write_bytes(incoming_msg_header, incoming_msg_len, outgoing_packet_file);
  log_message(5, '-', "#%s, From: %-29.29s Area: %s\n", commas(packet_message_count),
              reinterpret_cast<const char*>(incoming_msg_fromUserName),
              net_mail ? "Net Mail" : incoming_msg_area);
  advance_past_message();
}

}  // namespace qeb
