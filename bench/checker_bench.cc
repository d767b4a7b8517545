// Benchmark of the checker against the least a durable rewrite of the same
// packets costs.  It generates (or reuses) a realistic inbound, then, on a
// fresh copy of it for every run (the copy is synced and not timed), runs
// the baseline program and the checker in turn, and prints for each the
// median time, the throughput, the peak resident memory and the median of
// the checker/baseline ratios of the pairs of runs.  Then it runs the
// checker on a smaller inbound to show that its memory does not grow with
// the input, and on an empty inbound for its start-up cost.
//
// Usage: checker_bench --qeb <QEB> --run <bench_run> --baseline <bench_baseline>
//                      --data <directory> [--mib 1024] [--small-mib 100]
//                      [--runs 5] [--seed 1]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/inbound_generator.h"
#include "tests/support/config_writer.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  std::string qeb, run, baseline, data;
  std::uint64_t mib = 1024, small_mib = 100;
  int runs = 5;
  std::uint64_t seed = 1;
};

struct Measure {
  double seconds = 0;      // elapsed
  long peak_kib = 0;       // peak resident memory
  int code = 0;            // exit code
  double cpu_seconds = 0;  // user and system time
};

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "checker_bench: %s\n", text.c_str());
  std::exit(1);
}

// Runs `program args` in `directory` through the measuring helper.
Measure measure(const Options& o, const std::string& directory,
                const std::vector<std::string>& program) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) die("pipe");
  pid_t child = fork();
  if (child < 0) die("fork");
  if (child == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::vector<const char*> argv = {o.run.c_str(), directory.c_str()};
    for (const auto& a : program) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    execv(argv[0], const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(pipe_fds[1]);
  char text[128] = {};
  std::size_t used = 0;
  while (used < sizeof text - 1) {
    ssize_t n = read(pipe_fds[0], text + used, sizeof text - 1 - used);
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  Measure m;
  if (std::sscanf(text, "%lf %ld %d %lf", &m.seconds, &m.peak_kib, &m.code, &m.cpu_seconds) != 4) {
    die("the measuring helper failed for " + program[0]);
  }
  return m;
}

// Makes a file system's dirty data durable, so that a timed run does not
// pay for the copy made before it.
void sync_directory(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) die("cannot open " + directory);
  syncfs(fd);
  close(fd);
}

void empty_directory(const fs::path& directory) {
  fs::create_directories(directory);
  for (const auto& entry : fs::directory_iterator(directory)) fs::remove_all(entry.path());
}

// A fresh copy of the inbound's packets in `target` (emptied first).
void copy_inbound(const fs::path& source, const fs::path& target) {
  empty_directory(target);
  for (const auto& entry : fs::directory_iterator(source)) {
    if (entry.path().extension() != ".pkt") continue;
    fs::copy_file(entry.path(), target / entry.path().filename());
  }
  sync_directory(target.string());
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string thousands(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The checker's configuration: the tests' complete base with every check
// on, the settings of a node that logs bad messages, keeps statistics and
// mails its error report, and a few area sections of its own.
std::string configuration() {
  qeb::test::ConfigWriter config;
  config.set("Log.Level", "3")
      .set("Log.Screen_Level", "1")
      .set("Stat.File", "QEB.Sta")
      .set("Mail.Error_Stats", "y")
      .set("Info_Message.Kill_Sent", "y")
      .set("Stat.Max_Nr_To_Node", "10")
      .set("Max_Nr_Per_Packet", "25")
      .set("Ignore_Echo_List", "NETMAIL, BAD_MSGS")
      .set("Subject.Empty", "y IS")
      .set("Date.Old", "60 IS")
      .set("Date.New", "y IS")
      .set("Origin.Max_Len", "79 IS")
      .set("Seen_By.Max_Len", "80 IS")
      .set("Path.Max_Len", "80 IS")
      .set("Path.Node_4D_OK", "n")
      .add_set("Names", "0x80 to 0xA5, 0xE1")
      .add_area("Echoes = FIDO_SYSOP, R25_SYSOP\n  Date.Old = 90 IS\n  Message.Length = 32000 IS")
      .add_area(
          "Echoes = LINUX, LINUX_BBS, OS2\n  From.Alphabet = Latin IDS\n"
          "  Body.Alphabet = Latin IS\n  Origin.Max_Nr = 1 IDS")
      .add_area("Echoes = BBS_ADS\n  Subject.Alphabet = Plain IDS")
      .add_area("Echoes = HUMOR, DEBATE\n  Seen_By.Exist = y IDS\n  End.Sequence = n");
  return config.text();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) die("cannot write " + path.string());
}

// A work directory for the checker with its configuration and templates.
void set_up_work(const fs::path& work) {
  fs::create_directories(work / "in");
  write_text(work / "QEB.Cfg", configuration());
  write_text(work / "pass.tpl", qeb::test::ConfigWriter::pass_template());
  write_text(work / "delete.tpl", qeb::test::ConfigWriter::delete_template());
}

// Puts back the statistics file the runs start from and removes the log.
void reset_work(const fs::path& work) {
  fs::remove(work / "QEB.Log");
  fs::remove(work / "QEB.Sta");
  if (fs::exists(work / "start.sta")) fs::copy_file(work / "start.sta", work / "QEB.Sta");
}

qeb::bench::InboundSummary inbound(const Options& o, std::uint64_t mib, fs::path& directory) {
  directory =
      fs::path(o.data) / ("inbound-" + std::to_string(mib) + "m-seed" + std::to_string(o.seed));
  qeb::bench::InboundPlan plan;
  plan.total_bytes = mib << 20;
  plan.seed = o.seed;
  return qeb::bench::generate_inbound(directory.string(), plan);
}

// The checker ends with 0 to 2 on success (2: senders informed), 3 on a
// fatal error; what it wrote to the error stream is in run.err.
void check_code(const char* what, const Measure& m, const fs::path& work) {
  if (m.code >= 0 && m.code <= 2) return;
  std::ifstream in(work / "run.err");
  std::string line;
  while (std::getline(in, line)) std::fprintf(stderr, "%s\n", line.c_str());
  die(std::string(what) + " failed with exit code " + std::to_string(m.code));
}

// The run totals the checker logged, for the reader to see what it did.
void print_log_summary(const fs::path& log) {
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 12 && line[0] == '*') std::printf("    %s\n", line.c_str() + 12);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    std::string value = argv[i + 1];
    if (key == "--qeb")
      o.qeb = value;
    else if (key == "--run")
      o.run = value;
    else if (key == "--baseline")
      o.baseline = value;
    else if (key == "--data")
      o.data = value;
    else if (key == "--mib")
      o.mib = std::strtoull(value.c_str(), nullptr, 10);
    else if (key == "--small-mib")
      o.small_mib = std::strtoull(value.c_str(), nullptr, 10);
    else if (key == "--runs")
      o.runs = std::atoi(value.c_str());
    else if (key == "--seed")
      o.seed = std::strtoull(value.c_str(), nullptr, 10);
    else
      die("unknown option " + key);
  }
  if (o.qeb.empty() || o.run.empty() || o.baseline.empty() || o.data.empty() || o.runs < 1) {
    die("usage: checker_bench --qeb <QEB> --run <bench_run> --baseline <bench_baseline> "
        "--data <directory> [--mib N] [--small-mib N] [--runs N] [--seed N]");
  }
  o.qeb = fs::absolute(o.qeb).string();
  o.baseline = fs::absolute(o.baseline).string();
  o.run = fs::absolute(o.run).string();
  fs::create_directories(o.data);

  std::printf("Checker benchmark, %ld cores online\n", sysconf(_SC_NPROCESSORS_ONLN));
  fs::path big_dir, small_dir;
  auto big = inbound(o, o.mib, big_dir);
  auto small = inbound(o, o.small_mib, small_dir);
  auto describe = [](const char* label, const qeb::bench::InboundSummary& s) {
    std::printf("%s inbound: %.1f MB (%s bytes), %s packets, %s messages (%s net mail, %s bad)\n",
                label, static_cast<double>(s.bytes) / 1e6, thousands(s.bytes).c_str(),
                thousands(s.packets).c_str(), thousands(s.messages).c_str(),
                thousands(s.net_mail).c_str(), thousands(s.bad).c_str());
  };
  describe("large", big);
  describe("small", small);

  fs::path work = fs::path(o.data) / "work";
  fs::remove_all(work);
  set_up_work(work);
  fs::path work_in = work / "in";
  // The statistics file of a node that has run the checker before.
  check_code("the checker", measure(o, work.string(), {o.qeb}), work);
  fs::copy_file(work / "QEB.Sta", work / "start.sta");

  // Peak memory is taken as the median of the runs too: the kernel's count
  // of a process's pages is updated in batches and varies by some pages.
  std::vector<double> base_times, check_times, ratios, base_peaks, big_peaks;
  std::printf("\nrun  baseline s  checker s  (CPU s)  ratio\n");
  for (int r = 0; r < o.runs; ++r) {
    copy_inbound(big_dir, work_in);
    Measure b = measure(o, work.string(), {o.baseline, "in"});
    check_code("the baseline", b, work);
    copy_inbound(big_dir, work_in);
    reset_work(work);
    Measure c = measure(o, work.string(), {o.qeb});
    check_code("the checker", c, work);
    base_times.push_back(b.seconds);
    check_times.push_back(c.seconds);
    ratios.push_back(c.seconds / b.seconds);
    base_peaks.push_back(static_cast<double>(b.peak_kib));
    big_peaks.push_back(static_cast<double>(c.peak_kib));
    std::printf("%3d  %10.3f  %9.3f  %7.3f  %5.2f\n", r + 1, b.seconds, c.seconds, c.cpu_seconds,
                c.seconds / b.seconds);
    std::fflush(stdout);
  }
  std::printf("\nWhat the checker did in its last run:\n");
  print_log_summary(work / "QEB.Log");

  // The smaller inbound: the peak memory must be the same.
  std::vector<double> small_peaks;
  for (int r = 0; r < 3; ++r) {
    copy_inbound(small_dir, work_in);
    reset_work(work);
    Measure c = measure(o, work.string(), {o.qeb});
    check_code("the checker", c, work);
    small_peaks.push_back(static_cast<double>(c.peak_kib));
  }

  // An empty inbound: the checker's cost of its own.
  empty_directory(work_in);
  std::vector<double> empty_times, empty_cpu, empty_peaks;
  for (int r = 0; r < 21; ++r) {
    reset_work(work);
    Measure c = measure(o, work.string(), {o.qeb});
    check_code("the checker", c, work);
    empty_times.push_back(c.seconds);
    empty_cpu.push_back(c.cpu_seconds);
    empty_peaks.push_back(static_cast<double>(c.peak_kib));
  }

  double mb = static_cast<double>(big.bytes) / 1e6;
  auto kib = [](const std::vector<double>& peaks) {
    return thousands(static_cast<std::uint64_t>(median(peaks)));
  };
  const double small_peak = median(small_peaks), big_peak = median(big_peaks);
  double base_median = median(base_times), check_median = median(check_times);
  std::printf("\n%-37s %9s %8s %13s\n", "", "median s", "MB/s", "peak RSS KiB");
  std::printf("%-37s %9.3f %8.1f %13s\n", "baseline (read, write, fsync, rename)", base_median,
              mb / base_median, kib(base_peaks).c_str());
  std::printf("%-37s %9.3f %8.1f %13s\n", "checker", check_median, mb / check_median,
              kib(big_peaks).c_str());
  std::printf("ratio checker/baseline, median of %d pairs: %.2f\n", o.runs, median(ratios));
  std::printf("checker peak RSS (medians): %s KiB on %.0f MB, %s KiB on %.0f MB (%+.1f %%)\n",
              kib(small_peaks).c_str(), static_cast<double>(small.bytes) / 1e6,
              kib(big_peaks).c_str(), mb, 100.0 * (big_peak - small_peak) / small_peak);
  std::printf(
      "checker on an empty inbound: median %.2f ms elapsed (%.2f ms CPU) of %zu runs, peak RSS %s "
      "KiB\n",
      median(empty_times) * 1e3, median(empty_cpu) * 1e3, empty_times.size(),
      kib(empty_peaks).c_str());
  empty_directory(work_in);
  return 0;
}
