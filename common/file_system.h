// The file-system calls of the programs' runs: those that change files and
// make them durable (open, create a unique temporary, write, fsync, the
// start of a write-back, syncfs, rename, link, unlink, close, and the syncs
// by name built on them), and those that read and look (read, pread,
// fstat, fstatat, fstatvfs, the listing of a directory, realpath, getcwd,
// faccessat), lock (flock) and set a file's owner, mode and times.
// The programs use the POSIX calls; a test swaps in a file system of its
// own that makes any one call fail (EIO, ENOSPC) or write short, and so
// shows that no failure loses a file or leaves one half-written; the fuzz
// targets swap in one that keeps every file in memory.  Every call returns
// what its POSIX call returns and sets errno as it does.
#pragma once
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace qeb {

// One name of a directory, as readdir(3) gives it: the name and the type
// of its entry (DT_REG, DT_DIR, ... or DT_UNKNOWN where the file system
// does not tell).  "." and ".." are not listed.
struct directory_entry {
  std::string name;
  unsigned char type = 0;
};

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
  // read(2).
  virtual ssize_t read(int fd, void* data, std::size_t size);
  // pread(2).
  virtual ssize_t pread(int fd, void* data, std::size_t size, off_t offset);
  // fstat(2).
  virtual int fstat(int fd, struct stat* info);
  // sync_file_range(2): starts (or waits for) the write-back of a range.
  virtual int sync_file_range(int fd, off_t offset, off_t size, unsigned flags);
  // fcntl(2) F_GETFL: the file status flags.
  virtual int get_status_flags(int fd);
  // fcntl(2) F_SETFL.
  virtual int set_status_flags(int fd, int flags);
  // dup(2).
  virtual int dup(int fd);
  // flock(2).
  virtual int flock(int fd, int operation);
  // fchown(2).
  virtual int fchown(int fd, uid_t owner, gid_t group);
  // fchmod(2).
  virtual int fchmod(int fd, mode_t mode);
  // futimens(3).
  virtual int futimens(int fd, const struct timespec times[2]);
  // faccessat(2).
  virtual int access_at(int directory_fd, const char* name, int mode, int flags = 0);
  // realpath(3) with a null buffer: a name to free(3), or null.
  virtual char* realpath(const char* path);
  // getcwd(3).
  virtual char* getcwd(char* buffer, std::size_t size);
  // The names of the directory at `name` (relative to `directory_fd`, or
  // AT_FDCWD), in the order readdir(3) gives them: 0, or the error of
  // opendir(3) or of a readdir(3) that failed part way (errno is set too;
  // the callers then take none of the names).  A directory that changes
  // meanwhile gives each name that stays in it once.
  virtual int list_directory(int directory_fd, const char* name,
                             std::vector<directory_entry>& entries);
  // The same for the directory open as `fd`, from its start; `fd` stays
  // open (its place in the directory is not kept).
  virtual int list_open_directory(int fd, std::vector<directory_entry>& entries);
  // fdopen(3): a stream on `fd`, which it owns from now on (fclose(3)
  // closes both); null on failure, when `fd` is still the caller's.
  virtual std::FILE* open_stream(int fd, const char* mode);
  // fileno(3) of a stream that open_stream() gave: the descriptor that
  // the calls above take.
  virtual int stream_fd(std::FILE* stream);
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
