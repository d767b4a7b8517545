// The shared part of the fuzz targets.
#include "tests/fuzz/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "checker/base/log.h"
#include "checker/base/memory.h"
#include "checker/base/stop.h"
#include "checker/config/sections.h"
#include "checker/driver/run.h"
#include "common/file_system.h"
#include "tests/support/memory_file_system.h"

namespace qeb::fuzz {

namespace {

// Empty until set_up has made the directory, so remove_work_dir removes nothing before that. It is
// also the path that use_memory_files gives the file system in memory.
std::string directory;
// Both directories stay open for the whole process so that in_work_dir can switch between them
// with fchdir. They are opened in set_up, before an input takes its set of open descriptors, and
// so never count as left open by one.
int work_dir_fd = -1;
int start_dir_fd = -1;

// The configuration that read_configuration read, kept from input to
// input, and the newest block of its memory; null while none is kept.
configuration kept_configuration_{};
const allocation_header* configuration_mark = nullptr;
// Lets reset_keeping_configuration refuse to run before read_configuration has succeeded.
bool configuration_kept = false;

// The files of the runs live on tmpfs: their syncs are skipped (a sync by
// name without opening the file), every other call goes to POSIX.
class no_sync_file_system : public file_system {
 public:
  int fsync(int) override { return 0; }
  int syncfs(int) override { return 0; }
  int sync_path(const char*, bool) override { return 0; }
};
no_sync_file_system no_syncs;

// The files of the runs in memory, once use_memory_files has put it in;
// it lives as long as the process.
qeb::test::memory_file_system* in_memory = nullptr;

// Throwing instead of exiting unwinds the program under test, so its local objects are destroyed
// and the process can go on to the next input.
[[noreturn]] void throw_program_ended(int exit_code) {
  throw program_ended{exit_code};
}

void remove_tree(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir != nullptr) {
    while (dirent* entry = readdir(dir)) {
      // Without this skip the recursion would follow ".." out of the tree and delete what lies
      // beside it.
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      std::string inner = path + "/" + entry->d_name;
      struct stat info;
      // lstat does not follow a symbolic link, so a link to a directory is itself unlinked and the
      // directory it points to is left alone.
      if (lstat(inner.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        remove_tree(inner);
      } else {
        unlink(inner.c_str());
      }
    }
    closedir(dir);
  }
  rmdir(path.c_str());
}

void remove_work_dir() {
  if (!directory.empty()) remove_tree(directory);
}

// One poll of the first 64 descriptors: a closed one answers POLLNVAL.
std::uint64_t probe_open_descriptors() {
  pollfd fds[64];
  for (int fd = 0; fd < 64; ++fd) fds[fd] = {fd, 0, 0};
  std::uint64_t open_set = 0;
  // poll fails as a whole when the process may open fewer than 64 descriptors; then each
  // descriptor is asked for by itself.
  if (poll(fds, 64, 0) < 0) {
    for (int fd = 0; fd < 64; ++fd) {
      if (fcntl(fd, F_GETFD) != -1) open_set |= std::uint64_t{1} << fd;
    }
    return open_set;
  }
  for (int fd = 0; fd < 64; ++fd) {
    // Bit fd stands for descriptor fd: with only 0, 1 and 2 open the result is 7.
    if ((fds[fd].revents & POLLNVAL) == 0) open_set |= std::uint64_t{1} << fd;
  }
  return open_set;
}

int open_directory(const char* name) {
  return open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Adds -artifact_prefix=<start directory>/ when the arguments have none.
void add_artifact_prefix(int* argc, char*** argv) {
  for (int a = 1; a < *argc; ++a) {
    if (std::strncmp((*argv)[a], "-artifact_prefix=", 17) == 0 ||
        std::strncmp((*argv)[a], "-exact_artifact_path=", 21) == 0) {
      return;
    }
  }
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr) return;
  // Static, like the array below, because libFuzzer uses the arguments after this function has
  // returned. The slash at the end is needed since libFuzzer puts the file name directly behind
  // the prefix.
  static std::string prefix = std::string("-artifact_prefix=") + here + "/";
  // Two more slots than arguments: with *argc 3, slots 0 to 2 are copied, slot 3 takes the prefix
  // and slot 4 the closing null.
  static char** arguments = new char*[static_cast<std::size_t>(*argc) + 2];
  for (int a = 0; a < *argc; ++a) arguments[a] = (*argv)[a];
  arguments[*argc] = prefix.data();
  arguments[*argc + 1] = nullptr;
  *argv = arguments;
  *argc += 1;
}

}  // namespace

in_work_dir::in_work_dir() {
  if (fchdir(work_dir_fd) != 0) finding("cannot change into the working directory");
}

// Runs on every way out of the scope, an early return or an exception included, so libFuzzer gets
// its own current directory back between inputs.
in_work_dir::~in_work_dir() {
  if (fchdir(start_dir_fd) != 0) finding("cannot change back to the start directory");
}

void set_up(int* argc, char*** argv, const char* target_name) {
  add_artifact_prefix(argc, argv);
  struct stat info;
  const char* base = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/qeb-" + target_name + "-XXXXXX";
  std::string buffer = pattern;
  // mkdtemp writes the name it chose over the six X's in place, so the buffer holds the real path
  // afterwards.
  if (mkdtemp(buffer.data()) == nullptr) finding("cannot make the working directory");
  directory = buffer;
  start_dir_fd = open_directory(".");
  work_dir_fd = open_directory(directory.c_str());
  if (start_dir_fd < 0 || work_dir_fd < 0) finding("cannot open the working directory");
  // Registered once the directory exists. An abort, as in finding, does not run exit handlers, so
  // the directory then stays behind.
  std::atexit(remove_work_dir);

  // The programs' own output would drown libFuzzer's; the sanitizers write
  // their reports to the descriptor 2 itself, which stays open.
  if (std::getenv("QEB_FUZZ_VERBOSE") == nullptr) {
    // A stream that takes every byte and writes none: the lines are still
    // formatted, but a flush costs no system call.
    cookie_io_functions_t discard{};
    // Claiming the full size tells stdio that all was written; a smaller count would put the
    // stream into its error state.
    discard.write = [](void*, const char*, std::size_t size) -> ssize_t {
      return static_cast<ssize_t>(size);
    };
    std::FILE* null_stream = fopencookie(nullptr, "w", discard);
    if (null_stream == nullptr) finding("cannot open a stream that discards");
    stdout = null_stream;
    stderr = null_stream;
  }
  set_exit_hook(throw_program_ended);
  use_file_system(&no_syncs);
}

const std::string& work_dir() {
  return directory;
}

// The kept configuration is emptied before the memory is freed, so that it does not go on pointing
// into freed blocks. Afterwards read_configuration must run again before
// reset_keeping_configuration may be called.
void reset_checker() {
  reset_run();
  close_log_file();
  kept_configuration_ = configuration{};
  free_all_memory();
  configuration_kept = false;
  configuration_mark = nullptr;
}

void read_configuration(const char* name) {
  reset_checker();
  try {
    qeb::read_configuration(kept_configuration_, name, "QEB", false);
  } catch (const program_ended&) {
    finding("the fuzz target's configuration has an error");
  }
  reset_run();
  // The mark is taken after the reading, so the configuration's own blocks are not newer than it,
  // and free_memory_since later releases just what the runs added.
  configuration_mark = newest_allocation();
  configuration_kept = true;
}

// Changes a target made through kept_configuration are not undone here; a setting that varies by
// input must be set anew for each one.
void reset_keeping_configuration() {
  if (!configuration_kept) finding("no configuration was read to keep");
  reset_run();
  close_log_file();
  free_memory_since(configuration_mark);
}

configuration& kept_configuration() {
  return kept_configuration_;
}

// The exit code arrives as an exception: the hook throws program_ended from wherever the run ends,
// and it is caught here. Exceptions of other types pass through to the caller.
int run_configured_checker(int argc, const char* const* argv, run_totals* totals) {
  try {
    run_checker_configured(argc, const_cast<char**>(argv), kept_configuration_, totals);
  } catch (const program_ended& end) {
    return end.exit_code;
  }
}

int run_checker_in_process(int argc, const char* const* argv) {
  try {
    run_checker(argc, const_cast<char**>(argv));
  } catch (const program_ended& end) {
    return end.exit_code;
  }
}

std::uint64_t open_descriptors() {
  return probe_open_descriptors();
}

void check_descriptors(std::uint64_t before, const char* what) {
  // Keeps only descriptors that are open now and were not before: with 0 to 2 open before and 0, 1
  // and 3 now, just bit 3 remains. One that the input closed is not reported.
  std::uint64_t left_open = probe_open_descriptors() & ~before;
  if (left_open != 0) {
    std::string open_files = std::string("a file descriptor was left open by ") + what + ":";
    for (int fd = 0; fd < 64; ++fd) {
      if ((left_open & (std::uint64_t{1} << fd)) == 0) continue;
      char link[64], target[512];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      // readlink does not end the text with a NUL, so one byte of the buffer is held back for it.
      ssize_t length = readlink(link, target, sizeof target - 1);
      // A descriptor whose link cannot be read is left out of the list, but the finding is still
      // raised.
      if (length < 0) continue;
      target[length] = '\0';
      open_files += " " + std::to_string(fd) + "=" + target;
    }
    finding(open_files.c_str());
  }
}

void finding(const char* what) {
  // Straight to the descriptor: stderr may point at /dev/null.
  std::string line = std::string("==qeb-fuzz== ") + what + "\n";
  ssize_t ignored = ::write(2, line.data(), line.size());
  (void)ignored;
  // libFuzzer catches the abort signal and saves the current input as a crash.
  std::abort();
}

void use_memory_files() {
  if (in_memory == nullptr) in_memory = new qeb::test::memory_file_system(directory);
  use_file_system(in_memory);
}

qeb::test::memory_file_system* memory_files() {
  return in_memory;
}

void write_file(const char* name, std::string_view bytes) {
  if (in_memory != nullptr) {
    if (!in_memory->put_file(name, bytes)) finding("cannot write a file in memory");
    return;
  }
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) finding("cannot create a file");
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  // write may take fewer bytes than asked, so the loop goes on from where it stopped. Empty
  // contents skip it, and the file made or truncated above stays empty.
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written <= 0) finding("cannot write a file");
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  close(fd);
}

