// The file system in memory: a tree of nodes, open files shared by their
// descriptors, and streams made with fopencookie over those descriptors.
#include "tests/support/memory_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

namespace qeb::test {

// A directory or a regular file.  A file lives while a name or an open
// file refers to it; a directory knows its name and its parent, so that
// ".." and the absolute path of the current directory can be found.
struct memory_file_system::node : std::enable_shared_from_this<node> {
  // Tells which fields below apply; it is set by new_node() and does not change afterwards.
  bool directory = false;
  // Stored and reported by stat, but not consulted: no call here is refused for lack of
  // permission.
  mode_t mode = 0;  // the permission bits
  uid_t owner = 0;
  gid_t group = 0;
  ino_t inode = 0;
  // Goes up with link and down with unlink, removal or being replaced by a rename. At 0 the file
  // lives on through its open files alone.
  nlink_t names = 0;  // a file's names
  timespec atime{}, mtime{}, ctime{};
  std::string bytes;                                     // a file's
  // std::less<> lets a string_view be looked up without building a string. The map's order makes
  // listings come out sorted by name.
  std::map<std::string, std::shared_ptr<node>, std::less<>> entries;  // a directory's
  // The root's parent is the root itself. Elsewhere lock() gives null once the parent is gone,
  // which a removed directory that is still open can meet.
  std::weak_ptr<node> parent;                            // a directory's
  std::string name;                                      // a directory's
  // Set when the directory leaves the tree. lookup_path() then refuses to find or create names in
  // it, though an open descriptor or the current directory may still refer to it.
  bool removed = false;                                  // a directory's
  // The flock on it: the open files that hold it shared, and the one that
  // holds it exclusive.
  int shared_holders = 0;
  // A plain pointer, so release_lock() must clear it before the open file goes away;
  // close_locked() sees to that.
  const open_file* exclusive_holder = nullptr;
};

// An open file: what open gave and dup shares (the offset, the status
// flags, the flock held through it).
struct memory_file_system::open_file {
  // Keeps the file's bytes reachable after its last name is unlinked.
  std::shared_ptr<node> file;
  // May lie beyond the end of the file; the gap is filled when something is written there.
  off_t offset = 0;
  int flags = 0;
  // Belongs to the open file, not to the process: duplicates of a descriptor share one lock, while
  // two separate opens of one file can block each other.
  int lock = 0;  // 0, LOCK_SH or LOCK_EX
};

// Where a path leads: the directory that holds (or would hold) its last
// name, that name, and what it names (null when nothing).  A path that
// ends in "/", "." or ".." names a directory with no parent entry here.
struct memory_file_system::lookup {
  // Null when special is set, so callers test special before they use parent.
  std::shared_ptr<node> parent;
  std::string name;
  // Null with a successful lookup means that the directory exists and the name is free.
  std::shared_ptr<node> target;
  // Lets a caller refuse to make a regular file out of "name/".
  bool trailing_slash = false;
  bool special = false;  // "/", "." or ".." last, or the start itself
};

namespace {

timespec now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

// The process's umask, read without changing it.
mode_t process_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The line has the form "Umask:", a tab and octal digits. strtoul starts after the 6
    // characters of the label and skips the tab, so "0022" gives octal 022.
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  // Used when the status file cannot be read or has no such line.
  return 022;
}

// The return of a call that failed with `error`.
int fail(int error) {
  errno = error;
  return -1;
}

// The flags that set_status_flags() may change; the access mode is not among them and stays as
// opened.
constexpr int changeable_status_flags = O_APPEND | O_NONBLOCK | O_ASYNC | O_DIRECT | O_NOATIME;
// These act at the moment of opening and are not kept in the open file, so get_status_flags() does
// not report them. O_CLOEXEC is kept with the descriptor instead, because duplicates do not share
// it.
constexpr int creation_flags = O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC | O_CLOEXEC;

}  // namespace

// The order matters: new_node() needs the owner and group, and a relative path given to
// set_current_directory() is walked from current_, which must already be the root.
memory_file_system::memory_file_system(const std::string& current_directory) {
  umask_ = process_umask();
  owner_ = geteuid();
  group_ = getegid();
  root_ = new_node(true, 0755);
  // Makes ".." at the root stay at the root, and gives upward walks a place to stop.
  root_->parent = root_;
  current_ = root_;
  if (!set_current_directory(current_directory)) current_ = root_;
}

// The directories refer to their parents weakly (the root to itself too),
// so the tree goes with root_; a stream still open must not be used after.
memory_file_system::~memory_file_system() = default;

// The mode is taken as given, without the umask, which open_locked() applies itself. A file starts
// with one name, so the caller must enter it into a directory.
std::shared_ptr<memory_file_system::node> memory_file_system::new_node(bool directory,
                                                                       mode_t mode) {
  auto n = std::make_shared<node>();
  n->directory = directory;
  n->mode = mode & 07777;
  n->owner = owner_;
  n->group = group_;
  // Numbers are not reused, so a file made anew under an old name can be told from the old one by
  // its inode.
  n->inode = next_inode_++;
  n->names = directory ? 0 : 1;
  n->atime = n->mtime = n->ctime = now();
  return n;
}

// The caller holds mutex_. The pointer leads into descriptors_ and must not be used once that
// entry is erased or the lock has been let go.
memory_file_system::descriptor* memory_file_system::find(int fd) {
  auto it = descriptors_.find(fd);
  return it == descriptors_.end() ? nullptr : &it->second;
}

int memory_file_system::add_descriptor(std::shared_ptr<open_file> file, bool close_on_exec) {
  // The lowest free number from the first one, as the kernel hands them out.
  int fd = first_descriptor;
  // Relies on descriptors_ being in ascending order: the loop steps along while the numbers have
  // no gap. If the first, second and fourth numbers are taken, it stops at the third.
  for (auto it = descriptors_.begin(); it != descriptors_.end() && it->first == fd; ++it) ++fd;
  descriptors_.emplace(fd, descriptor{std::move(file), close_on_exec});
  return fd;
}

