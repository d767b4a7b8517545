// A small tmpfs for tests of a full disk.
#pragma once
#include <string>

namespace qeb::test {

// A tmpfs of the given size (and, when inodes is above 0, that many inodes)
// mounted on a directory for the life of the object; unmounted (lazily, so
// that it also goes when something still uses it) when the object goes,
// also when the test fails.  The mount is made in a mount namespace of
// this process's own where one can be had, so that even a test killed
// before it can unmount leaves no mount behind.  Without the right to
// mount, mounted() is false and error() says why.
class SmallDisk {
 public:
  SmallDisk(const std::string& directory, long bytes, long inodes = 0);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string directory_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace qeb::test
