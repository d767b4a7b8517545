// The checker's table of node records: loading the statistics file into
// 525 hash chains, the move-to-front lookup, the counts of the run kept
// apart until they are written, and the merge of them into the file as it
// is at each write, under the file's lock.
#include "checker/stats/node_stats.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "checker/base/log.h"
#include "checker/base/memory.h"
#include "checker/base/run_state.h"
#include "checker/base/stop.h"
#include "checker/config/settings.h"
#include "common/commas.h"
#include "common/file_system.h"
#include "common/regular_file.h"
#include "common/saturate.h"
#include "common/stat_file_writer.h"
#include "common/stat_lock.h"

namespace qeb {

// Every allocation of the table begins with this link, so that a reload
// (each write) and a second load in the same process can give the earlier
// blocks back.
struct stat_block {
  stat_block* next;
};

// A node this run counted into: its counts not yet in the file.
struct counted_node {
  counted_node* next;                        // the next of the same bucket
  counted_node* next_in_packet;              // the next counted in the packet in progress
  std::uint16_t address[4];                  // zone, net, node, point
  std::uint64_t last_use;                    // order of the last count, for the order of the chains
  bool in_packet;                            // on the list of the packet in progress
  std::uint32_t unwritten[n_stat_counters];  // of the packets in place, not yet written
  std::uint32_t waiting[n_stat_counters];    // of the packets waiting for their commit
  std::uint32_t packet[n_stat_counters];     // of the packet in progress
};

// What one packet counted into one node.
struct node_counts {
  counted_node* node;
  std::uint32_t counts[n_stat_counters];
};

// A packet whose outputs wait for their commit: what it added to the run
// totals, and its counts per node (n_nodes of them behind the record, in
// the same allocation).
struct waiting_packet {
  waiting_packet* next;
  run_totals totals;
  std::size_t n_nodes;
};

namespace {

// A zero-filled block of links and records, n links then n records, put
// on the list of blocks.
void allocate_block(std::size_t n, stat_block*& blocks, stat_link*& links, stat_record*& records) {
  auto* head = static_cast<stat_block*>(
      allocate_memory(sizeof(stat_block) + n * (sizeof(stat_link) + sizeof(stat_record))));
  head->next = blocks;
  blocks = head;
  links = reinterpret_cast<stat_link*>(head + 1);
  records = reinterpret_cast<stat_record*>(links + n);
}

void free_block_list(stat_block* blocks) {
  while (blocks != nullptr) {
    stat_block* next = blocks->next;
    free_memory(blocks);
    blocks = next;
  }
}

// Ends the process at once, leaving the file as it is: the run must not
// write back a table that does not hold the whole file.
[[noreturn]] void statistics_unusable(const char* name, std::FILE* file = nullptr) {
  if (file != nullptr) std::fclose(file);
  log_message(0, '!', "Incorrect format for stat file \"%s\".\n", name);
  std::fflush(nullptr);
  end_process(3);
}

enum class load_result { loaded, empty, missing, cannot_open, malformed };

// Reads a file into a table of its own: header, chains and blocks.  The
// caller's globals are not touched.
struct loaded_table {
  struct stat_header header {};
  stat_link* buckets[n_stat_buckets] = {};
  stat_block* blocks = nullptr;
  std::uint64_t n_nodes = 0;
  int error = 0;  // errno of a failed open
};

load_result load_file(const char* name, loaded_table& table) {
  bool not_regular;
  std::FILE* file = open_regular_file(name, not_regular);
  if (not_regular) return load_result::malformed;
  if (file == nullptr) {
    table.error = errno;
    return table.error == ENOENT || table.error == ENOTDIR ? load_result::missing
                                                           : load_result::cannot_open;
  }
  // A file of no bytes is a new one that a sysop made (touch).
  struct stat info;
  if (fs().fstat(fs().stream_fd(file), &info) == 0 && info.st_size == 0) {
    std::fclose(file);
    return load_result::empty;
  }
  // A header whose dates no run can have written is not a statistics file
  // either, whatever its size.
  if (!stat_file_record_count(file, table.n_nodes) || !read_stat_header(file, table.header) ||
      !stat_header_dates_possible(table.header)) {
    std::fclose(file);
    return load_result::malformed;
  }

  // One allocation of links and records for each block read.
  std::uint64_t remaining = table.n_nodes;
  bool whole = true;
  while (remaining > 0) {
    std::size_t count = remaining < stat_records_per_block ? static_cast<std::size_t>(remaining)
                                                           : stat_records_per_block;
    stat_link* links;
    stat_record* records;
    allocate_block(count, table.blocks, links, records);
    if (!read_stat_records(file, records, count)) {
      whole = false;
      break;
    }
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint16_t* word = records[k].word;
      int bucket = stat_hash(word[word_zone], word[word_net], word[word_node], word[word_point]);
      links[k].record = &records[k];
      links[k].next = table.buckets[bucket];
      table.buckets[bucket] = &links[k];
    }
    remaining -= count;
  }
  std::fclose(file);
  if (!whole) {
    free_block_list(table.blocks);
    table.blocks = nullptr;
    return load_result::malformed;
  }
  return load_result::loaded;
}

// Makes a loaded table the run's table, giving the old one back.
void install(statistics_state& stats, loaded_table& table) {
  node_table_record& node_table = stats.node_table;
  free_block_list(node_table.blocks);
  node_table.blocks = table.blocks;
  table.blocks = nullptr;
  std::memcpy(node_table.buckets, table.buckets, sizeof node_table.buckets);
  node_table.header = table.header;
}

counted_node* counted_for(statistics_state& stats, const std::uint16_t* address) {
  stat_write_state& stat_writes = stats.stat_writes;
  int bucket = stat_hash(address[0], address[1], address[2], address[3]);
  for (counted_node* n = stat_writes.counted[bucket]; n != nullptr; n = n->next) {
    if (std::memcmp(n->address, address, sizeof n->address) == 0) return n;
  }
  auto* n = static_cast<counted_node*>(allocate_memory(sizeof(counted_node)));
  std::memcpy(n->address, address, sizeof n->address);
  n->next = stat_writes.counted[bucket];
  stat_writes.counted[bucket] = n;
  return n;
}

node_counts* counts_of(waiting_packet* packet) {
  return reinterpret_cast<node_counts*>(packet + 1);
}

// Takes the oldest waiting packet off the list and its counts off its
// nodes' waiting counts; the caller frees it.
waiting_packet* take_waiting_packet(statistics_state& stats) {
  stat_write_state& stat_writes = stats.stat_writes;
  waiting_packet* packet = stat_writes.first_waiting;
  if (packet == nullptr) return nullptr;
  stat_writes.first_waiting = packet->next;
  if (stat_writes.first_waiting == nullptr) stat_writes.last_waiting = nullptr;
  node_counts* counts = counts_of(packet);
  for (std::size_t k = 0; k < packet->n_nodes; ++k) {
    std::uint32_t* waiting = counts[k].node->waiting;
    for (int c = 0; c < n_stat_counters; ++c) waiting[c] -= counts[k].counts[c];
  }
  return packet;
}

void free_waiting_packets(statistics_state& stats) {
  while (waiting_packet* packet = take_waiting_packet(stats)) free_memory(packet);
}

// What the run totals grew by since the end of the last packet, which is
// now the packet in progress's end.
run_totals packet_totals(statistics_state& stats) {
  stat_write_state& stat_writes = stats.stat_writes;
  const run_totals& now = *stats.totals;
  const run_totals& before = stat_writes.ended_totals;
  run_totals grown;
  grown.packets = now.packets - before.packets;
  grown.bad_packets = now.bad_packets - before.bad_packets;
  grown.bytes = now.bytes - before.bytes;
  grown.messages = now.messages - before.messages;
  grown.bad_messages = now.bad_messages - before.bad_messages;
  grown.deleted = now.deleted - before.deleted;
  grown.informed = now.informed - before.informed;
  stat_writes.ended_totals = now;
  return grown;
}

void add_totals(run_totals& sum, const run_totals& more) {
  sum.packets += more.packets;
  sum.bad_packets += more.bad_packets;
  sum.bytes += more.bytes;
  sum.messages += more.messages;
  sum.bad_messages += more.bad_messages;
  sum.deleted += more.deleted;
  sum.informed += more.informed;
}

// Takes the nodes off the list of the packet in progress, calling `take`
// with each node's counts of the packet before they are cleared.
template <typename Take>
void end_packet_counts(statistics_state& stats, Take take) {
  stat_write_state& stat_writes = stats.stat_writes;
  for (counted_node* n = stat_writes.packet_nodes; n != nullptr; n = n->next_in_packet) {
    take(n);
    std::memset(n->packet, 0, sizeof n->packet);
    n->in_packet = false;
  }
  stat_writes.packet_nodes = nullptr;
}

void free_counted_nodes(statistics_state& stats) {
  stat_write_state& stat_writes = stats.stat_writes;
  for (counted_node* head : stat_writes.counted) {
    while (head != nullptr) {
      counted_node* next = head->next;
      free_memory(head);
      head = next;
    }
  }
}

// The counted nodes, least recently counted first: looked up in this order,
// the move-to-front leaves the chains as the run's lookups left them.
std::vector<counted_node*> counted_in_order(statistics_state& stats) {
  stat_write_state& stat_writes = stats.stat_writes;
  std::vector<counted_node*> nodes;
  for (counted_node* head : stat_writes.counted) {
    for (counted_node* n = head; n != nullptr; n = n->next) nodes.push_back(n);
  }
  std::sort(nodes.begin(), nodes.end(),
            [](const counted_node* a, const counted_node* b) { return a->last_use < b->last_use; });
  return nodes;
}

void add_counts(std::uint16_t* counters, const std::uint32_t* counts) {
  for (int k = 0; k < n_stat_counters; ++k) counters[k] = add_saturating(counters[k], counts[k]);
}

void add_counts32(std::uint32_t* sum, const std::uint32_t* counts) {
  for (int k = 0; k < n_stat_counters; ++k) sum[k] = add_saturating(sum[k], counts[k]);
}

// The run's figures since the last write, added to a header.
void add_run_to_header(statistics_state& stats, struct stat_header& header, bool count_run,
                       bool run_ends, int code, std::uint64_t seconds) {
  stat_write_state& stat_writes = stats.stat_writes;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  header.last_run = to_time_record(local);
  const run_totals& added = stat_writes.unwritten_totals;
  header.total_bytes = add_saturating(header.total_bytes, added.bytes);
  header.total_messages = add_saturating(header.total_messages, added.messages);
  header.total_bad_messages = add_saturating(header.total_bad_messages, added.bad_messages);
  header.total_packets = add_saturating(header.total_packets, added.packets);
  header.total_bad_packets = add_saturating(header.total_bad_packets, added.bad_packets);
  if (count_run) header.n_runs = add_saturating(header.n_runs, 1);
  if (run_ends && code == 3) header.n_failed_runs = add_saturating(header.n_failed_runs, 1);
  header.total_time = add_saturating(header.total_time, seconds - stat_writes.written_seconds);
}

// Writes the file; 0, or the errno of the failure.
int write_file(statistics_state& stats, const char* name) {
  node_table_record& node_table = stats.node_table;
  stat_file_writer out;
  if (!out.open(name, node_table.header)) return out.error() != 0 ? out.error() : EIO;
  for (stat_link* head : node_table.buckets) {
    for (stat_link* link = head; link != nullptr; link = link->next) out.add(*link->record);
  }
  if (out.commit()) return 0;
  return out.error() != 0 ? out.error() : EIO;
}

}  // namespace