// Returns 0 or an errno value and leaves errno alone. A missing last name is no error, so that
// callers can create it. For "a/b/../c" it walks a, b and back to a, then gives parent a and name
// "c". The caller holds mutex_.
int memory_file_system::lookup_path(int directory_fd, const char* name, bool empty_is_start,
                                    lookup& found) const {
  found = lookup{};
  if (name == nullptr) return EFAULT;
  std::size_t length = std::strlen(name);
  // PATH_MAX counts the terminating null, so a path of exactly that length is already too long.
  if (length >= PATH_MAX) return ENAMETOOLONG;
  // The walk holds no counted reference: the tree keeps every node it
  // passes while the lock is held.
  node* at = nullptr;
  // An absolute path ignores directory_fd, even one that is not open.
  if (name[0] == '/') {
    at = root_.get();
  } else if (directory_fd == AT_FDCWD) {
    at = current_.get();
  } else {
    auto it = descriptors_.find(directory_fd);
    if (it == descriptors_.end()) return EBADF;
    at = it->second.file->file.get();
    // A descriptor of a regular file is accepted just as the start itself, with an empty name and
    // empty_is_start set.
    if (!at->directory && (length > 0 || !empty_is_start)) return ENOTDIR;
  }
  if (length == 0) {
    if (!empty_is_start) return ENOENT;
    // An empty name stands for the start itself, so there is no parent and no name to report.
    found.target = at->shared_from_this();
    found.special = true;
    return 0;
  }
  found.trailing_slash = name[length - 1] == '/';

  // The names between the slashes, each checked before any is looked up;
  // then every name but the last is walked through (no copy of the path is
  // made: this runs for every call).
  auto next_part = [](std::string_view& rest) {
    // Empty parts are skipped, so "a//b/" gives "a" and "b". An empty result therefore means that
    // the path is used up.
    while (!rest.empty()) {
      std::size_t slash = rest.find('/');
      std::string_view part = rest.substr(0, slash);
      rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
      if (!part.empty()) return part;
    }
    return std::string_view{};
  };
  std::string_view rest(name, length);
  // The count tells the walk below where the last name is, since that one must be handed back and
  // not entered.
  std::size_t n_parts = 0;
  for (std::string_view part = next_part(rest); !part.empty(); part = next_part(rest)) {
    if (part.size() > NAME_MAX) return ENAMETOOLONG;
    ++n_parts;
  }
  if (n_parts == 0) {  // "/", "//", ...
    found.target = root_;
    found.special = true;
    return 0;
  }
  rest = std::string_view(name, length);
  for (std::size_t i = 0; i + 1 < n_parts; ++i) {
    std::string_view part = next_part(rest);
    if (part == ".") continue;
    if (part == "..") {
      // At the root this stays at the root. A removed directory whose parent is gone also stays
      // where it is.
      if (auto up = at->parent.lock()) at = up.get();
      continue;
    }
    auto entry = at->entries.find(part);
    if (entry == at->entries.end()) return ENOENT;
    if (!entry->second->directory) return ENOTDIR;
    at = entry->second.get();
  }
  std::string_view last = next_part(rest);
  if (last == "." || last == "..") {
    std::shared_ptr<node> up = at->parent.lock();
    // ".." without a living parent resolves to the directory itself, just as in the walk above.
    found.target = last == "." || !up ? at->shared_from_this() : up;
    found.special = true;
    return 0;
  }
  // Comes after the check for "." and "..", so a removed directory that is still current can
  // itself be named, but nothing can be found or made in it.
  if (at->removed) return ENOENT;
  found.parent = at->shared_from_this();
  found.name = std::string(last);
  auto entry = at->entries.find(found.name);
  if (entry != at->entries.end()) found.target = entry->second;
  // "file/" is an error when file is a regular file. When nothing has that name, the lookup
  // succeeds and the caller decides what the slash means.
  if (found.trailing_slash && found.target && !found.target->directory) return ENOTDIR;
  return 0;
}

// Returns a descriptor or a negated errno value, so that create_unique() can tell EEXIST from
// other failures without reading errno. The caller holds mutex_.
int memory_file_system::open_locked(int directory_fd, const char* name, int flags, mode_t mode) {
  lookup found;
  int error = lookup_path(directory_fd, name, false, found);
  if (error != 0) return -error;
  int access = flags & O_ACCMODE;
#ifdef O_TMPFILE
  // O_TMPFILE includes the bit of O_DIRECTORY, so the whole value is compared; a plain test for a
  // common bit would also refuse ordinary directory opens.
  if ((flags & O_TMPFILE) == O_TMPFILE) return -EOPNOTSUPP;
#endif
  std::shared_ptr<node> target = found.target;
  if (!target) {
    if ((flags & O_CREAT) == 0) return -ENOENT;
    if (found.trailing_slash) return -EISDIR;
    if ((flags & O_DIRECTORY) != 0) return -EINVAL;
    // The one place where the umask is applied: mode 0666 with umask 022 gives 0644.
    target = new_node(false, mode & ~umask_);
    found.parent->entries.emplace(found.name, target);
    found.parent->mtime = found.parent->ctime = target->mtime;
  } else {
    // Checked before O_TRUNC is acted on, so a refused exclusive open leaves the existing file as
    // it was.
    if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) return -EEXIST;
    if (target->directory) {
      // A directory can be opened for reading alone, and not with O_CREAT even though it exists.
      if ((flags & O_CREAT) != 0 || access != O_RDONLY || (flags & O_TRUNC) != 0) return -EISDIR;
    } else {
      if ((flags & O_DIRECTORY) != 0) return -ENOTDIR;
      if ((flags & O_TRUNC) != 0) {
        // Other open files of this node keep their offsets. A later write at such an offset fills
        // the space before it with zero bytes.
        target->bytes.clear();
        target->mtime = target->ctime = now();
      }
    }
  }
  // Each open gets its own offset and flags; dup() is what shares them.
  auto file = std::make_shared<open_file>();
  file->file = target;
  file->flags = flags & ~creation_flags;
  return add_descriptor(std::move(file), (flags & O_CLOEXEC) != 0);
}

int memory_file_system::open_at(int directory_fd, const char* name, int flags, mode_t mode) {
  std::lock_guard<std::mutex> hold(mutex_);
  int fd = open_locked(directory_fd, name, flags, mode);
  return fd >= 0 ? fd : fail(-fd);
}

