// The flock on the statistics file, and the making of a missing one.
#include "common/stat_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <thread>
#include <vector>

#include "common/file_system.h"
#include "common/fs_util.h"

namespace qeb {
namespace {

// Makes the file at path with these contents unless a file of that name
// exists: written under a temporary name, synced, then linked into place
// (a link never replaces).  False when it could not be made.
bool create_whole(const std::string& path, const std::string& contents) {
  std::string temp = path + stat_temp_infix + "XXXXXX";
  int fd = fs().create_unique(temp.data());
  if (fd < 0) return false;
  bool ok = write_all(fd, contents.data(), contents.size()) == 0;
  mode_t mask = ::umask(0);
  ::umask(mask);
  ok = ok && fs().fchmod(fd, 0666 & ~mask) == 0 && fs().fsync(fd) == 0;
  ok = fs().close(fd) == 0 && ok;
  bool made = ok && fs().link_at(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str()) == 0;
  fs().unlink_at(AT_FDCWD, temp.c_str());
  return made;
}

// Removes "<base>.QEB-XXXXXX" in the directory of path, for the path as
// given and for the file a symbolic link leads to (whose directory holds
// the temporaries of a rewrite).
void remove_temporaries_of(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  std::string directory(directory_part(path));
  std::string lead = (slash == std::string::npos ? path : path.substr(slash + 1)) + stat_temp_infix;
  int directory_fd = fs().open_at(AT_FDCWD, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd < 0) return;
  std::vector<directory_entry> entries;
  if (fs().list_open_directory(directory_fd, entries) != 0) {
    fs().close(directory_fd);
    return;
  }
  for (const directory_entry& entry : entries) {
    const char* name = entry.name.c_str();
    if (std::strlen(name) != lead.size() + 6 || std::strncmp(name, lead.c_str(), lead.size()) != 0) {
      continue;
    }
    bool random_part = true;
    for (const char* c = name + lead.size(); *c != '\0'; ++c) {
      random_part = random_part && std::isalnum(static_cast<unsigned char>(*c)) != 0;
    }
    struct stat info;
    if (!random_part || fs().stat_at(directory_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    fs().unlink_at(directory_fd, name);
  }
  fs().close(directory_fd);
}

}  // namespace

void remove_leftover_temporaries(const std::string& path) {
  remove_temporaries_of(path);
  char* real = fs().realpath(path.c_str());
  if (real == nullptr) return;
  if (path != real) remove_temporaries_of(real);
  std::free(real);
}


bool stat_file_lock::take(const std::string& path, const std::string* initial,
                          unsigned wait_seconds, const volatile std::sig_atomic_t* signals) {
  release();
  created_ = false;
  interrupted_ = false;
  const std::sig_atomic_t signals_before = signals != nullptr ? *signals : 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
  // Whether to give up waiting now.
  auto give_up = [&] {
    if (signals != nullptr && *signals != signals_before) {
      interrupted_ = true;
      return true;
    }
    return std::chrono::steady_clock::now() >= deadline;
  };
  bool tried_create = false;
  while (true) {
    int fd = fs().open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      if (errno != ENOENT || initial == nullptr || tried_create) return true;
      tried_create = true;
      if (create_whole(path, *initial)) created_ = true;
      continue;  // made here or by another run: lock it
    }
    while (fs().flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {  // no locks on this file system
        fs().close(fd);
        return true;
      }
      if (give_up()) {
        fs().close(fd);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The holder may have renamed a new file over the one locked here.
    struct stat locked;
    struct stat named;
    if (fs().fstat(fd, &locked) == 0 && fs().stat_at(AT_FDCWD, path.c_str(), &named) == 0 &&
        locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
      fd_ = fd;
      return true;
    }
    fs().close(fd);
    if (give_up()) return false;
  }
}

void stat_file_lock::release() {
  if (fd_ >= 0) fs().close(fd_);
  fd_ = -1;
}

}  // namespace qeb
