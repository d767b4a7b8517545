// The messages the checker writes into the info packet for a bad message:
// the info netmail to the sender (its text expanded from a template) and
// the saved copy in the bad area, each split into continued parts when
// longer than the area's Message.Length.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qeb {

// The part of a saved copy being written.
struct saved_part_record {
  std::uint16_t number = 0;    // 1 for the first part
  std::uint8_t last_byte = 0;  // the last byte written, so that a part can be given the
                               // message terminator when it lacks one
};
extern saved_part_record saved_part;

// A template file as read the first time an info message needed it in
// this run; later messages take their lines from here.
struct template_file {
  char* name = nullptr;           // as configured
  std::uint8_t* data = nullptr;   // its bytes
  std::size_t size = 0;           // bytes in data
  bool kept = false;              // false for one too big or failing to read: it is read
                                  // again for every message
  template_file* next = nullptr;  // the one read before it
};

// The largest template file kept in memory.
constexpr std::size_t template_keep_limit = 64 * 1024;

// The template files read in this run, the last read first.
struct template_files_record {
  template_file* first = nullptr;
};
extern template_files_record template_files;

// Frees the kept template files, so that the next run reads them anew.
void forget_template_files();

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