// Writes the name made into name_template, as mkostemp(3) does. After a failure of the open the
// buffer holds the last name tried.
int memory_file_system::create_unique(char* name_template, int flags) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (name_template == nullptr) return fail(EFAULT);
  std::size_t length = std::strlen(name_template);
  if (length < 6 || std::strcmp(name_template + length - 6, "XXXXXX") != 0) return fail(EINVAL);
  static constexpr char letters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  char* x = name_template + length - 6;
  // Gives up after 238328 names that were all taken, so the loop ends even in a crowded directory.
  for (int attempt = 0; attempt < 62 * 62 * 62; ++attempt) {
    for (int i = 0; i < 6; ++i) {
      // xorshift32: a name that differs from the last one made.
      random_state_ ^= random_state_ << 13;
      random_state_ ^= random_state_ >> 17;
      random_state_ ^= random_state_ << 5;
      x[i] = letters[random_state_ % 62];
    }
    // The access mode in flags is replaced by reading and writing. O_CREAT with O_EXCL makes sure
    // that the file is new and not one already there.
    int fd = open_locked(AT_FDCWD, name_template, (flags & ~O_ACCMODE) | O_RDWR | O_CREAT | O_EXCL,
                         0600);
    if (fd >= 0) return fd;
    // A taken name leads to another try; a different error, such as a missing directory, would be
    // the same for the next name and ends the search.
    if (fd != -EEXIST) return fail(-fd);
  }
  return fail(EEXIST);
}

ssize_t memory_file_system::write(int fd, const void* data, std::size_t size) {
  std::lock_guard<std::mutex> hold(mutex_);
  descriptor* d = find(fd);
  if (d == nullptr) return fail(EBADF);
  open_file& f = *d->file;
  // Access mode 3 opens a file for neither reading nor writing.
  if ((f.flags & O_ACCMODE) == O_RDONLY || (f.flags & O_ACCMODE) == O_ACCMODE) return fail(EBADF);
  // A write of nothing succeeds before the pointer is looked at, so null data is accepted here.
  if (size == 0) return 0;
  if (data == nullptr) return fail(EFAULT);
  // Linux writes at most this much in one call.
  size = std::min<std::size_t>(size, 0x7ffff000);
  std::string& bytes = f.file->bytes;
  // In append mode the open file's offset is ignored, and the bytes go to the current end,
  // wherever other writers have moved it.
  std::size_t at = (f.flags & O_APPEND) != 0 ? bytes.size() : static_cast<std::size_t>(f.offset);
  // An offset beyond the end leaves a hole that reads as zero bytes. It also keeps bytes.size() -
  // at below from wrapping around.
  if (at > bytes.size()) bytes.resize(at, '\0');
  // The part that falls on existing bytes replaces them, and the rest is appended. With 6 bytes in
  // the file, 5 bytes written at offset 4 overwrite 2 and append 3, which makes 9.
  std::size_t overwritten = std::min(size, bytes.size() - at);
  const char* p = static_cast<const char*>(data);
  bytes.replace(at, overwritten, p, overwritten);
  bytes.append(p + overwritten, size - overwritten);
  // Moves to the end of what was written in append mode too, so a read through the same open file
  // goes on from there.
  f.offset = static_cast<off_t>(at + size);
  f.file->mtime = f.file->ctime = now();
  return static_cast<ssize_t>(size);
}

// Memory has nothing to flush, so just the descriptor is checked, as in the other sync calls.
int memory_file_system::fsync(int fd) {
  std::lock_guard<std::mutex> hold(mutex_);
  return find(fd) == nullptr ? fail(EBADF) : 0;
}

int memory_file_system::sync_file_range(int fd, off_t offset, off_t size, unsigned flags) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (find(fd) == nullptr) return fail(EBADF);
  const unsigned known =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  if (offset < 0 || size < 0 || (flags & ~known) != 0) return fail(EINVAL);
  return 0;
}

int memory_file_system::syncfs(int fd) {
  std::lock_guard<std::mutex> hold(mutex_);
  return find(fd) == nullptr ? fail(EBADF) : 0;
}

namespace {

// Whether `inner` is `outer` or lies below it.
template <typename Node>
bool within(const std::shared_ptr<Node>& inner, const std::shared_ptr<Node>& outer) {
  // The root is its own parent, so the walk must stop when going up leads nowhere; otherwise it
  // would not end.
  for (std::shared_ptr<Node> at = inner; at;) {
    if (at == outer) return true;
    std::shared_ptr<Node> up = at->parent.lock();
    if (up == at) break;
    at = up;
  }
  return false;
}

}  // namespace

// The refusals come before the first change, so a failed rename leaves the tree as it was. Both
// paths are looked up before either is changed.
int memory_file_system::rename_at(int from_directory_fd, const char* from, int to_directory_fd,
                                  const char* to, unsigned flags) {
  std::lock_guard<std::mutex> hold(mutex_);
  if ((flags & ~unsigned{RENAME_NOREPLACE | RENAME_EXCHANGE}) != 0) return fail(EINVAL);
  // One flag demands that the target is missing and the other that it exists, so they cannot go
  // together.
  if ((flags & RENAME_NOREPLACE) != 0 && (flags & RENAME_EXCHANGE) != 0) return fail(EINVAL);
  lookup source, target;
  int error = lookup_path(from_directory_fd, from, false, source);
  if (error != 0) return fail(error);
  error = lookup_path(to_directory_fd, to, false, target);
  if (error != 0) return fail(error);
  if (source.special) return fail(EBUSY);
  if (!source.target) return fail(ENOENT);
  if (target.special) return fail((flags & RENAME_NOREPLACE) != 0 ? EEXIST : EBUSY);
  if ((flags & RENAME_NOREPLACE) != 0 && target.target) return fail(EEXIST);
  if ((flags & RENAME_EXCHANGE) != 0 && !target.target) return fail(ENOENT);
  std::shared_ptr<node> moved = source.target;
  std::shared_ptr<node> replaced = target.target;
  // A slash at the end asks for a directory. A regular file passes just when it is exchanged with
  // an existing directory.
  if (!moved->directory && (source.trailing_slash || target.trailing_slash)) {
    if ((flags & RENAME_EXCHANGE) == 0 || !replaced || !replaced->directory) return fail(ENOTDIR);
  }
  if (moved == replaced) return 0;  // two names of one file: nothing to do
  // A directory does not go below itself, nor replace one above it.
  if (moved->directory && within(target.parent, moved)) return fail(EINVAL);
  // Renaming a/b/x onto a would drop the directory that holds the source. Such a directory is not
  // empty, hence the error of a plain rename.
  if (replaced && replaced->directory && within(source.parent, replaced)) {
    return fail((flags & RENAME_EXCHANGE) != 0 ? EINVAL : ENOTEMPTY);
  }
  timespec t = now();
  if ((flags & RENAME_EXCHANGE) != 0) {
    // Both names exist already, so the exchange swaps what they refer to and leaves the counts of
    // names alone.
    source.parent->entries[source.name] = replaced;
    target.parent->entries[target.name] = moved;
    // path_of() builds paths from parent and name, so a moved directory must have both brought up
    // to date. The other one of the pair gets the same below.
    if (replaced->directory) {
      replaced->parent = source.parent;
      replaced->name = source.name;
    }
    replaced->ctime = t;
  } else {
    if (replaced) {
      if (moved->directory && !replaced->directory) return fail(ENOTDIR);
      if (!moved->directory && replaced->directory) return fail(EISDIR);
      // A directory may replace an empty one, but not one with entries.
      if (replaced->directory && !replaced->entries.empty()) return fail(ENOTEMPTY);
      if (replaced->directory) {
        replaced->removed = true;
      } else {
        // The name now refers to another file. Open files of the replaced one keep reading its
        // bytes.
        --replaced->names;
      }
      replaced->ctime = t;
    }
    source.parent->entries.erase(source.name);
    target.parent->entries[target.name] = moved;
  }
  if (moved->directory) {
    moved->parent = target.parent;
    moved->name = target.name;
  }
  moved->ctime = t;
  source.parent->mtime = source.parent->ctime = t;
  target.parent->mtime = target.parent->ctime = t;
  return 0;
}

