// Unpacking the mail bundles of the inbound directory, crash-safe.
//
// One bundle goes through these steps; at every moment a kill leaves a
// state from which the next run (which first finishes every journal it can
// read and then deletes every temporary) neither loses a message nor
// tosses one twice:
//   1. Each regular member is copied into a new hidden temporary
//      ".QEB-%08lx.unp" (created exclusively) and closed; then all of them
//      and the directory are synced.  Killed here: only temporaries exist,
//      which the next run deletes, and the bundle is unpacked again from
//      scratch.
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
// a temporary that is gone ("no such file") was renamed already; the bundle
// is deleted only when it is still the file the journal describes (size,
// time, inode).  A journal that cannot be read is an error in every run;
// its bundle, of which it cannot be told whether its unpacking was
// committed, is set aside; the temporaries are kept for a later run when
// the journal failed for an I/O error, and deleted when it is garbage.
//
// A bundle is committed only when it is whole and unchanged: libarchive
// read it to its end and gave every entry the archive's own structure
// counts (layout.h: the end of the archive is the end of the file), every
// member was extracted, and the file has the size, times and inode it had
// when it was opened.  Before anything is extracted, and again while it
// is, a bundle is held to bounds: its entries (Mail.Unpack_Max_Members),
// what it unpacks to against its size (Mail.Unpack_Max_Ratio) and against
// the room and inodes left free beyond a reserve (Mail.Unpack_Reserve);
// every member must be long enough for a packet.
//
// Every bundle that is not checked is an error line and a line of the
// error report, with its name and why, and nothing extracted from it is
// kept: a damaged bundle, or one over the bounds of members or expansion,
// is set aside under a free name "<bundle>.Bad" (the tosser takes no such
// name); one that changed while it was read, or that needs more room than
// is free, is left for the next run; an encrypted bundle, a solid RAR
// archive, an ARC or ARJ bundle (which libarchive cannot read) is left as
// it is, unchecked.  A damaged bundle whose status changed less than a
// minute ago may still be arriving under its final name: it is left for the
// next run, and set aside by the first run a minute after its last change.
//
// Names inside a bundle come from another system and are never used.
#include "checker/bundles/unpack.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "checker/base/log.h"
#include "checker/base/memory.h"
#include "checker/base/run_state.h"
#include "checker/base/stop.h"
#include "checker/bundles/archive_library.h"
#include "checker/bundles/bundle_formats.h"
#include "checker/bundles/layout.h"
#include "checker/config/settings.h"
#include "common/commas.h"
#include "common/file_system.h"
#include "common/fs_util.h"
#include "common/hidden_names.h"
#include "common/saturate.h"

