// The buffered writer of the checker's own packets: the replacement packet
// (the inbound packet's kept messages) and the info packet (info netmails,
// saved copies, the end-of-run report).  A packet file is created lazily in
// the inbound directory at its first write, begun with its header, buffered
// in 65,500 bytes and ended with the two zero bytes when it is closed.  The
// closed outputs of the whole inbound packets wait on a list until the next
// commit, when they are made durable together and put in place.
// packets/ owns these records; disposition/ and the driver write through them.
#pragma once
#include <cstdint>
#include <cstdio>

#include "checker/packets/formats.h"

namespace qeb {

constexpr std::uint16_t packet_buffer_size = 65500;

// One packet being read or written.
struct packet_file {
  packet_header* header;   // written at the start of the file when it is created
  int fd;                  // -1 while the packet is closed
  std::uint8_t* buffer;    // 65,500 bytes, allocated once at start-up
  std::uint8_t* position;  // where the next byte goes (reader: the next unread byte)
  std::uint16_t count;     // free bytes left (reader: unread bytes)
  char name[512];          // the packet's final name ("%08lX.Pkt" in the inbound directory)
  char temp_name[512];     // the name it is written under until complete (".QEB-%08lX.tmp"); empty
                           // when none
};

// A record that is closed and owns no file (fd -1, no names).
constexpr packet_file closed_packet_file = {nullptr, -1, nullptr, nullptr, 0, {}, {}};

extern packet_file outgoing_packet_file;  // the replacement packet
extern packet_file outgoing_error_file;   // the info packet

// Bytes written to the info packet through the string writers since the
// composer last set it to 0 (the message being composed).
extern std::uint16_t structure_length;

// Appends bytes to a packet, creating the file first when it is closed.
void write_bytes(const void* data, std::uint16_t length, packet_file& file);

// The info packet's writers; each adds what it writes to structure_length.
void write_structure(const void* data, std::uint16_t length);  // nothing when 0
void write_string(const char* text);                           // without its NUL
void write_full_string(const char* text);                      // with its NUL
void write_formatted_string(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Ends a packet with the two zero bytes, flushes and closes it (nothing when
// it was never opened), giving it the inbound packet's time stamps.  The
// complete packet keeps its temporary name (temp_name) and is not yet synced:
// defer_packet_outputs and commit_packet_outputs, or
// finish_outgoing_packet_file, make it durable and name it.
void close_outgoing_packet_file(packet_file& file);

// Syncs a closed, complete packet and gives it its final "%08lX.Pkt" name
// without ever replacing an existing file (counting filename_time on while
// the name is taken); the name is left in `name`.  Used for a packet of its
// own, the end-of-run report.
void finish_outgoing_packet_file(packet_file& file);

// Puts the closed outputs of a whole inbound packet on the list that waits
// for the commit: the info packet (when one was written) is to get its final
// name, the replacement packet (when one was written) to take the place of
// the inbound packet at `inbound_path`, which is otherwise to be deleted.
// Both records give up their temporary names; the inbound packet stays.
void defer_packet_outputs(const char* inbound_path);

// Whole packets whose outputs wait on that list.
extern std::uint32_t pending_packet_count;

// Notes a rename done at once in the directory of `path` (a broken packet
// set aside), so that the commit syncs that directory too.
void defer_directory_sync(const char* path);

// Commits the waiting outputs (after every batch of whole packets and at the
// end of the run): one sync of the file system makes
// every one durable; then every info packet gets its final name and the
// directory is synced; then every replacement takes its inbound packet's
// place (or the inbound packet is deleted) and the directory is synced
// again.  A crash thus leaves each inbound packet as it was or replaced, and
// never loses an info packet.  A failure is logged at level 0; what it would
// have touched is left as it was (temporary files deleted) and the run ends
// with code 3, unless `stopping` says it is already ending on a fatal error.
// A call while a commit is under way does nothing.
void commit_packet_outputs(bool stopping);

// The temporary name of an output is "<inbound>.QEB-XXXXXXXX.tmp" (eight
// upper-case hexadecimal digits): hidden, and never matched by a tosser's
// "*.pkt" scan.  Other names beginning with ".QEB-" belong to other parts.
inline constexpr const char* temp_prefix = ".QEB-";
inline constexpr const char* temp_suffix = ".tmp";

// True for a bare file name of that form exactly.
bool is_temp_name(const char* name);

// Deletes the temporary outputs that killed runs left in the inbound (to
// be called while the run holds the inbound lock, before the first packet)
// and logs how many, when there were any.
void remove_leftover_outputs();

// Closes a packet without ending it and deletes its temporary file: what
// becomes of the outputs of a broken packet or of a fatal stop.
void discard_outgoing_packet_file(packet_file& file);

// For a harness that runs the checker many times in one process: closes
// what a stopped run left open, forgets the waiting outputs (their files
// stay) and puts both output records back to closed.
void reset_packet_writer();

// Logs a failed file operation at level 0 ("Could not <what> \"<name>\": <error>."),
// deletes the unfinished outputs and ends the run with code 3.
[[noreturn]] void output_failure(const char* what, const char* name, int error);

}  // namespace qeb
