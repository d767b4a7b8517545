// The messages the checker writes into the info packet for a bad message:
// the info netmail to the sender (its text expanded from a template) and
// the saved copy in the bad area, each split into continued parts when
// longer than the area's Message.Length.
#pragma once
#include <cstdint>

namespace qeb {

// The part of a saved copy being written.
struct saved_part_record {
  std::uint16_t number = 0;    // 1 for the first part
  std::uint8_t last_byte = 0;  // the last byte written, so that a part can be given the
                               // message terminator when it lacks one
};
extern saved_part_record saved_part;

// Writes the info message for the current bad message; ends the run when
// its template file cannot be opened.
void send_info_message();

// Writes the saved copy of the current bad message.
void save_message();

// Writes the packed header, the header strings and the addressing kludge
// lines of one part of an info message.
void write_net_message_header();

// Writes the packed header, the header strings and the AREA line of one
// part of a saved copy.
void write_echo_message_header(std::uint16_t orig_net, std::uint16_t orig_node,
                               std::uint16_t dest_net, std::uint16_t dest_node);

// Writes the bad message's text into the saved copy, cutting it into parts
// that each end with the message's control area.
void write_echo_message_text();

}  // namespace qeb