int memory_file_system::link_at(int from_directory_fd, const char* from, int to_directory_fd,
                                const char* to, int flags) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The tree has no symbolic links, so AT_SYMLINK_FOLLOW is accepted and changes nothing.
  if ((flags & ~(AT_SYMLINK_FOLLOW | AT_EMPTY_PATH)) != 0) return fail(EINVAL);
  lookup source, target;
  int error = lookup_path(from_directory_fd, from, (flags & AT_EMPTY_PATH) != 0, source);
  if (error != 0) return fail(error);
  // A file without names can be reached through its descriptor and an empty path. It cannot be
  // given a name again once the last one is gone.
  if (!source.target || (!source.target->directory && source.target->names == 0)) {
    return fail(ENOENT);
  }
  if (source.target->directory) return fail(EPERM);
  error = lookup_path(to_directory_fd, to, false, target);
  if (error != 0) return fail(error);
  if (target.special || target.target) return fail(EEXIST);
  // The new name would be a regular file, which cannot be made under a name that ends in a slash.
  if (target.trailing_slash) return fail(ENOENT);
  timespec t = now();
  target.parent->entries.emplace(target.name, source.target);
  // The names share one node, so a write through one is seen through the other.
  ++source.target->names;
  source.target->ctime = t;
  target.parent->mtime = target.parent->ctime = t;
  return 0;
}

int memory_file_system::unlink_at(int directory_fd, const char* name, int flags) {
  std::lock_guard<std::mutex> hold(mutex_);
  if ((flags & ~AT_REMOVEDIR) != 0) return fail(EINVAL);
  bool directory = (flags & AT_REMOVEDIR) != 0;
  lookup found;
  int error = lookup_path(directory_fd, name, false, found);
  if (error != 0) return fail(error);
  if (found.special) {
    if (!directory) return fail(EISDIR);
    std::string_view path(name);
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // The root in whatever spelling made of slashes, such as "//", is busy. A path like "a/.."
    // that leads to the root is judged by its last name instead.
    if (found.target == root_ && path.find_first_not_of('/') == std::string_view::npos) {
      return fail(EBUSY);
    }
    // Tells apart the two special endings: "a/.." gives ENOTEMPTY and "a/." gives EINVAL.
    return fail(path.size() >= 2 && path.substr(path.size() - 2) == ".." ? ENOTEMPTY : EINVAL);
  }
  std::shared_ptr<node> gone = found.target;
  if (!gone) return fail(ENOENT);
  if (directory) {
    if (!gone->directory) return fail(ENOTDIR);
    if (!gone->entries.empty()) return fail(ENOTEMPTY);
    // The directory may still be open or current, and this mark stops new entries in it.
    gone->removed = true;
  } else {
    if (gone->directory) return fail(EISDIR);
    // Only the name goes; open files hold the node itself, so their reads and writes carry on.
    --gone->names;
  }
  timespec t = now();
  gone->ctime = t;
  found.parent->entries.erase(found.name);
  found.parent->mtime = found.parent->ctime = t;
  return 0;
}

// Does nothing for an open file without a lock. Waiters are all woken because several shared
// requests may be able to go ahead at once. The caller holds mutex_.
void memory_file_system::release_lock(open_file& file) {
  if (file.lock == LOCK_SH) --file.file->shared_holders;
  if (file.lock == LOCK_EX) file.file->exclusive_holder = nullptr;
  if (file.lock != 0) lock_released_.notify_all();
  file.lock = 0;
}

// Returns 0 or a negated errno value, and is called with mutex_ held, since both close() and
// close_stream() need it within their own locked sections.
int memory_file_system::close_locked(int fd) {
  auto it = descriptors_.find(fd);
  if (it == descriptors_.end()) return -EBADF;
  // The lock goes with the last descriptor of the open file.
  if (it->second.file.use_count() == 1) release_lock(*it->second.file);
  descriptors_.erase(it);
  return 0;
}

int memory_file_system::close(int fd) {
  std::lock_guard<std::mutex> hold(mutex_);
  int result = close_locked(fd);
  return result == 0 ? 0 : fail(-result);
}

void memory_file_system::fill_stat(const node& n, struct stat* info) {
  std::memset(info, 0, sizeof *info);
  // The same for every node, as for files of one disk; together with the inode it identifies the
  // file.
  info->st_dev = 0x4d46;
  info->st_ino = n.inode;
  info->st_mode = (n.directory ? S_IFDIR : S_IFREG) | n.mode;
  if (n.directory) {
    // A directory counts its own entry, its "." and the ".." of each subdirectory: two
    // subdirectories and three files give 4. A removed one gives 0.
    nlink_t links = n.removed ? 0 : 2;
    for (const auto& entry : n.entries) links += entry.second->directory ? 1 : 0;
    info->st_nlink = links;
    info->st_size = 4096;
  } else {
    info->st_nlink = n.names;
    info->st_size = static_cast<off_t>(n.bytes.size());
  }
  info->st_uid = n.owner;
  info->st_gid = n.group;
  info->st_blksize = 4096;
  // In units of 512 bytes, rounded up to whole blocks of 4096: a size of 5000 takes 2 blocks and
  // gives 16.
  info->st_blocks = (info->st_size + 4095) / 4096 * 8;
  info->st_atim = n.atime;
  info->st_mtim = n.mtime;
  info->st_ctim = n.ctime;
}

