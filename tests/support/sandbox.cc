// The test sandbox: a temporary directory and programs run inside it.
#include "tests/support/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Gives a test a temporary directory of its own and runs programs in it as child processes. The
// constructor creates the directory, the file helpers resolve their names below it through path(),
// and the destructor removes it. run() prepares the capture files, arguments and environment
// before it forks, then polls for the child's end and collects its exit code and output. A clock
// set on the sandbox changes only the child's environment. The free functions at the end find the
// clock library and help tests compare dates and logs.
extern char** environ;

namespace fs = std::filesystem;

namespace qeb::test {

Sandbox::Sandbox() {
  std::string pattern = (fs::temp_directory_path() / "qeb-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer ending in
  // NUL.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    // With an empty dir_, path("x") would give "/x", outside any sandbox, so the test program must
    // not go on.
    std::abort();
  }
  dir_ = buffer.data();
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  // A test may have made parts of the tree read-only; make them writable so
  // that the tree can go.
  for (auto it = fs::recursive_directory_iterator(dir_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // The rights are added before increment() descends into the entry, so a directory made
    // unreadable can still be opened.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(dir_, ignored);
}

std::string Sandbox::path(std::string_view relative) const {
  if (relative.empty() || relative == ".") return dir_;
  return dir_ + "/" + std::string(relative);
}

void Sandbox::write_file(std::string_view relative, std::string_view bytes) const {
  fs::path target = path(relative);
  // Missing parent directories are created, so a test can write "a/b/c" without calling make_dir
  // first.
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "could not write " << target;
}

std::string Sandbox::read_file(std::string_view relative) const {
  std::ifstream in(path(relative), std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "could not read " << path(relative);
    return {};
  }
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// An error while looking, such as a parent that cannot be searched, counts as not existing.
bool Sandbox::exists(std::string_view relative) const {
  std::error_code ignored;
  return fs::exists(path(relative), ignored);
}

void Sandbox::make_dir(std::string_view relative) const {
  fs::create_directories(path(relative));
}

std::vector<std::string> Sandbox::list(std::string_view relative) const {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(path(relative), ignored)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets a test compare the whole list. A directory that
  // cannot be opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

std::string slurp(int fd) {
  std::string text;
  // The child wrote through a duplicate of this descriptor, which shares its file offset, so
  // reading must first go back to the start.
  lseek(fd, 0, SEEK_SET);
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

int temporary_file(const std::string& dir, const char* name) {
  std::string pattern = dir + "/." + name + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = mkstemp(buffer.data());
  // The open descriptor keeps the file alive after its name is gone, and the system frees it when
  // the last descriptor closes, even if the test program is killed.
  if (fd >= 0) unlink(buffer.data());
  return fd;
}

}  // namespace

RunResult Sandbox::run(const std::string& program, const std::vector<std::string>& args,
                       std::string_view stdin_text, std::string_view cwd,
                       long file_size_limit) const {
  RunResult result;
  // Output goes to unlinked files outside the sandbox directory, so that
  // it never shows up in a listing.
  std::string scratch = fs::temp_directory_path().string();
  // Files, unlike pipes, never fill up and block the child while the parent is only waiting for it
  // to end.
  int in_fd = temporary_file(scratch, "qeb-in");
  int out_fd = temporary_file(scratch, "qeb-out");
  int err_fd = temporary_file(scratch, "qeb-err");
  if (in_fd < 0 || out_fd < 0 || err_fd < 0) {
    ADD_FAILURE() << "could not make capture files";
    return result;
  }
  if (write(in_fd, stdin_text.data(), stdin_text.size()) !=
      static_cast<ssize_t>(stdin_text.size())) {
    ADD_FAILURE() << "could not write standard input";
  }
  // The child shares this offset too, and without the rewind it would see the end of its input at
  // once.
  lseek(in_fd, 0, SEEK_SET);

  // With a clock of its own the program runs with Debian's libfaketime
  // preloaded (its multi-threaded form: the commit has a thread), which
  // starts the clock at the given time; file times and the monotonic clock
  // (the run's elapsed time, the lock's waits) stay real.  The library is
  // preloaded directly: the faketime wrapper names a semaphore after its
  // process number, and one left by a killed wrapper makes a later wrapper
  // of the same number fail.
  if (!clock_.empty() && faketime_library().empty()) {
    ADD_FAILURE() << "a fixed clock needs libfaketime";
    return result;
  }
  std::vector<std::string> words;
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once `words` is complete, since growing the vector could move the
  // strings. The environment below follows the same order.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view name(*entry);
    // A clock of the sandbox's own replaces one that the whole run of the
    // tests may have (make test-dates).
    if (!clock_.empty() &&
        (name.starts_with("LD_PRELOAD=") || name.starts_with("FAKETIME") ||
         name.starts_with("NO_FAKE_STAT=") || name.starts_with("ASAN_OPTIONS="))) {
      continue;
    }
    environment.emplace_back(name);
  }
  if (!clock_.empty()) {
    environment.push_back("LD_PRELOAD=" + faketime_library());
    environment.push_back("FAKETIME=@" + clock_);
    environment.push_back("NO_FAKE_STAT=1");
    environment.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
    // The preloaded library comes before AddressSanitizer's runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // An inherited value is kept in front: "detect_leaks=1" becomes
    // "detect_leaks=1:verify_asan_link_order=0". The loop above dropped the old entry, so the name
    // occurs once.
    environment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                          (asan != nullptr && *asan != '\0' ? ":" : "") +
                          "verify_asan_link_order=0");
  }
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // Built before the fork, like the arrays above, so that the child allocates nothing; another
  // thread might have held the allocator's lock at that moment.
  std::string work_dir = path(cwd);

  pid_t child = fork();
  if (child == 0) {
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // The child reports its own setup failures as exit codes: 126 for the directory, 125 for the
    // limit, 127 when the program cannot be started.
    if (chdir(work_dir.c_str()) != 0) _exit(126);
    if (file_size_limit >= 0) {
      // An ignored signal stays ignored across execve, so a write beyond the limit fails with
      // EFBIG instead of killing the program. The limit also applies to the captured output, which
      // goes to files.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {static_cast<rlim_t>(file_size_limit),
                             static_cast<rlim_t>(file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    // execve does not search PATH, and a relative program name is resolved against the working
    // directory just entered.
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and stream buffers copied from the test program, which would
    // otherwise run or be flushed twice.
    _exit(127);
  }
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (true) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      // This wait blocks until the killed child is reaped; its status then gives exit code -1, as
      // for any death by signal.
      waitpid(child, &status, 0);
      ADD_FAILURE() << program << " did not end within 60 seconds";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = slurp(out_fd);
  result.err = slurp(err_fd);
  close(in_fd);
  close(out_fd);
  close(err_fd);
  return result;
}

const std::string& faketime_library() {
  // The search runs once per process, and an empty result is remembered too.
  static const std::string found = [] {
    const char* const candidates[] = {
        "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1",
        "/usr/lib/aarch64-linux-gnu/faketime/libfaketimeMT.so.1",
        "/usr/lib/i386-linux-gnu/faketime/libfaketimeMT.so.1",
        "/usr/lib/faketime/libfaketimeMT.so.1",
        "/usr/local/lib/faketime/libfaketimeMT.so.1",
    };
    for (const char* candidate : candidates) {
      if (access(candidate, R_OK) == 0) return std::string(candidate);
    }
    // Other architectures: the directory of libc's, under lib/.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/usr/lib", ignored)) {
      std::string candidate = entry.path().string() + "/faketime/libfaketimeMT.so.1";
      if (access(candidate.c_str(), R_OK) == 0) return candidate;
    }
    return std::string();
  }();
  return found;
}

std::string fido_date_from(const std::string& local_time, int days) {
  std::tm tm{};
  if (strptime(local_time.c_str(), "%Y-%m-%d %H:%M:%S", &tm) == nullptr) {
    ADD_FAILURE() << "not a local time: " << local_time;
    return {};
  }
  // mktime carries the surplus into the next month: "1991-01-31 23:30:00" plus 1 day is 32
  // January, printed as "01 Feb 91". Noon keeps a daylight saving shift from changing the day, and
  // tm_isdst -1 lets mktime work out whether it applies.
  tm.tm_mday += days;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  std::mktime(&tm);
  char text[32];
  std::strftime(text, sizeof text, "%d %b %y", &tm);
  return text;
}

std::string mask_times(std::string_view log) {
  std::string text(log);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 0; i + 8 <= text.size(); ++i) {
    // A time counts only at the start of the text or after a blank: " 12:00:01" is masked,
    // "x12:00:01" is not. The digits' range is not checked.
    if (digit(text[i]) && digit(text[i + 1]) && text[i + 2] == ':' && digit(text[i + 3]) &&
        digit(text[i + 4]) && text[i + 5] == ':' && digit(text[i + 6]) && digit(text[i + 7]) &&
        (i == 0 || text[i - 1] == ' ')) {
      text.replace(i, 8, "hh:mm:ss");
      // Together with the loop's own step this passes the eight characters just written.
      i += 7;
    }
  }
  return text;
}

}  // namespace qeb::test
