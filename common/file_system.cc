// The POSIX file system, and the switch a test uses to put its own in.
#include "common/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace qeb {
namespace {

file_system posix_file_system;
file_system* active_file_system = &posix_file_system;

}  // namespace

int file_system::open_at(int directory_fd, const char* name, int flags, mode_t mode) {
  return ::openat(directory_fd, name, flags, mode);
}

int file_system::create_unique(char* name_template, int flags) {
  return ::mkostemp(name_template, flags);
}

ssize_t file_system::write(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}

int file_system::fsync(int fd) { return ::fsync(fd); }

int file_system::syncfs(int fd) { return ::syncfs(fd); }

int file_system::rename_at(int from_directory_fd, const char* from, int to_directory_fd,
                           const char* to, unsigned flags) {
  if (flags == 0) return ::renameat(from_directory_fd, from, to_directory_fd, to);
  return ::renameat2(from_directory_fd, from, to_directory_fd, to, flags);
}

int file_system::link_at(int from_directory_fd, const char* from, int to_directory_fd,
                         const char* to, int flags) {
  return ::linkat(from_directory_fd, from, to_directory_fd, to, flags);
}

int file_system::unlink_at(int directory_fd, const char* name, int flags) {
  return ::unlinkat(directory_fd, name, flags);
}

int file_system::close(int fd) { return ::close(fd); }

int file_system::stat_at(int directory_fd, const char* name, struct stat* info, int flags) {
  return ::fstatat(directory_fd, name, info, flags);
}

int file_system::fstatvfs(int fd, struct statvfs* info) { return ::fstatvfs(fd, info); }

int file_system::sync_path(const char* path, bool directory) {
  int fd = open_at(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
  if (fd < 0) return errno;
  int error = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  if (directory && (error == EINVAL || error == ENOTSUP)) return 0;
  return error;
}

file_system& fs() { return *active_file_system; }

void use_file_system(file_system* replacement) {
  active_file_system = replacement != nullptr ? replacement : &posix_file_system;
}

int write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    ssize_t written = fs().write(fd, p, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : ENOSPC;
    p += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

int sync_directory(int directory_fd) {
  if (fs().fsync(directory_fd) == 0) return 0;
  return errno == EINVAL || errno == ENOTSUP ? 0 : errno;
}

int sync_directory(const char* path) { return fs().sync_path(path, true); }

}  // namespace qeb