namespace qeb {

namespace {

// The copy buffer, which is also the scratch room of the layout's reading.
constexpr std::size_t data_size = layout_buffer_size;
constexpr unsigned max_name_tries = 10000;
// A journal longer than this is no journal of ours.
constexpr std::size_t max_journal_size = 64u << 20;
constexpr std::size_t name_size = 64;
// A member shorter than this cannot be a packet: the 58-byte packet header
// and the two zero bytes that end a packet.
constexpr std::uint64_t min_packet_size = 60;
// A damaged bundle whose status changed less than this many seconds ago
// may still be arriving.
constexpr std::int64_t arrival_seconds = 60;
// What any bundle may unpack to, whatever Mail.Unpack_Max_Ratio says of its
// size: a small bundle of alike packets packs very well.
constexpr std::uint64_t min_expansion_room = 1u << 20;
// Inodes left free beyond a bundle's members.
constexpr std::uint64_t inode_reserve = 1000;
constexpr std::uint64_t unknown = std::numeric_limits<std::uint64_t>::max();

// A name found in the directory, kept until the directory has been read.
struct name_entry_list {
  name_entry_list* next;
  std::int64_t mtime_ns;  // its modification time, for the order of bundles
  char name[256];
};

// The bundle being unpacked: what it was when opened, its bounds, and what
// it has taken so far.
struct bundle_record {
  const char* name = nullptr;           // in the inbound directory
  const bundle_format_entry* format = nullptr;  // its format, once known
  struct stat opened = {};              // the file when it was opened
  std::uint64_t max_entries = 0;        // Mail.Unpack_Max_Members
  std::uint64_t max_unpacked = 0;       // its size times Mail.Unpack_Max_Ratio (at least 1 MiB)
  std::uint64_t free_bytes = unknown;   // the room free beyond Mail.Unpack_Reserve
  std::uint64_t free_inodes = unknown;  // the inodes free beyond inode_reserve
  std::uint64_t block = 1;              // the file system's block, to which each file is rounded up
  std::uint64_t n_entries = 0;          // entries libarchive gave, of every kind
  std::uint64_t n_members = 0;          // members extracted
  std::uint64_t unpacked = 0;           // their bytes
  std::uint64_t room = 0;               // their bytes, each rounded up to whole blocks
};

void form_temp_name(char* target, std::uint32_t number) {
  form_numbered_name(target, name_size, "", hidden_prefix, number, false, ".unp");
}

void form_packet_name(char* target, std::uint32_t number) {
  form_numbered_name(target, name_size, "", "", number, false, ".pkt");
}

void form_journal_name(char* target, std::size_t size, const char* bundle, bool temporary) {
  std::snprintf(target, size, "%s%s.jnl%s", hidden_prefix, bundle, temporary ? ".unp" : "");
}

// Whether a name is taken; a look-up that fails otherwise than with "no
// such file" counts as taken.
bool exists_in_directory(bundle_state& bundles, const char* name) {
  struct stat info;
  return fs().stat_at(bundles.directory_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 ||
         errno != ENOENT;
}

int sync_inbound(bundle_state& bundles) {
  return sync_directory(bundles.directory_fd);
}

// Logs an error line of a bundle not checked (or a journal not read) and
// keeps it for the error report.
void note(bundle_state& bundles, const char* format, ...) __attribute__((format(printf, 2, 3)));
void note(bundle_state& bundles, const char* format, ...) {
  char text[2048];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  // libarchive's reasons may quote a member's name: shown, in the log and
  // in the error report.
  log_shown shown(text);
  log_message(0, '!', "%s\n", shown.text());
  if (bundles.n_not_checked < max_bundle_notes) {
    bundles.notes[bundles.n_not_checked] = string_duplicate(shown.text());
  }
  ++bundles.n_not_checked;
}

void free_reader(bundle_state& bundles) {
  if (bundles.reader != nullptr) archive_library().read_free(bundles.reader);
  bundles.reader = nullptr;
}

void close_bundle(bundle_state& bundles) {
  if (bundles.bundle_fd >= 0) fs().close(bundles.bundle_fd);
  bundles.bundle_fd = -1;
}

void forget_pairs(bundle_state& bundles) {
  free_memory(bundles.journal.pairs);
  bundles.journal.pairs = nullptr;
  bundles.journal.n_pairs = 0;
  bundles.pairs_room = 0;
}

// Deletes the temporaries of the bundle being unpacked (before its commit)
// and the journal being written: nothing of the bundle is kept.  What
// cannot be deleted is deleted by the next run, which no journal tells to
// keep it.
void discard_extracted(bundle_state& bundles) {
  if (bundles.output_fd >= 0) fs().close(bundles.output_fd);
  bundles.output_fd = -1;
  char name[name_size];
  for (std::uint32_t i = 0; i < bundles.journal.n_pairs; ++i) {
    form_temp_name(name, bundles.journal.pairs[i].temp_number);
    fs().unlink_at(bundles.directory_fd, name, 0);
  }
  if (bundles.journal_temp) {
    char journal[300];
    form_journal_name(journal, sizeof journal, bundles.journal.bundle_name, true);
    fs().unlink_at(bundles.directory_fd, journal, 0);
    bundles.journal_temp = false;
  }
  forget_pairs(bundles);
}

void close_directory(bundle_state& bundles) {
  if (bundles.directory_fd >= 0) fs().close(bundles.directory_fd);
  bundles.directory_fd = -1;
}

// Logs a failed file operation on a name in the inbound directory.
void log_failure(const bundle_state& bundles, const char* what, const char* name, int error) {
  log_message(0, '!', "Could not %s \"%s%s\": %s.\n", what, bundles.directory,
              log_shown(name).text(), std::strerror(error));
}

// A write failure before the commit: logged, what was extracted deleted,
// the bundle left, the run ended with 3.
[[noreturn]] void unpack_failure(bundle_state& bundles, const char* what, const char* name,
                                 int error) {
  log_failure(bundles, what, name, error);
  free_reader(bundles);
  close_bundle(bundles);
  discard_extracted(bundles);
  close_directory(bundles);
  shutdown(3);
}

// A failure after the commit: the journal stays, and the next run finishes it.
[[noreturn]] void finish_failure(bundle_state& bundles, const char* what, const char* name,
                                 int error) {
  log_failure(bundles, what, name, error);
  forget_pairs(bundles);
  close_bundle(bundles);
  close_directory(bundles);
  shutdown(3);
}

// Renames a bundle out of the tosser's way, to "<bundle>.Bad" or, when that
// is taken, the first free "<bundle>.<n>.Bad"; 0 or the error, the new name
// left in `bad_name`.
int set_aside_name(bundle_state& bundles, const char* name, char* bad_name, std::size_t size) {
  int error = rename_to_free_name(bundles.directory_fd, name, name, ".Bad", bad_name, size);
  if (error != 0) return error;
  error = sync_inbound(bundles);
  if (error != 0) unpack_failure(bundles, "sync directory", "", error);
  return 0;
}

// What becomes of a bundle that is not checked.
enum class left_as { unchecked, for_next_run, set_aside };

// The bundle is not checked: nothing extracted from it is kept, it is left
// or set aside, and the error line says why (`why_format`) and what became
// of it.
void not_checked(bundle_state& bundles, const bundle_record& b, left_as what,
                 const char* why_format, ...) __attribute__((format(printf, 4, 5)));
void not_checked(bundle_state& bundles, const bundle_record& b, left_as what,
                 const char* why_format, ...) {
  char why[512];
  va_list arguments;
  va_start(arguments, why_format);
  std::vsnprintf(why, sizeof why, why_format, arguments);
  va_end(arguments);
  free_reader(bundles);
  close_bundle(bundles);
  discard_extracted(bundles);
  char outcome[1024] = "left unchecked";
  if (what == left_as::for_next_run) {
    std::snprintf(outcome, sizeof outcome, "left for the next run");
  } else if (what == left_as::set_aside) {
    char bad_name[300];
    int error = set_aside_name(bundles, b.name, bad_name, sizeof bad_name);
    if (error == 0) {
      std::snprintf(outcome, sizeof outcome, "set aside as \"%s%s\"", bundles.directory, bad_name);
    } else {
      std::snprintf(outcome, sizeof outcome, "it cannot be set aside (%s): left unchecked",
                    std::strerror(error));
    }
  }
  note(bundles, "Could not unpack bundle \"%s%s\" (%s, %sb): %s; %s.", bundles.directory, b.name,
       b.format != nullptr ? b.format->name : "unknown",
       commas(static_cast<std::uint64_t>(b.opened.st_size)), why, outcome);
}

// The damaged bundle: set aside, unless it changed so recently that it may
// still be arriving.
void damaged(bundle_state& bundles, const bundle_record& b, const char* reason) {
  std::int64_t age = static_cast<std::int64_t>(std::time(nullptr)) - b.opened.st_ctim.tv_sec;
  if (age < arrival_seconds && age > -arrival_seconds) {
    if (age < 0) age = 0;
    not_checked(bundles, b, left_as::for_next_run,
                "damaged bundle: %s; it changed %lld second%s ago and may still be arriving",
                reason, static_cast<long long>(age), plural(static_cast<unsigned long>(age)));
  } else {
    not_checked(bundles, b, left_as::set_aside, "damaged bundle: %s", reason);
  }
}

std::uint64_t round_up(std::uint64_t bytes, std::uint64_t block) {
  std::uint64_t blocks = bytes / block + (bytes % block != 0 ? 1 : 0);
  return blocks > unknown / block ? unknown : blocks * block;
}

// The bounds of the bundle, from the settings and the file system's room.
void set_bounds(bundle_state& bundles, bundle_record& b) {
  const general_info_record& g = bundles.config->general_info;
  b.max_entries = g.mail_unpack_max_members;
  std::uint64_t size = static_cast<std::uint64_t>(b.opened.st_size);
  b.max_unpacked =
      size > unknown / g.mail_unpack_max_ratio ? unknown : size * g.mail_unpack_max_ratio;
  if (b.max_unpacked < min_expansion_room) b.max_unpacked = min_expansion_room;
  struct statvfs room;
  if (fs().fstatvfs(bundles.directory_fd, &room) != 0) return;  // the writes still find a full disk
  std::uint64_t block = room.f_frsize != 0 ? room.f_frsize : room.f_bsize;
  if (block == 0 || block > (64u << 20)) block = 1;
  b.block = block;
  std::uint64_t free = room.f_bavail > unknown / block ? unknown : room.f_bavail * block;
  std::uint64_t reserve = std::uint64_t{g.mail_unpack_reserve} << 20;
  b.free_bytes = free > reserve ? free - reserve : 0;
  if (room.f_files != 0) {  // a file system without an inode count (btrfs) gives 0
    b.free_inodes = room.f_favail > inode_reserve ? room.f_favail - inode_reserve : 0;
  }
}

// Whether a bundle of `entries` entries and `members` files that unpack to
// `bytes` and take `room` on the disk (each file rounded up to whole
// blocks) keeps within its bounds; when not, the bundle is set aside or
// left, and false.
bool within_bounds(bundle_state& bundles, const bundle_record& b, std::uint64_t entries,
                   std::uint64_t members, std::uint64_t bytes, std::uint64_t room) {
  if (entries > b.max_entries) {
    not_checked(bundles, b, left_as::set_aside,
                "it holds more than %s entries (Mail.Unpack_Max_Members)", commas(b.max_entries));
    return false;
  }
  if (bytes > b.max_unpacked) {
    not_checked(bundles, b, left_as::set_aside,
                "it unpacks to more than %sb (Mail.Unpack_Max_Ratio)", commas(b.max_unpacked));
    return false;
  }
  if (room > b.free_bytes) {
    not_checked(bundles, b, left_as::for_next_run,
                "it unpacks to more than the %sb free beyond the reserve (Mail.Unpack_Reserve)",
                commas(b.free_bytes));
    return false;
  }
  if (members > b.free_inodes) {
    not_checked(bundles, b, left_as::for_next_run,
                "it holds more members than the %s inodes free beyond the reserve",
                commas(b.free_inodes));
    return false;
  }
  return true;
}

// Whether the bundle is still the file that was opened: the same size,
// modification and change times under its name, the same inode.
bool unchanged(bundle_state& bundles, const bundle_record& b) {
  struct stat now, named;
  return fs().fstat(bundles.bundle_fd, &now) == 0 &&
         fs().stat_at(bundles.directory_fd, b.name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         now.st_size == b.opened.st_size && now.st_mtim.tv_sec == b.opened.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == b.opened.st_mtim.tv_nsec &&
         now.st_ctim.tv_sec == b.opened.st_ctim.tv_sec &&
         now.st_ctim.tv_nsec == b.opened.st_ctim.tv_nsec && named.st_ino == b.opened.st_ino &&
         named.st_dev == b.opened.st_dev;
}

// Writes the journal of bundles.journal: under its temporary name, synced,
// renamed over the journal, and the directory synced; 0 or the error,
// `failed` naming the file.  `in_place` tells, after a failure, whether
// the journal may be on disk under its name (the commit may have happened).
int write_journal(bundle_state& bundles, const char*& failed, bool& in_place) {
  static char journal_temp[300], journal[300];
  form_journal_name(journal_temp, sizeof journal_temp, bundles.journal.bundle_name, true);
  form_journal_name(journal, sizeof journal, bundles.journal.bundle_name, false);
  failed = journal_temp;
  in_place = exists_in_directory(bundles, journal);
  std::size_t size = journal_size(bundles.journal);
  auto* bytes = static_cast<std::uint8_t*>(allocate_memory(size));
  encode_journal(bundles.journal, bytes);
  fs().unlink_at(bundles.directory_fd, journal_temp, 0);  // one a killed run left
  int fd = fs().open_at(bundles.directory_fd, journal_temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        0666);
  if (fd < 0) {
    int error = errno;
    free_memory(bytes);
    return error;
  }
  bundles.journal_temp = true;
  int error = write_all(fd, bytes, size);
  free_memory(bytes);
  if (error == 0 && fs().fsync(fd) != 0) error = errno;
  if (fs().close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return error;
  if (fs().rename_at(bundles.directory_fd, journal_temp, bundles.directory_fd, journal) != 0) {
    error = errno;
    // A rename that reports a failure may still have happened.
    if (exists_in_directory(bundles, journal_temp)) {
      in_place = in_place || exists_in_directory(bundles, journal);
    } else {
      bundles.journal_temp = false;
      in_place = true;
    }
    return error;
  }
  bundles.journal_temp = false;
  in_place = true;
  failed = journal;
  return sync_inbound(bundles);
}

// A free packet name's number.
std::uint32_t free_packet_number(bundle_state& bundles) {
  char name[name_size];
  for (unsigned tries = 0; tries < max_name_tries; ++tries) {
    std::uint32_t number = (*bundles.filename_time)++;
    form_packet_name(name, number);
    if (!exists_in_directory(bundles, name)) return number;
  }
  return (*bundles.filename_time)++;  // the rename then reports the name as taken
}

// Step 3 for one pair: the temporary gets its packet name (or is found
// renamed already).  A name taken by someone else gets a new number, and the
// journal is rewritten before the rename.
void move_to_packet_name(bundle_state& bundles, std::uint32_t i) {
  journal_pair& pair = bundles.journal.pairs[i];
  char temp[name_size], packet[name_size];
  form_temp_name(temp, pair.temp_number);
  struct stat temp_info;
  if (fs().stat_at(bundles.directory_fd, temp, &temp_info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;  // renamed before the kill (and perhaps checked since)
    finish_failure(bundles, "look up", temp, errno);
  }
  for (unsigned tries = 0;; ++tries) {
    form_packet_name(packet, pair.final_number);
    int error = rename_no_replace(bundles.directory_fd, temp, packet);
    if (error == 0) return;
    if (error != EEXIST || tries == max_name_tries) finish_failure(bundles, "rename", temp, error);
    // A link made by the fallback before a kill: the same file, done.
    struct stat packet_info;
    if (fs().stat_at(bundles.directory_fd, packet, &packet_info, AT_SYMLINK_NOFOLLOW) == 0 &&
        packet_info.st_ino == temp_info.st_ino && packet_info.st_dev == temp_info.st_dev) {
      if (fs().unlink_at(bundles.directory_fd, temp, 0) != 0)
        finish_failure(bundles, "delete", temp, errno);
      return;
    }
    pair.final_number = free_packet_number(bundles);
    const char* failed = nullptr;
    bool in_place = true;
    error = write_journal(bundles, failed, in_place);
    if (error != 0) finish_failure(bundles, "write journal", failed, error);
  }
}

// Step 3 after the renames: the bundle, when it is still the one the
// journal describes, then the journal go.
void finish_bundle(bundle_state& bundles) {
  const bundle_journal& j = bundles.journal;
  int error = sync_inbound(bundles);
  if (error != 0) finish_failure(bundles, "sync directory", "", error);
  struct stat info;
  if (fs().stat_at(bundles.directory_fd, j.bundle_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    // Gone already, or a look-up that failed: the journal must stay then,
    // or the next run would take the bundle for a new one.
    if (errno != ENOENT) finish_failure(bundles, "look up", j.bundle_name, errno);
  } else if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) == j.bundle_size &&
             info.st_mtim.tv_sec == j.bundle_mtime &&
             static_cast<std::uint32_t>(info.st_mtim.tv_nsec) == j.bundle_mtime_ns &&
             info.st_ino == j.bundle_inode) {
    if (fs().unlink_at(bundles.directory_fd, j.bundle_name, 0) != 0) {
      finish_failure(bundles, "delete bundle", j.bundle_name, errno);
    }
    error = sync_inbound(bundles);
    if (error != 0) finish_failure(bundles, "sync directory", "", error);
  }
  char journal[300];
  form_journal_name(journal, sizeof journal, j.bundle_name, false);
  if (fs().unlink_at(bundles.directory_fd, journal, 0) != 0 && errno != ENOENT) {
    finish_failure(bundles, "delete journal", journal, errno);
  }
}

// Reads a whole file of the directory into an allocated block; null when it
// cannot be read (`error` the reason, 0 when it is no regular file or too
// long for a journal).
std::uint8_t* read_small_file(bundle_state& bundles, const char* name, std::size_t& size,
                              int& error) {
  error = 0;
  int fd = fs().open_at(bundles.directory_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  struct stat info;
  if (fs().fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > max_journal_size) {
    fs().close(fd);
    return nullptr;
  }
  size = static_cast<std::size_t>(info.st_size);
  auto* bytes = static_cast<std::uint8_t*>(allocate_memory(size + 1));
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = fs().read(fd, bytes + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  fs().close(fd);
  if (got != size) {
    free_memory(bytes);
    return nullptr;
  }
  return bytes;
}

// A journal that cannot be read: an error in every run while it is there.
// Whether its bundle's unpacking was committed cannot be told, so the
// bundle is set aside: unpacked again it could toss mail twice, left it
// would reach the tosser unchecked.  A journal whose name names no bundle
// touches nothing else.
void journal_unreadable(bundle_state& bundles, const char* journal_name, const char* why) {
  forget_pairs(bundles);
  note(bundles, "Could not read journal \"%s%s\": %s; it is left as it is.", bundles.directory,
       journal_name, why);
  char bundle[256];
  std::size_t length = std::strlen(journal_name);
  std::snprintf(bundle, sizeof bundle, "%.*s", static_cast<int>(length - 9), journal_name + 5);
  struct stat info;
  if (!is_bundle_name(bundle) ||
      fs().stat_at(bundles.directory_fd, bundle, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(info.st_mode)) {
    return;
  }
  char bad_name[300];
  int error = set_aside_name(bundles, bundle, bad_name, sizeof bad_name);
  if (error == 0) {
    note(bundles,
         "Could not unpack bundle \"%s%s\": its journal cannot be read; set aside as \"%s%s\".",
         bundles.directory, bundle, bundles.directory, bad_name);
  } else {
    note(bundles,
         "Could not unpack bundle \"%s%s\": its journal cannot be read; it cannot be set aside "
         "(%s): left unchecked.",
         bundles.directory, bundle, std::strerror(error));
  }
}

// Finishes the journal of an interrupted run, or reports it as unreadable;
// false when it could not be read for a reason that may pass (an I/O
// error): the temporaries it names are then kept for a later run to finish.
bool finish_journal(bundle_state& bundles, const char* journal_name) {
  std::size_t size = 0;
  int error = 0;
  std::uint8_t* bytes = read_small_file(bundles, journal_name, size, error);
  if (bytes == nullptr) {
    if (error == ENOENT) return true;  // gone since the directory was read
    char why[128];
    std::snprintf(why, sizeof why, "%s",
                  error != 0 ? std::strerror(error) : "it is no journal of a bundle");
    journal_unreadable(bundles, journal_name, why);
    return error == 0;
  }
  bool whole = decode_journal(bytes, size, bundles.journal);
  free_memory(bytes);
  if (!whole) {
    journal_unreadable(bundles, journal_name, "it is not a whole journal");
    return true;
  }
  char expected[300];
  form_journal_name(expected, sizeof expected, bundles.journal.bundle_name, false);
  if (!is_bundle_name(bundles.journal.bundle_name) || std::strcmp(expected, journal_name) != 0) {
    journal_unreadable(bundles, journal_name, "it is no journal of a bundle");
    return true;
  }
  bundles.pairs_room = bundles.journal.n_pairs;
  for (std::uint32_t i = 0; i < bundles.journal.n_pairs; ++i) move_to_packet_name(bundles, i);
  finish_bundle(bundles);
  log_message(2, '+', "Finished unpacking %s, interrupted in an earlier run: %s packet%s.\n",
              log_shown(bundles.journal.bundle_name).text(), commas_long(bundles.journal.n_pairs),
              plural(bundles.journal.n_pairs));
  forget_pairs(bundles);
  return true;
}

void free_names(name_entry_list* list) {
  while (list != nullptr) {
    name_entry_list* next = list->next;
    free_memory(list);
    list = next;
  }
}

// The names of the directory for which `wanted` holds, as a list; false
// when the directory cannot be read.  The list is whole or there is none: a
// journal left out of it would have its temporaries taken for leftovers and
// deleted, and a bundle left out would reach the tosser unchecked; so a
// failed read of the directory, or a name that is there but cannot be
// looked up, fails the listing.
bool list_names(bundle_state& bundles, bool (*wanted)(const char*), name_entry_list*& list) {
  list = nullptr;
  std::vector<directory_entry> found;
  if (fs().list_open_directory(bundles.directory_fd, found) != 0) return false;
  for (const directory_entry& name : found) {
    if (!wanted(name.name.c_str()) || name.name.size() >= sizeof list->name) continue;
    struct stat info;
    if (fs().stat_at(bundles.directory_fd, name.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since the directory was read
      int error = errno;
      free_names(list);
      list = nullptr;
      errno = error;
      return false;
    }
    if (!S_ISREG(info.st_mode)) continue;
    auto* entry = static_cast<name_entry_list*>(allocate_memory(sizeof(name_entry_list)));
    std::snprintf(entry->name, sizeof entry->name, "%s", name.name.c_str());
    entry->mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                      info.st_mtim.tv_nsec;
    entry->next = list;
    list = entry;
  }
  return true;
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

bool is_journal_name(const char* name) {
  return has_prefix_suffix(name, hidden_prefix, ".jnl");
}

bool is_temp_name(const char* name) {
  return has_prefix_suffix(name, hidden_prefix, ".unp");
}

// The inbound directory cannot be read: its bundles are not checked.
void directory_unreadable(bundle_state& bundles, int error) {
  note(bundles, "Could not read the inbound directory \"%s\": %s; its bundles are left unchecked.",
       bundles.directory, std::strerror(error));
}

// Finishes every journal it can read, then deletes every temporary: those
// of an uncommitted unpacking, whose bundle is still there, and those of a
// journal that is no whole journal, whose bundle is set aside whole.  When
// a journal could not be read for an I/O error, the temporaries are kept
// for a later run that reads it.  False when the directory cannot be read.
bool recover(bundle_state& bundles) {
  name_entry_list* journals = nullptr;
  if (!list_names(bundles, is_journal_name, journals)) return false;
  bool delete_temporaries = true;
  for (name_entry_list* entry = journals; entry != nullptr; entry = entry->next) {
    if (!finish_journal(bundles, entry->name)) delete_temporaries = false;
  }
  free_names(journals);
  if (!delete_temporaries) return true;

  name_entry_list* temps = nullptr;
  if (!list_names(bundles, is_temp_name, temps)) return false;
  std::uint32_t deleted = 0;
  for (name_entry_list* entry = temps; entry != nullptr; entry = entry->next) {
    if (fs().unlink_at(bundles.directory_fd, entry->name, 0) == 0) {
      ++deleted;
    } else if (errno != ENOENT) {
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

void add_pair(bundle_state& bundles, std::uint32_t temp_number) {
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
void create_temporary(bundle_state& bundles, char* name) {
  for (unsigned tries = 0;; ++tries) {
    std::uint32_t number = (*bundles.filename_time)++;
    form_temp_name(name, number);
    int fd =
        fs().open_at(bundles.directory_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      bundles.output_fd = fd;
      add_pair(bundles, number);
      return;
    }
    if (errno != EEXIST || tries == max_name_tries)
      unpack_failure(bundles, "create packet", name, errno);
  }
}

// The end of step 1: every temporary of the bundle and their names
// durable.  On Linux one sync of the file system does it (and reports a
// write-back error of any of them, since the directory was opened before
// they were written); elsewhere each was synced when it was closed.
void sync_temporaries(bundle_state& bundles) {
#if defined(__linux__)
  if (fs().syncfs(bundles.directory_fd) != 0 && errno != ENOSYS) {
    char temp[name_size];
    form_temp_name(temp, bundles.journal.n_pairs != 0 ? bundles.journal.pairs[0].temp_number : 0);
    unpack_failure(bundles, "write packet", temp, errno);
  }
#endif
  int error = sync_inbound(bundles);
  if (error != 0) unpack_failure(bundles, "sync directory", "", error);
}

// Why a member is no packet, for the damaged bundle's line.
const char* too_short(std::uint64_t size) {
  static char reason[96];
  std::snprintf(reason, sizeof reason, "a member of %sb is too short for a packet", commas(size));
  return reason;
}

// Step 1 for one member: copied into a new temporary, synced and closed,
// within the bundle's bounds.  False when the bundle is not to be taken
// (it has been left or set aside, and the error line written).
bool extract_member(bundle_state& bundles, bundle_record& b, struct archive_entry* entry) {
  const archive_library_record& a = archive_library();
  std::uint64_t declared = unknown;
  if (a.entry_size_is_set(entry) != 0) {
    la_int64_t size = a.entry_size(entry);
    declared = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  }
  if (declared != unknown) {
    if (declared < min_packet_size) {
      damaged(bundles, b, too_short(declared));
      return false;
    }
    if (!within_bounds(bundles, b, b.n_entries, b.n_members + 1,
                       add_saturating(b.unpacked, declared),
                       add_saturating(b.room, round_up(declared, b.block)))) {
      return false;
    }
  }
  char temp[name_size];
  create_temporary(bundles, temp);
  std::uint64_t written = 0;
  for (;;) {
    la_ssize_t got = a.read_data(bundles.reader, bundles.data, data_size);
    if (got == 0) break;
    if (got < 0) {
      const char* reason = a.error_string(bundles.reader);
      damaged(bundles, b, reason != nullptr ? reason : "a member cannot be read");
      return false;
    }
    written += static_cast<std::uint64_t>(got);
    if (declared != unknown && written > declared) {
      damaged(bundles, b, "a member is longer than its header says");
      return false;
    }
    if (declared == unknown && !within_bounds(bundles, b, b.n_entries, b.n_members + 1,
                                              add_saturating(b.unpacked, written),
                                              add_saturating(b.room, round_up(written, b.block)))) {
      return false;
    }
    int error = write_all(bundles.output_fd, bundles.data, static_cast<std::size_t>(got));
    if (error != 0) unpack_failure(bundles, "write packet", temp, error);
  }
  if (written < min_packet_size) {
    damaged(bundles, b, too_short(written));
    return false;
  }
  ++b.n_members;
  b.unpacked = add_saturating(b.unpacked, written);
  b.room = add_saturating(b.room, round_up(written, b.block));
  struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  if (a.entry_mtime_is_set(entry)) {
    times[1].tv_sec = a.entry_mtime(entry);
    times[1].tv_nsec = a.entry_mtime_nsec(entry);
    times[0] = times[1];
  }
  fs().futimens(bundles.output_fd, times);
#if defined(__linux__)
  // Only a start: the sync of all the bundle's temporaries waits for it.
  fs().sync_file_range(bundles.output_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  if (fs().fsync(bundles.output_fd) != 0) unpack_failure(bundles, "write packet", temp, errno);
#endif
  int fd = bundles.output_fd;
  bundles.output_fd = -1;
  if (fs().close(fd) != 0) unpack_failure(bundles, "write packet", temp, errno);
  return true;
}

// Reads the bundle with libarchive's reader of its format alone, extracting
// every member (step 1); false when the bundle is not to be taken.
bool extract_members(bundle_state& bundles, bundle_record& b, const bundle_layout& layout,
                     std::uint32_t& left_out) {
  const archive_library_record& a = archive_library();
  bundles.reader = a.read_new();
  if (bundles.reader == nullptr) unpack_failure(bundles, "unpack bundle", b.name, ENOMEM);
  for (archive_reader_setup archive_library_record::*reader : b.format->readers) {
    if (reader != nullptr) (a.*reader)(bundles.reader);
  }
  // libarchive reads the bundle by itself, from the descriptor: the bytes
  // of a bundle do not go through the file-system calls of the run.
  if (a.open_fd(bundles.reader, bundles.bundle_fd, data_size) != ARCHIVE_OK) {
    const char* reason = a.error_string(bundles.reader);
    damaged(bundles, b, reason != nullptr ? reason : "not an archive");
    return false;
  }
  for (;;) {
    struct archive_entry* entry = nullptr;
    int status = a.next_header(bundles.reader, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      const char* reason = a.error_string(bundles.reader);
      damaged(bundles, b, reason != nullptr ? reason : "a header cannot be read");
      return false;
    }
    ++b.n_entries;
    if (!within_bounds(bundles, b, b.n_entries, b.n_members, b.unpacked, b.room)) return false;
    // Directories, links and devices are never made; only files hold packets.
    if (a.entry_filetype(entry) != AE_IFREG || a.entry_hardlink(entry) != nullptr) {
      if (a.entry_filetype(entry) != AE_IFDIR) ++left_out;
      continue;
    }
    if (a.entry_is_encrypted(entry) != 0) {
      not_checked(bundles, b, left_as::unchecked, "it is encrypted");
      return false;
    }
    if (!extract_member(bundles, b, entry)) return false;
  }
  if (layout.counted && b.n_entries != layout.n_entries) {
    char reason[128];
    std::snprintf(reason, sizeof reason, "libarchive read %s of its %s entries",
                  commas(b.n_entries), commas(layout.n_entries));
    damaged(bundles, b, reason);
    return false;
  }
  free_reader(bundles);
  return true;
}

void unpack_bundle(bundle_state& bundles, const char* name) {
  bundle_journal& j = bundles.journal;
  forget_pairs(bundles);
  std::snprintf(j.bundle_name, sizeof j.bundle_name, "%s", name);
  char journal[300];
  form_journal_name(journal, sizeof journal, name, false);
  struct stat journal_info;
  if (fs().stat_at(bundles.directory_fd, journal, &journal_info, AT_SYMLINK_NOFOLLOW) == 0) {
    return;  // a journal that cannot be read, reported with its bundle
  }
  if (errno != ENOENT) {
    note(bundles,
         "Could not unpack bundle \"%s%s\": its journal cannot be looked up (%s); left for the "
         "next run.",
         bundles.directory, name, std::strerror(errno));
    return;
  }

  bundle_record b;
  b.name = name;
  int fd = fs().open_at(bundles.directory_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  const char* reason = fd < 0 ? std::strerror(errno) : nullptr;
  if (fd >= 0 && (fs().fstat(fd, &b.opened) != 0 || !S_ISREG(b.opened.st_mode))) {
    reason = "Not a regular file";
    fs().close(fd);
    fd = -1;
  }
  if (fd < 0) {
    note(bundles, "Could not open bundle \"%s%s\".", bundles.directory, name);
    log_reason(reason);
    return;
  }
  bundles.bundle_fd = fd;
  std::uint64_t size = static_cast<std::uint64_t>(b.opened.st_size);
  j.bundle_size = size;
  j.bundle_mtime = b.opened.st_mtim.tv_sec;
  j.bundle_mtime_ns = static_cast<std::uint32_t>(b.opened.st_mtim.tv_nsec);
  j.bundle_inode = b.opened.st_ino;

  std::uint8_t head[8] = {};
  ssize_t got = fs().pread(fd, head, sizeof head, 0);
  const bundle_format_entry* format =
      bundle_format(head, got > 0 ? static_cast<std::size_t>(got) : 0);
  if (format == nullptr) {
    damaged(bundles, b, "not an archive");
    return;
  }
  b.format = format;
  if (!is_unpacked(*format)) {
    not_checked(bundles, b, left_as::unchecked, "no %s unpacker", format->name);
    return;
  }

  bundle_layout layout = read_layout(fd, size, format->layout, bundles.data, data_size);
  if (layout.damage != nullptr) {
    damaged(bundles, b, layout.damage);
    return;
  }
  if (layout.encrypted) {
    not_checked(bundles, b, left_as::unchecked, "it is encrypted");
    return;
  }
  if (layout.solid) {
    not_checked(bundles, b, left_as::unchecked, "a solid RAR archive");
    return;
  }
  set_bounds(bundles, b);
  // What the archive declares, before anything is extracted: each entry
  // may be a file, each file takes up to one block more than its bytes.
  if (layout.counted) {
    std::uint64_t blocks =
        layout.n_entries > unknown / b.block ? unknown : layout.n_entries * b.block;
    if (!within_bounds(bundles, b, layout.n_entries, layout.n_entries, layout.unpacked_size,
                       add_saturating(layout.unpacked_size, blocks))) {
      return;
    }
  }

  if (!load_archive_library()) {
    not_checked(bundles, b, left_as::unchecked, "libarchive cannot be loaded (%s)",
                archive_library().error);
    return;
  }
  std::uint32_t left_out = 0;
  if (!extract_members(bundles, b, layout, left_out)) return;
  sync_temporaries(bundles);
  // The last look at the bundle before the commit: a bundle that changed
  // while it was read (a mailer still writing it, or setting its time once
  // it is complete) may hold more than was read.
  if (!unchanged(bundles, b)) {
    not_checked(bundles, b, left_as::for_next_run, "it changed while it was unpacked");
    return;
  }
  close_bundle(bundles);

  // Step 2: the commit.
  for (std::uint32_t i = 0; i < j.n_pairs; ++i)
    j.pairs[i].final_number = free_packet_number(bundles);
  const char* failed = nullptr;
  bool in_place = false;
  int error = write_journal(bundles, failed, in_place);
  if (error != 0) {
    // Once the journal may have its name it may be on disk: the
    // temporaries it names must stay for the next run to finish, or it
    // would take them for renamed and delete the bundle.
    if (!in_place) unpack_failure(bundles, "write journal", failed, error);
    finish_failure(bundles, "write journal", failed, error);
  }

  // Step 3.
  for (std::uint32_t i = 0; i < j.n_pairs; ++i) move_to_packet_name(bundles, i);
  finish_bundle(bundles);
  ++bundles.n_unpacked;
  bundles.n_packets += j.n_pairs;
  log_message(2, '+', "%s (%s, %sb): %s packet%s unpacked\n", name, format->name, commas(size),
              commas_long(j.n_pairs), plural(j.n_pairs));
  if (left_out != 0) {
    log_message(2, '+', "Left out %s member%s that %s not a file.\n", commas_long(left_out),
                plural(left_out), left_out == 1 ? "is" : "are");
  }
  forget_pairs(bundles);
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

void unpack_bundles(bundle_state& bundles) {
  const general_info_record& general_info = bundles.config->general_info;
  const char* inbound = general_info.mail_inbound != nullptr ? general_info.mail_inbound : "";
  std::size_t length = std::strlen(inbound);
  if (length + 2 > sizeof bundles.directory) return;
  std::snprintf(bundles.directory, sizeof bundles.directory, "%s%s", inbound,
                length == 0 || inbound[length - 1] != '/' ? "/" : "");
  bundles.directory_fd =
      fs().open_at(AT_FDCWD, bundles.directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (bundles.directory_fd < 0) {
    // A missing inbound has no packets either; any other failure leaves
    // its bundles unchecked.
    if (errno != ENOENT) directory_unreadable(bundles, errno);
    return;
  }

  name_entry_list* found = nullptr;
  if (!recover(bundles) || !list_names(bundles, is_bundle_name, found)) {
    directory_unreadable(bundles, errno);
    close_directory(bundles);
    return;
  }
  found = sort_oldest_first(found);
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
      unpack_bundle(bundles, entry->name);
    }
    free_memory(bundles.data);
    bundles.data = nullptr;
  }
  free_names(found);
  close_directory(bundles);
  stop_if_requested();
}

bundle_state::~bundle_state() {
  bundle_state& bundles = *this;
  free_reader(bundles);
  close_bundle(bundles);
  if (output_fd >= 0) fs().close(output_fd);
  close_directory(bundles);
}

}  // namespace qeb
