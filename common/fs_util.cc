// The directory part of a path and the rename without replacing.
#include "common/fs_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/file_system.h"

namespace qeb {

// Finds the directory part of a path, and renames within one directory without replacing an
// existing target. rename_to_free_name() tries one name after another through rename_no_replace(),
// which turns to rename_no_replace_fallback() where the flag is not supported. The renames return
// 0 or an errno value, and EEXIST is what moves the search on.
std::string_view directory_part(std::string_view path) {
  std::string_view::size_type slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int rename_no_replace(int directory_fd, const char* source, const char* target) {
  if (fs().rename_at(directory_fd, source, directory_fd, target, RENAME_NOREPLACE) == 0) return 0;
  // These errors can mean that the flag is not supported; others, such as EEXIST for a taken name,
  // are final.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  return rename_no_replace_fallback(directory_fd, source, target);
}

int rename_no_replace_fallback(int directory_fd, const char* source, const char* target) {
  // link fails when the target exists, so it cannot replace one, and the file is never without a
  // name between the two calls.
  if (fs().link_at(directory_fd, source, directory_fd, target) == 0) {
    if (fs().unlink_at(directory_fd, source) != 0) return errno;
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  // Not even hard links: look before renaming.  A symbolic link counts as
  // a file there, wherever it points.
  struct stat info;
  if (fs().stat_at(directory_fd, target, &info, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (fs().rename_at(directory_fd, source, directory_fd, target) != 0) return errno;
  return 0;
}

int rename_to_free_name(int directory_fd, const char* source, const char* stem,
                        const char* suffix, char* target, std::size_t size) {
  int error = EEXIST;
  // With stem "a" and suffix ".b" the names are a.b, a.1.b, up to a.999.b; an error other than
  // EEXIST ends the search.
  for (unsigned n = 0; n < 1000 && error == EEXIST; ++n) {
    if (n == 0) {
      std::snprintf(target, size, "%s%s", stem, suffix);
    } else {
      std::snprintf(target, size, "%s.%u%s", stem, n, suffix);
    }
    error = rename_no_replace(directory_fd, source, target);
  }
  return error;
}

}  // namespace qeb
