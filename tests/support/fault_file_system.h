// A file system for tests: every call goes on to POSIX and is counted by
// its kind, and one chosen call fails with an error (EIO, ENOSPC) or, for a
// write, writes short.  Put in with scoped_file_system around an in-process
// run; calls from the commit thread are counted too.
#pragma once
#include <cstdint>
#include <mutex>

#include "common/file_system.h"

namespace qeb::test {

// The kinds of call the seam has.
enum class fs_call { open, create, write, fsync, syncfs, rename, link, unlink, close, stat,
                     statvfs, read };
inline constexpr int n_fs_calls = 12;

// "open", "write", ...
const char* fs_call_name(fs_call call);

// Which call fails, and how.
struct fs_fault {
  bool any_kind = true;            // count the calls of every kind together
  fs_call kind = fs_call::write;   // else only the calls of this kind
  std::uint64_t nth = 0;           // the nth of them (from 1) fails; 0 for none
  int error = 5;                   // EIO; the errno of the failed call
  bool short_write = false;        // a write writes half its bytes instead
};

class fault_file_system : public qeb::file_system {
 public:
  // When set, fsync and syncfs are counted (and fail as armed) but sync
  // nothing: for runs that look at what the calls do, not at the disk.
  bool skip_syncs = false;

  // Arms one fault and sets the counts and the hit flag back to 0.
  void arm(const fs_fault& fault);

  // The calls of a kind, and of all kinds, since the last arm().
  std::uint64_t calls(fs_call call) const;
  std::uint64_t calls() const;

  // Whether the armed fault has happened, and the call it hit.
  bool hit() const;
  fs_call hit_kind() const;

  int open_at(int directory_fd, const char* name, int flags, mode_t mode) override;
  int create_unique(char* name_template, int flags) override;
  ssize_t write(int fd, const void* data, std::size_t size) override;
  int fsync(int fd) override;
  int syncfs(int fd) override;
  int rename_at(int from_directory_fd, const char* from, int to_directory_fd, const char* to,
                unsigned flags) override;
  int link_at(int from_directory_fd, const char* from, int to_directory_fd, const char* to,
              int flags) override;
  int unlink_at(int directory_fd, const char* name, int flags) override;
  int close(int fd) override;
  int stat_at(int directory_fd, const char* name, struct stat* info, int flags) override;
  int fstatvfs(int fd, struct statvfs* info) override;
  ssize_t read(int fd, void* data, std::size_t size) override;

 private:
  enum class verdict { pass, fail, write_short };
  // Counts a call and says what becomes of it.
  verdict take(fs_call call);

  mutable std::mutex mutex_;
  fs_fault fault_;
  std::uint64_t counts_[n_fs_calls] = {};
  std::uint64_t total_ = 0;
  bool hit_ = false;
  fs_call hit_kind_ = fs_call::open;
};

// Routes the programs' file-system calls through `replacement` while it
// lives.
class scoped_file_system {
 public:
  explicit scoped_file_system(qeb::file_system& replacement) { qeb::use_file_system(&replacement); }
  ~scoped_file_system() { qeb::use_file_system(nullptr); }
  scoped_file_system(const scoped_file_system&) = delete;
  scoped_file_system& operator=(const scoped_file_system&) = delete;
};

}  // namespace qeb::test
