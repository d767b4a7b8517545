// The checker's frame: start-up in its fixed order, the sign-on and usage
// page, the command line, and the ending of the run, which it registers for
// shutdown (the single way out) to run.
#include "checker/driver/run.h"

#include <signal.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "checker/base/log.h"
#include "checker/base/run_state.h"
#include "checker/base/stop.h"
#include "checker/bundles/unpack.h"
#include "checker/checks/catalogue.h"
#include "checker/checks/header_fields.h"
#include "checker/config/sections.h"
#include "checker/config/settings.h"
#include "checker/disposition/disposition.h"
#include "checker/disposition/info.h"
#include "checker/disposition/work_buffer.h"
#include "checker/driver/error_report.h"
#include "checker/driver/inbound_check.h"
#include "checker/driver/packet_loop.h"
#include "checker/driver/run_lock.h"
#include "checker/packets/inbound.h"
#include "checker/packets/keep.h"
#include "checker/stats/node_stats.h"
#include "common/commas.h"

namespace qeb {

namespace {

#if defined(__linux__)
#define QEB_PLATFORM "Linux"
#else
#define QEB_PLATFORM "POSIX systems"
#endif

constexpr const char* banner =
    "QEB - Quebrix Utility, version 3.10 for " QEB_PLATFORM
    ".\n"
    "Checks the echomail of inbound FTS-0001 packets before they are tossed.\n"
    "Free to use and to change; see its README and manual page.\n"
    "\n";

constexpr const char* log_banner_format = "----------  %a %d %b %y, QEB 3.10 for " QEB_PLATFORM ".";

constexpr const char* usage_page =
    "Usage:  QEB [-c<config_file>] [-t]\n"
    "        QEB [-c <config_file>] [-t]\n"
    "        QEB -h | --help | ?\n"
    "\n"
    "Where:  <config_file> is the name of the QEB configuration file.\n"
    "        -t sets test mode.\n"
    "        -h, --help and ? show this page.\n"
    "\n"
    " Note:  If the <config_file> is not specified, the  default file is \"QEB.Cfg\"\n"
    "        in the current directory.  If it is not found there, \"/etc/qeb/QEB.Cfg\"\n"
    "        is tried, and then the directory containing QEB is searched for\n"
    "        \"QEB.Cfg\".\n"
    "\n";

// The switches that ask for the usage page anywhere on the command line
// (compared without regard to case); "?" only as the first argument.
bool asks_for_help(const char* argument) {
  return strcasecmp(argument, "-h") == 0 || strcasecmp(argument, "--help") == 0;
}

// The handler of SIGTERM, SIGINT and SIGHUP: notes the first signal and
// counts them all; the run ends at the next message boundary.
extern "C" void note_stop_signal(int signal_number) {
  if (stop_request.stop_signal == 0) stop_request.stop_signal = signal_number;
  stop_request.stop_signals = stop_request.stop_signals + 1;
}

void install_stop_handlers() {
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  // The others wait while one is noted: a handler that a second signal
  // interrupted would otherwise let the later signal be taken for the first.
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&action.sa_mask, signal_number);
  // Interrupted system calls go on: the run stops where it looks at the
  // flag, never in the middle of a write.
  action.sa_flags = SA_RESTART;
  sigset_t unblock;
  sigemptyset(&unblock);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal ignored by whoever started the run (nohup, a background
    // job of a shell) stays ignored.
    struct sigaction before {};
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
    sigaddset(&unblock, signal_number);
  }
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
}

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

void signon(int argc, char** argv) {
  bool help = argc > 1 && std::strcmp(argv[1], "?") == 0;
  for (int i = 1; i < argc && !help; ++i) help = asks_for_help(argv[i]);
  if (help) {
    for (int i = 0; i < 25; ++i) std::fputs("\n", stdout);
    std::fputs(banner, stdout);
    std::fputs(usage_page, stdout);
    std::fflush(stdout);
    shutdown(0);
  }
  std::fputs("\n", stdout);
  std::fputs(banner, stdout);
  std::fflush(stdout);
}

void parse_command_line(run_state& run, int argc, char** argv) {
  bool seen_t = false;
  bool seen_c = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (strcasecmp(argument, "-t") == 0) {
      if (seen_t) {
        log_message(0, '!', "\"-t\" switch duplicated on command line.\n");
        shutdown(3);
      }
      seen_t = true;
      run.test_mode = true;
    } else if (strncasecmp(argument, "-c", 2) == 0) {
      if (seen_c) {
        log_message(0, '!', "\"-c\" switch duplicated on command line.\n");
        shutdown(3);
      }
      seen_c = true;
      run.command_line_config_filename = argument + 2;
      if (argument[2] == '\0') {
        // -c FILE: the name is the next argument; one that begins with
        // "-" is a switch, and the name is missing.
        if (i + 1 >= argc || argv[i + 1][0] == '-') {
          log_message(0, '!', "\"-c\" switch without a file name on command line.\n");
          shutdown(3);
        }
        run.command_line_config_filename = argv[++i];
      }
    } else {
      log_message(0, '!', "Unknown switch \"%s\" on command line.\n", argument);
      shutdown(3);
    }
  }
}

