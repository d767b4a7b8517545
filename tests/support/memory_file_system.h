// A file system that keeps every file in memory: a tree of directories and
// regular files under "/", with descriptors of its own, for runs that are
// to make no system call for their files (the fuzz targets).  Every call of
// the seam is answered here, as Linux answers it on a local file system:
// the same return values, errno and bytes.  Symbolic links do not exist in
// it (O_NOFOLLOW and AT_SYMLINK_NOFOLLOW change nothing), permission bits
// are kept but not enforced, and the disk never fills.
//
// Calls may come from several threads (the checker's commit thread): one
// mutex guards the whole tree.  The helpers below the seam's calls are for
// the test or harness that sets the files up and looks at them afterwards;
// they do not go through the seam.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_system.h"

namespace qeb::test {

class memory_file_system : public qeb::file_system {
 public:
  // An empty tree with `current_directory` (absolute; made with its
  // parents) as the current directory.  Files are made with the process's
  // umask as it is now.
  explicit memory_file_system(const std::string& current_directory = "/");
  ~memory_file_system() override;
  memory_file_system(const memory_file_system&) = delete;
  memory_file_system& operator=(const memory_file_system&) = delete;

  // The first descriptor number it gives: far above those of the process.
  static constexpr int first_descriptor = 1 << 20;

  // --- The seam's calls ---
  int open_at(int directory_fd, const char* name, int flags, mode_t mode = 0) override;
  int create_unique(char* name_template, int flags = 0) override;
  ssize_t write(int fd, const void* data, std::size_t size) override;
  int fsync(int fd) override;
  int sync_file_range(int fd, off_t offset, off_t size, unsigned flags) override;
  int syncfs(int fd) override;
  int rename_at(int from_directory_fd, const char* from, int to_directory_fd, const char* to,
                unsigned flags = 0) override;
  int link_at(int from_directory_fd, const char* from, int to_directory_fd, const char* to,
              int flags = 0) override;
  int unlink_at(int directory_fd, const char* name, int flags = 0) override;
  int close(int fd) override;
  int stat_at(int directory_fd, const char* name, struct stat* info, int flags = 0) override;
  int fstatvfs(int fd, struct statvfs* info) override;
  ssize_t read(int fd, void* data, std::size_t size) override;
  ssize_t pread(int fd, void* data, std::size_t size, off_t offset) override;
  int fstat(int fd, struct stat* info) override;
  int get_status_flags(int fd) override;
  int set_status_flags(int fd, int flags) override;
  int dup(int fd) override;
  // Locks as flock(2) does between open files of one process: a second
  // open file of the same file conflicts (LOCK_NB: EWOULDBLOCK; else it
  // waits for the other thread to unlock), a dup shares its lock.
  int flock(int fd, int operation) override;
  int fchown(int fd, uid_t owner, gid_t group) override;
  int fchmod(int fd, mode_t mode) override;
  int futimens(int fd, const struct timespec times[2]) override;
  int access_at(int directory_fd, const char* name, int mode, int flags = 0) override;
  char* realpath(const char* path) override;
  char* getcwd(char* buffer, std::size_t size) override;
  // The names in the order of their bytes.
  int list_directory(int directory_fd, const char* name,
                     std::vector<directory_entry>& entries) override;
  int list_open_directory(int fd, std::vector<directory_entry>& entries) override;
  // A stream (fopencookie(3)) that reads, writes and seeks through the
  // descriptor; fclose(3) closes the descriptor.
  std::FILE* open_stream(int fd, const char* mode) override;
  int stream_fd(std::FILE* stream) override;
  int sync_path(const char* path, bool directory) override;

  // lseek(2), which the streams use.
  off_t seek(int fd, off_t offset, int whence);

  struct stream_cookie;

  // --- Helpers for the harness (not calls of the program) ---
  // Makes `path` (absolute or relative to the current directory) the
  // current directory, making it and its parents as needed; false when a
  // part of it is a file.
  bool set_current_directory(const std::string& path);
  // Makes a directory and its parents (mode 0755); true when it is there.
  bool make_directory(const std::string& path);
  // Creates or replaces the bytes of a file (the same file when it was
  // there, mode 0644 when new); false when its directory is missing or the
  // name is a directory.
  bool put_file(const std::string& path, std::string_view bytes);
  // The bytes of a regular file, or nothing when there is none.
  std::optional<std::string> file(const std::string& path) const;
  // Whether there is a file or directory of that name.
  bool exists(const std::string& path) const;
  // The names of a directory in the order of their bytes (empty when it is
  // missing).
  std::vector<std::string> names(const std::string& directory) const;
  // Removes a file, or a directory with all it holds; false when there was
  // none.
  bool remove(const std::string& path);
  // Removes everything a directory holds; false when it is missing.
  bool empty_directory(const std::string& path);
  // The descriptors still open.
  std::size_t open_descriptors() const;
  // The mode bits that new files and directories do not get.
  void set_umask(mode_t mask);

 private:
  struct node;
  struct open_file;
  struct descriptor {
    std::shared_ptr<open_file> file;
    bool close_on_exec = false;
  };
  struct lookup;

  // The calls, with the mutex held.
  int lookup_path(int directory_fd, const char* name, bool empty_is_start, lookup& found) const;
  // read(2) at the file's offset, or pread(2) at `*offset`.
  ssize_t read_locked(int fd, void* data, std::size_t size, const off_t* offset);
  int open_locked(int directory_fd, const char* name, int flags, mode_t mode);
  int add_descriptor(std::shared_ptr<open_file> file, bool close_on_exec);
  descriptor* find(int fd);
  int close_locked(int fd);
  void release_lock(open_file& file);
  std::string path_of(const node& directory) const;
  std::shared_ptr<node> new_node(bool directory, mode_t mode);
  std::shared_ptr<node> directory_at(const std::string& path, bool make);

  static void fill_stat(const node& n, struct stat* info);
  // A stream's end: forgets it and closes its descriptor.
  static int close_stream(void* cookie);
  // Takes a tree out of the file system: its directories are removed and
  // its files lose these names.
  static void detach(node& n);

  mutable std::mutex mutex_;
  std::condition_variable lock_released_;
  std::shared_ptr<node> root_;
  std::shared_ptr<node> current_;
  std::map<int, descriptor> descriptors_;
  std::uint64_t next_inode_ = 2;
  std::uint32_t random_state_ = 0x2545F491u;
  mode_t umask_ = 022;
  uid_t owner_ = 0;  // the owner of new files: the effective ids, read once
  gid_t group_ = 0;
  std::map<std::FILE*, int> streams_;
};

}  // namespace qeb::test
