// The counting, faulting file system of the tests.
#include "tests/support/fault_file_system.h"

#include <cerrno>

namespace qeb::test {

// The order must follow the enumerators of fs_call, since the value of the kind is the index:
// fsync is 3 and gives "fsync".
const char* fs_call_name(fs_call call) {
  static const char* const names[n_fs_calls] = {"open",   "create", "write",   "fsync",
                                                "syncfs", "rename", "link",    "unlink",
                                                "close",  "stat",   "statvfs", "read"};
  return names[static_cast<int>(call)];
}

// The fault and the counts change under one lock, so a call on another thread meets either the old
// state or the new one. hit_kind_ keeps its old value and means something only once hit() is true.
void fault_file_system::arm(const fs_fault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
  for (auto& count : counts_) count = 0;
  total_ = 0;
  hit_ = false;
}

// Calls that were made to fail are included, since take() counts before it decides.
std::uint64_t fault_file_system::calls(fs_call call) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_[static_cast<int>(call)];
}

std::uint64_t fault_file_system::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

bool fault_file_system::hit() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hit_;
}

fs_call fault_file_system::hit_kind() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hit_kind_;
}

// Counts the call, then compares. With nth 3 and any_kind, the calls open, write, write fail at
// the second write, the third call in total; with kind write alone, the third write would fail.
fault_file_system::verdict fault_file_system::take(fs_call call) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint64_t nth = ++counts_[static_cast<int>(call)];
  ++total_;
  // With nth 0 the object just counts.
  if (fault_.nth == 0) return verdict::pass;
  if (!fault_.any_kind && fault_.kind != call) return verdict::pass;
  // Equality, not "at least", makes the fault hit one call; later ones pass until arm() is called
  // again.
  if ((fault_.any_kind ? total_ : nth) != fault_.nth) return verdict::pass;
  hit_ = true;
  hit_kind_ = call;
  // short_write applies when the call hit is a write. A call of another kind fails with the armed
  // error even when the flag is set.
  if (fault_.short_write && call == fs_call::write) return verdict::write_short;
  errno = fault_.error;
  return verdict::fail;
}

// A failing call returns before the real one is made, so it leaves no trace on the disk, such as a
// file created by O_CREAT.
int fault_file_system::open_at(int directory_fd, const char* name, int flags, mode_t mode) {
  if (take(fs_call::open) == verdict::fail) return -1;
  return file_system::open_at(directory_fd, name, flags, mode);
}

int fault_file_system::create_unique(char* name_template, int flags) {
  if (take(fs_call::create) == verdict::fail) return -1;
  return file_system::create_unique(name_template, flags);
}

// A short write passes on half the bytes, rounded down: 5 of 10, or 3 of 7. For 0 or 1 byte it
// writes nothing and returns 0, with errno untouched.
ssize_t fault_file_system::write(int fd, const void* data, std::size_t size) {
  switch (take(fs_call::write)) {
    case verdict::fail:
      return -1;
    case verdict::write_short:
      return size < 2 ? 0 : file_system::write(fd, data, size / 2);
    case verdict::pass:
      break;
  }
  return file_system::write(fd, data, size);
}

int fault_file_system::fsync(int fd) {
  if (take(fs_call::fsync) == verdict::fail) return -1;
  // skip_syncs is looked at after take(), so a skipped sync is still counted and can still be the
  // one that fails.
  return skip_syncs ? 0 : file_system::fsync(fd);
}

int fault_file_system::syncfs(int fd) {
  if (take(fs_call::syncfs) == verdict::fail) return -1;
  return skip_syncs ? 0 : file_system::syncfs(fd);
}

int fault_file_system::rename_at(int from_directory_fd, const char* from, int to_directory_fd,
                                 const char* to, unsigned flags) {
  if (take(fs_call::rename) == verdict::fail) return -1;
  return file_system::rename_at(from_directory_fd, from, to_directory_fd, to, flags);
}

int fault_file_system::link_at(int from_directory_fd, const char* from, int to_directory_fd,
                               const char* to, int flags) {
  if (take(fs_call::link) == verdict::fail) return -1;
  return file_system::link_at(from_directory_fd, from, to_directory_fd, to, flags);
}

int fault_file_system::unlink_at(int directory_fd, const char* name, int flags) {
  if (take(fs_call::unlink) == verdict::fail) return -1;
  return file_system::unlink_at(directory_fd, name, flags);
}

int fault_file_system::close(int fd) {
  // A failed close still frees the descriptor, as on Linux.
  int result = file_system::close(fd);
  // The fault is taken after the real close, so the armed errno is the last one set and the caller
  // sees it.
  if (take(fs_call::close) == verdict::fail) return -1;
  return result;
}

int fault_file_system::stat_at(int directory_fd, const char* name, struct stat* info, int flags) {
  if (take(fs_call::stat) == verdict::fail) return -1;
  return file_system::stat_at(directory_fd, name, info, flags);
}

int fault_file_system::fstatvfs(int fd, struct statvfs* info) {
  if (take(fs_call::statvfs) == verdict::fail) return -1;
  return file_system::fstatvfs(fd, info);
}

ssize_t fault_file_system::read(int fd, void* data, std::size_t size) {
  if (take(fs_call::read) == verdict::fail) return -1;
  return file_system::read(fd, data, size);
}

}  // namespace qeb::test
