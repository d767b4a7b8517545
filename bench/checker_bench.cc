// Benchmark of the checker against the least a durable rewrite of the same
// packets costs, on two inbound mixes ("bench" and "real-traffic", see
// inbound_generator.h).  It generates (or reuses) each mix's inbound, then,
// on a fresh copy of it for every run (the copy is synced and not timed),
// runs the baseline program and the checker in turn, the mixes taking
// turns too.  For each mix it prints the median wall time, the CPU time per
// GB (user and system), the time spent waiting, the peak resident memory
// and the median of the checker/baseline ratios of the pairs of runs; then
// the peak memory on a smaller inbound, to show that it does not grow with
// the input, and the time of a run on an empty inbound.
//
// After every checker run it takes a fingerprint of the outputs (files,
// log, statistics, exit code; see output_hash.h) and checks that the runs
// of a mix agree; the fingerprints are printed, so that two builds can be
// compared.  With --hash-only it only runs the checker once per mix on a
// fresh copy and prints one fingerprint per mix.
//
// Usage: checker_bench --qeb <QEB> --run <bench_run> --baseline <bench_baseline>
//                      --data <directory> [--mib 1024] [--small-mib 100]
//                      [--runs 5] [--seed 1] [--mix both|bench|real-traffic]
//                      [--hash-only]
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
#include <set>
#include <string>
#include <vector>

#include "bench/inbound_generator.h"
#include "bench/output_hash.h"
#include "tests/support/config_writer.h"

namespace fs = std::filesystem;

namespace {

using qeb::bench::Mix;

struct Options {
  std::string qeb, run, baseline, data;
  std::uint64_t mib = 1024, small_mib = 100;
  int runs = 5;
  std::uint64_t seed = 1;
  std::vector<Mix> mixes = {Mix::bench, Mix::real_traffic};
  bool hash_only = false;
};

struct Measure {
  double seconds = 0;      // elapsed
  long peak_kib = 0;       // peak resident memory
  int code = 0;            // exit code
  double cpu_seconds = 0;  // user and system time
  double user_seconds = 0, system_seconds = 0;
  long waits = 0;  // voluntary context switches: the times it blocked
  double wait_seconds() const { return std::max(0.0, seconds - cpu_seconds); }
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
  char text[256] = {};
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
  if (std::sscanf(text, "%lf %ld %d %lf %lf %lf %ld", &m.seconds, &m.peak_kib, &m.code,
                  &m.cpu_seconds, &m.user_seconds, &m.system_seconds, &m.waits) != 7) {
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

// The names of an inbound's packets, in order.
std::set<std::string> packet_names(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().extension() == ".pkt") names.insert(entry.path().filename().string());
  }
  return names;
}

// A fresh copy of the inbound's packets in a new directory `target`.  The
// directory is made anew and filled in the order of the names, so that the
// order in which the checker finds the packets is the same in every run
// (on one file system).
void copy_inbound(const fs::path& source, const std::set<std::string>& names,
                  const fs::path& target) {
  fs::remove_all(target);
  fs::create_directories(target);
  for (const auto& name : names) fs::copy_file(source / name, target / name);
  sync_directory(target.string());
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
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

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) die("cannot write " + path.string());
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

// Puts back the statistics file the runs start from and removes the log.
void reset_work(const fs::path& work) {
  fs::remove(work / "QEB.Log");
  fs::remove(work / "QEB.Sta");
  if (fs::exists(work / "start.sta")) fs::copy_file(work / "start.sta", work / "QEB.Sta");
}

// The run totals the checker logged, for the reader to see what it did.
void print_log_summary(const fs::path& log) {
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 12 && line[0] == '*') std::printf("    %s\n", line.c_str() + 12);
  }
}

// One mix: its inbounds, its work directory and what its runs measured.
struct MixRuns {
  Mix mix = Mix::bench;
  fs::path big_dir, small_dir, work;
  std::set<std::string> big_names, small_names;
  qeb::bench::InboundSummary big, small;
  std::vector<Measure> baseline, checker;
  std::vector<double> ratios;
  std::vector<double> small_peaks;
  std::vector<Measure> empty;
  std::string fingerprint, small_fingerprint;
  bool outputs_differ = false;
};

