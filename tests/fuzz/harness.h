// What the fuzz targets share: a private working directory on tmpfs, quiet
// standard streams, the checker's fatal ends turned into an exception that
// ends one input, fresh objects of a run for every input (the run's own,
// which its end unwinds; only the configuration is read once and kept,
// where a target wants it, and the log is closed), a file
// system that skips the syncs (the files live in memory, on tmpfs, and a
// sync proves nothing there) or, for a target that asks, one that keeps
// every file in memory, and a check that no input leaves a file
// descriptor open.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "checker/base/run_state.h"
#include "checker/config/settings.h"

namespace qeb::test {
class memory_file_system;
}

namespace qeb::fuzz {

// Thrown by the exit hook: the program under test ended with this code.
struct program_ended {
  int exit_code;
};

// Makes a fresh directory for this process (on /dev/shm when there is one),
// silences stdout and stderr (unless QEB_FUZZ_VERBOSE is set), installs
// the exit hook and the file system that skips fsync, syncfs and the syncs
// by name (every other call goes to POSIX).  Removes the
// directory when the process ends normally.  An input runs inside the
// directory (see in_work_dir); because a crash is written where the input
// ran, the arguments get an absolute -artifact_prefix of the directory
// libFuzzer was started in when they have none.
void set_up(int* argc, char*** argv, const char* target_name);

// While one of these lives, the current directory is the working directory.
class in_work_dir {
 public:
  in_work_dir();
  ~in_work_dir();
  in_work_dir(const in_work_dir&) = delete;
  in_work_dir& operator=(const in_work_dir&) = delete;
};

// The working directory of this process.
const std::string& work_dir();

// Closes the log of the last run, forgets its ending and frees all the
// memory the checker allocated (the run's objects went with its end).
void reset_checker();

// Runs the checker's whole run with these arguments; the exit code it ended
// with (shutdown or the statistics loader).
int run_checker_in_process(int argc, const char* const* argv);

// Reads the configuration file `name` (relative to the current directory)
// into a configuration kept for run_configured_checker; aborts on an error
// in it.  The memory it takes is kept by reset_keeping_configuration.
void read_configuration(const char* name);

// The configuration read_configuration read, which a target may change
// between runs.
configuration& kept_configuration();

// Like reset_checker, but keeps the configuration that read_configuration
// read, and the memory it holds.
void reset_keeping_configuration();

// Runs the checker's run with these arguments over the configuration that
// read_configuration read (after reset_keeping_configuration); the exit
// code.  The run's totals as it ended go to *totals when it is given.
int run_configured_checker(int argc, const char* const* argv, run_totals* totals = nullptr);

// The set of open file descriptors (0 to 63, one bit each), taken before an
// input runs.
std::uint64_t open_descriptors();

// Aborts when an input left a file descriptor open that was not open
// before it ran.
void check_descriptors(std::uint64_t before, const char* what);

// Aborts with the message (a finding of the harness's own checks).
[[noreturn]] void finding(const char* what);

// Puts in a file system that keeps every file in memory, with the working
// directory (its path) as its current directory, in place of the one that
// skips the syncs: the runs from now on make no system call for their
// files.  What was read before (the configuration) stays on disk.  The
// file helpers below then work in memory too.
void use_memory_files();

// The file system in memory that use_memory_files put in, or null.
qeb::test::memory_file_system* memory_files();

// Writes a file whole (relative to the working directory); aborts on failure.
void write_file(const char* name, std::string_view bytes);

// The whole file, or empty with *exists false when there is none.
std::string read_file(const char* name, bool* exists = nullptr);

// Makes a directory (mode 0755); aborts on failure.
void make_directory(const char* name);

// Removes a file if it is there.
void remove_file(const char* name);

// Deletes every entry of a directory (not recursively; a directory inside
// is removed when it is empty; in memory a directory goes with all it holds).
void empty_directory(const char* name);

}  // namespace qeb::fuzz