int memory_file_system::stat_at(int directory_fd, const char* name, struct stat* info, int flags) {
  std::lock_guard<std::mutex> hold(mutex_);
  // AT_SYMLINK_NOFOLLOW makes no difference in a tree without symbolic links, but is accepted so
  // that callers can pass it.
  if ((flags & ~(AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH | AT_NO_AUTOMOUNT)) != 0) return fail(EINVAL);
  lookup found;
  int error = lookup_path(directory_fd, name, (flags & AT_EMPTY_PATH) != 0, found);
  if (error != 0) return fail(error);
  if (!found.target) return fail(ENOENT);
  if (info == nullptr) return fail(EFAULT);
  fill_stat(*found.target, info);
  return 0;
}

int memory_file_system::fstatvfs(int fd, struct statvfs* info) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (find(fd) == nullptr) return fail(EBADF);
  if (info == nullptr) return fail(EFAULT);
  std::memset(info, 0, sizeof *info);
  // A disk of 1 TiB, nearly empty, with a million files to spare.
  info->f_bsize = 4096;
  info->f_frsize = 4096;
  // 2 to the power of 28 blocks of 4096 bytes make the 1 TiB. The figures are fixed: what is
  // written to the tree does not reduce the free space.
  info->f_blocks = fsblkcnt_t{1} << 28;
  info->f_bfree = info->f_blocks - 1024;
  info->f_bavail = info->f_bfree;
  info->f_files = fsfilcnt_t{1} << 20;
  info->f_ffree = info->f_files - 1024;
  info->f_favail = info->f_ffree;
  info->f_fsid = 0x4d46;
  info->f_namemax = NAME_MAX;
  return 0;
}

namespace {

// The bytes of `bytes` from `at` into `data`, as read(2) gives them: at
// most what is left, and at most what Linux reads in one call.
std::size_t copy_out(const std::string& bytes, std::size_t at, void* data, std::size_t size) {
  // The caller makes sure that at is not beyond the end, since the subtraction is unsigned and
  // would wrap around.
  std::size_t got = std::min({size, bytes.size() - at, std::size_t{0x7ffff000}});
  std::memcpy(data, bytes.data() + at, got);
  return got;
}

}  // namespace

// A null offset means the open file's own offset, otherwise the one pointed to is used. The caller
// holds mutex_.
ssize_t memory_file_system::read_locked(int fd, void* data, std::size_t size, const off_t* offset) {
  descriptor* d = find(fd);
  if (d == nullptr) return fail(EBADF);
  open_file& f = *d->file;
  if ((f.flags & O_ACCMODE) == O_WRONLY || (f.flags & O_ACCMODE) == O_ACCMODE) return fail(EBADF);
  if (f.file->directory) return fail(EISDIR);
  if (offset != nullptr && *offset < 0) return fail(EINVAL);
  const std::string& bytes = f.file->bytes;
  std::size_t at = static_cast<std::size_t>(offset != nullptr ? *offset : f.offset);
  // Ends reads at or beyond the end of the file before copy_out() subtracts. It also lets a read
  // of 0 bytes succeed with null data.
  if (at >= bytes.size() || size == 0) return 0;
  if (data == nullptr) return fail(EFAULT);
  std::size_t got = copy_out(bytes, at, data, size);
  // read(2) moves the file's offset, pread(2) does not.
  if (offset == nullptr) f.offset += static_cast<off_t>(got);
  return static_cast<ssize_t>(got);
}

ssize_t memory_file_system::read(int fd, void* data, std::size_t size) {
  std::lock_guard<std::mutex> hold(mutex_);
  return read_locked(fd, data, size, nullptr);
}

ssize_t memory_file_system::pread(int fd, void* data, std::size_t size, off_t offset) {
  std::lock_guard<std::mutex> hold(mutex_);
  return read_locked(fd, data, size, &offset);
}

// The offset may be moved beyond the end; the file grows when something is written there.
// Duplicates of the descriptor see the new offset too.
off_t memory_file_system::seek(int fd, off_t offset, int whence) {
  std::lock_guard<std::mutex> hold(mutex_);
  descriptor* d = find(fd);
  if (d == nullptr) return fail(EBADF);
  open_file& f = *d->file;
  off_t base = 0;
  switch (whence) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = f.offset;
      break;
    case SEEK_END:
      base = f.file->directory ? 0 : static_cast<off_t>(f.file->bytes.size());
      break;
    default:
      return fail(EINVAL);
  }
  // The base is never negative, so the sum can overflow just for a positive offset; a negative one
  // at worst gives a negative result, refused below.
  if ((offset > 0 && base > std::numeric_limits<off_t>::max() - offset)) return fail(EOVERFLOW);
  off_t to = base + offset;
  if (to < 0) return fail(EINVAL);
  f.offset = to;
  return to;
}

int memory_file_system::fstat(int fd, struct stat* info) {
  std::lock_guard<std::mutex> hold(mutex_);
  descriptor* d = find(fd);
  if (d == nullptr) return fail(EBADF);
  if (info == nullptr) return fail(EFAULT);
  fill_stat(*d->file->file, info);
  return 0;
}

int memory_file_system::get_status_flags(int fd) {
  std::lock_guard<std::mutex> hold(mutex_);
  descriptor* d = find(fd);
  return d == nullptr ? fail(EBADF) : d->file->flags;
}

int memory_file_system::set_status_flags(int fd, int flags) {
  std::lock_guard<std::mutex> hold(mutex_);
  descriptor* d = find(fd);
  if (d == nullptr) return fail(EBADF);
  // Bits outside the mask are ignored, not refused, so flags read with get_status_flags() can be
  // passed back whole. The change is seen by duplicates of the descriptor.
  d->file->flags = (d->file->flags & ~changeable_status_flags) | (flags & changeable_status_flags);
  return 0;
}

int memory_file_system::dup(int fd) {
  std::lock_guard<std::mutex> hold(mutex_);
  descriptor* d = find(fd);
  if (d == nullptr) return fail(EBADF);
  // Both descriptors refer to one open file, and the new one starts without close-on-exec, as with
  // dup(2).
  return add_descriptor(d->file, false);
}

