// The syncs by name: one open, one fsync and one close through the file
// system in use, the error of the open or of the fsync (never of the
// close), and a directory that cannot be synced (EINVAL, ENOTSUP) taken as
// synced, a file not.
#include "common/file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/support/fault_file_system.h"
#include "tests/support/sandbox.h"

namespace {

using qeb::test::fault_file_system;
using qeb::test::fs_call;
using qeb::test::fs_fault;
using qeb::test::Sandbox;

struct SyncCase {
  const char* what;
  bool directory;
  fs_call failing;  // the call that fails
  int error;        // with this errno; 0 for none
  int expected;     // what the sync returns
};

TEST(SyncPath, GoesThroughTheSeamAndReportsTheOpenOrTheSync) {
  const SyncCase cases[] = {
      {"a file", false, fs_call::fsync, 0, 0},
      {"a directory", true, fs_call::fsync, 0, 0},
      {"a file that cannot be opened", false, fs_call::open, EACCES, EACCES},
      {"a directory that cannot be opened", true, fs_call::open, EINVAL, EINVAL},
      {"a file whose sync fails", false, fs_call::fsync, EIO, EIO},
      {"a directory whose sync fails", true, fs_call::fsync, EIO, EIO},
      {"a file on a file system that cannot sync it", false, fs_call::fsync, EINVAL, EINVAL},
      {"a directory that cannot be synced", true, fs_call::fsync, EINVAL, 0},
      {"a directory that cannot be synced either", true, fs_call::fsync, ENOTSUP, 0},
      {"a file whose close fails", false, fs_call::close, EIO, 0},
  };
  Sandbox box;
  box.write_file("data", "bytes");
  fault_file_system faults;
  qeb::test::scoped_file_system in_use(faults);
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs_fault fault;
    fault.any_kind = false;
    fault.kind = c.failing;
    fault.nth = c.error != 0 ? 1 : 0;
    fault.error = c.error;
    faults.arm(fault);
    const std::string path = c.directory ? box.dir() : box.path("data");
    EXPECT_EQ(qeb::fs().sync_path(path.c_str(), c.directory), c.expected);
    const bool opened = !(c.failing == fs_call::open && c.error != 0);
    EXPECT_EQ(faults.calls(fs_call::open), 1u);
    EXPECT_EQ(faults.calls(fs_call::fsync), opened ? 1u : 0u);
    EXPECT_EQ(faults.calls(fs_call::close), opened ? 1u : 0u);
    if (c.directory) {
      // The directory sync by path is the same call.
      faults.arm(fault);
      EXPECT_EQ(qeb::sync_directory(path.c_str()), c.expected);
      EXPECT_EQ(faults.calls(), opened ? 3u : 1u);
    }
  }
}

}  // namespace
