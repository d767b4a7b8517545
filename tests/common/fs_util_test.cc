// The directory part of a path, and the rename that never replaces a file:
// both the kernel's no-replace rename and the link-and-unlink fallback
// move a free name and leave everything as it was when the name is taken.
#include "common/fs_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace {

using qeb::test::Sandbox;

// Checks path splitting against a table of pairs, and runs one set of rename scenarios over four
// combinations of function and naming. Each rename test gets a new fixture whose Sandbox holds an
// "in" directory; SetUp settles whether names go relative to an open descriptor or as full paths,
// and the rename helper applies that choice. Test bodies therefore use bare names for renames but
// "in/" paths for the sandbox's own calls. The rename functions report through their return value,
// 0 or an error number, so no test reads errno.
struct DirectoryCase {
  const char* path;
  const char* directory;
};

// gtest finds this overload by argument-dependent lookup and shows the path in its messages
// instead of the struct's raw bytes.
void PrintTo(const DirectoryCase& c, std::ostream* os) {
  *os << '"' << c.path << '"';
}

class DirectoryPart : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoryPart, IsEverythingBeforeTheLastSlash) {
  EXPECT_EQ(qeb::directory_part(GetParam().path), GetParam().directory);
}

// A path without a slash gives ".", and a slash in first place is kept as "/". Only the last slash
// is cut off, so "a//b" gives "a/".
INSTANTIATE_TEST_SUITE_P(Paths, DirectoryPart,
                         ::testing::Values(DirectoryCase{"QEB.Sta", "."}, DirectoryCase{"", "."},
                                           DirectoryCase{"/QEB.Sta", "/"}, DirectoryCase{"/", "/"},
                                           DirectoryCase{"in/1.pkt", "in"},
                                           DirectoryCase{"in/", "in"},
                                           DirectoryCase{"/var/spool/in/1.pkt", "/var/spool/in"},
                                           DirectoryCase{"a//b", "a/"}, DirectoryCase{"./x", "."}));

using rename_function = int (*)(int, const char*, const char*);

struct RenameCase {
  // Becomes part of the gtest test name, so it must be unique in the list and hold only letters,
  // digits and underscores.
  const char* name;
  rename_function rename;
  bool in_directory;  // names relative to an open directory, else full paths
};

void PrintTo(const RenameCase& c, std::ostream* os) {
  *os << c.name;
}

class RenameNoReplace : public ::testing::TestWithParam<RenameCase> {
 protected:
  void SetUp() override {
    box_.make_dir("in");
    if (GetParam().in_directory) {
      directory_fd_ = ::open(box_.path("in").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(directory_fd_, 0);
    }
  }
  void TearDown() override {
    // AT_FDCWD is negative, so the cases that go by path close nothing.
    if (directory_fd_ >= 0) ::close(directory_fd_);
  }

  // The name as the function is handed it.
  std::string name(const char* file) const {
    return GetParam().in_directory ? std::string(file) : box_.path(std::string("in/") + file);
  }
  int rename(const char* source, const char* target) const {
    // The strings made by name() live until the whole expression ends, so both pointers stay valid
    // during the call.
    return GetParam().rename(directory_fd_, name(source).c_str(), name(target).c_str());
  }

  Sandbox box_;
  int directory_fd_ = AT_FDCWD;
};

TEST_P(RenameNoReplace, MovesTheFileToAFreeName) {
  box_.write_file("in/1.tmp", "packet");
  EXPECT_EQ(rename("1.tmp", "1.Pkt"), 0);
  EXPECT_EQ(box_.list("in"), std::vector<std::string>{"1.Pkt"});
  EXPECT_EQ(box_.read_file("in/1.Pkt"), "packet");
}

TEST_P(RenameNoReplace, LeavesBothFilesWhenTheNameIsTaken) {
  box_.write_file("in/1.tmp", "new");
  box_.write_file("in/1.Pkt", "old");
  EXPECT_EQ(rename("1.tmp", "1.Pkt"), EEXIST);
  EXPECT_EQ(box_.list("in"), (std::vector<std::string>{"1.Pkt", "1.tmp"}));
  EXPECT_EQ(box_.read_file("in/1.Pkt"), "old");
  EXPECT_EQ(box_.read_file("in/1.tmp"), "new");
}

TEST_P(RenameNoReplace, ADanglingSymbolicLinkTakesTheName) {
  box_.write_file("in/1.tmp", "new");
  // The link's target does not exist, so a check that follows links, such as stat, would report
  // this name as free.
  ASSERT_EQ(::symlink("nowhere", box_.path("in/1.Bad").c_str()), 0);
  EXPECT_EQ(rename("1.tmp", "1.Bad"), EEXIST);
  EXPECT_EQ(box_.list("in"), (std::vector<std::string>{"1.Bad", "1.tmp"}));
  EXPECT_EQ(box_.read_file("in/1.tmp"), "new");
}

TEST_P(RenameNoReplace, AMissingSourceIsAnError) {
  EXPECT_EQ(rename("1.tmp", "1.Pkt"), ENOENT);
  EXPECT_TRUE(box_.list("in").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, RenameNoReplace,
    ::testing::Values(RenameCase{"KernelInDirectory", qeb::rename_no_replace, true},
                      RenameCase{"KernelByPath", qeb::rename_no_replace, false},
                      RenameCase{"FallbackInDirectory", qeb::rename_no_replace_fallback, true},
                      RenameCase{"FallbackByPath", qeb::rename_no_replace_fallback, false}),
    [](const ::testing::TestParamInfo<RenameCase>& info) { return std::string(info.param.name); });

}  // namespace