std::string read_file(const char* name, bool* exists) {
  if (in_memory != nullptr) {
    std::optional<std::string> kept = in_memory->file(name);
    if (exists != nullptr) *exists = kept.has_value();
    return kept ? std::move(*kept) : std::string();
  }
  std::string bytes;
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  // An empty file and a missing one both give an empty string; only *exists tells them apart.
  if (exists != nullptr) *exists = fd >= 0;
  if (fd < 0) return bytes;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return bytes;
}

void make_directory(const char* name) {
  // On disk, mkdir also fails when the name already exists, so making the same directory twice
  // ends in a finding.
  bool made = in_memory != nullptr ? in_memory->make_directory(name) : mkdir(name, 0755) == 0;
  if (!made) finding("cannot make a directory");
}

void remove_file(const char* name) {
  if (in_memory != nullptr) {
    in_memory->remove(name);
  } else {
    unlink(name);
  }
}

void empty_directory(const char* name) {
  if (in_memory != nullptr) {
    in_memory->empty_directory(name);
    return;
  }
  DIR* dir = opendir(name);
  // A directory that cannot be opened, such as a missing one, is passed over without a finding.
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::string inner = std::string(name) + "/" + entry->d_name;
    // unlink refuses a directory, so its failure leads to rmdir, which in turn removes only an
    // empty one.
    if (unlink(inner.c_str()) != 0) rmdir(inner.c_str());
  }
  closedir(dir);
}

}  // namespace qeb::fuzz
