// The messages the checker writes into the info packet for a bad message:
// the info netmail to the sender (its text expanded from a template) and
// the saved copy in the bad area, each split into continued parts when
// longer than the area's Message.Length.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>

#include "checker/config/settings.h"
#include "checker/disposition/msgid.h"
#include "checker/disposition/work_buffer.h"

namespace qeb {

struct message_context;

// The part of a saved copy being written (one for each saved copy).
struct saved_part_record {
  std::uint16_t number = 0;    // 1 for the first part
  std::uint8_t last_byte = 0;  // the last byte written, so that a part can be given the
                               // message terminator when it lacks one
};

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

// The info netmails of this run to one node, counted while
// Stat.Max_Nr_Per_Run is set: those written and those held back by it.
struct run_info_count {
  std::uint32_t sent = 0;
  std::uint32_t held_back = 0;
};

// What the disposition keeps for the whole run.  The run owns it.
struct disposition_state {
  work_buffer_record work_buffer;        // where its messages are composed
  template_files_record template_files;  // the template files read so far
  // When the message in hand began to be processed: the info packet's
  // messages are dated from it, one second apart (each dated part moves it
  // on by a second); the error report, written last, takes the next second.
  std::time_t start_time = 0;
  msgid_serial_state msgid_serials;  // the MSGID serials of the info netmails
  // Per node (zone, net, node, point in one key, in that order), while
  // Stat.Max_Nr_Per_Run is set.
  std::map<std::uint64_t, run_info_count> run_info_counts;
};

// Opens and reads, at start-up, every template file that the default
// section and the area sections name, so that a missing one is found
// before any packet (also in test mode, which sends no info message): a
// file that cannot be opened or read is logged with its key, its path and
// the system's reason, and ends the run with 3.
void read_template_files(disposition_state& d, const configuration& config);

// Frees the kept template files, so that the next run reads them anew.
void forget_template_files(template_files_record& templates);

// Writes the info message for the bad message m, its text composed in the
// work buffer from its template (kept once read); ends the run when the
// template file cannot be opened.
void send_info_message(message_context& m, disposition_state& d);

// Writes the saved copy of the bad message m, its text composed in the
// work buffer.
void save_message(message_context& m, disposition_state& d);

// Writes the packed header, the header strings, the addressing kludge
// lines and the MSGID kludge (a serial of its own) of one part of an info
// message, dated by d.start_time.
void write_net_message_header(const message_context& m, disposition_state& d);

// Writes the packed header, the header strings and the AREA line of one
// part of a saved copy (`part`; a later part is dated by d.start_time).
void write_echo_message_header(const message_context& m, disposition_state& d,
                               const saved_part_record& part, std::uint16_t orig_net,
                               std::uint16_t orig_node, std::uint16_t dest_net,
                               std::uint16_t dest_node);

// Writes the bad message's text into the saved copy, cutting it into parts
// that each end with the message's control area.
void write_echo_message_text(message_context& m, disposition_state& d, saved_part_record& part);

}  // namespace qeb