void log_banner_line() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char line[128];
  std::strftime(line, sizeof line, log_banner_format, &local);
  log_message(0, 'x', "\n");
  log_message(0, 'x', "%s\n", line);
}

// The log's thresholds from the configuration, as far as it was read.
void take_log_settings(const general_info_record& general_info) {
  set_log_levels(general_info.log_screen_level, general_info.log_level);
}

void log_error_summary(const check_run_state& checks) {
  log_message(1, '*', "Summary:\n");
  for (int n = 0; n < n_errors; ++n) {
    if (checks.error_stats[n] != 0) {
      log_message(1, '*', "%5llu %s\n", static_cast<unsigned long long>(checks.error_stats[n]),
                  check_catalogue[n].short_text);
    }
  }
}

}  // namespace

namespace {

// The driver's ending of a run, which shutdown runs.
class driver_ending final : public run_ending {
 public:
  [[noreturn]] void end_run(int code, bool first) override;

  checker_run* run_ = nullptr;  // the run it ends
};

driver_ending ending;

// Start-up up to the configuration: the signals, the time, the sign-on,
// the command line and the buffers.
void start_run(checker_run& r, int argc, char** argv) {
  ending.run_ = &r;
  register_ending(&ending);
  // A file size limit (ulimit -f) makes a write fail like a full disk, which
  // is reported and ends the run with 3, instead of killing the checker.
  signal(SIGXFSZ, SIG_IGN);
  install_stop_handlers();

  std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) {
    log_message(0, '!', "System does not support time of day.\n");
    shutdown(3);
  }
  run_state& run = r.run;
  run.filename_time = static_cast<std::uint32_t>(now);
  start_run_clock(run);

  localtime_r(&now, &run.start_tm);
  date_check_today& today = r.checks.date_today;
  today.year = static_cast<std::uint16_t>(run.start_tm.tm_year + 1900);
  today.century = static_cast<std::uint16_t>(today.year - today.year % 100);
  today.last_year = last_calendar_year(today.year);
  today.day = get_relative_day(today.year, static_cast<std::uint16_t>(run.start_tm.tm_mon + 1),
                               static_cast<std::uint16_t>(run.start_tm.tm_mday), today.last_year);

  signon(argc, argv);
  parse_command_line(run, argc, argv);

  allocate_packet_buffers(r.packets);
  allocate_work_buffer(r.disposition.work_buffer);
  r.buffers_allocated = true;
}

// The run once the configuration is read: the log, the run lock, the
// statistics, the bundles and the packets, then the ending.
[[noreturn]] void run_configured(checker_run& r) {
  const general_info_record& general_info = r.config.general_info;
  take_log_settings(general_info);
  // Root would leave a log and packets that the inbound's user cannot
  // write: stopped before any file is created.
  refuse_root_on_foreign_inbound(general_info);
  // A run whose lines nobody would see has not done its job.
  if (!open_log_file(general_info.log_file_name)) shutdown(3);
  log_banner_line();
  // An inbound that cannot be used would pass for one without mail, and
  // the tosser would take its mail unchecked.
  check_inbound(general_info);
  // The templates are read now, so that a missing one stops this run and
  // not the first one that finds a bad message.
  read_template_files(r.disposition, r.config);

  // One run at a time on an inbound: the lock is held until the process ends.
  lock_inbound(r.inbound_lock, general_info);
  remove_leftover_outputs(r.packets);
  start_keeping_originals(r.packets);
  read_statistics(r.stats);
  unpack_bundles(r.bundles);
  process_packets(r);
  shutdown(0);
}

}  // namespace

