// The buffered writer of the checker's packets.  A packet is created lazily
// at its first write under a temporary name (".QEB-%08lX.tmp": hidden, and
// never taken up by the inbound scan of QEB or of a tosser), begun with its header and buffered in
// 65,500 bytes. Closing it appends the packet end, flushes and closes the file; only then does it
// get its final "%08lX.Pkt" name (or, for the replacement packet, the inbound packet's path), so
// that an interrupted run never leaves a partial packet under a packet name.  The outputs of the
// whole packets wait on a list and are made durable together, with one sync of the file system,
// before any of them is renamed: the cost of durability is a few syncs per
// batch of packets, not per packet.  A batch's commit runs on a thread of
// its own while the next batch is checked and written; it touches only its
// batch's files and the shared name counter, and keeps its failures for
// the log until the checker ends it.  Every write, sync and close is
// checked; a failure deletes the unfinished outputs and ends the run.
#include "checker/packets/writer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "checker/base/log.h"
#include "checker/base/memory.h"
#include "checker/base/run_state.h"
#include "checker/base/stop.h"
#include "checker/config/settings.h"
#include "checker/packets/inbound.h"
#include "checker/packets/keep.h"
#include "common/commas.h"
#include "common/file_system.h"
#include "common/fs_util.h"
#include "common/hidden_names.h"

namespace qeb {

// The outputs of one whole inbound packet, closed and waiting for the
// commit: the entry, then its names in the same allocation.
struct pending_packet {
  pending_packet* next;
  char* info_temp;             // the info packet's temporary name, or null for none
  char* info_name;             // its final name, or null
  std::size_t info_name_size;  // the room for it
  char* replacement_temp;      // the replacement's temporary name, or null when nothing was kept
  char* inbound_path;          // the inbound packet; null once it is to be left as it is
  file_identity read;          // the file that was read under inbound_path
  // The second name the inbound packet keeps from its replacement (or
  // deletion) until the directory is synced ("" while it has none), and
  // the room for it.
  char* second_name;
  std::size_t second_name_size;
  // The second name that keeps the inbound packet for the keep directory
  // (keep.h), or null when it is not kept; its link is made ("kept")
  // before the packet is replaced or deleted.
  char* keep_name;
  bool kept;
  bool in_place;  // replaced, or deleted when nothing was kept
};

namespace {

// How many numbers the name search tries before it gives up.
constexpr unsigned max_name_tries = 10000;

// Room for the longest formatted line (the domain kludge with two domain
// names of 255 characters) with plenty to spare.
constexpr std::size_t formatted_line_size = 2048;

// A full path: the size of the names in packet_file.
constexpr std::size_t path_size = packet_path_size;

// The next number for an output's name.  The commit thread counts on too
// when a final name is taken, so the counter is shared atomically.
std::uint32_t next_file_number(const output_naming& naming) {
  return std::atomic_ref<std::uint32_t>(*naming.counter).fetch_add(1, std::memory_order_relaxed);
}

// How the outputs of the run are named.
output_naming naming_of(const packet_state& p) {
  const char* inbound = p.config->general_info.mail_inbound;
  return {inbound != nullptr ? inbound : "", p.filename_time,
          p.config->general_info.mail_keep_originals};
}

// Where a commit's lines go: at once to the log (in the checker's own
// thread), or into the commit thread's lines, which are logged when its
// commit is ended.  The failures are error lines of level 0; a packet
// left because its name changed is a packet line of level 2.  Each line
// kept for later begins with its level and type.
struct commit_report {
  std::string* lines = nullptr;  // null: to the log at once

  void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    std::va_list args;
    va_start(args, format);
    add(0, '!', format, args);
    va_end(args);
  }

  void packet_line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    std::va_list args;
    va_start(args, format);
    add(2, '+', format, args);
    va_end(args);
  }

 private:
  void add(int level, char type, const char* format, std::va_list args) {
    char text[2 * packet_path_size + 256];
    std::vsnprintf(text, sizeof text, format, args);
    if (lines == nullptr) {
      log_message(level, type, "%s", text);
      return;
    }
    try {
      lines->push_back(static_cast<char>('0' + level));
      lines->push_back(type);
      lines->append(text);
    } catch (const std::bad_alloc&) {
      // No memory for the line: a failure still ends the run with 3.
    }
  }
};