int stat_hash(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point) {
  std::uint32_t sum = std::uint32_t{zone} * 1023u + std::uint32_t{net} * 511u +
                      std::uint32_t{node} * 127u + std::uint32_t{point};
  return static_cast<int>(sum % n_stat_buckets);
}

void read_statistics(statistics_state& stats) {
  node_table_record& node_table = stats.node_table;
  reset_statistics(stats);
  const char* name = stats.config->general_info.stat_file_name;
  if (name == nullptr) {
    node_table.loaded = true;
    return;
  }

  loaded_table table;
  switch (load_file(name, table)) {
    case load_result::malformed:
      statistics_unusable(name);
    case load_result::empty:
      table.header.first_run = to_time_record(stats.run->start_tm);
      break;
    case load_result::cannot_open:
    case load_result::missing:
      log_message(0, '!', "Could not open statistics file \"%s\" for input.\n", name);
      log_reason(table.error);
      // Only a file that is not there is started anew; one that is there but
      // cannot be opened (permissions, a link loop) would lose its history.
      if (table.error != ENOENT && table.error != ENOTDIR) {
        std::fflush(nullptr);
        end_process(3);
      }
      node_table.header = {};
      node_table.header.first_run = to_time_record(stats.run->start_tm);
      node_table.loaded = true;
      return;
    case load_result::loaded:
      break;
  }
  log_message(1, '*', "%u node%s in stat file \"%s\".\n", static_cast<unsigned>(table.n_nodes),
              plural(table.n_nodes), name);
  install(stats, table);
  node_table.loaded = true;
}