checker_run::checker_run(const configuration& read) : config(read) {
  packets.config = &config;
  packets.totals = &totals;
  packets.filename_time = &run.filename_time;
  bundles.config = &config;
  bundles.filename_time = &run.filename_time;
  stats.config = &config;
  stats.run = &run;
  stats.totals = &totals;
}

void run_checker(int argc, char** argv) {
  // The configuration the run reads; until it is read whole, what is read
  // of it so far (a fatal error in it ends the run with the log's
  // thresholds set so far).
  configuration config{};
  checker_run r(config);
  start_run(r, argc, argv);
  read_configuration(config, r.run.command_line_config_filename, argc > 0 ? argv[0] : "",
                     r.run.test_mode);
  run_configured(r);
}

void run_checker_configured(int argc, char** argv, const configuration& config,
                            run_totals* totals_seen) {
  checker_run r(config);
  r.totals_seen = totals_seen;
  start_run(r, argc, argv);
  run_configured(r);
}

namespace {

void driver_ending::end_run(int code, bool first_ending) {
  checker_run& r = *run_;
  const general_info_record& general_info = r.config.general_info;
  run_state& run = r.run;
  run_totals& totals = r.totals;
  // A fatal error in the configuration ends the run with the thresholds it
  // had set so far.
  take_log_settings(general_info);
  // The signal that asked for this ending; one that comes during it does
  // not start it again.
  int stopped_by = 0;
  if (first_ending) {
    stopped_by = stop_request.stop_signal;
    if (stopped_by != 0) code = 3;
    // The commit on the thread ends first and its statistics are written,
    // so that a kill in what follows misses the counts of one batch at most.
    end_commit(r, true);
    // A fatal stop in the middle of a packet leaves the inbound packet as it
    // was and nothing unfinished behind; the packets finished before it are
    // committed.
    discard_packet_outputs(r.packets);
    count_commit_outcomes(r);

    if (totals.bad_messages != 0 && general_info.log_error_stats) log_error_summary(r.checks);
    log_held_back_info_messages(r.disposition, general_info);

    run.total_time = elapsed_seconds(run);
    log_message(1, '*', "%s Packet%s (%sb), %s msg%s (%s bad), Time: %llu:%02u\n",
                commas(totals.packets), plural(totals.packets), commas(totals.bytes),
                commas(totals.messages), plural(totals.messages), commas(totals.bad_messages),
                static_cast<unsigned long long>(run.total_time / 60u),
                static_cast<unsigned>(run.total_time % 60u));
    if (stopped_by != 0) log_message(0, '!', "Stopped by %s.\n", signal_name(stopped_by));

    // The sysop hears of bad messages and of every bundle not checked.
    if ((totals.bad_messages != 0 || r.bundles.n_not_checked != 0) &&
        general_info.mail_error_stats) {
      write_error_report(r, code);
    }
    close_report_packet(r.packets);
  } else {
    // A fatal error while shutting down (the report packet could not be
    // written): the run counts as failed.
    code = 3;
  }

  if (r.buffers_allocated) {
    r.buffers_allocated = false;
    free_packet_buffers(r.packets);
    free_work_buffer(r.disposition.work_buffer);
    forget_template_files(r.disposition.template_files);
  }

  int exit_code = 0;
  if (code == 3) {
    exit_code = 3;
  } else if (totals.deleted != 0) {
    exit_code = 2;
  } else if (totals.informed != 0) {
    exit_code = 1;
  }

  if (r.stats.node_table.loaded && !write_statistics(r.stats, true, code) && first_ending &&
      stopped_by == 0) {
    // A signal during the wait for the statistics file's lock stops that
    // wait, and the run ends as stopped.
    log_message(0, '!', "Stopped by %s.\n", signal_name(stop_request.stop_signal));
    exit_code = 3;
  }
  // A run whose figures could not be written has not done its job.
  if (r.stats.stat_writes.figures_lost) exit_code = 3;
  std::fflush(stdout);
  if (r.totals_seen != nullptr) *r.totals_seen = totals;
  end_process(exit_code);
}

}  // namespace

void reset_run() {
  register_ending(nullptr);
  ending.run_ = nullptr;
  stop_request = {};
}

}  // namespace qeb
