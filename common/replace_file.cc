// The temporary file, its sync and the rename over the old file.
#include "common/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/file_system.h"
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
  if (fs().stat_at(AT_FDCWD, path.c_str(), &old_file) == 0) {
    if (fs().fchown(fd, old_file.st_uid, old_file.st_gid) != 0) {
      // Only the owner may be kept by an ordinary user; the group may fail too.
    }
    return fs().fchmod(fd, old_file.st_mode & 07777) == 0;
  }
  mode_t mask = ::umask(0);
  ::umask(mask);
  return fs().fchmod(fd, 0666 & ~mask) == 0;
}

// The file a path names: a symbolic link is followed, so that the link
// stays and its target is replaced.
std::string resolved(const std::string& path) {
  char* real = fs().realpath(path.c_str());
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
  error_ = 0;
  fd_ = fs().create_unique(temp_path_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    temp_path_.clear();
    return false;
  }
  failed_ = !copy_attributes(fd_, path_);
  if (failed_) error_ = errno;
  buffer_ = static_cast<char*>(std::malloc(write_buffer_size));
  if (buffer_ == nullptr && !failed_) {
    failed_ = true;
    error_ = ENOMEM;
  }
  buffered_ = 0;
  return true;
}

void file_replacement::write(const void* data, std::size_t size) {
  if (fd_ < 0 || failed_ || size == 0) return;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0 && !failed_) {
    if (buffered_ == write_buffer_size) flush();
    std::size_t room = write_buffer_size - buffered_;
    std::size_t part = size < room ? size : room;
    std::memcpy(buffer_ + buffered_, bytes, part);
    buffered_ += part;
    bytes += part;
    size -= part;
  }
}

void file_replacement::flush() {
  if (!failed_ && buffered_ > 0) {
    error_ = write_all(fd_, buffer_, buffered_);
    failed_ = error_ != 0;
  }
  buffered_ = 0;
}

bool file_replacement::commit() {
  if (fd_ < 0) return false;
  flush();
  bool ok = !failed_;
  if (ok && fs().fsync(fd_) != 0) {
    ok = false;
    error_ = errno;
  }
  if (fs().close(fd_) != 0 && ok) {
    ok = false;
    error_ = errno;
  }
  fd_ = -1;
  std::free(buffer_);
  buffer_ = nullptr;
  if (ok && fs().rename_at(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, path_.c_str()) != 0) {
    ok = false;
    error_ = errno;
  }
  if (!ok) {
    fs().unlink_at(AT_FDCWD, temp_path_.c_str());
    temp_path_.clear();
    return false;
  }
  temp_path_.clear();
  // The rename is only durable once the directory itself is on disk; the
  // new file is complete already, so a failing directory sync is not an
  // error of the write.
  sync_directory(std::string(directory_part(path_)).c_str());
  return true;
}

void file_replacement::abandon() {
  if (fd_ >= 0) {
    fs().close(fd_);
    fd_ = -1;
  }
  std::free(buffer_);
  buffer_ = nullptr;
  buffered_ = 0;
  if (!temp_path_.empty()) {
    fs().unlink_at(AT_FDCWD, temp_path_.c_str());
    temp_path_.clear();
  }
  failed_ = false;
}

}  // namespace qeb