void reset_statistics(statistics_state& stats) {
  free_block_list(stats.node_table.blocks);
  free_counted_nodes(stats);
  free_waiting_packets(stats);
  stats.node_table = {};
  stats.stat_writes = {};
}

std::uint16_t* find_node(statistics_state& stats, std::uint16_t zone, std::uint16_t net,
                         std::uint16_t node, std::uint16_t point) {
  node_table_record& node_table = stats.node_table;
  int bucket = stat_hash(zone, net, node, point);
  stat_link* previous = nullptr;
  for (stat_link* link = node_table.buckets[bucket]; link != nullptr; link = link->next) {
    std::uint16_t* word = link->record->word;
    if (word[word_zone] == zone && word[word_net] == net && word[word_node] == node &&
        word[word_point] == point) {
      if (previous != nullptr) {
        previous->next = link->next;
        link->next = node_table.buckets[bucket];
        node_table.buckets[bucket] = link;
      }
      return word + word_info;
    }
    previous = link;
  }

  stat_link* link;
  stat_record* record;
  allocate_block(1, node_table.blocks, link, record);
  record->word[word_zone] = zone;
  record->word[word_net] = net;
  record->word[word_node] = node;
  record->word[word_point] = point;
  link->record = record;
  link->next = node_table.buckets[bucket];
  node_table.buckets[bucket] = link;
  return record->word + word_info;
}

