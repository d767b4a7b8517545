// The loader of libarchive on a system without it: built into a program of
// its own with a shared-object name that no system has, so that loading
// fails as it does where the library is not installed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "checker/bundles/archive_library.h"

namespace qeb::test {
namespace {

TEST(ArchiveLibrary, ALibraryThatIsNotThereIsReportedOnceAndNotUsed) {
  EXPECT_FALSE(load_archive_library());
  const archive_library_record& a = archive_library();
  EXPECT_TRUE(a.tried);
  EXPECT_EQ(a.handle, nullptr);
  EXPECT_EQ(a.read_new, nullptr);
  // The loader's reason names the library it looked for.
  EXPECT_NE(std::string(a.error).find(QEB_LIBARCHIVE_SONAME), std::string::npos) << a.error;
  // Tried once in a process: the answer stays.
  const char* first_error = a.error;
  EXPECT_FALSE(load_archive_library());
  EXPECT_EQ(a.error, first_error);
}

}  // namespace
}  // namespace qeb::test
