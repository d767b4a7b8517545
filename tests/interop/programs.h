// Finding the programs of other packages that these tests drive (the tosser,
// cmake, dpkg-deb): a test whose program is not installed is skipped, never
// passed.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace qeb::test {

// The full path of an executable found in the directories of PATH, or ""
// when there is none.  A name with a "/" is taken as it is.
inline std::string find_program(std::string_view name) {
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    return access(path.c_str(), X_OK) == 0 ? path : "";
  }
  const char* search = std::getenv("PATH");
  std::string_view dirs = search ? search : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + std::string(name);
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return "";
    dirs.remove_prefix(colon + 1);
  }
}

}  // namespace qeb::test
