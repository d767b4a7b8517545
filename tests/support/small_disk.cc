/*
 * The constructor mounts the tmpfs and records either success or the error text, which decides
 * whether the destructor unmounts.
 */
#include "tests/support/small_disk.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace qeb::test {

SmallDisk::SmallDisk(const std::string& directory, long bytes, long inodes)
    : directory_(directory) {
  // A new namespace can inherit shared propagation, so without MS_PRIVATE the later tmpfs mount
  // could spread back to the parent namespace.
  if (unshare(CLONE_NEWNS) == 0) mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  std::string options = "size=" + std::to_string(bytes);
  if (inodes > 0) options += ",nr_inodes=" + std::to_string(inodes);
  options += ",mode=0755";
  if (mount("tmpfs", directory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    error_ = std::strerror(errno);
  }
}

SmallDisk::~SmallDisk() {
  if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
}

}  // namespace qeb::test
