// The inbound directory and the life of one inbound packet: listed, opened,
// skipped or checked, then (at the next commit) replaced by its rewritten
// packet or, when its structure is broken, renamed to ".Bad" at once.
// The run's packet_state holds it all; the message parser (message/) reads
// through incoming_packet.file, moves message_offset on and sets grunged
// and ends_wrong; the checks read the origin and the disposition
// ignore_from.  The driver's packet loop walks the list and checks the
// messages between open_inbound_packet and finish_inbound_packet.
#pragma once
#include <time.h>

#include <cstdint>

#include "checker/base/run_state.h"
#include "checker/config/settings.h"
#include "checker/packets/formats.h"
#include "checker/packets/writer.h"

namespace qeb {

// What became of the packet last taken up, for the statistics.
enum class packet_fate {
  done,     // nothing waits: skipped, not opened, or set aside as ".Bad"
  waiting,  // its outputs wait for the commit that puts it in place
  left,     // left as it was, to be checked again: broken, but not set aside
};

// The inbound packet being processed, from open_inbound_packet to
// finish_inbound_packet.
struct incoming_packet_record {
  // The read buffer (position, count = unread bytes) and the header as read,
  // its zero zones filled in with System.Zone, its product code as found.
  packet_file file;
  const char* path = "";  // the packet's path, for error messages; "" when none
  node_record origin{};   // the packet's origin (zone as found, 0 if none)
  // The file offset of the read position at a message boundary: the start
  // of the current message, or where the packet broke.
  std::uint32_t message_offset = 0;
  bool ignore_to = false;    // the packet is addressed to an Ignore_Pkt_To node
  bool ignore_from = false;  // the packet comes from an Ignore_Pkt_From node
  bool grunged = false;      // the packet's structure is broken (the log's "grunged")
  bool ends_wrong = false;   // whole, but does not end with exactly 0x00 0x00
  // A bad message was found in it (the disposition sets it): its original
  // is kept when Mail.Keep_Originals is set.
  bool bad_message_found = false;
  file_identity read_file{};  // the file opened under the packet's name
  packet_fate fate = packet_fate::done;  // set by open_inbound_packet and finish_inbound_packet
  // The file's access and modification times as last looked up for an
  // output; a read of the file may move its access time, so every read
  // forgets them.
  bool times_known = false;
  struct timespec times[2] = {};
};

// An entry of the packet list (inbound.cc).
struct packet_filename_entry;

// The packets found in the inbound directory.
struct packet_list_record {
  packet_filename_entry* first = nullptr;  // in the reverse order of the directory; null for none
};

// The packets of a run: the inbound packet being read, the two packets the
// checker writes, the outputs waiting for their commit and the commit on
// its thread; and what of the rest of the run they read or count into.
// The run owns it and hands it to packets/, which changes it, and to the
// parse and the disposition, which read and write through it.
struct packet_state {
  const configuration* config = nullptr;  // Mail.Inbound, the ignore lists, the system's address
  run_totals* totals = nullptr;           // counts the packets taken up, the broken ones, the bytes
  std::uint32_t* filename_time = nullptr;      // the counter of output names (run_state's)
  incoming_packet_record incoming_packet;      // the inbound packet being read
  packet_file replacement_packet;              // the inbound packet's kept messages
  packet_file info_packet;                     // info netmails, saved copies; at the end the report
  pending_outputs_record pending_outputs;      // the outputs waiting for the next commit
  background_commit_record background_commit;  // the commit on its thread
  commit_outcome_record commit_outcomes;       // what the commits ended did with their packets
  packet_list_record packet_list;              // the packets of the inbound directory

  packet_state() = default;
  packet_state(const packet_state&) = delete;
  packet_state& operator=(const packet_state&) = delete;
  // Waits for the commit on the thread and closes every file still open:
  // what a harness that ends a run by an exception needs (a program's run
  // ends by exiting, which closes them).
  ~packet_state();
};

// Moves the unread bytes of the inbound packet to the start of its read
// buffer and reads behind them as much as fits; true when at least one
// byte was read.  A failing read ends the run.
bool buffer_fill(packet_state& p);

// Gives an output file the access and modification times of the inbound
// packet being processed (nothing when none is open).
void set_file_time(incoming_packet_record& in, int output_fd);

// The bare file name of a packet path (the path after the Mail.Inbound text).
const char* extract_file_name(const general_info_record& general_info, const char* path);

// The read buffer and the two write buffers (65,500 bytes each), allocated
// at start-up and freed by the end of the run.
void allocate_packet_buffers(packet_state& p);
void free_packet_buffers(packet_state& p);

// Lists the packets of the inbound directory (before the first is opened).
void list_inbound_packets(packet_state& p);

// The path of the first packet listed, or null for none; the path listed
// after one of these paths, or null after the last.
const char* first_inbound_packet(const packet_state& p);
const char* next_inbound_packet(const char* path);

// Takes up one listed packet: opens it, reads its header and logs it.  True
// when its messages are to be checked, the read position then at the first
// of them; false when it could not be opened, is skipped (written by the
// checker, or addressed to an Ignore_Pkt_To node) or too short to hold a
// packet (then set aside as broken).
bool open_inbound_packet(packet_state& p, const char* path);

// After its messages: sets a broken packet aside at once, or closes the
// outputs of a whole packet and puts them on the list for the next commit.
void finish_inbound_packet(packet_state& p, const char* path);

// After the last packet: commits the outputs of the packets not yet
// committed.
void end_inbound_packets(packet_state& p);

// Deletes the unfinished outputs of the packet in progress, so that its
// inbound packet stays and nothing partial is left under a packet name,
// and closes the inbound packet; the outputs waiting for the commit stay.
void discard_packet_in_progress(packet_state& p);

// Called by the ending on a fatal stop: discard_packet_in_progress, then
// commits the outputs of the packets finished before it, which are
// replaced as at a normal end.
void discard_packet_outputs(packet_state& p);

// Called by the ending: closes the info packet (the end-of-run report) and
// gives it its final name.
void close_report_packet(packet_state& p);

}  // namespace qeb
