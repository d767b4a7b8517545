// The inbound directory and the life of one inbound packet: listed, opened,
// skipped or checked, then (at the next commit) replaced by its rewritten
// packet or, when its structure is broken, renamed to ".Bad" at once.
// packets/ owns this state; the message parser (message/) reads through
// incoming_packet.file, moves message_offset on and sets grunged and
// ends_wrong; the checks read the origin and the disposition ignore_from.
// The driver's packet loop walks the list and checks the messages between
// open_inbound_packet and finish_inbound_packet.
#pragma once
#include <time.h>

#include <cstdint>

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
  file_identity read_file{};  // the file opened under the packet's name
  packet_fate fate = packet_fate::done;  // set by open_inbound_packet and finish_inbound_packet
  // The file's access and modification times as last looked up for an
  // output; a read of the file may move its access time, so every read
  // forgets them.
  bool times_known = false;
  struct timespec times[2] = {};
};
extern incoming_packet_record incoming_packet;

// Moves the unread bytes of the packet to the start of its read buffer and
// reads behind them as much as fits; true when at least one byte was read.
bool buffer_fill(incoming_packet_record& packet);

// Gives an output file the access and modification times of the inbound
// packet being processed (nothing when none is open).
void set_file_time(int output_fd);

// The bare file name of a packet path (the path after the Mail.Inbound text).
const char* extract_file_name(const char* path);

// The read buffer and the two write buffers (65,500 bytes each), allocated
// at start-up and freed by shutdown.
void allocate_packet_buffers();
void free_packet_buffers();

// Lists the packets of the inbound directory (before the first is opened).
void list_inbound_packets();

// The path of the first packet listed, or null for none; the path listed
// after one of these paths, or null after the last.
const char* first_inbound_packet();
const char* next_inbound_packet(const char* path);

// Takes up one listed packet: opens it, reads its header and logs it.  True
// when its messages are to be checked, the read position then at the first
// of them; false when it could not be opened, is skipped (written by the
// checker, or addressed to an Ignore_Pkt_To node) or too short to hold a
// packet (then set aside as broken).
bool open_inbound_packet(const char* path);

// After its messages: sets a broken packet aside at once, or closes the
// outputs of a whole packet and puts them on the list for the next commit.
void finish_inbound_packet(const char* path);

// After the last packet: commits the outputs of the packets not yet
// committed.
void end_inbound_packets();

// For a harness that runs the checker many times in one process: closes the
// inbound packet a stopped run left open and forgets the packet list.
void reset_inbound();

// Deletes the unfinished outputs of the packet in progress, so that its
// inbound packet stays and nothing partial is left under a packet name,
// and closes the inbound packet; the outputs waiting for the commit stay.
void discard_packet_in_progress();

// Called by shutdown on a fatal stop: discard_packet_in_progress, then
// commits the outputs of the packets finished before it, which are
// replaced as at a normal end.
void discard_packet_outputs();

// Called by shutdown: closes the info packet (the end-of-run report) and
// gives it its final name.
void close_report_packet();

}  // namespace qeb