int memory_file_system::flock(int fd, int operation) {
  std::unique_lock<std::mutex> hold(mutex_);
  descriptor* d = find(fd);
  if (d == nullptr) return fail(EBADF);
  int kind = operation & ~LOCK_NB;
  if (kind != LOCK_SH && kind != LOCK_EX && kind != LOCK_UN) return fail(EINVAL);
  // A reference of its own keeps the open file alive while this thread waits without the mutex.
  // The pointer d may be stale after the wait and is not used again.
  std::shared_ptr<open_file> f = d->file;
  if (kind == LOCK_UN) {
    release_lock(*f);
    return 0;
  }
  // Without this, asking again for the lock already held would let it go for a moment and could
  // give it to a waiter.
  if (f->lock == kind) return 0;
  // A conversion lets go of the lock held first, as flock(2) does.
  release_lock(*f);
  // The open file's own lock is gone by now, so a holder found here is another one. A shared
  // request yields to an exclusive holder, an exclusive request to either kind.
  auto conflicts = [&] {
    node& n = *f->file;
    if (n.exclusive_holder != nullptr) return true;
    return kind == LOCK_EX && n.shared_holders > 0;
  };
  // Checked again after each wake-up, since another waiter may have taken the lock first.
  while (conflicts()) {
    // After a conversion that fails here the open file holds no lock, because the old one was
    // released above.
    if ((operation & LOCK_NB) != 0) return fail(EWOULDBLOCK);
    lock_released_.wait(hold);
  }
  // Another thread may have closed the descriptor while this one waited:
  // then no descriptor is left to hold the lock.
  if (f.use_count() == 1) return fail(EBADF);
  if (kind == LOCK_SH) ++f->file->shared_holders;
  if (kind == LOCK_EX) f->file->exclusive_holder = f.get();
  f->lock = kind;
  return 0;
}

int memory_file_system::fchown(int fd, uid_t owner, gid_t group) {
  std::lock_guard<std::mutex> hold(mutex_);
  descriptor* d = find(fd);
  if (d == nullptr) return fail(EBADF);
  node& n = *d->file->file;
  // A value of -1 leaves the owner as it is, and likewise the group, as in chown(2).
  if (owner != static_cast<uid_t>(-1)) n.owner = owner;
  if (group != static_cast<gid_t>(-1)) n.group = group;
  n.ctime = now();
  return 0;
}

int memory_file_system::fchmod(int fd, mode_t mode) {
  std::lock_guard<std::mutex> hold(mutex_);
  descriptor* d = find(fd);
  if (d == nullptr) return fail(EBADF);
  node& n = *d->file->file;
  // The umask has no part in this: the bits are set as given.
  n.mode = mode & 07777;
  n.ctime = now();
  return 0;
}

// A null array sets both times to now. Otherwise times[0] is the access time and times[1] the
// modification time.
int memory_file_system::futimens(int fd, const struct timespec times[2]) {
  std::lock_guard<std::mutex> hold(mutex_);
  descriptor* d = find(fd);
  if (d == nullptr) return fail(EBADF);
  node& n = *d->file->file;
  timespec t = now();
  if (times == nullptr) {
    n.atime = n.mtime = n.ctime = t;
    return 0;
  }
  // Both entries are checked before either is stored, so an invalid second one does not leave the
  // first half of the change behind.
  for (int i = 0; i < 2; ++i) {
    long nsec = times[i].tv_nsec;
    if (nsec != UTIME_NOW && nsec != UTIME_OMIT && (nsec < 0 || nsec >= 1000000000L)) {
      return fail(EINVAL);
    }
  }
  // With nothing to change, ctime stays as it was too.
  if (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT) return 0;
  timespec* fields[2] = {&n.atime, &n.mtime};
  for (int i = 0; i < 2; ++i) {
    if (times[i].tv_nsec == UTIME_OMIT) continue;
    *fields[i] = times[i].tv_nsec == UTIME_NOW ? t : times[i];
  }
  n.ctime = t;
  return 0;
}

// Tells whether the path exists. The permission bits are not compared with mode, so a file of mode
// 0 is still reported as accessible.
int memory_file_system::access_at(int directory_fd, const char* name, int mode, int flags) {
  std::lock_guard<std::mutex> hold(mutex_);
  if ((mode & ~(R_OK | W_OK | X_OK)) != 0) return fail(EINVAL);
  if ((flags & ~(AT_EACCESS | AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH)) != 0) return fail(EINVAL);
  lookup found;
  int error = lookup_path(directory_fd, name, (flags & AT_EMPTY_PATH) != 0, found);
  if (error != 0) return fail(error);
  return found.target ? 0 : fail(ENOENT);
}

// Collects the directories from the inside out and then joins them in reverse: for b in a the
// chain is b, a and the path "/a/b". The caller holds mutex_.
std::string memory_file_system::path_of(const node& directory) const {
  if (&directory == root_.get()) return "/";
  std::vector<const node*> chain;
  const node* at = &directory;
  while (at != root_.get()) {
    chain.push_back(at);
    std::shared_ptr<node> up = at->parent.lock();
    // A parent that is gone cuts the path short. Both callers turn removed directories away before
    // they get here.
    if (!up) break;
    at = up.get();
  }
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) path += "/" + (*it)->name;
  return path;
}

// The result comes from malloc and the caller frees it, as with realpath(3) when it is given no
// buffer.
char* memory_file_system::realpath(const char* path) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  lookup found;
  int error = lookup_path(AT_FDCWD, path, false, found);
  if (error == 0 && !found.target) error = ENOENT;
  if (error == 0 && found.target->directory && found.target->removed) error = ENOENT;
  if (error != 0) {
    errno = error;
    return nullptr;
  }
  std::string real;
  if (found.target->directory) {
    real = path_of(*found.target);
  } else {
    // A file does not know its names, since it can have several. The path is therefore built from
    // the directory and the name that the lookup went through.
    real = path_of(*found.parent);
    // The root's path already ends in a slash, and a second one would give "//name".
    if (real != "/") real += "/";
    real += found.name;
  }
  char* copy = static_cast<char*>(std::malloc(real.size() + 1));
  if (copy == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  std::memcpy(copy, real.c_str(), real.size() + 1);
  return copy;
}

