// The file-system calls through which the programs change files and make
// them durable: open, create a unique temporary, write, fsync, syncfs,
// rename, link, unlink and close, and the syncs by name built on them;
// and fstatat and fstatvfs, by which the unpacker looks before it changes
// a name and before it takes room.
// The programs use the POSIX calls; a test swaps in a file system of its
// own that makes any one call fail (EIO, ENOSPC) or write short, and so
// shows that no failure loses a file or leaves one half-written.  Every
// call returns what its POSIX call returns and sets errno as it does.
#pragma once
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>

namespace qeb {

class file_system {
 public:
  virtual ~file_system() = default;

  // openat(2).
  virtual int open_at(int directory_fd, const char* name, int flags, mode_t mode = 0);
  // mkostemp(3): makes a new file from a name ending in "XXXXXX", which is
  // filled in; the open descriptor.
  virtual int create_unique(char* name_template, int flags = 0);
  // write(2).
  virtual ssize_t write(int fd, const void* data, std::size_t size);
  // fsync(2).
  virtual int fsync(int fd);
  // syncfs(2).
  virtual int syncfs(int fd);
  // renameat2(2) with flags 0, RENAME_NOREPLACE or RENAME_EXCHANGE
  // (renameat(2) for 0).
  virtual int rename_at(int from_directory_fd, const char* from, int to_directory_fd,
                        const char* to, unsigned flags = 0);
  // linkat(2).
  virtual int link_at(int from_directory_fd, const char* from, int to_directory_fd,
                      const char* to, int flags = 0);
  // unlinkat(2).
  virtual int unlink_at(int directory_fd, const char* name, int flags = 0);
  // close(2).
  virtual int close(int fd);
  // fstatat(2).
  virtual int stat_at(int directory_fd, const char* name, struct stat* info, int flags = 0);
  // fstatvfs(3): the free blocks and inodes of the file system of `fd`.
  virtual int fstatvfs(int fd, struct statvfs* info);
  // Syncs a file, or a directory, by its name: opens it (read-only),
  // fsyncs and closes it, through the calls above.  0, or the error of the
  // open or of the fsync; for a directory, a file system that cannot sync
  // one (EINVAL, ENOTSUP) is no failure.  A file system that skips the
  // syncs skips the open too.
  virtual int sync_path(const char* path, bool directory);
};

// The file system the programs' calls go through: the POSIX one unless a
// test has set another.
file_system& fs();

// Makes the calls go through `replacement` (nullptr: the POSIX calls
// again).  For tests; the replacement must outlive its use and take calls
// from the commit thread too.
void use_file_system(file_system* replacement);

// Writes all bytes, going on after a short write and EINTR: 0, or the
// error (ENOSPC for a write that wrote nothing).
int write_all(int fd, const void* data, std::size_t size);

// Syncs an open directory, so that the names made, renamed and removed in
// it are durable: 0, or the error.  A file system that cannot sync a
// directory (EINVAL, ENOTSUP) is no failure.
int sync_directory(int directory_fd);

// The same for a directory named by its path (opened and closed here).
int sync_directory(const char* path);

}  // namespace qeb