fs::path inbound_directory(const Options& o, Mix mix, std::uint64_t mib) {
  std::string name = mix == Mix::bench ? "inbound-" : std::string(mix_name(mix)) + "-";
  return fs::path(o.data) / (name + std::to_string(mib) + "m-seed" + std::to_string(o.seed));
}

qeb::bench::InboundSummary inbound(const Options& o, Mix mix, std::uint64_t mib,
                                   fs::path& directory) {
  directory = inbound_directory(o, mix, mib);
  qeb::bench::InboundPlan plan;
  plan.mix = mix;
  plan.total_bytes = mib << 20;
  plan.seed = o.seed;
  return qeb::bench::generate_inbound(directory.string(), plan);
}

// The mix's work directory with the checker's configuration and templates,
// and the statistics file of a node that has run the checker before.
void set_up_work(const Options& o, MixRuns& m) {
  m.work = fs::path(o.data) / (std::string("work-") + mix_name(m.mix));
  fs::remove_all(m.work);
  fs::create_directories(m.work / "in");
  write_text(m.work / "QEB.Cfg", qeb::bench::mix_configuration(m.mix));
  write_text(m.work / "pass.tpl", qeb::test::ConfigWriter::pass_template());
  write_text(m.work / "delete.tpl", qeb::test::ConfigWriter::delete_template());
  check_code("the checker", measure(o, m.work.string(), {o.qeb}), m.work);
  fs::copy_file(m.work / "QEB.Sta", m.work / "start.sta");
}

// One checker run on a fresh copy of `source`; the fingerprint of its
// outputs goes to `fingerprint`.
Measure checker_run(const Options& o, const MixRuns& m, const fs::path& source,
                    const std::set<std::string>& names, std::string& fingerprint) {
  copy_inbound(source, names, m.work / "in");
  reset_work(m.work);
  Measure c = measure(o, m.work.string(), {o.qeb});
  check_code("the checker", c, m.work);
  fingerprint = qeb::bench::output_fingerprint(m.work, names, c.code);
  return c;
}

void describe(const char* label, const qeb::bench::InboundSummary& s) {
  std::printf("  %s inbound: %.1f MB (%s bytes), %s packets, %s messages (%s net mail, %s bad)\n",
              label, static_cast<double>(s.bytes) / 1e6, thousands(s.bytes).c_str(),
              thousands(s.packets).c_str(), thousands(s.messages).c_str(),
              thousands(s.net_mail).c_str(), thousands(s.bad).c_str());
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string key = argv[i];
    if (key == "--hash-only") {
      o.hash_only = true;
      continue;
    }
    if (i + 1 >= argc) die("option " + key + " needs a value");
    std::string value = argv[++i];
    if (key == "--qeb") {
      o.qeb = value;
    } else if (key == "--run") {
      o.run = value;
    } else if (key == "--baseline") {
      o.baseline = value;
    } else if (key == "--data") {
      o.data = value;
    } else if (key == "--mib") {
      o.mib = std::strtoull(value.c_str(), nullptr, 10);
    } else if (key == "--small-mib") {
      o.small_mib = std::strtoull(value.c_str(), nullptr, 10);
    } else if (key == "--runs") {
      o.runs = std::atoi(value.c_str());
    } else if (key == "--seed") {
      o.seed = std::strtoull(value.c_str(), nullptr, 10);
    } else if (key == "--mix") {
      if (value == "both") {
        o.mixes = {Mix::bench, Mix::real_traffic};
      } else if (value == mix_name(Mix::bench)) {
        o.mixes = {Mix::bench};
      } else if (value == mix_name(Mix::real_traffic)) {
        o.mixes = {Mix::real_traffic};
      } else {
        die("unknown mix " + value + " (both, bench or real-traffic)");
      }
    } else {
      die("unknown option " + key);
    }
  }
  if (o.qeb.empty() || o.run.empty() || o.baseline.empty() || o.data.empty() || o.runs < 1 ||
      o.mib == 0 || o.small_mib == 0) {
    die("usage: checker_bench --qeb <QEB> --run <bench_run> --baseline <bench_baseline> "
        "--data <directory> [--mib N] [--small-mib N] [--runs N] [--seed N] "
        "[--mix both|bench|real-traffic] [--hash-only]");
  }
  o.qeb = fs::absolute(o.qeb).string();
  o.baseline = fs::absolute(o.baseline).string();
  o.run = fs::absolute(o.run).string();
  return o;
}