void count_message(statistics_state& stats, std::uint16_t* counters, const std::uint16_t* counts) {
  stat_write_state& stat_writes = stats.stat_writes;
  // The counters are words 4 to 19 of a record; its address is in front.
  const std::uint16_t* address = counters - word_info;
  counted_node* n = counted_for(stats, address);
  n->last_use = ++stat_writes.use_clock;
  if (!n->in_packet) {
    n->in_packet = true;
    n->next_in_packet = stat_writes.packet_nodes;
    stat_writes.packet_nodes = n;
  }
  for (int k = 0; k < n_stat_counters; ++k) {
    counters[k] = add_saturating(counters[k], counts[k]);
    n->packet[k] = add_saturating(n->packet[k], counts[k]);
  }
}

void statistics_packet_done(statistics_state& stats) {
  stat_write_state& stat_writes = stats.stat_writes;
  end_packet_counts(stats, [](counted_node* n) { add_counts32(n->unwritten, n->packet); });
  add_totals(stat_writes.unwritten_totals, packet_totals(stats));
}

void statistics_packet_waits(statistics_state& stats) {
  stat_write_state& stat_writes = stats.stat_writes;
  std::size_t n_nodes = 0;
  for (counted_node* n = stat_writes.packet_nodes; n != nullptr; n = n->next_in_packet) ++n_nodes;
  auto* packet = static_cast<waiting_packet*>(
      allocate_memory(sizeof(waiting_packet) + n_nodes * sizeof(node_counts)));
  node_counts* counts = counts_of(packet);
  end_packet_counts(stats, [&counts](counted_node* n) {
    counts->node = n;
    std::memcpy(counts->counts, n->packet, sizeof counts->counts);
    // Each count is below 2^32 in a packet, so the sum that comes off
    // again is exact.
    for (int c = 0; c < n_stat_counters; ++c) n->waiting[c] += n->packet[c];
    ++counts;
  });
  packet->n_nodes = n_nodes;
  packet->totals = packet_totals(stats);
  if (stat_writes.last_waiting != nullptr) {
    stat_writes.last_waiting->next = packet;
  } else {
    stat_writes.first_waiting = packet;
  }
  stat_writes.last_waiting = packet;
}

void statistics_packet_left(statistics_state& stats) {
  end_packet_counts(stats, [](counted_node*) {});
  packet_totals(stats);
}

void statistics_packet_committed(statistics_state& stats, bool in_place) {
  stat_write_state& stat_writes = stats.stat_writes;
  waiting_packet* packet = take_waiting_packet(stats);
  if (packet == nullptr) return;
  if (in_place) {
    node_counts* counts = counts_of(packet);
    for (std::size_t k = 0; k < packet->n_nodes; ++k) {
      add_counts32(counts[k].node->unwritten, counts[k].counts);
    }
    add_totals(stat_writes.unwritten_totals, packet->totals);
  }
  free_memory(packet);
}

