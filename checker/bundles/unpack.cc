// Unpacking the mail bundles of the inbound directory, crash-safe.
//
// One bundle goes through these steps; at every moment a kill leaves a
// state from which the next run (which first finishes every journal and
// then deletes every temporary no journal names) neither loses a message
// nor tosses one twice:
//   1. Each regular member is copied into a new hidden temporary
//      ".QEB-%08lx.unp" (created exclusively) and closed; then all of them
//      and the directory are synced.  Killed here: only temporaries exist, which the
//      next run deletes, and the bundle is unpacked again from scratch.
//   2. A free packet name "%08lx.pkt" is chosen for each, and the journal
//      ".QEB-<bundle>.jnl" naming the bundle and each pair is written under
//      a temporary name, synced, renamed into place and the directory
//      synced.  This is the commit: from here the bundle is never unpacked
//      again, the journal is finished instead.
//   3. Each temporary is renamed to its packet name without replacing
//      anything; a name that another process took in the meantime is
//      replaced by a new one in the journal (rewritten as in step 2) before
//      the rename.  The directory is synced, the bundle deleted, the
//      directory synced, and the journal deleted.
// Finishing a journal repeats step 3: a temporary still there is renamed,
// a temporary that is gone was renamed already; the bundle is deleted only
// when it is still the file the journal describes (size, time, inode).
//
// Names inside a bundle come from another system and are never used.  A
// damaged bundle is renamed to "<bundle>.Bad" and nothing from it is kept;
// an ARC or ARJ bundle, which libarchive cannot read, is left as it is.
#include "checker/bundles/unpack.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "checker/base/log.h"
#include "checker/base/memory.h"
#include "checker/base/run_state.h"
#include "checker/base/stop.h"
#include "checker/bundles/archive_library.h"
#include "checker/config/settings.h"
#include "common/commas.h"
#include "common/file_system.h"
#include "common/fs_util.h"

