// Safe replacement of a file: the new contents appear whole or not at all,
// and a failed replacement leaves the old file and no temporary behind.
#include "common/replace_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/sandbox.h"

namespace {

using qeb::file_replacement;
using qeb::test::Sandbox;

// Drives file_replacement through open, write and commit inside a fresh Sandbox, then inspects the
// directory from outside the object. Several tests compare the directory listing as well as the
// contents, since a leftover temporary would show up there as a second name. The failure cases
// break the sequence by destroying the object early, by an open that fails, or by writes that hit
// a size limit; a failed write is looked for only in the result of commit.
TEST(ReplaceFile, ReplacesTheFileAndKeepsItsPermissions) {
  Sandbox box;
  box.write_file("data", "old contents");
  ASSERT_EQ(0, ::chmod(box.path("data").c_str(), 0640));
  {
    file_replacement out;
    ASSERT_TRUE(out.open(box.path("data")));
    EXPECT_EQ(box.read_file("data"), "old contents");  // untouched until commit
    out.write("new ", 4);
    out.write("bytes", 5);
    ASSERT_TRUE(out.commit());
  }
  EXPECT_EQ(box.read_file("data"), "new bytes");
  EXPECT_EQ(box.list(), std::vector<std::string>{"data"});
  struct stat info;
  ASSERT_EQ(0, ::stat(box.path("data").c_str(), &info));
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(ReplaceFile, ASymbolicLinkStaysAndItsTargetIsReplaced) {
  Sandbox box;
  box.write_file("store/data", "old");
  ASSERT_EQ(0, ::symlink("store/data", box.path("link").c_str()));
  file_replacement out;
  ASSERT_TRUE(out.open(box.path("link")));
  out.write("new", 3);
  ASSERT_TRUE(out.commit());
  struct stat info;
  // lstat looks at the link itself; stat would follow it and S_ISLNK could not hold.
  ASSERT_EQ(0, ::lstat(box.path("link").c_str(), &info));
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(box.read_file("store/data"), "new");
  EXPECT_EQ(box.list("store"), std::vector<std::string>{"data"});
}

TEST(ReplaceFile, CreatesAFileThatDidNotExist) {
  Sandbox box;
  file_replacement out;
  ASSERT_TRUE(out.open(box.path("fresh")));
  out.write("x", 1);
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(box.read_file("fresh"), "x");
}

TEST(ReplaceFile, AnAbandonedReplacementLeavesTheOldFile) {
  Sandbox box;
  box.write_file("data", "old");
  {
    file_replacement out;
    ASSERT_TRUE(out.open(box.path("data")));
    out.write("partial", 7);
  }  // destroyed without commit
  EXPECT_EQ(box.read_file("data"), "old");
  EXPECT_EQ(box.list(), std::vector<std::string>{"data"});
}

TEST(ReplaceFile, ADirectoryThatDoesNotExistFailsAtOpen) {
  Sandbox box;
  file_replacement out;
  EXPECT_FALSE(out.open(box.path("missing/data")));
  // A caller that ignored the result of open must still learn of the failure here.
  EXPECT_FALSE(out.commit());
}

TEST(ReplaceFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  Sandbox box;
  std::string old(100000, 'o');
  box.write_file("data", old);
  // In a child whose files may not grow beyond 4,096 bytes, as on a full disk.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal would kill the child at the limit; ignored, it lets the write fail
    // with EFBIG instead.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    file_replacement out;
    // Exit code 2 keeps a failed open apart from the failed commit, code 1, that the parent
    // expects.
    if (!out.open(box.path("data"))) _exit(2);
    std::string chunk(1000, 'n');
    for (int k = 0; k < 100; ++k) out.write(chunk.data(), chunk.size());
    // _exit runs no destructors, so the temporary must already be gone when commit returns, and
    // the child's copy of box does no cleanup in the parent's directory.
    _exit(out.commit() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(box.read_file("data"), old);
  EXPECT_EQ(box.list(), std::vector<std::string>{"data"});
}

}  // namespace