// Whether a file of that name is there; when the name cannot even be looked
// up, the exclusive creation that follows reports why.
bool name_exists(const char* name) {
  struct stat info;
  return fs().stat_at(AT_FDCWD, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Forms "<inbound><number><suffix>"; the inbound ends with "/".
void form_name(const output_naming& naming, char* target, std::size_t size, std::uint32_t number,
               const char* suffix) {
  form_numbered_name(target, size, naming.inbound, "", number, true, suffix);
}

// Forms a hidden name of ours, "<inbound>.QEB-<number><suffix>".
void form_hidden_name(const output_naming& naming, char* target, std::size_t size,
                      std::uint32_t number, const char* suffix) {
  form_numbered_name(target, size, naming.inbound, temp_prefix, number, true, suffix);
}

// Forms the temporary name of an output, "<inbound>.QEB-<number>.tmp".
void form_temp_name(const output_naming& naming, char* target, std::size_t size,
                    std::uint32_t number) {
  form_hidden_name(naming, target, size, number, temp_suffix);
}

// The directory part of a path ("." for none, "/" for the root) into
// `directory`.
void directory_of(const char* path, char* directory, std::size_t size) {
  std::string_view part = directory_part(path);
  std::snprintf(directory, size, "%.*s", static_cast<int>(part.size()), part.data());
}

// The name of the second link that keeps a replaced packet until its
// replacement's name is durable: the replacement's temporary name with
// old_suffix for temp_suffix.  False when it does not fit.
bool form_old_name(const char* temp_name, char* target, std::size_t size) {
  std::size_t length = std::strlen(temp_name);
  std::size_t suffix = std::strlen(temp_suffix);
  if (length < suffix || length + 1 > size) return false;
  std::memcpy(target, temp_name, length - suffix);
  std::memcpy(target + length - suffix, old_suffix, std::strlen(old_suffix) + 1);
  return true;
}

// Syncs the directory that holds `path`, so that renames in it are
// durable: 0, or the error.  Some file systems cannot sync a directory;
// that is no failure.  The directory is named in `directory`.
int sync_directory(const char* path, char* directory, std::size_t size) {
  directory_of(path, directory, size);
  return qeb::sync_directory(directory);
}

void sync_directory_of(packet_state& p, const char* path) {
  char directory[path_size];
  int error = sync_directory(path, directory, sizeof directory);
  if (error != 0) output_failure(p, "sync directory", directory, error);
}

// Syncs a closed file by its name: 0, or the error.
int sync_file(const char* name) {
  return fs().sync_path(name, false);
}

// Opens the directory the outputs go to, before the first of them is
// created, so that the commit's sync reports every write-back error since.
void open_output_directory(packet_state& p) {
  pending_outputs_record& o = p.pending_outputs;
  if (o.directory_fd >= 0) return;
  char probe[path_size];
  form_temp_name(naming_of(p), probe, sizeof probe, 0);
  directory_of(probe, o.directory, sizeof o.directory);
  o.directory_fd = fs().open_at(AT_FDCWD, o.directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (o.directory_fd < 0) output_failure(p, "sync directory", o.directory, errno);
}

void close_output_directory(packet_state& p) {
  if (p.pending_outputs.directory_fd >= 0) fs().close(p.pending_outputs.directory_fd);
  p.pending_outputs.directory_fd = -1;
}

void open_outgoing_packet_file(packet_state& p, packet_file& file) {
  open_output_directory(p);
  const output_naming naming = naming_of(p);
  for (unsigned tries = 0;; ++tries) {
    if (tries == max_name_tries) {
      log_message(0, '!', "Could not create packet \"%s\": no free name after %u tries.\n",
                  file.temp_name, max_name_tries);
      file.temp_name[0] = '\0';
      discard_packet_in_progress(p);
      shutdown(3);
    }
    std::uint32_t number = next_file_number(naming);
    form_name(naming, file.name, sizeof file.name, number, ".Pkt");
    form_temp_name(naming, file.temp_name, sizeof file.temp_name, number);
    // The temporary name needs no look-up: its exclusive creation fails
    // with EEXIST for anything of that name.
    if (name_exists(file.name)) continue;
    int fd = fs().open_at(AT_FDCWD, file.temp_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      file.fd = fd;
      break;
    }
    if (errno == EEXIST) continue;
    int error = errno;
    char failed[sizeof file.temp_name];
    std::memcpy(failed, file.temp_name, sizeof failed);
    file.temp_name[0] = '\0';  // nothing of ours to delete
    output_failure(p, "create packet", failed, error);
  }
  file.position = file.buffer;
  file.count = packet_buffer_size;
}

// Writes the used part of the buffer to the file.
void flush_buffer(packet_state& p, packet_file& file) {
  std::size_t length = static_cast<std::size_t>(file.position - file.buffer);
  const std::uint8_t* data = file.buffer;
  while (length > 0) {
    ssize_t written = fs().write(file.fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      output_failure(p, "write packet", file.temp_name, written < 0 ? errno : ENOSPC);
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  file.position = file.buffer;
  file.count = packet_buffer_size;
}

void buffer_bytes(packet_state& p, const std::uint8_t* data, std::size_t length,
                  packet_file& file) {
  while (length > 0) {
    if (file.count < length) {
      std::memcpy(file.position, data, file.count);
      data += file.count;
      length -= file.count;
      file.position += file.count;
      file.count = 0;
      flush_buffer(p, file);
    } else {
      std::memcpy(file.position, data, length);
      file.position += length;
      file.count = static_cast<std::uint16_t>(file.count - length);
      length = 0;
    }
  }
}

// Gives a complete file its final name, counting filename_time on while the
// name is taken: 0, or the error (logged here).  `name` has room for `size`
// bytes; a name formed anew has the width of the one before.
int give_final_name(const output_naming& naming, const char* temp_name, char* name,
                    std::size_t size, commit_report& report) {
  for (unsigned tries = 0;; ++tries) {
    int error = rename_no_replace(AT_FDCWD, temp_name, name);
    if (error == 0) return 0;
    if (error != EEXIST || tries == max_name_tries) {
      report.line("Could not rename \"%s\" to \"%s\": %s.\n", temp_name, name,
                  std::strerror(error));
      return error;
    }
    // Someone took the name while the packet was written: the next number.
    form_name(naming, name, size, next_file_number(naming), ".Pkt");
  }
}

// Deletes a temporary file of ours that is not to be kept.
void delete_temporary(const char* name, commit_report& report) {
  if (fs().unlink_at(AT_FDCWD, name) != 0 && errno != ENOENT) {
    report.line("Could not delete \"%s\": %s.\n", name, std::strerror(errno));
  }
}

void free_pending_list(pending_outputs_record& batch) {
  while (batch.first != nullptr) {
    pending_packet* entry = batch.first;
    batch.first = entry->next;
    free_memory(entry);
  }
  batch.last = nullptr;
  batch.packets = 0;
}

void close_directory_of(pending_outputs_record& batch) {
  if (batch.directory_fd >= 0) fs().close(batch.directory_fd);
  batch.directory_fd = -1;
}

// Makes the waiting outputs durable: one sync of their file system, or,
// where there is no such call, a sync of each file.  On failure the error
// is logged: 0, or the error.
int sync_pending_outputs(const pending_outputs_record& batch, commit_report& report) {
  int error = ENOSYS;
#if defined(__linux__)
  if (batch.directory_fd >= 0) {
    error = fs().syncfs(batch.directory_fd) == 0 ? 0 : errno;
    if (error != 0 && error != ENOSYS) {
      report.line("Could not write packets in \"%s\": %s.\n", batch.directory,
                  std::strerror(error));
      return error;
    }
  }
#endif
  if (error == 0) return 0;
  for (pending_packet* entry = batch.first; entry != nullptr; entry = entry->next) {
    for (const char* name : {entry->info_temp, entry->replacement_temp}) {
      if (name == nullptr) continue;
      error = sync_file(name);
      if (error != 0) {
        report.line("Could not write packet \"%s\": %s.\n", name, std::strerror(error));
        return error;
      }
    }
  }
  return 0;
}

// What became of an inbound packet that was to be replaced or deleted.
enum class put_result { in_place, changed, failed };

// Whether `name` holds the file that was read for the entry: in_place when
// it does, changed when it holds another file or none.  A look-up that
// fails for another reason is reported and gives failed: what the name
// holds cannot be told, and a packet taken for changed would be left with
// no word of the failure.
put_result look_at_name(const char* name, const pending_packet& entry, commit_report& report) {
  struct stat info;
  if (fs().stat_at(AT_FDCWD, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    int error = errno;
    if (error == ENOENT) return put_result::changed;
    report.line("Could not look up \"%s\": %s.\n", log_shown(name).text(), std::strerror(error));
    return put_result::failed;
  }
  return info.st_dev == entry.read.device && info.st_ino == entry.read.inode
             ? put_result::in_place
             : put_result::changed;
}

// An entry whose inbound name no longer holds the file that was read:
// logged, its outputs deleted, the name left as it is.
void leave_changed_packet(pending_packet& entry, commit_report& report) {
  report.packet_line("Packet \"%s\" changed while it was checked; left for the next run.\n",
                     log_shown(entry.inbound_path).text());
  if (entry.info_temp != nullptr) delete_temporary(entry.info_temp, report);
  if (entry.replacement_temp != nullptr) delete_temporary(entry.replacement_temp, report);
  entry.info_temp = entry.replacement_temp = entry.inbound_path = nullptr;
}

// Where a rename's flag is not known to the file system.
bool flag_unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP;
}

// Puts the replacement in the inbound packet's place, if the name still
// holds the file that was read.  The two names are exchanged in one step,
// which leaves the inbound packet under the replacement's temporary name
// (its second name) and frees nothing; what the exchange took from the
// name is then compared with the file read.  Only a file moved in under
// the name between the look before and the exchange is found there: it is
// given its name back by a second exchange at once.  Where names cannot
// be exchanged, the packet first gets a second name by a link, which is
// compared, and the replacement is renamed over the name.  A failure is
// reported here.
put_result replace_inbound(pending_packet& entry, commit_report& report) {
  const char* inbound = entry.inbound_path;
  const char* temp = entry.replacement_temp;
  if (fs().rename_at(AT_FDCWD, temp, AT_FDCWD, inbound, RENAME_EXCHANGE) == 0) {
    put_result found = look_at_name(temp, entry, report);
    if (found == put_result::in_place) {
      std::snprintf(entry.second_name, entry.second_name_size, "%s", temp);
      return put_result::in_place;
    }
    if (fs().rename_at(AT_FDCWD, temp, AT_FDCWD, inbound, RENAME_EXCHANGE) != 0) {
      // The file that came in stays under the temporary name, not deleted.
      report.line("Could not rename \"%s\" to \"%s\": %s.\n", temp, log_shown(inbound).text(),
                  std::strerror(errno));
      entry.replacement_temp = nullptr;
      return put_result::failed;
    }
    return found;
  }
  int error = errno;
  if (!flag_unsupported(error)) {
    report.line("Could not rename \"%s\" to \"%s\": %s.\n", temp, log_shown(inbound).text(),
                std::strerror(error));
    return put_result::failed;
  }
  bool linked = form_old_name(temp, entry.second_name, entry.second_name_size) &&
                fs().link_at(AT_FDCWD, inbound, AT_FDCWD, entry.second_name) == 0;
  if (!linked) entry.second_name[0] = '\0';
  put_result found = look_at_name(linked ? entry.second_name : inbound, entry, report);
  if (found != put_result::in_place) {
    if (linked) delete_temporary(entry.second_name, report);
    entry.second_name[0] = '\0';
    return found;
  }
  if (fs().rename_at(AT_FDCWD, temp, AT_FDCWD, inbound) != 0) {
    error = errno;
    if (linked) delete_temporary(entry.second_name, report);
    entry.second_name[0] = '\0';
    report.line("Could not rename \"%s\" to \"%s\": %s.\n", temp, log_shown(inbound).text(),
                std::strerror(error));
    return put_result::failed;
  }
  return put_result::in_place;
}

// Deletes an inbound packet of which nothing was kept, if its name still
// holds the file that was read: the packet is moved to a second name of
// its own in one step, compared there, and unlinked once the directory is
// synced.  A file moved in under the name meanwhile goes back to it.
put_result delete_inbound(const output_naming& naming, pending_packet& entry,
                          commit_report& report) {
  const char* inbound = entry.inbound_path;
  // Named after the packet's inode, which no other packet of the batch
  // has; the next number when the name is taken.
  auto number = static_cast<std::uint32_t>(entry.read.inode);
  for (unsigned tries = 0;; ++tries) {
    form_hidden_name(naming, entry.second_name, entry.second_name_size, number + tries, old_suffix);
    int error = rename_no_replace(AT_FDCWD, inbound, entry.second_name);
    if (error == 0) break;
    if (error != EEXIST || tries == max_name_tries) {
      entry.second_name[0] = '\0';
      report.line("Could not delete packet \"%s\": %s.\n", log_shown(inbound).text(),
                  std::strerror(error));
      return put_result::failed;
    }
  }
  put_result found = look_at_name(entry.second_name, entry, report);
  if (found == put_result::in_place) return put_result::in_place;
  int error = rename_no_replace(AT_FDCWD, entry.second_name, inbound);
  if (error == EEXIST) {
    // Yet another file under the name: this one gets a packet name of its own.
    char name[path_size];
    form_name(naming, name, sizeof name, next_file_number(naming), ".pkt");
    error = give_final_name(naming, entry.second_name, name, sizeof name, report);
  } else if (error != 0) {
    report.line("Could not rename \"%s\" to \"%s\": %s.\n", entry.second_name,
                log_shown(inbound).text(), std::strerror(error));
  }
  entry.second_name[0] = '\0';
  return error == 0 ? found : put_result::failed;
}

// Gives an inbound packet that is to be kept its second name for the keep
// directory, if its name still holds the file that was read: a link, which
// is then compared (a file moved in under the name meanwhile is not
// kept).  A failure is reported here: the packet stays as it was.
put_result link_for_keeping(pending_packet& entry, commit_report& report) {
  if (fs().link_at(AT_FDCWD, entry.inbound_path, AT_FDCWD, entry.keep_name) != 0) {
    report.line("Could not keep packet \"%s\" as \"%s\": %s.\n",
                log_shown(entry.inbound_path).text(), log_shown(entry.keep_name).text(),
                std::strerror(errno));
    return put_result::failed;
  }
  entry.kept = true;
  put_result found = look_at_name(entry.keep_name, entry, report);
  if (found == put_result::in_place) return put_result::in_place;
  delete_temporary(entry.keep_name, report);
  entry.kept = false;
  return found;
}

// Moves the kept packets of a batch from their second names in the inbound
// into the keep directory and syncs it.  A packet that cannot be moved is
// reported and stays under its second name, which the next run moves; the
// commit does not fail for it, since its mail is in place.
void move_kept_packets(const output_naming& naming, pending_outputs_record& batch,
                       commit_report& report) {
  bool moved = false;
  std::time_t now = std::time(nullptr);
  for (pending_packet* entry = batch.first; entry != nullptr; entry = entry->next) {
    if (!entry->kept || !entry->in_place) continue;
    char target[path_size];
    int error =
        move_to_keep_directory(entry->keep_name, naming.keep_directory, now, target, sizeof target);
    if (error == 0) {
      moved = true;
    } else {
      report.line("Could not rename \"%s\" to \"%s\": %s.\n", log_shown(entry->keep_name).text(),
                  log_shown(target).text(), std::strerror(error));
    }
    entry->kept = false;
  }
  if (moved) {
    int error = qeb::sync_directory(naming.keep_directory);
    if (error != 0) {
      report.line("Could not sync directory \"%s\": %s.\n",
                  log_shown(naming.keep_directory).text(), std::strerror(error));
    }
  }
}

// Commits a batch of outputs: one sync of the file system makes every one
// durable; then every info packet gets its final name and the directory
// is synced; then every replacement takes its inbound packet's place (or
// the inbound packet is deleted) and the directory is synced again.  An
// inbound packet whose name no longer holds the file that was read is
// left alone and its outputs are deleted (looked at before its info packet
// is named, and again when it is replaced).  The directory is closed;
// every entry tells whether its packet is in place; the list is left for
// the caller to free.  True when anything failed (reported).  Touches only
// the batch, the files and the name counter, so it may run on the commit
// thread.
bool commit_batch(const output_naming& naming, pending_outputs_record& batch,
                  commit_report& report) {
  bool failed = false;
  char directory[path_size];

  bool any_output = false;
  for (pending_packet* entry = batch.first; entry != nullptr; entry = entry->next) {
    if (entry->info_temp != nullptr || entry->replacement_temp != nullptr) any_output = true;
  }
  // 1. Every output durable before anything is renamed; when that fails,
  // nothing is renamed and every inbound packet stays.
  if (any_output && sync_pending_outputs(batch, report) != 0) {
    for (pending_packet* entry = batch.first; entry != nullptr; entry = entry->next) {
      if (entry->info_temp != nullptr) delete_temporary(entry->info_temp, report);
      if (entry->replacement_temp != nullptr) delete_temporary(entry->replacement_temp, report);
      entry->info_temp = entry->replacement_temp = entry->inbound_path = nullptr;
    }
    failed = true;
  }
  close_directory_of(batch);

  // 2. The info packets get their final names: each before its replacement
  // takes the inbound packet's place, so that a crash can at worst repeat
  // an info packet, never lose one.  A packet whose info packet cannot be
  // named is left as it was.
  const char* named = nullptr;
  for (pending_packet* entry = batch.first; entry != nullptr; entry = entry->next) {
    if (entry->inbound_path == nullptr) continue;
    put_result found = look_at_name(entry->inbound_path, *entry, report);
    if (found == put_result::changed) {
      leave_changed_packet(*entry, report);
      continue;
    }
    if (found == put_result::in_place) {
      if (entry->info_temp == nullptr) continue;
      if (give_final_name(naming, entry->info_temp, entry->info_name, entry->info_name_size,
                          report) == 0) {
        named = entry->info_name;
        entry->info_temp = nullptr;
        continue;
      }
    }
    // The info packet could not be named, or the name not looked up.
    if (entry->info_temp != nullptr) delete_temporary(entry->info_temp, report);
    if (entry->replacement_temp != nullptr) delete_temporary(entry->replacement_temp, report);
    entry->info_temp = entry->replacement_temp = entry->inbound_path = nullptr;
    failed = true;
  }
  if (named != nullptr) {
    int error = sync_directory(named, directory, sizeof directory);
    if (error != 0) {
      report.line("Could not sync directory \"%s\": %s.\n", directory, std::strerror(error));
      // The names may not be durable: no inbound packet may go yet.
      for (pending_packet* entry = batch.first; entry != nullptr; entry = entry->next) {
        if (entry->replacement_temp != nullptr) delete_temporary(entry->replacement_temp, report);
        entry->replacement_temp = entry->inbound_path = nullptr;
      }
      failed = true;
    }
  }

  // 3. Each replacement takes its inbound packet's place in one step, or
  // the inbound packet is deleted when nothing of it was kept.  Either
  // way the packet keeps a second name, so that nothing is freed inside
  // the directory's lock, which the checker's creations and look-ups in
  // the same directory wait for; the second names go after the directory
  // sync, by unlinks, which free the blocks outside the lock.
  const char* changed =
      batch.renamed_in_directory[0] != '\0' ? batch.renamed_in_directory : nullptr;
  for (pending_packet* entry = batch.first; entry != nullptr; entry = entry->next) {
    if (entry->inbound_path == nullptr) continue;
    // A last look: the name may have changed since the info packet was named.
    put_result result = look_at_name(entry->inbound_path, *entry, report);
    if (result == put_result::in_place && entry->keep_name != nullptr) {
      result = link_for_keeping(*entry, report);
    }
    if (result == put_result::in_place) {
      result = entry->replacement_temp != nullptr ? replace_inbound(*entry, report)
                                                  : delete_inbound(naming, *entry, report);
    }
    if (result == put_result::in_place) {
      entry->in_place = true;
      changed = entry->inbound_path;
      continue;
    }
    // Not replaced: nothing of it is kept.
    if (entry->kept) delete_temporary(entry->keep_name, report);
    entry->kept = false;
    if (result == put_result::changed) {
      leave_changed_packet(*entry, report);
    } else {
      if (entry->replacement_temp != nullptr) delete_temporary(entry->replacement_temp, report);
      failed = true;
    }
  }
  bool renames_durable = true;
  if (changed != nullptr) {
    int error = sync_directory(changed, directory, sizeof directory);
    if (error != 0) {
      report.line("Could not sync directory \"%s\": %s.\n", directory, std::strerror(error));
      failed = true;
      renames_durable = false;
    }
  }
  // 4. The replaced packets' second names go once the renames are durable
  // (otherwise the next run removes them).
  for (pending_packet* entry = batch.first; entry != nullptr; entry = entry->next) {
    if (entry->second_name[0] == '\0') continue;
    if (renames_durable) delete_temporary(entry->second_name, report);
    entry->second_name[0] = '\0';
  }
  batch.renamed_in_directory[0] = '\0';
  // 5. The kept packets move into the keep directory, once their
  // replacements are durable (otherwise the next run moves them).
  if (renames_durable) move_kept_packets(naming, batch, report);
  return failed;
}

// Keeps what became of each packet of a batch whose commit has ended.
void keep_outcomes(commit_outcome_record& o, const pending_outputs_record& batch) {
  if (o.taken == o.count) o.taken = o.count = 0;
  for (const pending_packet* entry = batch.first; entry != nullptr; entry = entry->next) {
    if (o.count == o.room) {
      std::uint32_t room = o.room == 0 ? 128 : 2 * o.room;
      bool* grown = static_cast<bool*>(allocate_memory(room * sizeof(bool)));
      if (o.count != 0) std::memcpy(grown, o.in_place, o.count * sizeof(bool));
      free_memory(o.in_place);
      o.in_place = grown;
      o.room = room;
    }
    o.in_place[o.count++] = entry->in_place;
  }
}

// Commits the batch handed over and notes its end, last.
void commit_handed_batch(background_commit_record& b) {
  commit_report report{&b.lines};
  b.failed = commit_batch(b.naming, b.batch, report);
  std::atomic_ref<bool>(b.finished).store(true, std::memory_order_release);
}

// The commit thread.  Signals are for the checker's own thread, which
// looks at the stop flag.
void run_background_commit(background_commit_record* b) {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  commit_handed_batch(*b);
}

// Logs the commit thread's lines, one log line each, at the level and
// with the type each begins with.
void log_background_lines(const std::string& lines) {
  std::size_t start = 0;
  while (start + 2 <= lines.size()) {
    std::size_t end = lines.find('\n', start);
    end = end == std::string::npos ? lines.size() : end + 1;
    log_message(lines[start] - '0', lines[start + 1], "%.*s", static_cast<int>(end - start - 2),
                lines.data() + start + 2);
    start = end;
  }
}

}  // namespace

void write_bytes(packet_state& p, const void* data, std::uint16_t length, packet_file& file) {
  if (file.fd < 0) {
    open_outgoing_packet_file(p, file);
    std::uint8_t header[packet_header_size];
    write_packet_header(file.header, header);
    buffer_bytes(p, header, sizeof header, file);
  }
  buffer_bytes(p, static_cast<const std::uint8_t*>(data), length, file);
}

void begin_info_message(packet_state& p, std::uint16_t orig_net, std::uint16_t orig_node,
                        std::uint16_t dest_net, std::uint16_t dest_node, std::uint16_t attribute) {
  message_header header{};
  header.message_type = 2;
  header.orig_node = orig_node;
  header.dest_node = dest_node;
  header.orig_net = orig_net;
  header.dest_net = dest_net;
  header.attribute = attribute;
  header.cost = 0;
  std::uint8_t bytes[message_header_size];
  write_message_header(header, bytes);
  p.info_packet.message_length = 0;
  write_structure(p, bytes, message_header_size);
}

void write_structure(packet_state& p, const void* data, std::uint16_t length) {
  if (length == 0) return;
  write_bytes(p, data, length, p.info_packet);
  p.info_packet.message_length = static_cast<std::uint16_t>(p.info_packet.message_length + length);
}

void write_string(packet_state& p, const char* text) {
  std::size_t length = std::strlen(text);
  if (length == 0) return;
  write_bytes(p, text, static_cast<std::uint16_t>(length), p.info_packet);
  p.info_packet.message_length = static_cast<std::uint16_t>(p.info_packet.message_length + length);
}

void write_full_string(packet_state& p, const char* text) {
  std::size_t length = std::strlen(text) + 1;
  write_bytes(p, text, static_cast<std::uint16_t>(length), p.info_packet);
  p.info_packet.message_length = static_cast<std::uint16_t>(p.info_packet.message_length + length);
}

void write_formatted_string(packet_state& p, const char* format, ...) {
  char line[formatted_line_size];
  std::va_list args;
  va_start(args, format);
  int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length <= 0) return;
  std::size_t used = static_cast<std::size_t>(length);
  if (used >= sizeof line) used = sizeof line - 1;
  write_bytes(p, line, static_cast<std::uint16_t>(used), p.info_packet);
  p.info_packet.message_length = static_cast<std::uint16_t>(p.info_packet.message_length + used);
}

void close_outgoing_packet_file(packet_state& p, packet_file& file) {
  if (file.fd < 0) return;
  static const std::uint8_t packet_end[2] = {0, 0};
  write_bytes(p, packet_end, sizeof packet_end, file);
  flush_buffer(p, file);
  // Written out by the kernel's own writeback, which the commit's sync of
  // the file system waits for on the commit thread; starting it here would
  // make the checker's thread do that work.
  set_file_time(p.incoming_packet, file.fd);
  int fd = file.fd;
  file.fd = -1;
  if (fs().close(fd) != 0) output_failure(p, "write packet", file.temp_name, errno);
}

void finish_outgoing_packet_file(packet_state& p, packet_file& file) {
  if (file.temp_name[0] == '\0') return;
  int error = sync_file(file.temp_name);
  if (error != 0) output_failure(p, "write packet", file.temp_name, error);
  commit_report report;
  if (give_final_name(naming_of(p), file.temp_name, file.name, sizeof file.name, report) != 0) {
    discard_packet_in_progress(p);
    shutdown(3);
  }
  file.temp_name[0] = '\0';
  if (p.pending_outputs.first == nullptr) close_output_directory(p);
  sync_directory_of(p, file.name);
}

void defer_packet_outputs(packet_state& p, const char* inbound_path, const file_identity& read,
                          bool keep) {
  packet_file& info = p.info_packet;
  packet_file& replacement = p.replacement_packet;
  pending_outputs_record& pending_outputs = p.pending_outputs;
  std::size_t info_length = info.temp_name[0] != '\0' ? std::strlen(info.temp_name) + 1 : 0;
  std::size_t replacement_length =
      replacement.temp_name[0] != '\0' ? std::strlen(replacement.temp_name) + 1 : 0;
  std::size_t path_length = std::strlen(inbound_path) + 1;
  // The final name is rewritten in place when it is taken, always with a
  // number of the same width, so its own length is room enough.
  std::size_t info_name_length = info_length != 0 ? strnlen(info.name, path_size - 1) + 1 : 0;
  // A second name is a hidden name of ours, formed like a temporary name.
  char probe[path_size];
  form_hidden_name(naming_of(p), probe, sizeof probe, 0, temp_suffix);
  std::size_t second_name_length = std::strlen(probe) + 1;
  char keep_name[path_size];
  std::size_t keep_name_length = 0;
  if (keep && p.config->general_info.mail_keep_originals != nullptr) {
    if (form_keep_second_name(inbound_path, keep_name, sizeof keep_name)) {
      keep_name_length = std::strlen(keep_name) + 1;
    } else {
      log_message(0, '!', "Could not keep packet \"%s\": its path is too long.\n",
                  log_shown(inbound_path).text());
    }
  }
  std::size_t size = sizeof(pending_packet) + info_length + info_name_length + replacement_length +
                     path_length + second_name_length + keep_name_length;
  // Allocated before the records give up their names: when memory runs
  // out, the fatal stop still finds them and deletes the files.
  auto* entry = static_cast<pending_packet*>(allocate_memory(size));
  char* text = reinterpret_cast<char*>(entry + 1);
  if (info_length != 0) {
    entry->info_temp = text;
    std::memcpy(text, info.temp_name, info_length);
    text += info_length;
    entry->info_name = text;
    entry->info_name_size = info_name_length;
    std::memcpy(text, info.name, info_name_length - 1);
    text += info_name_length;
  }
  if (replacement_length != 0) {
    entry->replacement_temp = text;
    std::memcpy(text, replacement.temp_name, replacement_length);
    text += replacement_length;
  }
  entry->inbound_path = text;
  std::memcpy(text, inbound_path, path_length);
  text += path_length;
  entry->second_name = text;
  entry->second_name_size = second_name_length;
  text += second_name_length;
  if (keep_name_length != 0) {
    entry->keep_name = text;
    std::memcpy(text, keep_name, keep_name_length);
  }
  entry->read = read;
  entry->next = nullptr;
  if (pending_outputs.last != nullptr) {
    pending_outputs.last->next = entry;
  } else {
    pending_outputs.first = entry;
  }
  pending_outputs.last = entry;
  ++pending_outputs.packets;
  info.temp_name[0] = '\0';
  replacement.temp_name[0] = '\0';
}

void defer_directory_sync(packet_state& p, const char* path) {
  char* renamed = p.pending_outputs.renamed_in_directory;
  if (renamed[0] == '\0') {
    std::snprintf(renamed, sizeof p.pending_outputs.renamed_in_directory, "%s", path);
  }
}

void commit_packet_outputs(packet_state& p, bool stopping) {
  pending_outputs_record& pending_outputs = p.pending_outputs;
  if (pending_outputs.committing) return;
  pending_outputs.committing = true;
  // The batch before, when its commit still runs, goes first.
  bool failed = !end_background_commit(p, true);
  commit_report report;
  failed = commit_batch(naming_of(p), pending_outputs, report) || failed;
  keep_outcomes(p.commit_outcomes, pending_outputs);
  free_pending_list(pending_outputs);
  pending_outputs.committing = false;
  if (failed && !stopping) shutdown(3);
}

void begin_background_commit(packet_state& p) {
  background_commit_record& b = p.background_commit;
  end_background_commit(p, false);  // one at a time
  b.batch = p.pending_outputs;
  b.naming = naming_of(p);
  p.pending_outputs = {};
  b.finished = false;
  b.failed = false;
  b.lines.clear();
  try {
    b.thread = std::thread(run_background_commit, &b);
  } catch (const std::system_error&) {
    // No thread to be had: the commit is made here and now.
    commit_handed_batch(b);
  }
}

bool take_commit_outcome(packet_state& p, bool& in_place) {
  commit_outcome_record& o = p.commit_outcomes;
  if (o.taken == o.count) return false;
  in_place = o.in_place[o.taken++];
  return true;
}

bool background_commit_running(const packet_state& p) {
  return p.background_commit.thread.joinable() || p.background_commit.finished;
}

bool background_commit_finished(packet_state& p) {
  background_commit_record& b = p.background_commit;
  return std::atomic_ref<bool>(b.finished).load(std::memory_order_acquire);
}

bool end_background_commit(packet_state& p, bool stopping) {
  background_commit_record& b = p.background_commit;
  if (!background_commit_running(p)) return true;
  if (b.thread.joinable()) b.thread.join();
  log_background_lines(b.lines);
  keep_outcomes(p.commit_outcomes, b.batch);
  free_pending_list(b.batch);
  bool failed = b.failed;
  b.batch = {};
  b.lines.clear();
  b.failed = false;
  b.finished = false;
  if (failed && !stopping) shutdown(3);
  return !failed;
}

void build_info_packet_header(packet_state& p, const std::tm& when) {
  const message_info_record& def = p.config->def;
  packet_header& h = p.info_packet.header;
  h = packet_header{};
  h.orig_zone = def.system_zone;
  h.dest_zone = def.system_zone;
  h.orig_net = def.system_net;
  h.dest_net = def.system_net;
  h.orig_node = def.system_node;
  h.dest_node = def.system_node;
  h.year = static_cast<std::uint16_t>(when.tm_year + 1900);
  h.month = static_cast<std::uint16_t>(when.tm_mon);
  h.day = static_cast<std::uint16_t>(when.tm_mday);
  h.hour = static_cast<std::uint16_t>(when.tm_hour);
  h.minute = static_cast<std::uint16_t>(when.tm_min);
  h.second = static_cast<std::uint16_t>(when.tm_sec);
  h.packet_type = 2;
  h.prodCode = qeb_product_code;
}

bool is_temp_name(const char* name) {
  return is_numbered_name(name, temp_prefix, true, temp_suffix);
}

bool is_old_packet_name(const char* name) {
  return is_numbered_name(name, temp_prefix, true, old_suffix);
}

void remove_leftover_outputs(packet_state& p) {
  // The outputs are created beside the names formed from the Mail.Inbound
  // text as written: their directory is the one of such a name.
  char probe[path_size];
  char directory[path_size];
  form_temp_name(naming_of(p), probe, sizeof probe, 0);
  directory_of(probe, directory, sizeof directory);
  // What the Mail.Inbound text puts in front of the names in that
  // directory (nothing when it ends with a separator).
  const char* slash = std::strrchr(probe, '/');
  std::string_view lead(slash != nullptr ? slash + 1 : probe);
  lead = lead.substr(0, lead.size() - std::strlen(temp_prefix) - 8 - std::strlen(temp_suffix));
  std::vector<directory_entry> entries;
  if (fs().list_directory(AT_FDCWD, directory, entries) != 0) return;
  std::uint64_t removed = 0;
  for (const directory_entry& entry : entries) {
    std::string_view name(entry.name);
    if (name.substr(0, lead.size()) != lead) continue;
    const char* bare = entry.name.c_str() + lead.size();
    const bool old_packet = is_old_packet_name(bare);
    if (!old_packet && !is_temp_name(bare)) continue;
    char path[path_size];
    int length = std::snprintf(path, sizeof path, "%s/%s", directory, entry.name.c_str());
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) continue;
    struct stat info;
    if (fs().stat_at(AT_FDCWD, path, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    if (fs().unlink_at(AT_FDCWD, path) == 0) {
      // A second name of a replaced packet is no output: it goes unsaid.
      if (!old_packet) ++removed;
    } else if (errno != ENOENT) {
      log_message(0, '!', "Could not delete \"%s\": %s.\n", path, std::strerror(errno));
    }
  }
  if (removed != 0) {
    log_message(2, '+', "Removed %s unfinished output%s of an interrupted run.\n", commas(removed),
                plural(removed));
  }
}

void discard_outgoing_packet_file(packet_file& file) {
  if (file.fd >= 0) {
    fs().close(file.fd);
    file.fd = -1;
  }
  if (file.temp_name[0] != '\0') {
    if (fs().unlink_at(AT_FDCWD, file.temp_name) != 0 && errno != ENOENT) {
      log_message(0, '!', "Could not delete \"%s\": %s.\n", file.temp_name, std::strerror(errno));
    }
    file.temp_name[0] = '\0';
  }
}

packet_state::~packet_state() {
  background_commit_record& b = background_commit;
  if (b.thread.joinable()) b.thread.join();
  close_directory_of(b.batch);
  close_directory_of(pending_outputs);
  for (packet_file* file : {&incoming_packet.file, &replacement_packet, &info_packet}) {
    if (file->fd >= 0) fs().close(file->fd);
    file->fd = -1;
  }
}

void output_failure(packet_state& p, const char* what, const char* name, int error) {
  log_message(0, '!', "Could not %s \"%s\": %s.\n", what, log_shown(name).text(),
              std::strerror(error));
  discard_packet_in_progress(p);
  shutdown(3);
}

}  // namespace qeb
