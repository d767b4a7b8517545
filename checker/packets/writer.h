// The buffered writer of the checker's own packets: the replacement packet
// (the inbound packet's kept messages) and the info packet (info netmails,
// saved copies, the end-of-run report).  A packet file is created lazily in
// the inbound directory at its first write, begun with its header, buffered
// in 65,500 bytes and ended with the two zero bytes when it is closed.
// packets/ owns these records; messages/ and the driver write through them.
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
  char temp_name[512];     // the name it is written under until complete; empty when none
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

// Ends a packet with the two zero bytes, flushes, syncs and closes it
// (nothing when it was never opened).  The complete packet still has its
// temporary name (temp_name) until finish_outgoing_packet_file or a rename
// by the packet processing.
void close_outgoing_packet_file(packet_file& file);

// Gives a closed, complete packet its final "%08lX.Pkt" name without ever
// replacing an existing file (counting filename_time on while the name is
// taken); the name is left in `name`.
void finish_outgoing_packet_file(packet_file& file);

// Closes a packet without ending it and deletes its temporary file: what
// becomes of the outputs of a broken packet or of a fatal stop.
void discard_outgoing_packet_file(packet_file& file);

// Syncs the directory that holds `path`, so that renames in it are durable.
void sync_directory_of(const char* path);

// Logs a failed file operation at level 0 ("Could not <what> \"<name>\": <error>."),
// deletes the unfinished outputs and ends the run with code 3.
[[noreturn]] void output_failure(const char* what, const char* name, int error);

}  // namespace qeb
