// The temporary file, its sync and the rename over the old file.
#include "common/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace qeb {
namespace {

constexpr std::size_t write_buffer_size = 65500;

// The directory part of a path ("." for a bare name).
std::string directory_of(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The permissions the new file gets: those of the old file when there is
// one, else what a plain create would give.
mode_t new_file_mode(const std::string& path) {
  struct stat old_file;
  if (::stat(path.c_str(), &old_file) == 0) return old_file.st_mode & 07777;
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool file_replacement::open(const std::string& path) {
  abandon();
  path_ = path;
  temp_path_ = path + ".XXXXXX";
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
  failed_ = ::fchmod(fd, new_file_mode(path)) != 0;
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
  int dir_fd = ::open(directory_of(path_).c_str(), O_RDONLY | O_DIRECTORY);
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