// --hash-only: one checker run per mix and its fingerprint.
int hash_only(const Options& o) {
  for (Mix mix : o.mixes) {
    MixRuns m;
    m.mix = mix;
    m.big = inbound(o, mix, o.mib, m.big_dir);
    m.big_names = packet_names(m.big_dir);
    set_up_work(o, m);
    std::string fingerprint;
    Measure c = checker_run(o, m, m.big_dir, m.big_names, fingerprint);
    std::printf("%-12s %s  (%.1f MB, seed %llu, exit code %d)\n", mix_name(mix),
                fingerprint.c_str(), static_cast<double>(m.big.bytes) / 1e6,
                static_cast<unsigned long long>(o.seed), c.code);
    std::fflush(stdout);
    empty_directory(m.work / "in");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse_options(argc, argv);
  fs::create_directories(o.data);
  if (o.hash_only) return hash_only(o);

  std::printf("Checker benchmark, %ld cores online\n", sysconf(_SC_NPROCESSORS_ONLN));
  std::vector<MixRuns> mixes;
  for (Mix mix : o.mixes) {
    MixRuns m;
    m.mix = mix;
    m.big = inbound(o, mix, o.mib, m.big_dir);
    m.small = inbound(o, mix, o.small_mib, m.small_dir);
    m.big_names = packet_names(m.big_dir);
    m.small_names = packet_names(m.small_dir);
    std::printf("%s:\n", mix_name(mix));
    describe("large", m.big);
    describe("small", m.small);
    set_up_work(o, m);
    mixes.push_back(std::move(m));
  }

  // Alternating pairs: in each round every mix has its baseline run and
  // then its checker run.  Peak memory is taken as the median of the runs
  // too: the kernel's count of a process's pages is updated in batches and
  // varies by some pages.
  std::printf("\nrun  mix           baseline s  checker s  user s  system s  wait s  ratio\n");
  for (int r = 0; r < o.runs; ++r) {
    for (MixRuns& m : mixes) {
      copy_inbound(m.big_dir, m.big_names, m.work / "in");
      Measure b = measure(o, m.work.string(), {o.baseline, "in"});
      check_code("the baseline", b, m.work);
      std::string fingerprint;
      Measure c = checker_run(o, m, m.big_dir, m.big_names, fingerprint);
      if (m.fingerprint.empty()) m.fingerprint = fingerprint;
      if (fingerprint != m.fingerprint) m.outputs_differ = true;
      m.baseline.push_back(b);
      m.checker.push_back(c);
      m.ratios.push_back(c.seconds / b.seconds);
      std::printf("%3d  %-12s  %10.3f  %9.3f  %6.3f  %8.3f  %6.3f  %5.2f%s\n", r + 1,
                  mix_name(m.mix), b.seconds, c.seconds, c.user_seconds, c.system_seconds,
                  c.wait_seconds(), c.seconds / b.seconds,
                  fingerprint == m.fingerprint ? "" : "  (outputs differ)");
      std::fflush(stdout);
    }
  }
  for (MixRuns& m : mixes) {
    std::printf("\nWhat the checker did in its last run on the %s inbound:\n", mix_name(m.mix));
    print_log_summary(m.work / "QEB.Log");
  }

  // The smaller inbound: the peak memory must be the same.  An empty
  // inbound: the checker's cost of its own.
  for (MixRuns& m : mixes) {
    for (int r = 0; r < 3; ++r) {
      std::string fingerprint;
      Measure c = checker_run(o, m, m.small_dir, m.small_names, fingerprint);
      if (m.small_fingerprint.empty()) m.small_fingerprint = fingerprint;
      if (fingerprint != m.small_fingerprint) m.outputs_differ = true;
      m.small_peaks.push_back(static_cast<double>(c.peak_kib));
    }
    empty_directory(m.work / "in");
    for (int r = 0; r < 21; ++r) {
      reset_work(m.work);
      Measure c = measure(o, m.work.string(), {o.qeb});
      check_code("the checker", c, m.work);
      m.empty.push_back(c);
    }
  }

  // The table, in a form that can be pasted into a note.
  auto pick = [](const std::vector<Measure>& runs, auto field) {
    std::vector<double> values;
    for (const auto& run : runs) values.push_back(static_cast<double>(field(run)));
    return median(values);
  };
  auto seconds = [](const Measure& m) { return m.seconds; };
  auto user = [](const Measure& m) { return m.user_seconds; };
  auto system = [](const Measure& m) { return m.system_seconds; };
  auto cpu = [](const Measure& m) { return m.cpu_seconds; };
  auto wait = [](const Measure& m) { return m.wait_seconds(); };
  auto peak = [](const Measure& m) { return m.peak_kib; };
  auto kib = [](double value) { return thousands(static_cast<std::uint64_t>(value)); };
  std::printf(
      "\nMedians of %d alternating pairs (baseline: read, write to a temporary file, fsync, "
      "rename):\n\n",
      o.runs);
  std::printf(
      "| mix          |     MB | baseline s | checker s | ratio | CPU s/GB | user s/GB | "
      "sys s/GB | wait s | peak KiB | peak KiB at %.0f MB | empty ms |\n",
      static_cast<double>(mixes.front().small.bytes) / 1e6);
  std::printf(
      "|--------------|-------:|-----------:|----------:|------:|---------:|----------:|"
      "---------:|-------:|---------:|------------------:|---------:|\n");
  bool differ = false;
  for (const MixRuns& m : mixes) {
    double gb = static_cast<double>(m.big.bytes) / 1e9;
    auto per_gb = [gb](auto field) {
      return [gb, field](const Measure& c) { return field(c) / gb; };
    };
    std::printf(
        "| %-12s | %6.0f | %10.3f | %9.3f | %5.2f | %8.2f | %9.2f | %8.2f | %6.3f | %8s | %18s "
        "| %8.2f |\n",
        mix_name(m.mix), static_cast<double>(m.big.bytes) / 1e6, pick(m.baseline, seconds),
        pick(m.checker, seconds), median(m.ratios), pick(m.checker, per_gb(cpu)),
        pick(m.checker, per_gb(user)), pick(m.checker, per_gb(system)), pick(m.checker, wait),
        kib(pick(m.checker, peak)).c_str(), kib(median(m.small_peaks)).c_str(),
        pick(m.empty, seconds) * 1e3);
    differ = differ || m.outputs_differ;
  }
  // Where the time goes: the run of median wall time, so that its parts
  // add up.
  auto median_run = [](std::vector<Measure> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const Measure& a, const Measure& b) { return a.seconds < b.seconds; });
    return runs[(runs.size() - 1) / 2];
  };
  std::printf("\n");
  for (const MixRuns& m : mixes) {
    Measure c = median_run(m.checker), b = median_run(m.baseline);
    std::printf(
        "%s, median run: checker %.3f s = %.3f user + %.3f system + %.3f waiting (%s waits); "
        "baseline %.3f s = %.3f user + %.3f system + %.3f waiting (%s waits)\n",
        mix_name(m.mix), c.seconds, c.user_seconds, c.system_seconds, c.wait_seconds(),
        thousands(static_cast<std::uint64_t>(c.waits)).c_str(), b.seconds, b.user_seconds,
        b.system_seconds, b.wait_seconds(), thousands(static_cast<std::uint64_t>(b.waits)).c_str());
  }
  for (const MixRuns& m : mixes) {
    std::printf(
        "%s: empty inbound %.2f ms elapsed (%.2f ms CPU), peak RSS %s KiB; outputs %s (%s in all "
        "%d runs)\n",
        mix_name(m.mix), pick(m.empty, seconds) * 1e3, pick(m.empty, cpu) * 1e3,
        kib(pick(m.empty, peak)).c_str(), m.fingerprint.c_str(),
        m.outputs_differ ? "NOT the same" : "the same", o.runs);
  }
  if (differ) {
    std::fprintf(stderr, "checker_bench: the checker's outputs differed between runs\n");
    return 1;
  }
  return 0;
}
