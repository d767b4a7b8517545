// The inbound's owner and its permissions, looked at before the run starts.
#include "checker/driver/inbound_check.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "checker/base/log.h"
#include "checker/base/stop.h"
#include "common/file_system.h"

namespace qeb {

namespace {

const char* inbound_of(const general_info_record& general_info) {
  return general_info.mail_inbound != nullptr ? general_info.mail_inbound : "./";
}

}  // namespace

void refuse_root_on_foreign_inbound(const general_info_record& general_info) {
  if (geteuid() != 0) return;
  const char* inbound = inbound_of(general_info);
  struct stat info;
  // An inbound that cannot be looked at is check_inbound's to report.
  if (fs().stat_at(AT_FDCWD, inbound, &info) != 0 || info.st_uid == 0) return;
  std::string user;
  if (const passwd* entry = getpwuid(info.st_uid); entry != nullptr && entry->pw_name != nullptr) {
    user = entry->pw_name;
  } else {
    user = std::to_string(info.st_uid);
  }
  log_message(0, '!',
              "QEB runs as root, but inbound \"%s\" belongs to %s: run QEB as %s (runuser -u %s "
              "-- QEB ...).\n",
              inbound, user.c_str(), user.c_str(), user.c_str());
  shutdown(3);
}

void check_inbound(const general_info_record& general_info) {
  const char* inbound = inbound_of(general_info);
  int error = 0;
  int fd = fs().open_at(AT_FDCWD, inbound, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
  } else {
    fs().close(fd);
    // Listing it needs read and search permission, replacing its packets
    // write permission; a read-only file system says so here too.
    if (fs().access_at(AT_FDCWD, inbound, R_OK | W_OK | X_OK, AT_EACCESS) != 0) error = errno;
  }
  if (error == 0) return;
  log_message(0, '!', "Could not open inbound \"%s\" for reading and writing.\n", inbound);
  log_reason(error);
  shutdown(3);
}

}  // namespace qeb
