// A temporary directory in which the built programs run on real files.
// Each Sandbox makes a fresh directory and removes it when it goes away;
// run() starts a program there and captures its exit code and output.
#pragma once
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace qeb::test {

// Paths of the built programs, handed over by the build.
inline constexpr const char* qeb_program = QEB_BIN;
inline constexpr const char* sort_program = QEB_SORT_BIN;
inline constexpr const char* report_program = QEB_RPT_BIN;
inline constexpr const char* source_dir = QEB_SOURCE_DIR;

// What a program run left: its exit code (-1 when killed) and both streams.
struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // The directory's absolute path, without a trailing "/".
  const std::string& dir() const { return dir_; }

  // The absolute path of a name inside the directory.
  std::string path(std::string_view relative) const;

  // Writes a file (creating its parent directories), byte for byte.
  void write_file(std::string_view relative, std::string_view bytes) const;

  // The whole file; fails the test when it cannot be read.
  std::string read_file(std::string_view relative) const;

  bool exists(std::string_view relative) const;

  // Creates a directory (and its parents).
  void make_dir(std::string_view relative) const;

  // The sorted names of the entries of a directory of the sandbox.
  std::vector<std::string> list(std::string_view relative = ".") const;

  // Runs the programs of later run() calls with their clock set to a local
  // time "YYYY-MM-DD HH:MM:SS", from which it runs on, through Debian's
  // libfaketime (file times and the monotonic clock stay real); "" for the
  // real clock.  A test that sets one skips itself without it:
  // QEB_NEEDS_FIXED_CLOCK().
  void set_clock(std::string local_time) { clock_ = std::move(local_time); }

  // Runs a program with the sandbox (or a directory in it) as its current
  // directory, with the given standard input, and waits for it.  Kills it
  // after 60 seconds.  A file_size_limit of 0 or more caps the size of the
  // files the program writes (RLIMIT_FSIZE, with SIGXFSZ ignored, so that a
  // write beyond it fails with EFBIG as on a full disk).
  RunResult run(const std::string& program, const std::vector<std::string>& args,
                std::string_view stdin_text = "", std::string_view cwd = ".",
                long file_size_limit = -1) const;

 private:
  std::string dir_;
  std::string clock_;
};

// The path of Debian's libfaketimeMT (package faketime), or "" when it is
// not installed.
const std::string& faketime_library();

// Skips the running test when programs cannot be run at a fixed clock.
#define QEB_NEEDS_FIXED_CLOCK()                                                \
  do {                                                                         \
    if (::qeb::test::faketime_library().empty())                               \
      GTEST_SKIP() << "faketime is not installed (apt-get install faketime)"; \
  } while (0)

// The local date "DD Mon YY" a number of days from a local time given as
// "YYYY-MM-DD HH:MM:SS" (negative: before it), as a packet's date field
// writes it.
std::string fido_date_from(const std::string& local_time, int days);

// The text with every time stamp "HH:MM:SS" of a log line replaced by
// "hh:mm:ss", so that log output can be compared exactly.
std::string mask_times(std::string_view log);

}  // namespace qeb::test
