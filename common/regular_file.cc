// The open of a file for reading: non-blocking, so that a FIFO
// does not stop the program, then refused unless it is a regular file.
#include "common/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/file_system.h"

namespace qeb {

std::FILE* open_regular_file(const char* name, bool& not_regular) {
  not_regular = false;
  int fd = fs().open_at(AT_FDCWD, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  bool known = fs().fstat(fd, &info) == 0;
  if (!known || !S_ISREG(info.st_mode)) {
    not_regular = true;
    fs().close(fd);
    errno = known && S_ISDIR(info.st_mode) ? EISDIR : 0;
    return nullptr;
  }
  int flags = fs().get_status_flags(fd);
  if (flags != -1) fs().set_status_flags(fd, flags & ~O_NONBLOCK);
  std::FILE* file = fs().open_stream(fd, "rb");
  if (file == nullptr) {
    int error = errno;
    fs().close(fd);
    errno = error;
  }
  return file;
}

const char* regular_file_failure(bool not_regular, int error) {
  if (not_regular && error != EISDIR) return "Not a regular file";
  return std::strerror(error);
}

}  // namespace qeb
