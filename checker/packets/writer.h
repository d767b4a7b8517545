// The buffered writer of the checker's own packets: the replacement packet
// (the inbound packet's kept messages) and the info packet (info netmails,
// saved copies, and at the end of the run the error report).  A packet file
// is created lazily in the inbound directory at its first write, begun with
// its header, buffered in 65,500 bytes and ended with the two zero bytes
// when it is closed.  The closed outputs of the whole inbound packets wait
// on a list until the next commit, when they are made durable together and
// put in place.  These records are parts of the run's packet_state
// (inbound.h), which packets/ changes; the disposition and the driver
// write through the functions below, and read the info packet's
// message_length and the number of packets waiting.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "checker/packets/formats.h"
#include "common/hidden_names.h"

namespace qeb {

constexpr std::uint16_t packet_buffer_size = 65500;

// Room for the full path of a packet file.
constexpr std::size_t packet_path_size = 512;

// One packet being read or written.  A value-initialised record is closed
// and owns no file.
struct packet_file {
  packet_header header{};            // reader: as read; writer: put at the start of the file
  int fd = -1;                       // -1 while the packet is closed
  std::uint8_t* buffer = nullptr;    // 65,500 bytes, allocated once at start-up
  std::uint8_t* position = nullptr;  // where the next byte goes (reader: the next unread byte)
  std::uint16_t count = 0;           // free bytes left (reader: unread bytes)
  // The info packet only: the bytes written through the info writers since
  // the message being composed began, its packed header included.
  std::uint16_t message_length = 0;
  char name[packet_path_size] = {};  // the final name ("%08lX.Pkt" in the inbound directory)
  // The name it is written under until complete (".QEB-%08lX.tmp"); empty
  // when none.
  char temp_name[packet_path_size] = {};
};

// The outputs of one whole inbound packet, closed and waiting for the commit.
struct pending_packet;

// The outputs waiting for the next commit, and the commit's own state.
struct pending_outputs_record {
  pending_packet* first = nullptr;  // in the order of their packets; null when none
  pending_packet* last = nullptr;   // the last of them
  std::uint32_t packets = 0;        // whole packets on the list
  // The directory the outputs are created in, open from the creation of
  // the first output until the commit: syncing its file system makes them
  // durable and reports a write-back error of any of them.
  int directory_fd = -1;
  char directory[packet_path_size] = {};  // its name, for the log
  // A path in the inbound directory whose directory the commit must sync
  // even when no packet is replaced (a broken packet renamed); empty for none.
  char renamed_in_directory[packet_path_size] = {};
  bool committing = false;  // a commit is under way: a fatal error inside it starts no other
};

// What forming an output's name needs: the inbound directory as
// configured, which the names begin with, and the run's counter of names
// (shared with the bundles and the commit thread, counted on atomically).
struct output_naming {
  const char* inbound = "";          // Mail.Inbound, ending in "/"
  std::uint32_t* counter = nullptr;  // the run's filename_time
  // Mail.Keep_Originals, ending in "/": where the commit keeps the inbound
  // packets it replaces for bad messages; null for none.
  const char* keep_directory = nullptr;
};

// The batch whose commit runs on the commit thread while the next batch is
// checked and written: at most one at a time, so that at most two batches
// of outputs exist at once.  Its lines for the log wait in `lines` until
// the checker takes the commit's end; the thread never logs, allocates or
// frees through the checker's own routines.
struct background_commit_record {
  pending_outputs_record batch;  // the outputs handed over; the thread's own
  output_naming naming;          // how the thread names what it puts in place
  std::thread thread;            // joinable while a commit was begun and not yet ended
  bool finished = false;         // set by the thread as its last act (read atomically)
  bool failed = false;           // the commit failed: read after the join
  std::string lines;             // its level-0 lines, whole, for the log
};

// What became of the packets of the commits ended, until the driver takes it.
struct commit_outcome_record {
  bool* in_place = nullptr;  // one per packet, in the order of the list; allocate_memory's
  std::uint32_t count = 0;   // outcomes kept
  std::uint32_t taken = 0;   // of them, taken already
  std::uint32_t room = 0;    // room in in_place
};

struct packet_state;

// Fills the info packet's header: from and to the default section's
// System.Zone, Net and Node, type 2, product code 163, the date and time
// fields from `when`, every other byte 0.
void build_info_packet_header(packet_state& p, const std::tm& when);

// Appends bytes to a packet, creating the file first when it is closed.
void write_bytes(packet_state& p, const void* data, std::uint16_t length, packet_file& file);

// Begins a message in the info packet: writes its 14-byte packed header
// (type 2, cost 0) and counts the info packet's message_length from it.
void begin_info_message(packet_state& p, std::uint16_t orig_net, std::uint16_t orig_node,
                        std::uint16_t dest_net, std::uint16_t dest_node, std::uint16_t attribute);

// The info packet's writers; each adds what it writes to the info
// packet's message_length.
void write_structure(packet_state& p, const void* data, std::uint16_t length);  // nothing when 0
void write_string(packet_state& p, const char* text);                           // without its NUL
void write_full_string(packet_state& p, const char* text);                      // with its NUL
void write_formatted_string(packet_state& p, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Ends a packet with the two zero bytes, flushes and closes it (nothing when
// it was never opened), giving it the inbound packet's time stamps.  The
// complete packet keeps its temporary name (temp_name) and is not yet synced:
// defer_packet_outputs and commit_packet_outputs, or
// finish_outgoing_packet_file, make it durable and name it.
void close_outgoing_packet_file(packet_state& p, packet_file& file);

// Syncs a closed, complete packet and gives it its final "%08lX.Pkt" name
// without ever replacing an existing file (counting filename_time on while
// the name is taken); the name is left in `name`.  Used for a packet of its
// own, the end-of-run report.
void finish_outgoing_packet_file(packet_state& p, packet_file& file);

// The file an inbound packet's name held when it was read: the commit puts
// its outputs in place only while the name still holds that file.
struct file_identity {
  dev_t device = 0;
  ino_t inode = 0;
};

// Puts the closed outputs of a whole inbound packet on the list that waits
// for the commit: the info packet (when one was written) is to get its final
// name, the replacement packet (when one was written) to take the place of
// the inbound packet at `inbound_path`, which is otherwise to be deleted.
// Both records give up their temporary names; the inbound packet stays.
// `read` is the file that was read under that name.  With `keep` (a bad
// message was found and Mail.Keep_Originals is set) the commit keeps the
// inbound packet in the keep directory (keep.h) instead of deleting it.
void defer_packet_outputs(packet_state& p, const char* inbound_path, const file_identity& read,
                          bool keep = false);

// Notes a rename done at once in the directory of `path` (a broken packet
// set aside), so that the commit syncs that directory too.
void defer_directory_sync(packet_state& p, const char* path);

// Commits the waiting outputs (at the end of the run, and when it stops):
// first the commit on the thread, when one runs, is waited for; then one
// sync of the file system makes every waiting output durable; then every
// info packet gets its final name and the directory is synced; then every
// replacement takes its inbound packet's place (or the inbound packet is
// deleted; one to be kept gets its second name first) and the directory
// is synced again; then the kept packets move into the keep directory,
// which is synced.  A crash thus leaves each inbound packet as it was or
// replaced, never loses an info packet, and leaves a kept packet in the
// keep directory or under its second name in the inbound.
// An inbound packet whose name no longer holds the file that was read
// (another file moved in under it, or it is gone) is left alone, logged at
// level 2, and its outputs are deleted: the file under the name is checked
// by the next run.  A failure is logged at level 0; what it would have
// touched is left as it was (temporary files deleted) and the run ends
// with code 3, unless `stopping` says it is already ending on a fatal
// error.  A call while a commit is under way does nothing.  What became of
// each packet is kept for take_commit_outcome, also when the run ends.
void commit_packet_outputs(packet_state& p, bool stopping);

// Hands the waiting outputs to the commit thread, which commits them as
// commit_packet_outputs does, while the checker goes on with the next
// packets; the waiting list is empty again.  A commit still running is
// ended first (end_background_commit), so that one runs at a time.
void begin_background_commit(packet_state& p);

// True while a commit begun on the thread has not yet been ended.
bool background_commit_running(const packet_state& p);

// True once that commit is done (it is then ended without waiting).
bool background_commit_finished(packet_state& p);

// Waits for the commit on the thread (nothing when none runs), logs its
// lines, keeps what became of its packets for take_commit_outcome and frees
// its list.  A failed commit ends the run with code 3 after its lines,
// unless `stopping` says it is already ending; false then.
bool end_background_commit(packet_state& p, bool stopping);

// What became of the oldest whole packet whose commit has ended and whose
// outcome was not yet taken, in the order the packets were put on the
// list: true in `in_place` when it was replaced (or deleted, nothing of it
// being kept), false when it was left as it was (its commit failed, or its
// name held another file).  False when there is none.
bool take_commit_outcome(packet_state& p, bool& in_place);

// The temporary name of an output is "<inbound>.QEB-XXXXXXXX.tmp" (eight
// upper-case hexadecimal digits): hidden, and never matched by a tosser's
// "*.pkt" scan.  Other names beginning with ".QEB-" belong to other parts.
inline constexpr const char* temp_prefix = hidden_prefix;
inline constexpr const char* temp_suffix = ".tmp";
// While a batch is committed, each replaced inbound packet keeps a second
// name until its replacement's name is durable: its replacement's
// temporary name, which the exchange of the two names gives it; where the
// file system cannot exchange names, and for a packet deleted because
// nothing of it was kept, a name with this suffix instead of temp_suffix
// ("<inbound>.QEB-XXXXXXXX.old").
inline constexpr const char* old_suffix = ".old";

// True for a bare file name of that form exactly.
bool is_temp_name(const char* name);
// True for a bare file name of the second name's form exactly.
bool is_old_packet_name(const char* name);

// Deletes the temporary outputs that killed runs left in the inbound (to
// be called while the run holds the inbound lock, before the first packet)
// and logs how many, when there were any; also the second names of
// replaced packets that a killed commit left, unlogged (each is a name of
// a packet that was replaced, or of one still in place under its own).
void remove_leftover_outputs(packet_state& p);

// Closes a packet without ending it and deletes its temporary file: what
// becomes of the outputs of a broken packet or of a fatal stop.
void discard_outgoing_packet_file(packet_file& file);

// Logs a failed file operation at level 0 ("Could not <what> \"<name>\": <error>."),
// deletes the unfinished outputs and ends the run with code 3 (whose ending
// commits the waiting outputs).
[[noreturn]] void output_failure(packet_state& p, const char* what, const char* name, int error);

}  // namespace qeb
