// The temporary file, its sync and the rename over the old file.
#include "common/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/fs_util.h"
#include "common/stat_lock.h"

namespace qeb {
namespace {

constexpr std::size_t write_buffer_size = 65500;

// Gives the new file the permissions and (where allowed) the owner of the
// old one, or what a plain create would give when there is none; false
// when the permissions cannot be set.
bool copy_attributes(int fd, const std::string& path) {
  struct stat old_file;
  if (::stat(path.c_str(), &old_file) == 0) {
    if (::fchown(fd, old_file.st_uid, old_file.st_gid) != 0) {
      // Only the owner may be kept by an ordinary user; the group may fail too.
    }
    return ::fchmod(fd, old_file.st_mode & 07777) == 0;
  }
  mode_t mask = ::umask(0);
  ::umask(mask);
  return ::fchmod(fd, 0666 & ~mask) == 0;
}

// The file a path names: a symbolic link is followed, so that the link
// stays and its target is replaced.
std::string resolved(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string target = real;
  std::free(real);
  return target;
}

}  // namespace

bool file_replacement::open(const std::string& path) {
  abandon();
  path_ = resolved(path);
  temp_path_ = path_ + stat_temp_infix + "XXXXXX";
  int fd = ::mkstemp(temp_path_.data());
  if (fd < 0) {
    temp_path_.clear();
    return false;
  }
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    ::close(fd);
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
    return false;
  }
  failed_ = !copy_attributes(fd, path_);
  buffer_ = static_cast<char*>(std::malloc(write_buffer_size));
  if (buffer_ != nullptr) std::setvbuf(file_, buffer_, _IOFBF, write_buffer_size);
  return true;
}

void file_replacement::write(const void* data, std::size_t size) {
  if (file_ == nullptr || failed_ || size == 0) return;
  if (std::fwrite(data, 1, size, file_) != size) failed_ = true;
}

bool file_replacement::commit() {
  if (file_ == nullptr) return false;
  bool ok = !failed_ && std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  std::free(buffer_);
  buffer_ = nullptr;
  if (ok) ok = std::rename(temp_path_.c_str(), path_.c_str()) == 0;
  if (!ok) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
    return false;
  }
  temp_path_.clear();
  // The rename is only durable once the directory itself is on disk; the
  // new file is complete already, so a failing directory sync is not an
  // error of the write.
  int dir_fd = ::open(std::string(directory_part(path_)).c_str(), O_RDONLY | O_DIRECTORY);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return true;
}

void file_replacement::abandon() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  std::free(buffer_);
  buffer_ = nullptr;
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
  failed_ = false;
}

}  // namespace qeb
