// Kept originals: their names, the move into the keep directory, and what
// a run does at its start (the checks of the directory, the second names
// a killed commit left, the pruning by age).  The commit's part is in
// writer.cc.
#include "checker/packets/keep.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "checker/base/log.h"
#include "checker/base/stop.h"
#include "checker/config/settings.h"
#include "checker/packets/inbound.h"
#include "checker/packets/writer.h"
#include "common/commas.h"
#include "common/file_system.h"
#include "common/fs_util.h"
#include "common/hidden_names.h"

namespace qeb {

namespace {

constexpr std::size_t path_size = packet_path_size;

// "YYYYMMDDTHHMMSSZ": the time a packet was kept, in UTC.
constexpr std::size_t stamp_length = 16;

// How many names a kept original of one second tries.
constexpr unsigned max_keep_tries = 999;

void form_stamp(std::time_t when, char (&stamp)[stamp_length + 1]) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  if (std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc) != stamp_length) {
    std::snprintf(stamp, sizeof stamp, "00000000T000000Z");
  }
}

bool digits(const char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

int number(const char* text, std::size_t n) {
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// The time in the name of a kept original, "YYYYMMDDTHHMMSSZ-..."; false
// for a name of another form.
bool kept_name_time(const char* name, std::time_t& when) {
  if (std::strlen(name) < stamp_length + 2 || name[stamp_length] != '-') return false;
  if (!digits(name, 8) || name[8] != 'T' || !digits(name + 9, 6) || name[15] != 'Z') return false;
  std::tm utc{};
  utc.tm_year = number(name, 4) - 1900;
  utc.tm_mon = number(name + 4, 2) - 1;
  utc.tm_mday = number(name + 6, 2);
  utc.tm_hour = number(name + 9, 2);
  utc.tm_min = number(name + 11, 2);
  utc.tm_sec = number(name + 13, 2);
  if (utc.tm_mon < 0 || utc.tm_mon > 11 || utc.tm_mday < 1 || utc.tm_mday > 31 ||
      utc.tm_hour > 23 || utc.tm_min > 59 || utc.tm_sec > 60) {
    return false;
  }
  when = timegm(&utc);
  return when != static_cast<std::time_t>(-1);
}

// The directory of the inbound as the output names have it, without its
// final "/" ("." for none).
void inbound_directory(const general_info_record& general_info, char* directory,
                       std::size_t size) {
  const char* inbound = general_info.mail_inbound != nullptr ? general_info.mail_inbound : "";
  const std::string name = std::string(inbound) + "x";
  std::string_view part = directory_part(name);
  std::snprintf(directory, size, "%.*s", static_cast<int>(part.size()), part.data());
}

// The keep directory cannot be used: the run ends.
[[noreturn]] void keep_failure(const char* keep, int error) {
  log_message(0, '!', "Could not keep packets in \"%s\": %s.\n", log_shown(keep).text(),
              std::strerror(error));
  shutdown(3);
}

// The keep directory must be a directory other than the inbound, on the
// inbound's file system, and one where this run can make names: a hidden
// file of the inbound is linked there and both names removed again.
void check_keep_directory(packet_state& p, const char* keep, const char* inbound) {
  struct stat keep_info;
  struct stat inbound_info;
  // Room for the longest name of a kept packet ("-999-" and a cut name).
  if (std::strlen(keep) + stamp_length + 5 + keep_name_room >= path_size) {
    keep_failure(keep, ENAMETOOLONG);
  }
  if (fs().stat_at(AT_FDCWD, keep, &keep_info) != 0) keep_failure(keep, errno);
  if (!S_ISDIR(keep_info.st_mode)) keep_failure(keep, ENOTDIR);
  if (fs().stat_at(AT_FDCWD, inbound, &inbound_info) == 0 &&
      inbound_info.st_dev == keep_info.st_dev && inbound_info.st_ino == keep_info.st_ino) {
    log_message(0, '!',
                "Mail.Keep_Originals \"%s\" is the inbound directory; the kept packets must be "
                "out of the tosser's way.\n",
                log_shown(keep).text());
    shutdown(3);
  }
  const output_naming naming{p.config->general_info.mail_inbound, p.filename_time};
  char probe[path_size];
  char linked[path_size];
  std::uint32_t n = (*naming.counter)++;
  form_numbered_name(probe, sizeof probe, naming.inbound, hidden_prefix, n, true, temp_suffix);
  form_numbered_name(linked, sizeof linked, keep, hidden_prefix, n, true, temp_suffix);
  int fd = fs().open_at(AT_FDCWD, probe, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) keep_failure(keep, errno);
  fs().close(fd);
  int error = fs().link_at(AT_FDCWD, probe, AT_FDCWD, linked) == 0 ? 0 : errno;
  if (error == 0) fs().unlink_at(AT_FDCWD, linked);
  fs().unlink_at(AT_FDCWD, probe);
  if (error == EXDEV) {
    log_message(0, '!',
                "Mail.Keep_Originals \"%s\" is not on the file system of the inbound \"%s\": a "
                "packet is kept there by a second name, never by a copy.\n",
                log_shown(keep).text(), log_shown(inbound).text());
    shutdown(3);
  }
  if (error != 0) keep_failure(keep, error);
}

// The second names that a killed commit left in the inbound: the packet
// still in the inbound under its own name (the commit stopped before its
// replacement) keeps only that name; one whose replacement took its place
// moves into the keep directory.
void settle_second_names(const char* inbound, const char* keep, std::time_t now) {
  std::vector<directory_entry> entries;
  if (fs().list_directory(AT_FDCWD, inbound, entries) != 0) return;
  for (const directory_entry& entry : entries) {
    if (!has_prefix_suffix(entry.name.c_str(), hidden_prefix, keep_suffix)) continue;
    char path[path_size];
    int length = std::snprintf(path, sizeof path, "%s/%s", inbound, entry.name.c_str());
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) continue;
    struct stat info;
    if (fs().stat_at(AT_FDCWD, path, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    if (info.st_nlink > 1) {
      if (fs().unlink_at(AT_FDCWD, path) != 0 && errno != ENOENT) {
        log_message(0, '!', "Could not delete \"%s\": %s.\n", log_shown(path).text(),
                    std::strerror(errno));
      }
      continue;
    }
    char target[path_size];
    int error = move_to_keep_directory(path, keep, now, target, sizeof target);
    if (error != 0) {
      log_message(0, '!', "Could not rename \"%s\" to \"%s\": %s.\n", log_shown(path).text(),
                  log_shown(target).text(), std::strerror(error));
    }
  }
}

// Deletes the kept originals older than `days` and the probes a killed
// start left; logs how many were deleted.
void prune_kept_originals(const char* keep, unsigned days, std::time_t now) {
  std::vector<directory_entry> entries;
  if (fs().list_directory(AT_FDCWD, keep, entries) != 0) return;
  std::uint64_t removed = 0;
  const std::time_t oldest = now - static_cast<std::time_t>(days) * 86400;
  for (const directory_entry& entry : entries) {
    const char* name = entry.name.c_str();
    std::time_t kept = 0;
    const bool probe = is_numbered_name(name, hidden_prefix, true, temp_suffix);
    if (!probe && !(kept_name_time(name, kept) && kept < oldest)) continue;
    char path[path_size];
    int length = std::snprintf(path, sizeof path, "%s%s", keep, name);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) continue;
    struct stat info;
    if (fs().stat_at(AT_FDCWD, path, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    if (fs().unlink_at(AT_FDCWD, path) == 0) {
      if (!probe) ++removed;
    } else if (errno != ENOENT) {
      log_message(0, '!', "Could not delete \"%s\": %s.\n", log_shown(path).text(),
                  std::strerror(errno));
    }
  }
  if (removed != 0) {
    log_message(2, '+', "Removed %s kept packet%s older than %u day%s from \"%s\".\n",
                commas(removed), plural(removed), days, plural(days), log_shown(keep).text());
  }
}

}  // namespace

bool form_keep_second_name(const char* inbound_path, char* target, std::size_t size) {
  const char* slash = std::strrchr(inbound_path, '/');
  const char* bare = slash != nullptr ? slash + 1 : inbound_path;
  std::size_t lead = static_cast<std::size_t>(bare - inbound_path);
  std::size_t name = strnlen(bare, keep_name_room);
  int length = std::snprintf(target, size, "%.*s%s%.*s%s", static_cast<int>(lead), inbound_path,
                             hidden_prefix, static_cast<int>(name), bare, keep_suffix);
  return length > 0 && static_cast<std::size_t>(length) < size;
}

int move_to_keep_directory(const char* second_name, const char* keep_directory, std::time_t when,
                           char* target, std::size_t size) {
  const char* slash = std::strrchr(second_name, '/');
  const char* bare = (slash != nullptr ? slash + 1 : second_name) + std::strlen(hidden_prefix);
  std::size_t name = std::strlen(bare);
  name = name > std::strlen(keep_suffix) ? name - std::strlen(keep_suffix) : 0;
  char stamp[stamp_length + 1];
  form_stamp(when, stamp);
  int error = 0;
  for (unsigned tries = 1; tries <= max_keep_tries; ++tries) {
    int length =
        tries == 1 ? std::snprintf(target, size, "%s%s-%.*s", keep_directory, stamp,
                                   static_cast<int>(name), bare)
                   : std::snprintf(target, size, "%s%s-%u-%.*s", keep_directory, stamp, tries,
                                   static_cast<int>(name), bare);
    // A name cut short would put the packet elsewhere.
    if (length < 0 || static_cast<std::size_t>(length) >= size) return ENAMETOOLONG;
    error = rename_no_replace(AT_FDCWD, second_name, target);
    if (error != EEXIST) return error;
  }
  return error;
}

void start_keeping_originals(packet_state& p) {
  const general_info_record& general_info = p.config->general_info;
  const char* keep = general_info.mail_keep_originals;
  if (keep == nullptr) return;
  char inbound[path_size];
  inbound_directory(general_info, inbound, sizeof inbound);
  check_keep_directory(p, keep, inbound);
  std::time_t now = std::time(nullptr);
  settle_second_names(inbound, keep, now);
  prune_kept_originals(keep, general_info.mail_keep_days, now);
}

}  // namespace qeb