char* memory_file_system::getcwd(char* buffer, std::size_t size) {
  std::lock_guard<std::mutex> hold(mutex_);
  // A removed directory has no path any more, although it can still be the current one.
  if (current_->removed) {
    errno = ENOENT;
    return nullptr;
  }
  std::string here = path_of(*current_);
  if (buffer == nullptr) {
    // As glibc does: a buffer of the size asked for, or of the path's.
    std::size_t length = size == 0 ? here.size() + 1 : size;
    // The terminating null needs room too: "/tmp" takes 5 bytes, so a size of 4 gives ERANGE.
    if (length < here.size() + 1) {
      errno = ERANGE;
      return nullptr;
    }
    buffer = static_cast<char*>(std::malloc(length));
    if (buffer == nullptr) {
      errno = ENOMEM;
      return nullptr;
    }
  } else if (size == 0) {
    errno = EINVAL;
    return nullptr;
  } else if (size < here.size() + 1) {
    errno = ERANGE;
    return nullptr;
  }
  std::memcpy(buffer, here.c_str(), here.size() + 1);
  return buffer;
}

namespace {

// The entries come out in name order, without "." and "..", which the tree does not store.
template <typename Node>
void list_entries(const Node& directory, std::vector<directory_entry>& entries) {
  entries.clear();
  entries.reserve(directory.entries.size());
  for (const auto& entry : directory.entries) {
    entries.push_back(
        {entry.first, static_cast<unsigned char>(entry.second->directory ? DT_DIR : DT_REG)});
  }
}

}  // namespace

// Returns the error number itself and also sets errno, unlike the calls that return -1. The vector
// is emptied first, so a failure leaves no old entries in it.
int memory_file_system::list_directory(int directory_fd, const char* name,
                                       std::vector<directory_entry>& entries) {
  std::lock_guard<std::mutex> hold(mutex_);
  entries.clear();
  lookup found;
  int error = lookup_path(directory_fd, name, false, found);
  if (error == 0 && !found.target) error = ENOENT;
  if (error == 0 && !found.target->directory) error = ENOTDIR;
  if (error != 0) {
    errno = error;
    return error;
  }
  list_entries(*found.target, entries);
  return 0;
}

int memory_file_system::list_open_directory(int fd, std::vector<directory_entry>& entries) {
  std::lock_guard<std::mutex> hold(mutex_);
  entries.clear();
  descriptor* d = find(fd);
  int error = d == nullptr ? EBADF : !d->file->file->directory ? ENOTDIR : 0;
  if (error != 0) {
    errno = error;
    return error;
  }
  list_entries(*d->file->file, entries);
  return 0;
}

namespace {}  // namespace

// What a stream's functions need: the file system, the descriptor and the
// stream itself (to forget it when it closes).
struct memory_file_system::stream_cookie {
  memory_file_system* files;
  // The stream takes over this descriptor: closing the stream closes it.
  int fd;
  // The key of the stream in streams_, needed because the close function is given just the cookie.
  std::FILE* stream;
};

namespace {

using stream_cookie = memory_file_system::stream_cookie;

// Goes through read(), which takes mutex_. Code that holds the mutex must therefore not do input
// or output on such a stream, or it would block itself.
ssize_t stream_read(void* cookie, char* data, std::size_t size) {
  auto* c = static_cast<stream_cookie*>(cookie);
  return c->files->read(c->fd, data, size);
}

ssize_t stream_write(void* cookie, const char* data, std::size_t size) {
  auto* c = static_cast<stream_cookie*>(cookie);
  std::size_t done = 0;
  // One write may take less than it was given, so the rest is offered again until it is done or
  // fails. Bytes already written are reported even when a later piece fails.
  while (done < size) {
    ssize_t written = c->files->write(c->fd, data + done, size - done);
    // A stream's write tells a failure by writing nothing; errno stays.
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  return static_cast<ssize_t>(done);
}

int stream_seek(void* cookie, off64_t* offset, int whence) {
  auto* c = static_cast<stream_cookie*>(cookie);
  // stdio passes the wanted offset in and expects the resulting position back through the same
  // pointer.
  off_t to = c->files->seek(c->fd, static_cast<off_t>(*offset), whence);
  if (to < 0) return -1;
  *offset = to;
  return 0;
}

}  // namespace

int memory_file_system::close_stream(void* cookie) {
  auto* c = static_cast<stream_cookie*>(cookie);
  int result;
  {
    std::lock_guard<std::mutex> hold(c->files->mutex_);
    // The stream is forgotten and its descriptor closed under one lock, so no other thread can see
    // the stream listed with a number that has been handed out again.
    c->files->streams_.erase(c->stream);
    result = c->files->close_locked(c->fd);
  }
  // Freed whether or not the close worked, since stdio does not call again with this cookie.
  delete c;
  return result == 0 ? 0 : fail(-result);
}

// Works on a descriptor already open. On failure that descriptor stays open and remains the
// caller's to close.
std::FILE* memory_file_system::open_stream(int fd, const char* mode) {
  std::unique_lock<std::mutex> hold(mutex_);
  descriptor* d = find(fd);
  if (d == nullptr) {
    errno = EBADF;
    return nullptr;
  }
  if (mode == nullptr || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
    errno = EINVAL;
    return nullptr;
  }
  // The plus may follow other letters, so "r+" and "rb+" both count. The search starts after the
  // first letter, which has been checked not to be the end.
  bool both = std::strchr(mode + 1, '+') != nullptr;
  bool reads = mode[0] == 'r' || both;
  bool writes = mode[0] != 'r' || both;
  int access = d->file->flags & O_ACCMODE;
  // The mode must not ask for more than the descriptor allows: "w" on one opened for reading is
  // refused, while "r" on one opened for both is accepted.
  if ((reads && access == O_WRONLY) || (writes && access == O_RDONLY)) {
    errno = EINVAL;
    return nullptr;
  }
  // As fdopen(3) does: "a" puts the descriptor into append mode, "e" sets
  // close-on-exec.
  if (mode[0] == 'a') d->file->flags |= O_APPEND;
  if (std::strchr(mode + 1, 'e') != nullptr) d->close_on_exec = true;
  auto* cookie = new stream_cookie{this, fd, nullptr};
  cookie_io_functions_t functions{};
  functions.read = stream_read;
  functions.write = stream_write;
  functions.seek = stream_seek;
  functions.close = close_stream;
  std::FILE* stream = fopencookie(cookie, mode, functions);
  if (stream == nullptr) {
    // Freeing the cookie may change errno, so the error of fopencookie is kept over it.
    int error = errno;
    delete cookie;
    errno = error;
    return nullptr;
  }
  // The FILE exists only now, so the cookie could not be given it when it was made. close_stream()
  // needs it.
  cookie->stream = stream;
  streams_[stream] = fd;
  return stream;
}

// A fopencookie stream has no descriptor that fileno(3) could tell, so the number is looked up in
// streams_.
int memory_file_system::stream_fd(std::FILE* stream) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = streams_.find(stream);
  return it == streams_.end() ? fail(EBADF) : it->second;
}

