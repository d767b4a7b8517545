// Runs one program and measures it: the elapsed time, the CPU time in user
// and system mode, the peak resident memory and the number of times the
// child waited (voluntary context switches), all of the child from wait4.  A small program of its
// own, so that the figure is not raised by the size of the process that starts it: the kernel
// counts a child's pages from before its exec into its peak.
//
// Usage: bench_run <directory> <program> [arguments...]
// Runs the program in the directory with standard output to /dev/null and
// the error stream to the file run.err there, and prints
// "<seconds> <peak KiB> <exit code> <CPU seconds> <user seconds> <system
// seconds> <waits>" on standard output.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_run <directory> <program> [arguments...]\n");
    return 2;
  }
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    if (chdir(argv[1]) != 0) _exit(126);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    int errors = open("run.err", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (errors >= 0) dup2(errors, 2);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  double seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                   static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  auto seconds_of = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  double user = seconds_of(usage.ru_utime), system = seconds_of(usage.ru_stime);
  std::printf("%.6f %ld %d %.6f %.6f %.6f %ld\n", seconds, usage.ru_maxrss, code, user + system,
              user, system, usage.ru_nvcsw);
  return 0;
}