namespace qeb {

bundle_state bundles;

namespace {

constexpr std::size_t data_size = 65536;
constexpr unsigned max_name_tries = 10000;
// A journal longer than this is no journal of ours.
constexpr std::size_t max_journal_size = 64u << 20;
constexpr std::size_t name_size = 64;

// A name found in the directory, kept until the directory has been read.
struct name_entry_list {
  name_entry_list* next;
  std::int64_t mtime_ns;  // its modification time, for the order of bundles
  char name[256];
};

void form_temp_name(char* target, std::uint32_t number) {
  std::snprintf(target, name_size, ".QEB-%08lx.unp", static_cast<unsigned long>(number));
}

void form_packet_name(char* target, std::uint32_t number) {
  std::snprintf(target, name_size, "%08lx.pkt", static_cast<unsigned long>(number));
}

void form_journal_name(char* target, std::size_t size, const char* bundle, bool temporary) {
  std::snprintf(target, size, ".QEB-%s.jnl%s", bundle, temporary ? ".unp" : "");
}

bool exists_in_directory(const char* name) {
  struct stat info;
  return fstatat(bundles.directory_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

int sync_directory() { return qeb::sync_directory(bundles.directory_fd); }

// Writes all bytes: 0, or the error.
int write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    ssize_t written = ::write(fd, p, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : ENOSPC;
    p += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

void free_archive() {
  if (bundles.reader != nullptr) archive_library.read_free(bundles.reader);
  bundles.reader = nullptr;
  if (bundles.bundle_fd >= 0) close(bundles.bundle_fd);
  bundles.bundle_fd = -1;
}

void forget_pairs() {
  free_memory(bundles.journal.pairs);
  bundles.journal.pairs = nullptr;
  bundles.journal.n_pairs = 0;
  bundles.pairs_room = 0;
}

// Deletes the temporaries of the bundle being unpacked (before its commit)
// and the journal being written: nothing of the bundle is kept.
void discard_extracted() {
  if (bundles.output_fd >= 0) close(bundles.output_fd);
  bundles.output_fd = -1;
  char name[name_size];
  for (std::uint32_t i = 0; i < bundles.journal.n_pairs; ++i) {
    form_temp_name(name, bundles.journal.pairs[i].temp_number);
    unlinkat(bundles.directory_fd, name, 0);
  }
  if (bundles.journal_temp) {
    char journal[300];
    form_journal_name(journal, sizeof journal, bundles.journal.bundle_name, true);
    unlinkat(bundles.directory_fd, journal, 0);
    bundles.journal_temp = false;
  }
  forget_pairs();
}

void close_directory() {
  if (bundles.directory_fd >= 0) close(bundles.directory_fd);
  bundles.directory_fd = -1;
}

// A write failure before the commit: logged, what was extracted deleted,
// the bundle left, the run ended with 3.
[[noreturn]] void unpack_failure(const char* what, const char* name, int error) {
  log_message(0, '!', "Could not %s \"%s%s\": %s.\n", what, bundles.directory,
              log_shown(name).text(), std::strerror(error));
  free_archive();
  discard_extracted();
  close_directory();
  shutdown(3);
}

// A failure after the commit: the journal stays, and the next run finishes it.
[[noreturn]] void finish_failure(const char* what, const char* name, int error) {
  log_message(0, '!', "Could not %s \"%s%s\": %s.\n", what, bundles.directory,
              log_shown(name).text(), std::strerror(error));
  forget_pairs();
  close_directory();
  shutdown(3);
}

// Writes the journal of bundles.journal: under its temporary name, synced,
// renamed over the journal, and the directory synced; 0 or the error,
// `failed` naming the file.
int write_journal(const char*& failed) {
  static char journal_temp[300], journal[300];
  form_journal_name(journal_temp, sizeof journal_temp, bundles.journal.bundle_name, true);
  form_journal_name(journal, sizeof journal, bundles.journal.bundle_name, false);
  failed = journal_temp;
  std::size_t size = journal_size(bundles.journal);
  auto* bytes = static_cast<std::uint8_t*>(allocate_memory(size));
  encode_journal(bundles.journal, bytes);
  unlinkat(bundles.directory_fd, journal_temp, 0);  // one a killed run left
  int fd =
      openat(bundles.directory_fd, journal_temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    free_memory(bytes);
    return errno;
  }
  bundles.journal_temp = true;
  int error = write_all(fd, bytes, size);
  free_memory(bytes);
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return error;
  if (renameat(bundles.directory_fd, journal_temp, bundles.directory_fd, journal) != 0) {
    return errno;
  }
  bundles.journal_temp = false;
  failed = journal;
  return sync_directory();
}

// A free packet name's number.
std::uint32_t free_packet_number() {
  char name[name_size];
  for (unsigned tries = 0; tries < max_name_tries; ++tries) {
    std::uint32_t number = run.filename_time++;
    form_packet_name(name, number);
    if (!exists_in_directory(name)) return number;
  }
  return run.filename_time++;  // the rename then reports the name as taken
}

// Step 3 for one pair: the temporary gets its packet name (or is found
// renamed already).  A name taken by someone else gets a new number, and the
// journal is rewritten before the rename.
void move_to_packet_name(std::uint32_t i) {
  journal_pair& pair = bundles.journal.pairs[i];
  char temp[name_size], packet[name_size];
  form_temp_name(temp, pair.temp_number);
  struct stat temp_info;
  if (fstatat(bundles.directory_fd, temp, &temp_info, AT_SYMLINK_NOFOLLOW) != 0) {
    return;  // renamed before the kill (and perhaps checked since)
  }
  for (unsigned tries = 0;; ++tries) {
    form_packet_name(packet, pair.final_number);
    int error = rename_no_replace(bundles.directory_fd, temp, packet);
    if (error == 0) return;
    if (error != EEXIST || tries == max_name_tries) finish_failure("rename", temp, error);
    // A link made by the fallback before a kill: the same file, done.
    struct stat packet_info;
    if (fstatat(bundles.directory_fd, packet, &packet_info, AT_SYMLINK_NOFOLLOW) == 0 &&
        packet_info.st_ino == temp_info.st_ino && packet_info.st_dev == temp_info.st_dev) {
      if (unlinkat(bundles.directory_fd, temp, 0) != 0) finish_failure("delete", temp, errno);
      return;
    }
    pair.final_number = free_packet_number();
    const char* failed = nullptr;
    error = write_journal(failed);
    if (error != 0) finish_failure("write journal", failed, error);
  }
}

// Step 3 after the renames: the bundle, when it is still the one the
// journal describes, then the journal go.
void finish_bundle() {
  const bundle_journal& j = bundles.journal;
  int error = sync_directory();
  if (error != 0) finish_failure("sync directory", "", error);
  struct stat info;
  if (fstatat(bundles.directory_fd, j.bundle_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) == j.bundle_size &&
      info.st_mtim.tv_sec == j.bundle_mtime &&
      static_cast<std::uint32_t>(info.st_mtim.tv_nsec) == j.bundle_mtime_ns &&
      info.st_ino == j.bundle_inode) {
    if (unlinkat(bundles.directory_fd, j.bundle_name, 0) != 0) {
      finish_failure("delete bundle", j.bundle_name, errno);
    }
    error = sync_directory();
    if (error != 0) finish_failure("sync directory", "", error);
  }
  char journal[300];
  form_journal_name(journal, sizeof journal, j.bundle_name, false);
  if (unlinkat(bundles.directory_fd, journal, 0) != 0 && errno != ENOENT) {
    finish_failure("delete journal", journal, errno);
  }
}

// Reads a whole file of the directory into an allocated block; null when it
// cannot be read or is too long.
std::uint8_t* read_small_file(const char* name, std::size_t& size) {
  int fd = openat(bundles.directory_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > max_journal_size) {
    close(fd);
    return nullptr;
  }
  size = static_cast<std::size_t>(info.st_size);
  auto* bytes = static_cast<std::uint8_t*>(allocate_memory(size + 1));
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, bytes + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  if (got != size) {
    free_memory(bytes);
    return nullptr;
  }
  return bytes;
}

bool has_prefix_suffix(const char* name, const char* prefix, const char* suffix) {
  std::size_t length = std::strlen(name), p = std::strlen(prefix), s = std::strlen(suffix);
  return length > p + s && std::strncmp(name, prefix, p) == 0 &&
         std::strcmp(name + length - s, suffix) == 0;
}

// Finishes the journal of an interrupted run; false when it cannot be read,
// which leaves it, its bundle and every temporary as they are.
bool finish_journal(const char* journal_name) {
  std::size_t size = 0;
  std::uint8_t* bytes = read_small_file(journal_name, size);
  char expected[300];
  bool ok = bytes != nullptr && decode_journal(bytes, size, bundles.journal);
  free_memory(bytes);
  if (ok) {
    form_journal_name(expected, sizeof expected, bundles.journal.bundle_name, false);
    ok = std::strcmp(expected, journal_name) == 0;
  }
  if (!ok) {
    forget_pairs();
    log_message(0, '!',
                "Could not read journal \"%s%s\"; it, its bundle and the unpacked files "
                "are left as they are.\n",
                bundles.directory, log_shown(journal_name).text());
    return false;
  }
  bundles.pairs_room = bundles.journal.n_pairs;
  for (std::uint32_t i = 0; i < bundles.journal.n_pairs; ++i) move_to_packet_name(i);
  finish_bundle();
  log_message(2, '+', "Finished unpacking %s, interrupted in an earlier run: %s packet%s.\n",
              log_shown(bundles.journal.bundle_name).text(), commas_long(bundles.journal.n_pairs),
              plural(bundles.journal.n_pairs));
  forget_pairs();
  return true;
}

// The names of the directory for which `wanted` holds, as a list.
name_entry_list* list_names(bool (*wanted)(const char*)) {
  name_entry_list* list = nullptr;
  int fd = dup(bundles.directory_fd);
  if (fd < 0) return nullptr;
  DIR* search = fdopendir(fd);
  if (search == nullptr) {
    close(fd);
    return nullptr;
  }
  rewinddir(search);
  while (dirent* found = readdir(search)) {
    if (!wanted(found->d_name) || std::strlen(found->d_name) >= sizeof list->name) continue;
    struct stat info;
    if (fstatat(bundles.directory_fd, found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    auto* entry = static_cast<name_entry_list*>(allocate_memory(sizeof(name_entry_list)));
    std::snprintf(entry->name, sizeof entry->name, "%s", found->d_name);
    entry->mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                      info.st_mtim.tv_nsec;
    entry->next = list;
    list = entry;
  }
  closedir(search);
  return list;
}

// The list in the order the files arrived: oldest first, and by name among
// files of the same time, so that a later bundle's packets get the higher
// names and are tossed after an earlier one's.
name_entry_list* sort_oldest_first(name_entry_list* list) {
  std::size_t n = 0;
  for (name_entry_list* entry = list; entry != nullptr; entry = entry->next) ++n;
  if (n < 2) return list;
  auto** entries = static_cast<name_entry_list**>(allocate_memory(sizeof(name_entry_list*) * n));
  std::size_t i = 0;
  for (name_entry_list* entry = list; entry != nullptr; entry = entry->next) entries[i++] = entry;
  std::sort(entries, entries + n, [](const name_entry_list* a, const name_entry_list* b) {
    if (a->mtime_ns != b->mtime_ns) return a->mtime_ns < b->mtime_ns;
    return std::strcmp(a->name, b->name) < 0;
  });
  for (i = 0; i + 1 < n; ++i) entries[i]->next = entries[i + 1];
  entries[n - 1]->next = nullptr;
  list = entries[0];
  free_memory(entries);
  return list;
}

void free_names(name_entry_list* list) {
  while (list != nullptr) {
    name_entry_list* next = list->next;
    free_memory(list);
    list = next;
  }
}

bool is_journal_name(const char* name) {
  return has_prefix_suffix(name, ".QEB-", ".jnl");
}

bool is_temp_name(const char* name) {
  return has_prefix_suffix(name, ".QEB-", ".unp");
}

// Finishes every journal, then deletes the temporaries no journal names;
// false when a journal could not be read.
bool recover() {
  bool all_read = true;
  name_entry_list* journals = list_names(is_journal_name);
  for (name_entry_list* entry = journals; entry != nullptr; entry = entry->next) {
    if (!finish_journal(entry->name)) all_read = false;
  }
  free_names(journals);
  if (!all_read) return false;

  name_entry_list* temps = list_names(is_temp_name);
  std::uint32_t deleted = 0;
  for (name_entry_list* entry = temps; entry != nullptr; entry = entry->next) {
    if (unlinkat(bundles.directory_fd, entry->name, 0) == 0) {
      ++deleted;
    } else {
      log_message(0, '!', "Could not delete \"%s%s\": %s.\n", bundles.directory,
                  log_shown(entry->name).text(), std::strerror(errno));
    }
  }
  free_names(temps);
  if (deleted != 0) {
    log_message(2, '+', "Deleted %s temporary file%s of an interrupted unpacking.\n",
                commas_long(deleted), plural(deleted));
  }
  return true;
}

void add_pair(std::uint32_t temp_number) {
  bundle_journal& j = bundles.journal;
  if (j.n_pairs == bundles.pairs_room) {
    std::uint32_t room = bundles.pairs_room != 0 ? bundles.pairs_room * 2 : 16;
    auto* pairs = static_cast<journal_pair*>(allocate_memory(sizeof(journal_pair) * room));
    if (j.n_pairs != 0) std::memcpy(pairs, j.pairs, sizeof(journal_pair) * j.n_pairs);
    free_memory(j.pairs);
    j.pairs = pairs;
    bundles.pairs_room = room;
  }
  j.pairs[j.n_pairs].temp_number = temp_number;
  j.pairs[j.n_pairs].final_number = 0;
  ++j.n_pairs;
}

// Creates the next temporary exclusively; its name is left in `name`.
void create_temporary(char* name) {
  for (unsigned tries = 0;; ++tries) {
    std::uint32_t number = run.filename_time++;
    form_temp_name(name, number);
    int fd = openat(bundles.directory_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      bundles.output_fd = fd;
      add_pair(number);
      return;
    }
    if (errno != EEXIST || tries == max_name_tries) unpack_failure("create packet", name, errno);
  }
}

// The damaged bundle: nothing of it is kept, it is renamed out of the way.
void set_aside_bundle(const char* name, const char* format, std::uint64_t size,
                      const char* reason) {
  // libarchive's reason may quote a member's name.
  log_message(2, '+', "%s (%s, %sb): damaged bundle: %s.\n", name, format, commas(size),
              log_shown(reason).text());
  free_archive();
  discard_extracted();
  char bad_name[300];
  std::snprintf(bad_name, sizeof bad_name, "%s.Bad", name);
  int error = rename_no_replace(bundles.directory_fd, name, bad_name);
  if (error == 0) {
    log_message(2, '+', "Renamed to \"%s%s\".\n", bundles.directory, bad_name);
    error = sync_directory();
    if (error != 0) unpack_failure("sync directory", "", error);
  } else {
    log_message(0, '!', "Could not rename \"%s%s\" to \"%s%s\": %s.\n", bundles.directory, name,
                bundles.directory, bad_name, std::strerror(error));
  }
}

// Whether a ZIP archive ends with its end record ("PK\5\6" within the last
// 65,557 bytes): without it the central directory is cut off, and the
// members after the cut would be lost without a word.
bool zip_has_end(int fd, std::uint64_t size) {
  constexpr std::size_t end_record = 22, max_comment = 65535;
  std::size_t tail =
      static_cast<std::size_t>(size < end_record + max_comment ? size : end_record + max_comment);
  if (tail < end_record) return false;
  auto* bytes = static_cast<std::uint8_t*>(allocate_memory(tail));
  ssize_t got = pread(fd, bytes, tail, static_cast<off_t>(size - tail));
  bool found = false;
  if (got == static_cast<ssize_t>(tail)) {
    for (std::size_t at = tail - end_record + 1; at-- > 0;) {
      if (bytes[at] == 'P' && bytes[at + 1] == 'K' && bytes[at + 2] == 5 && bytes[at + 3] == 6) {
        found = true;
        break;
      }
    }
  }
  free_memory(bytes);
  return found;
}

// The end of step 1: every temporary of the bundle and their names
// durable.  On Linux one sync of the file system does it (and reports a
// write-back error of any of them, since the directory was opened before
// they were written); elsewhere each was synced when it was closed.
void sync_temporaries() {
#if defined(__linux__)
  if (syncfs(bundles.directory_fd) != 0 && errno != ENOSYS) {
    char temp[name_size];
    form_temp_name(temp, bundles.journal.n_pairs != 0 ? bundles.journal.pairs[0].temp_number : 0);
    unpack_failure("write packet", temp, errno);
  }
#endif
  int error = sync_directory();
  if (error != 0) unpack_failure("sync directory", "", error);
}

// Step 1 for one member: copied into a new temporary, synced and closed.
// False when the member cannot be read (the bundle is damaged).
bool extract_member(struct archive_entry* entry, const char*& reason) {
  char temp[name_size];
  create_temporary(temp);
  for (;;) {
    la_ssize_t got = archive_library.read_data(bundles.reader, bundles.data, data_size);
    if (got == 0) break;
    if (got < 0) {
      reason = archive_library.error_string(bundles.reader);
      if (reason == nullptr) reason = "a member cannot be read";
      return false;
    }
    int error = write_all(bundles.output_fd, bundles.data, static_cast<std::size_t>(got));
    if (error != 0) unpack_failure("write packet", temp, error);
  }
  struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  if (archive_library.entry_mtime_is_set(entry)) {
    times[1].tv_sec = archive_library.entry_mtime(entry);
    times[1].tv_nsec = archive_library.entry_mtime_nsec(entry);
    times[0] = times[1];
  }
  futimens(bundles.output_fd, times);
#if defined(__linux__)
  // Only a start: the sync of all the bundle's temporaries waits for it.
  sync_file_range(bundles.output_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  if (fsync(bundles.output_fd) != 0) unpack_failure("write packet", temp, errno);
#endif
  int fd = bundles.output_fd;
  bundles.output_fd = -1;
  if (close(fd) != 0) unpack_failure("write packet", temp, errno);
  return true;
}

void unpack_bundle(const char* name) {
  bundle_journal& j = bundles.journal;
  forget_pairs();
  std::snprintf(j.bundle_name, sizeof j.bundle_name, "%s", name);
  char journal[300];
  form_journal_name(journal, sizeof journal, name, false);
  if (exists_in_directory(journal)) return;  // an unreadable journal: left alone

  int fd = openat(bundles.directory_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat info;
  if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    log_message(0, '!', "Could not open bundle \"%s%s\".\n", bundles.directory, name);
    return;
  }
  bundles.bundle_fd = fd;
  std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  j.bundle_size = size;
  j.bundle_mtime = info.st_mtim.tv_sec;
  j.bundle_mtime_ns = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
  j.bundle_inode = info.st_ino;

  std::uint8_t head[8] = {};
  ssize_t got = pread(fd, head, sizeof head, 0);
  const char* format = bundle_format(head, got > 0 ? static_cast<std::size_t>(got) : 0);
  if (format == nullptr) {
    set_aside_bundle(name, "unknown", size, "not an archive");
    return;
  }
  if (std::strcmp(format, "ARC") == 0 || std::strcmp(format, "ARJ") == 0) {
    log_message(0, '!',
                "Could not unpack bundle \"%s%s\" (%s, %sb): no %s unpacker; left "
                "unchecked.\n",
                bundles.directory, name, format, commas(size), format);
    free_archive();
    return;
  }

  if (std::strcmp(format, "ZIP") == 0 && !zip_has_end(fd, size)) {
    set_aside_bundle(name, format, size, "the end of the archive is missing");
    return;
  }

  if (!load_archive_library()) {
    log_message(0, '!',
                "Could not unpack bundle \"%s%s\" (%s, %sb): libarchive cannot be loaded (%s); "
                "left unchecked.\n",
                bundles.directory, name, format, commas(size), archive_library.error);
    free_archive();
    return;
  }
  const archive_library_record& a = archive_library;
  bundles.reader = a.read_new();
  if (bundles.reader == nullptr) unpack_failure("unpack bundle", name, ENOMEM);
  a.support_zip(bundles.reader);
  a.support_lha(bundles.reader);
  a.support_rar(bundles.reader);
  a.support_rar5(bundles.reader);
  a.support_7zip(bundles.reader);
  const char* reason = nullptr;
  if (a.open_fd(bundles.reader, fd, data_size) != ARCHIVE_OK) {
    reason = archive_library.error_string(bundles.reader);
    set_aside_bundle(name, format, size, reason != nullptr ? reason : "not an archive");
    return;
  }
  std::uint32_t left_out = 0;
  for (;;) {
    struct archive_entry* entry = nullptr;
    int status = a.next_header(bundles.reader, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      reason = archive_library.error_string(bundles.reader);
      set_aside_bundle(name, format, size, reason != nullptr ? reason : "a header cannot be read");
      return;
    }
    // Directories, links and devices are never made; only files hold packets.
    if (a.entry_filetype(entry) != AE_IFREG || a.entry_hardlink(entry) != nullptr) {
      if (a.entry_filetype(entry) != AE_IFDIR) ++left_out;
      continue;
    }
    if (!extract_member(entry, reason)) {
      set_aside_bundle(name, format, size, reason);
      return;
    }
  }
  free_archive();
  sync_temporaries();

  // Step 2: the commit.
  for (std::uint32_t i = 0; i < j.n_pairs; ++i) j.pairs[i].final_number = free_packet_number();
  const char* failed = nullptr;
  int error = write_journal(failed);
  if (error != 0) {
    // Once the journal has its name it may be on disk: the temporaries it
    // names must stay for the next run to finish, or it would take them for
    // renamed and delete the bundle.
    if (bundles.journal_temp || std::strstr(failed, ".jnl.unp") != nullptr) {
      unpack_failure("write journal", failed, error);
    }
    finish_failure("sync directory", "", error);
  }

  // Step 3.
  for (std::uint32_t i = 0; i < j.n_pairs; ++i) move_to_packet_name(i);
  finish_bundle();
  ++bundles.n_unpacked;
  bundles.n_packets += j.n_pairs;
  log_message(2, '+', "%s (%s, %sb): %s packet%s unpacked\n", name, format, commas(size),
              commas_long(j.n_pairs), plural(j.n_pairs));
  if (left_out != 0) {
    log_message(2, '+', "Left out %s member%s that %s not a file.\n", commas_long(left_out),
                plural(left_out), left_out == 1 ? "is" : "are");
  }
  forget_pairs();
}

}  // namespace

bool is_bundle_name(const char* name) {
  static const char* const weekdays[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  if (std::strlen(name) != 12 || name[8] != '.') return false;
  for (int i = 0; i < 8; ++i) {
    char c = name[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  bool weekday = false;
  for (const char* day : weekdays) {
    if (strncasecmp(name + 9, day, 2) == 0) weekday = true;
  }
  char last = name[11];
  bool alnum =
      (last >= '0' && last <= '9') || (last >= 'a' && last <= 'z') || (last >= 'A' && last <= 'Z');
  return weekday && alnum;
}

const char* bundle_format(const std::uint8_t* b, std::size_t size) {
  if (size >= 4 && b[0] == 'P' && b[1] == 'K' &&
      ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6) || (b[2] == 7 && b[3] == 8))) {
    return "ZIP";
  }
  if (size >= 7 && b[2] == '-' && b[3] == 'l' && (b[4] == 'h' || b[4] == 'z') && b[6] == '-') {
    return "LHA";
  }
  if (size >= 6 && std::memcmp(b, "Rar!\x1A\x07", 6) == 0) return "RAR";
  if (size >= 6 && std::memcmp(b, "7z\xBC\xAF\x27\x1C", 6) == 0) return "7Z";
  if (size >= 2 && b[0] == 0x60 && b[1] == 0xEA) return "ARJ";
  if (size >= 2 && b[0] == 0x1A && b[1] <= 0x1F) return "ARC";
  return nullptr;
}

void unpack_bundles() {
  const char* inbound = general_info.mail_inbound != nullptr ? general_info.mail_inbound : "";
  std::size_t length = std::strlen(inbound);
  if (length + 2 > sizeof bundles.directory) return;
  std::snprintf(bundles.directory, sizeof bundles.directory, "%s%s", inbound,
                length == 0 || inbound[length - 1] != '/' ? "/" : "");
  bundles.directory_fd = open(bundles.directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (bundles.directory_fd < 0) return;  // then there are no packets either

  recover();
  name_entry_list* found = sort_oldest_first(list_names(is_bundle_name));
  std::uint32_t n_bundles = 0;
  for (name_entry_list* entry = found; entry != nullptr; entry = entry->next) ++n_bundles;
  if (!general_info.mail_unpack) {
    if (n_bundles != 0) {
      log_message(1, '*', "%s bundle%s left unchecked (Mail.Unpack = y would check %s).\n",
                  commas_long(n_bundles), plural(n_bundles), n_bundles == 1 ? "it" : "them");
    }
  } else {
    bundles.data = static_cast<std::uint8_t*>(allocate_memory(data_size));
    // A stop asked for by a signal is taken between bundles: the bundles
    // done are packets now, the others stay for the next run.
    for (name_entry_list* entry = found; entry != nullptr && !stop_requested();
         entry = entry->next) {
      unpack_bundle(entry->name);
    }
    free_memory(bundles.data);
    bundles.data = nullptr;
  }
  free_names(found);
  close_directory();
  stop_if_requested();
}

void reset_bundles() {
  free_archive();
  if (bundles.output_fd >= 0) close(bundles.output_fd);
  close_directory();
  free_memory(bundles.journal.pairs);
  free_memory(bundles.data);
  bundles = bundle_state{};
}

}  // namespace qeb
