// The inbound directory and the life of one inbound packet.  The packets
// named "*.Pkt" (in any case) are listed before the first is opened; each is
// read through one 65,500-byte buffer, skipped when the checker wrote it or
// when it is for an ignored node, and otherwise checked message by message
// (by the driver's packet loop, between open_inbound_packet and
// finish_inbound_packet).  A whole packet's outputs are closed and wait for
// the next commit (after every 64 whole packets and at the end of the run),
// when they are made durable together and each whole packet is replaced by
// its rewritten packet with one atomic rename (or deleted when nothing was
// kept); a broken one is renamed to ".Bad" at once and everything written
// for it is deleted.
#include "checker/packets/inbound.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <vector>

#include "checker/base/log.h"
#include "checker/base/memory.h"
#include "checker/base/run_state.h"
#include "checker/base/stop.h"
#include "checker/config/settings.h"
#include "common/commas.h"
#include "common/file_system.h"
#include "common/fs_util.h"

namespace qeb {

namespace {

// The parser may append up to three zero bytes behind the data; the window
// rules keep them within 65,500 bytes, the slack is only a safety margin.
constexpr std::size_t buffer_slack = 8;

}  // namespace

// An entry of the list: the link, then the packet's full path (its NUL
// included) in the same allocation.
struct packet_filename_entry {
  packet_filename_entry* next;
};

namespace {

char* path_of(packet_filename_entry* entry) {
  return reinterpret_cast<char*>(entry + 1);
}

void free_packet_list(packet_list_record& packet_list) {
  while (packet_list.first != nullptr) {
    packet_filename_entry* entry = packet_list.first;
    packet_list.first = entry->next;
    free_memory(entry);
  }
}

bool is_packet_name(const char* name) {
  if (name[0] == '.') return false;  // hidden files are left alone
  std::size_t length = std::strlen(name);
  return length >= 4 && strcasecmp(name + length - 4, ".pkt") == 0;
}

void build_packet_filename_list(packet_state& p) {
  free_packet_list(p.packet_list);  // a list of an earlier call
  // The configuration ends the directory with "/", so that a packet's path
  // is the directory followed by its name.
  const char* directory =
      p.config->general_info.mail_inbound != nullptr ? p.config->general_info.mail_inbound : "";
  std::size_t length = std::strlen(directory);

  // A packet that is not listed would reach the tosser unchecked: an
  // inbound that cannot be read ends the run.
  std::vector<directory_entry> found;
  if (int error = fs().list_directory(AT_FDCWD, directory, found); error != 0) {
    log_message(
        0, '!',
        "Could not read the inbound directory \"%s\": %s; its packets are left unchecked.\n",
        directory, std::strerror(error));
    shutdown(3);
  }
  for (const directory_entry& name : found) {
    // Only regular files are packets (a link is not followed); the entry
    // tells on most file systems, a look-up where it does not.
    if (name.type != DT_REG && name.type != DT_UNKNOWN) continue;
    if (!is_packet_name(name.name.c_str())) continue;
    std::size_t name_length = name.name.size();
    auto* entry = static_cast<packet_filename_entry*>(
        allocate_memory(sizeof(packet_filename_entry) + length + name_length + 1));
    char* path = path_of(entry);
    std::memcpy(path, directory, length);
    std::memcpy(path + length, name.name.c_str(), name_length);
    struct stat info;
    if (name.type == DT_UNKNOWN) {
      if (fs().stat_at(AT_FDCWD, path, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since the listing: nothing to check.  Any other failure
        // would let a packet pass unchecked.
        if (errno != ENOENT) {
          log_message(0, '!', "Could not look up \"%s\": %s.\n", path, std::strerror(errno));
          shutdown(3);
        }
        free_memory(entry);
        continue;
      }
      if (!S_ISREG(info.st_mode)) {
        free_memory(entry);
        continue;
      }
    }
    entry->next = p.packet_list.first;
    p.packet_list.first = entry;
  }
}

// An entry with a point matches that point only; one without (point 0)
// matches the node and all its points.
bool on_list(const node_entry* list, std::uint16_t system_zone, std::uint16_t zone,
             std::uint16_t net, std::uint16_t node, std::uint16_t point) {
  for (; list != nullptr; list = list->next) {
    std::uint16_t entry_zone = list->zone != 0 ? list->zone : system_zone;
    if (entry_zone == zone && list->net == net && list->node == node &&
        (list->point == 0 || list->point == point)) {
      return true;
    }
  }
  return false;
}

// Runs once the header's zero zones are filled in.  The origin is the
// packet's (its point, and the real net of a point's packet that gives
// 65535) in the header's zone.
void ignore_packet(packet_state& p) {
  incoming_packet_record& in = p.incoming_packet;
  const packet_header& h = in.file.header;
  in.ignore_to = on_list(p.config->general_info.ignore_pkt_to, p.config->def.system_zone,
                         h.dest_zone, h.dest_net, h.dest_node, packet_destination_point(h));
  in.ignore_from = on_list(p.config->general_info.ignore_pkt_from, p.config->def.system_zone,
                           h.orig_zone, in.origin.net, in.origin.node, in.origin.point);
}

void close_incoming_packet(packet_state& p) {
  if (p.incoming_packet.file.fd >= 0) fs().close(p.incoming_packet.file.fd);
  p.incoming_packet.file.fd = -1;
}

// The broken packet: renamed out of the way, its outputs deleted.
void set_aside_broken_packet(packet_state& p, const char* path) {
  ++p.totals->bad_packets;
  log_message(2, '+', "Packet is grunged at offset %lu (0x%lX).\n",
              static_cast<unsigned long>(p.incoming_packet.message_offset),
              static_cast<unsigned long>(p.incoming_packet.message_offset));
  close_incoming_packet(p);

  std::size_t length = std::strlen(path);
  const char* dot = std::strrchr(path, '.');
  std::size_t kept = dot != nullptr ? static_cast<std::size_t>(dot - path) : length;
  char* stem = static_cast<char*>(allocate_memory(kept + 1));
  std::memcpy(stem, path, kept);
  const std::size_t bad_size = kept + 9;  // ".999.Bad" and the NUL
  char* bad_name = static_cast<char*>(allocate_memory(bad_size));

  // An existing ".Bad" file is another broken packet: never replace it, but
  // take the first free "<name>.<n>.Bad", so that the broken packet never
  // stays under a name the tosser takes.
  int error = rename_to_free_name(AT_FDCWD, path, stem, ".Bad", bad_name, bad_size);
  free_memory(stem);
  if (error == 0) {
    log_message(2, '+', "Renamed to \"%s\".\n", log_shown(bad_name).text());
    p.incoming_packet.fate = packet_fate::done;
  } else {
    log_message(0, '!', "Could not rename \"%s\" to \"%s\": %s.\n", log_shown(path).text(),
                log_shown(bad_name).text(), std::strerror(error));
    // It stays under its name and is checked again by the next run.
    p.incoming_packet.fate = packet_fate::left;
  }
  free_memory(bad_name);

  discard_outgoing_packet_file(p.replacement_packet);
  discard_outgoing_packet_file(p.info_packet);
  if (error == 0) defer_directory_sync(p, path);
}

// The whole packet: both outputs are closed (taking the inbound packet's
// time stamps while it is still open) and wait for the commit, which names
// the info packet first and then puts the replacement in the inbound
// packet's place (or deletes the inbound packet when nothing was kept).
void replace_packet(packet_state& p, const char* path) {
  close_outgoing_packet_file(p, p.replacement_packet);
  close_outgoing_packet_file(p, p.info_packet);
  close_incoming_packet(p);
  defer_packet_outputs(p, path, p.incoming_packet.read_file, p.incoming_packet.bad_message_found);
  p.incoming_packet.fate = packet_fate::waiting;
}

}  // namespace

bool open_inbound_packet(packet_state& p, const char* path) {
  incoming_packet_record& in = p.incoming_packet;
  p.replacement_packet.fd = -1;
  p.replacement_packet.temp_name[0] = '\0';
  p.info_packet.fd = -1;
  p.info_packet.temp_name[0] = '\0';
  in.message_offset = 0;
  in.ends_wrong = false;
  in.bad_message_found = false;
  in.fate = packet_fate::done;
  ++p.totals->packets;
  in.path = path;

  int fd = fs().open_at(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  const char* reason = fd < 0 ? std::strerror(errno) : nullptr;
  struct stat info;
  if (fd >= 0 && (fs().fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    reason = "Not a regular file";
    fs().close(fd);
    fd = -1;
  }
  if (fd < 0) {
    log_message(0, '!', "\nCould not open packet \"%s\".\n", log_shown(path).text());
    log_reason(reason);
    return false;
  }
  in.file.fd = fd;
  in.read_file = {info.st_dev, info.st_ino};
  in.times_known = false;
  std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  p.totals->bytes += size;

  in.file.position = in.file.buffer;
  in.file.count = 0;
  buffer_fill(p);
  if (in.file.count < packet_header_size + 2) {
    in.grunged = true;
    set_aside_broken_packet(p, path);
    return false;
  }
  in.grunged = false;
  packet_header& h = in.file.header;
  h = read_packet_header(in.file.buffer);

  in.origin = packet_origin(h);

  if (h.orig_zone == 0) h.orig_zone = p.config->def.system_zone;
  if (h.dest_zone == 0) h.dest_zone = p.config->def.system_zone;

  ignore_packet(p);
  if (h.prodCode == qeb_product_code || in.ignore_to) {
    log_message(2, '+', "Skipping %s (ID=%02X, %sb) from %u:%u/%u to %u:%u/%u\n",
                log_shown(extract_file_name(p.config->general_info, path)).text(), h.prodCode,
                commas_long(size), h.orig_zone, h.orig_net, h.orig_node, h.dest_zone, h.dest_net,
                h.dest_node);
    close_incoming_packet(p);
    return false;
  }

  // The replacement packet has the inbound packet's header, as written by
  // the checker.
  p.replacement_packet.header = h;
  p.replacement_packet.header.prodCode = qeb_product_code;
  in.file.position += packet_header_size;
  in.file.count = static_cast<std::uint16_t>(in.file.count - packet_header_size);
  in.message_offset += packet_header_size;

  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  build_info_packet_header(p, local);

  log_message(2, '+', "%s (ID=%02X, %sb) from %u:%u/%u to %u:%u/%u\n",
              log_shown(extract_file_name(p.config->general_info, path)).text(), h.prodCode,
              commas_long(size), h.orig_zone, h.orig_net, h.orig_node, h.dest_zone, h.dest_net,
              h.dest_node);
  return true;
}

void finish_inbound_packet(packet_state& p, const char* path) {
  if (p.incoming_packet.ends_wrong) {
    log_message(2, '+', "Packet does not end as specified in FTS-0001.\n");
  }
  if (p.incoming_packet.grunged) {
    set_aside_broken_packet(p, path);
    return;
  }
  replace_packet(p, path);
}

bool buffer_fill(packet_state& p) {
  incoming_packet_record& packet = p.incoming_packet;
  packet_file& in = packet.file;
  if (in.count > 0 && in.position != in.buffer) std::memmove(in.buffer, in.position, in.count);
  in.position = in.buffer;
  std::size_t read_total = 0;
  while (in.fd >= 0 && in.count < packet_buffer_size) {
    packet.times_known = false;
    ssize_t got = fs().read(in.fd, in.buffer + in.count, packet_buffer_size - in.count);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) output_failure(p, "read packet", packet.path, errno);
    if (got == 0) break;
    in.count = static_cast<std::uint16_t>(in.count + got);
    read_total += static_cast<std::size_t>(got);
  }
  return read_total > 0;
}

void set_file_time(incoming_packet_record& in, int output_fd) {
  if (in.file.fd < 0) return;
  if (!in.times_known) {
    struct stat info;
    if (fs().fstat(in.file.fd, &info) != 0) return;
    in.times[0] = info.st_atim;
    in.times[1] = info.st_mtim;
    in.times_known = true;
  }
  fs().futimens(output_fd, in.times);
}

const char* extract_file_name(const general_info_record& general_info, const char* path) {
  std::size_t skip =
      general_info.mail_inbound != nullptr ? std::strlen(general_info.mail_inbound) : 0;
  std::size_t length = std::strlen(path);
  return path + (skip <= length ? skip : length);
}

void allocate_packet_buffers(packet_state& p) {
  p.incoming_packet.file.buffer =
      static_cast<std::uint8_t*>(allocate_memory(packet_buffer_size + buffer_slack));
  p.replacement_packet.buffer = static_cast<std::uint8_t*>(allocate_memory(packet_buffer_size));
  p.info_packet.buffer = static_cast<std::uint8_t*>(allocate_memory(packet_buffer_size));
  p.incoming_packet.file.position = p.incoming_packet.file.buffer;
}

void free_packet_buffers(packet_state& p) {
  for (packet_file* file : {&p.incoming_packet.file, &p.replacement_packet, &p.info_packet}) {
    free_memory(file->buffer);
    file->buffer = nullptr;
    file->position = nullptr;
  }
}

void list_inbound_packets(packet_state& p) {
  build_packet_filename_list(p);
}

const char* first_inbound_packet(const packet_state& p) {
  return p.packet_list.first != nullptr ? path_of(p.packet_list.first) : nullptr;
}

const char* next_inbound_packet(const char* path) {
  // The path is stored right behind its entry.
  const auto* entry = reinterpret_cast<const packet_filename_entry*>(path) - 1;
  return entry->next != nullptr ? path_of(entry->next) : nullptr;
}

void end_inbound_packets(packet_state& p) {
  p.incoming_packet.path = "";
  commit_packet_outputs(p, false);
}

void discard_packet_in_progress(packet_state& p) {
  discard_outgoing_packet_file(p.replacement_packet);
  discard_outgoing_packet_file(p.info_packet);
  close_incoming_packet(p);
}

void discard_packet_outputs(packet_state& p) {
  discard_packet_in_progress(p);
  // The packets finished before the fatal error are replaced all the same.
  commit_packet_outputs(p, true);
}

void close_report_packet(packet_state& p) {
  if (p.info_packet.fd < 0) return;
  close_outgoing_packet_file(p, p.info_packet);
  finish_outgoing_packet_file(p, p.info_packet);
}

}  // namespace qeb
