// Per-node statistics of the checker: the statistics file loaded into a
// hash table of node records at start-up, counted into by the disposition,
// and merged back into the file after every commit of packets and at the
// end of the run.
//
// The table is the run's view of the file: what was loaded (or last
// written) plus this run's counts.  Apart from it the run keeps the counts
// not yet written: per node it counted into, those of the packets in
// place since the last write and those of the packet in progress; and,
// packet by packet, those of the packets whose outputs wait for their
// commit (a commit runs beside the checking of the next packets).  A
// packet's counts join the ones to be written only once it is in place:
// replaced, deleted, set aside or skipped; those of a packet left as it
// was (its commit failed, its name held another file, it could not be set
// aside) are dropped, since the next run checks it again.  A write takes
// the file's lock, reads the file as it is then (another run on another
// inbound may have written it since), adds the counts not yet written to
// it, stopping every counter at the largest value of its width, and
// replaces the file.  So a run stopped at any point leaves a file that
// holds each message at most once, and misses at most the packets put in
// place since its last write.
#pragma once
#include <cstdint>
#include <ctime>

#include "checker/base/run_state.h"
#include "checker/config/settings.h"
#include "common/stat_records.h"

namespace qeb {

// One entry of a hash chain: the next entry of the bucket and its record.
struct stat_link {
  stat_link* next;
  stat_record* record;
};

// Number of hash buckets.
inline constexpr int n_stat_buckets = 525;

// An allocation of links and records (node_stats.cc).
struct stat_block;

// The run's view of the file.
struct node_table_record {
  stat_link* buckets[n_stat_buckets] = {};  // the hash chains, each most recently used first
  stat_header header = {};                  // the file's header as last loaded or written (or new)
  // True once the file was loaded completely or found missing; only then
  // does the run write it.
  bool loaded = false;
  stat_block* blocks = nullptr;  // every allocation of the chains, newest first
};

// A node this run counted into, and a packet waiting for its commit
// (node_stats.cc).
struct counted_node;
struct waiting_packet;

// The counts not yet in the file, and what the writes have done so far.
struct stat_write_state {
  // The nodes counted into, by the bucket of their address.
  counted_node* counted[n_stat_buckets] = {};
  counted_node* packet_nodes = nullptr;  // those counted in the packet in progress
  std::uint64_t use_clock = 0;           // counts of the run so far, to order the chains
  // The packets waiting for their commit, oldest first.
  waiting_packet* first_waiting = nullptr;
  waiting_packet* last_waiting = nullptr;
  run_totals ended_totals = {};      // the run totals as of the end of the last packet
  run_totals unwritten_totals = {};  // what the packets in place since the last write added
  std::uint64_t written_seconds = 0;  // elapsed seconds at the last write
  bool run_counted = false;           // n_runs holds this run
  bool merge_refused = false;         // the file changed format: left alone for the rest of the run
  bool write_failure_logged = false;  // a failed write was logged in this run
  bool figures_lost = false;          // the last write of the run failed (exit code 3)
  bool lock_failure_logged = false;   // a lock that could not be had was logged in this run
  bool lock_wait_ran_out = false;     // later writes take the lock only when it is free
  bool temporaries_removed = false;   // leftovers of killed writers removed, under the lock
};

// The statistics of a run: the view of the file and the counts not yet in
// it, and what of the rest of the run they read.  The run owns it; stats/
// changes it, the disposition counts into it.
struct statistics_state {
  const configuration* config = nullptr;  // Stat.File
  const run_state* run = nullptr;         // the run's start (a new file's first run) and clock
  const run_totals* totals = nullptr;     // the run totals, whose growth each packet adds
  node_table_record node_table;           // the run's view of the file
  stat_write_state stat_writes;           // the counts not yet written, and the writes so far
};

// The bucket (0..524) of a node address.
int stat_hash(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point);

// Loads the file named by Stat.File (start-up, after the log is open).
void read_statistics(statistics_state& stats);

// The sixteen counters of a node's record (words 4 to 19), created with all
// counters 0 when the node has none yet; the record moves to the front of
// its hash chain.  The counters are read here; counts go in through
// count_message.
std::uint16_t* find_node(statistics_state& stats, std::uint16_t zone, std::uint16_t net,
                         std::uint16_t node, std::uint16_t point);

// Adds the sixteen counts of one bad message to the counters of the node
// that find_node gave, each stopping at 65,535, and keeps them for the
// file as counts of the packet in progress.
void count_message(statistics_state& stats, std::uint16_t* counters, const std::uint16_t* counts);

// The packet in progress is in place (set aside, skipped, not opened):
// its counts and what it added to the run totals go to the next write.  A
// packet that never ends (the run stopped within it, so it stays in the
// inbound to be checked again) is never written.
void statistics_packet_done(statistics_state& stats);

// The packet in progress ends with its outputs waiting for their commit:
// its counts wait with it, for statistics_packet_committed.
void statistics_packet_waits(statistics_state& stats);

// The packet in progress is left as it was, to be checked again by the
// next run: its counts are dropped.
void statistics_packet_left(statistics_state& stats);

// The commit of the oldest packet waiting for one has ended: in place, its
// counts go to the next write; otherwise (left as it was) they are dropped.
void statistics_packet_committed(statistics_state& stats, bool in_place);

// Merges the counts of the packets in place into the file (nothing when
// Stat.File is not set).  The first write of a run counts the run
// (n_runs); every write adds the seconds since the one before and sets
// the last run's time; the last write, with run_ends, counts a run that
// ended with code 3 as failed and drops the counts of packets still
// waiting for a commit.  The wait for the file's lock (at most
// stat_lock_wait_seconds) ends early when a stop signal comes during it;
// once a wait ran out, later writes of the run take the lock only when it
// is free.  Not having the lock is logged once in a run, and at the last
// write as the loss of the counts.  A file that cannot be merged (its size
// is no longer a header and whole records, or it cannot be read) is left
// alone and logged once; a write that fails keeps its counts for the next
// one.  False when a stop signal cut the wait for the lock short.
bool write_statistics(statistics_state& stats, bool run_ends, int code);

// Frees the node records and forgets the header and the counts not yet
// written, as before the first load.
void reset_statistics(statistics_state& stats);

}  // namespace qeb