bool write_statistics(statistics_state& stats, bool run_ends, int code) {
  node_table_record& node_table = stats.node_table;
  stat_write_state& stat_writes = stats.stat_writes;
  const char* name = stats.config->general_info.stat_file_name;
  if (name == nullptr || stat_writes.merge_refused) return true;
  // At the end a packet still waiting was never put in place.
  if (run_ends) free_waiting_packets(stats);

  // A missing file is made as a new one (no records, the run's start as
  // its first run) before it is locked, so that two runs that both find it
  // missing merge into the same file.
  struct stat_header fresh {};
  fresh.first_run = to_time_record(stats.run->start_tm);
  std::string initial(stat_header_size, '\0');
  put_stat_header(reinterpret_cast<std::uint8_t*>(initial.data()), fresh);
  stat_file_lock lock;
  unsigned wait = stat_writes.lock_wait_ran_out ? 0 : stat_lock_wait_seconds;
  if (!lock.take(name, &initial, wait, &stop_request.stop_signals)) {
    if (!lock.interrupted()) stat_writes.lock_wait_ran_out = true;
    if (run_ends) {
      log_message(0, '!',
                  "Could not lock statistics file \"%s\"; this run's figures since its last "
                  "write are lost.\n",
                  name);
    } else if (!lock.interrupted() && !stat_writes.lock_failure_logged) {
      // Logged once: the figures wait for the next write, which says so
      // again only when it is the last.
      log_message(0, '!',
                  "Could not lock statistics file \"%s\"; its figures wait for the next write.\n",
                  name);
      stat_writes.lock_failure_logged = true;
    }
    return !lock.interrupted();
  }
  if (lock.held() && !stat_writes.temporaries_removed) {
    remove_leftover_temporaries(name);
    stat_writes.temporaries_removed = true;
  }
  // The file as it is now: another run may have written it since.
  loaded_table table;
  bool new_file = lock.created();
  switch (load_file(name, table)) {
    case load_result::loaded:
      break;
    case load_result::empty:
    case load_result::missing:
      table.header.first_run = to_time_record(stats.run->start_tm);
      new_file = true;
      break;
    case load_result::cannot_open:
    case load_result::malformed:
      log_message(0, '!', "Statistics file \"%s\" changed and cannot be merged; left alone.\n",
                  name);
      stat_writes.merge_refused = true;
      return true;
  }
  install(stats, table);

  std::vector<counted_node*> nodes = counted_in_order(stats);
  for (counted_node* n : nodes) {
    add_counts(find_node(stats, n->address[0], n->address[1], n->address[2], n->address[3]),
               n->unwritten);
  }
  std::uint64_t seconds = elapsed_seconds(*stats.run);
  // A new file has not counted the run, even when an earlier write did.
  add_run_to_header(stats, node_table.header, !stat_writes.run_counted || new_file, run_ends, code,
                    seconds);

  int error = write_file(stats, name);
  if (error == 0) {
    for (counted_node* n : nodes) std::memset(n->unwritten, 0, sizeof n->unwritten);
    stat_writes.unwritten_totals = {};
    stat_writes.written_seconds = seconds;
    stat_writes.run_counted = true;
  } else {
    if (!stat_writes.write_failure_logged) {
      // Logged once: a file that cannot be written after one commit mostly
      // cannot after the next either.
      log_message(0, '!', "Could not open statistics file \"%s\" for output.\n", name);
      log_reason(error);
      stat_writes.write_failure_logged = true;
    }
    // The last write failing loses the run's figures: the run has not done
    // its job, and ends with 3.
    if (run_ends) stat_writes.figures_lost = true;
  }
  lock.release();

  // The view goes on with the counts of the packets waiting for their
  // commit and of the packet in progress.
  for (counted_node* n : nodes) {
    std::uint32_t rest[n_stat_counters];
    bool any = false;
    for (int k = 0; k < n_stat_counters; ++k) {
      rest[k] = add_saturating(n->waiting[k], n->packet[k]);
      any = any || rest[k] != 0;
    }
    if (any) {
      add_counts(find_node(stats, n->address[0], n->address[1], n->address[2], n->address[3]),
                 rest);
    }
  }
  return true;
}

}  // namespace qeb
