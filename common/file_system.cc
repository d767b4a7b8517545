// The POSIX file system, and the switch a test uses to put its own in.
#include "common/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace qeb {
namespace {

// Forwards each file-system call to its POSIX counterpart through virtual methods, so that a
// replacement object can take it over. Callers reach the methods through fs(), which returns the
// object that use_file_system() set last. write_all() and sync_directory() go through fs(), and
// sync_path() through the virtual open_at(), fsync() and close(), so a replacement of those calls
// reaches them too. The directory listings call the system directly, so a replacement has to
// override them itself. The active pointer is a plain variable without a lock: switch it while no
// other thread makes calls.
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
  // Plain renames keep to renameat(2), so that only a caller passing a flag depends on the kernel
  // and the file system supporting renameat2(2).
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

ssize_t file_system::read(int fd, void* data, std::size_t size) { return ::read(fd, data, size); }

ssize_t file_system::pread(int fd, void* data, std::size_t size, off_t offset) {
  return ::pread(fd, data, size, offset);
}

int file_system::fstat(int fd, struct stat* info) { return ::fstat(fd, info); }

int file_system::sync_file_range(int fd, off_t offset, off_t size, unsigned flags) {
  return ::sync_file_range(fd, offset, size, flags);
}

int file_system::get_status_flags(int fd) { return ::fcntl(fd, F_GETFL); }

int file_system::set_status_flags(int fd, int flags) { return ::fcntl(fd, F_SETFL, flags); }

int file_system::dup(int fd) { return ::dup(fd); }

int file_system::flock(int fd, int operation) { return ::flock(fd, operation); }

int file_system::fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }

int file_system::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }

int file_system::futimens(int fd, const struct timespec times[2]) {
  return ::futimens(fd, times);
}

int file_system::access_at(int directory_fd, const char* name, int mode, int flags) {
  return ::faccessat(directory_fd, name, mode, flags);
}

char* file_system::realpath(const char* path) { return ::realpath(path, nullptr); }

char* file_system::getcwd(char* buffer, std::size_t size) { return ::getcwd(buffer, size); }

namespace {

// Reads the names of the directory open as `fd`, from its start, and
// closes `fd`.
int read_names(int fd, std::vector<directory_entry>& entries) {
  entries.clear();
  DIR* search = ::fdopendir(fd);
  if (search == nullptr) {
    // A failed fdopendir() has not taken over the descriptor, so it is closed here; its error is
    // held across close(), which may overwrite errno.
    int error = errno;
    ::close(fd);
    errno = error;
    return error;
  }
  ::rewinddir(search);
  // readdir() returns null both at the end and on an error, and only errno tells them apart, so it
  // must be 0 before each call. The rewind before this matters to list_open_directory(), whose
  // duplicate shares the caller's offset and might otherwise start part way.
  errno = 0;
  while (dirent* found = ::readdir(search)) {
    if (std::strcmp(found->d_name, ".") != 0 && std::strcmp(found->d_name, "..") != 0) {
      entries.push_back({found->d_name, found->d_type});
    }
    // Storing the name allocates memory and may leave errno set, which would make the end of the
    // directory look like a failure.
    errno = 0;
  }
  // Still 0 when the end was reached. After a failure part way, the names read so far stay in the
  // list.
  int error = errno;
  ::closedir(search);
  errno = error;
  return error;
}

}  // namespace

int file_system::list_directory(int directory_fd, const char* name,
                                std::vector<directory_entry>& entries) {
  // Cleared before the open, so that a failed open does not leave the names of an earlier listing
  // behind.
  entries.clear();
  int fd = ::openat(directory_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  return read_names(fd, entries);
}

int file_system::list_open_directory(int fd, std::vector<directory_entry>& entries) {
  entries.clear();
  // A descriptor of its own, so that the caller's stays open; the two
  // share their place in the directory.
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return errno;
  return read_names(own, entries);
}

std::FILE* file_system::open_stream(int fd, const char* mode) { return ::fdopen(fd, mode); }

int file_system::stream_fd(std::FILE* stream) { return ::fileno(stream); }

int file_system::sync_path(const char* path, bool directory) {
  int fd = open_at(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
  if (fd < 0) return errno;
  // The error is taken before close() can change errno; the result of close() itself is not looked
  // at.
  int error = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  if (directory && (error == EINVAL || error == ENOTSUP)) return 0;
  return error;
}

file_system& fs() { return *active_file_system; }

void use_file_system(file_system* replacement) {
  active_file_system = replacement != nullptr ? replacement : &posix_file_system;
}

// A size of 0 returns 0 without a write call. On an error, the bytes already written stay in the
// file.
int write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    ssize_t written = fs().write(fd, p, size);
    if (written < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, and trying it again could loop forever, so it ends here as
    // a full disk.
    if (written <= 0) return written < 0 ? errno : ENOSPC;
    // After a short write, the rest follows: with 10 bytes to write and 4 written, the next call
    // starts at byte 4 with 6 left.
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