// Nothing is synced; the path is just checked. Like list_directory(), it returns the error number
// and not -1.
int memory_file_system::sync_path(const char* path, bool directory) {
  std::lock_guard<std::mutex> hold(mutex_);
  lookup found;
  int error = lookup_path(AT_FDCWD, path, false, found);
  if (error == 0 && !found.target) error = ENOENT;
  if (error == 0 && directory && !found.target->directory) error = ENOTDIR;
  if (error != 0) errno = error;
  return error;
}

// --- The harness's helpers ---

std::shared_ptr<memory_file_system::node> memory_file_system::directory_at(const std::string& path,
                                                                           bool make) {
  // An empty path gives the current directory. The caller holds mutex_.
  std::shared_ptr<node> at = !path.empty() && path[0] == '/' ? root_ : current_;
  std::size_t start = 0;
  // Runs until start is past the end. For "in/x" the parts are "in" from 0 and "x" from 3; then
  // start becomes 5, beyond the length of 4.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (auto up = at->parent.lock()) at = up;
      continue;
    }
    auto entry = at->entries.find(part);
    if (entry == at->entries.end()) {
      // Without make a missing name ends the walk. With it the missing directories are made one
      // after the other, as mkdir -p does, but not inside a removed one.
      if (!make || at->removed) return nullptr;
      auto made = new_node(true, 0755);
      made->parent = at;
      made->name = part;
      at->entries.emplace(part, made);
      // The parent's times take the new directory's, so both show the same moment.
      at->mtime = at->ctime = made->mtime;
      at = made;
    } else if (!entry->second->directory) {
      return nullptr;
    } else {
      at = entry->second;
    }
  }
  return at;
}

// Makes the directories that are missing. Where a regular file is in the way it returns false and
// the current directory stays as it was.
bool memory_file_system::set_current_directory(const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::shared_ptr<node> at = directory_at(path, true);
  if (!at) return false;
  current_ = at;
  return true;
}

bool memory_file_system::make_directory(const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  return directory_at(path, true) != nullptr;
}

// The directory must exist already; it is not made here. An existing file keeps its inode, mode
// and other names, so open descriptors see the new bytes.
bool memory_file_system::put_file(const std::string& path, std::string_view bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  lookup found;
  if (lookup_path(AT_FDCWD, path.c_str(), false, found) != 0 || found.special) return false;
  std::shared_ptr<node> target = found.target;
  if (!target) {
    if (found.trailing_slash) return false;
    target = new_node(false, 0644);
    found.parent->entries.emplace(found.name, target);
    found.parent->mtime = found.parent->ctime = target->mtime;
  } else if (target->directory) {
    return false;
  }
  target->bytes.assign(bytes.data(), bytes.size());
  target->mtime = target->ctime = now();
  return true;
}

// Gives a copy, so the result stays as it is when the file changes later. A missing file and a
// directory both give nullopt, while an empty file gives an empty string.
std::optional<std::string> memory_file_system::file(const std::string& path) const {
  std::lock_guard<std::mutex> hold(mutex_);
  lookup found;
  if (lookup_path(AT_FDCWD, path.c_str(), false, found) != 0 || !found.target ||
      found.target->directory) {
    return std::nullopt;
  }
  return found.target->bytes;
}

bool memory_file_system::exists(const std::string& path) const {
  std::lock_guard<std::mutex> hold(mutex_);
  lookup found;
  return lookup_path(AT_FDCWD, path.c_str(), false, found) == 0 && found.target;
}

// Sorted by name. An empty path lists the current directory. The result is empty both for an empty
// directory and for a path that is not a directory.
std::vector<std::string> memory_file_system::names(const std::string& directory) const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<std::string> listed;
  lookup found;
  if (lookup_path(AT_FDCWD, directory.c_str(), true, found) != 0 || !found.target ||
      !found.target->directory) {
    return listed;
  }
  listed.reserve(found.target->entries.size());
  for (const auto& entry : found.target->entries) listed.push_back(entry.first);
  return listed;
}

// Goes down through the whole subtree. A file loses one name and stays reachable through a link
// elsewhere; directories are marked removed and emptied. The entry for n itself is left to the
// caller.
void memory_file_system::detach(node& n) {
  if (!n.directory) {
    --n.names;
    return;
  }
  n.removed = true;
  for (auto& entry : n.entries) detach(*entry.second);
  n.entries.clear();
}

bool memory_file_system::remove(const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  lookup found;
  if (lookup_path(AT_FDCWD, path.c_str(), false, found) != 0 || found.special || !found.target) {
    return false;
  }
  // Holds the node while its entry is erased, since that may have been the last reference to it.
  std::shared_ptr<node> gone = found.target;
  found.parent->entries.erase(found.name);
  detach(*gone);
  found.parent->mtime = found.parent->ctime = now();
  return true;
}

// The directory itself stays, so descriptors on it and its use as the current directory remain
// valid. An empty path means the current directory.
bool memory_file_system::empty_directory(const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  lookup found;
  if (lookup_path(AT_FDCWD, path.c_str(), true, found) != 0 || !found.target ||
      !found.target->directory) {
    return false;
  }
  node& directory = *found.target;
  // With nothing to remove, the directory's times stay unchanged.
  if (directory.entries.empty()) return true;
  for (auto& entry : directory.entries) detach(*entry.second);
  directory.entries.clear();
  directory.mtime = directory.ctime = now();
  return true;
}

// Counts descriptors, not open files: duplicates count singly, and so does the descriptor under
// each open stream.
std::size_t memory_file_system::open_descriptors() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return descriptors_.size();
}

// Affects files created by later opens; those already in the tree keep their mode.
void memory_file_system::set_umask(mode_t mask) {
  std::lock_guard<std::mutex> hold(mutex_);
  umask_ = mask & 0777;
}

}  // namespace qeb::test
