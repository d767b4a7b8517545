// The open of a file for reading: non-blocking, so that a FIFO
// does not stop the program, then refused unless it is a regular file.
#include "common/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qeb {

std::FILE* open_regular_file(const char* name, bool& not_regular) {
  not_regular = false;
  int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  bool known = ::fstat(fd, &info) == 0;
  if (!known || !S_ISREG(info.st_mode)) {
    not_regular = true;
    ::close(fd);
    errno = known && S_ISDIR(info.st_mode) ? EISDIR : 0;
    return nullptr;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

const char* regular_file_failure(bool not_regular, int error) {
  if (not_regular && error != EISDIR) return "Not a regular file";
  return std::strerror(error);
}

}  // namespace qeb
