// Fuzz target: one inbound packet through the checker's whole run, in
// process.  Every check is switched on with every action its key accepts,
// with an area list, a bad area, node lists, an ignored echo list, a
// statistics file and templates that use every macro; the packet is
// parsed, checked, disposed of, and the replacement and info packets and
// the statistics file are written.  The last fill byte of the packet header
// chooses between two settings of Ignore_Illegal_Packet_Ending (odd: on).
// Each input starts from the same files and from the checker's start-up
// state, so inputs are independent; only the configuration, read once by
// the real reader, is kept from one input to the next (fuzz_config is the
// target of its reader), and the files of the runs are kept in memory, so
// that a run makes no system call for them (the configuration file alone
// is on tmpfs: it is read once, before).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "checker/base/run_state.h"
#include "checker/config/settings.h"
#include "common/le.h"
#include "common/stat_records.h"
#include "tests/fuzz/every_check_config.h"
#include "tests/fuzz/harness.h"
#include "tests/support/memory_file_system.h"

namespace {

// A template that uses every macro, with text around and between them.
constexpr const char* every_macro_template =
    "Hello &from., about &to.'s &subject. of &date. [&flags.] in &area.:\n"
    "&why."
    "&body.\n"
    "&routing.\n"
    "&&from. is not a macro, &unknown. neither; &FROM. &Area. &sysop.\n"
    "&SysOp.\n";

constexpr const char* pass_template =
    "Hello &from.,\n\nyour message in &area. had these problems:\n&why.\nIt was passed on.\n"
    "&routing.\n&SysOp.\n";

// The statistics file the run starts from: three nodes, one of them the
// usual sender of the seeds.
std::string starting_statistics() {
  std::string bytes(56 + 3 * 40, '\0');
  auto* p = reinterpret_cast<std::uint8_t*>(bytes.data());
  // First run 1 March 1991, last run 1 March 2026: a header with an
  // impossible date would be refused before any packet is read.
  std::tm first{};
  first.tm_mday = 1;
  first.tm_mon = 2;
  first.tm_year = 91;
  first.tm_yday = 59;
  first.tm_wday = 5;
  std::tm last = first;
  last.tm_year = 126;
  last.tm_wday = 0;
  qeb::put_time_record(p, qeb::to_time_record(first));
  qeb::put_time_record(p + qeb::time_record_size, qeb::to_time_record(last));
  const std::uint16_t nodes[3][4] = {{2, 250, 100, 0}, {2, 250, 1, 0}, {1, 105, 42, 1}};
  for (int n = 0; n < 3; ++n) {
    std::uint8_t* record = p + 56 + 40 * n;
    for (int w = 0; w < 4; ++w) qeb::put_u16(record, 2 * w, nodes[n][w]);
    for (int w = 4; w < 20; ++w) qeb::put_u16(record, 2 * w, static_cast<std::uint16_t>(n + w));
  }
  qeb::put_u16(p, 56 + 40 * 2 + 8, 65535);  // a counter about to wrap
  return bytes;
}

std::string statistics;

std::uint16_t word_at(const std::string& bytes, std::size_t at) {
  return qeb::get_u16(reinterpret_cast<const std::uint8_t*>(bytes.data()), at);
}

// An info packet the checker composed: the header, then whole messages of
// type 2 (14 header bytes and five NUL-ended strings), then exactly the
// two zero bytes.
void check_info_packet(const std::string& name, const std::string& bytes) {
  if (bytes.size() < 58 + 2) qeb::fuzz::finding(("info packet too short: " + name).c_str());
  std::size_t at = 58;
  while (at + 2 <= bytes.size() && word_at(bytes, at) == 2) {
    at += 14;
    for (int field = 0; field < 5; ++field) {
      std::size_t nul = bytes.find('\0', at);
      if (nul == std::string::npos) {
        qeb::fuzz::finding(("info packet message cut short: " + name).c_str());
      }
      at = nul + 1;
    }
  }
  if (at + 2 != bytes.size() || word_at(bytes, at) != 0) {
    qeb::fuzz::finding(("info packet does not end with its two zero bytes: " + name).c_str());
  }
}

// Checks one file a run left in the inbound directory: the inbound packet
// as it was, or replaced by a packet that ends with its two zero bytes,
// or renamed to ".Bad"; or an info packet that is whole.  *kept is set
// when it is the inbound packet under either name.
void check_left_file(const std::string& name, const std::string& bytes, std::string_view packet,
                     bool* kept) {
  if (name == "5F3A0001.pkt" || name == "5F3A0001.Bad") *kept = true;
  if (name == "5F3A0001.pkt") {
    if (bytes != packet &&
        (bytes.size() < 60 || bytes.compare(bytes.size() - 2, 2, std::string(2, '\0')) != 0)) {
      qeb::fuzz::finding("the replacement packet does not end with its two zero bytes");
    }
  } else if (name == "5F3A0001.Bad") {
    if (bytes != packet) qeb::fuzz::finding("the packet set aside is not the inbound packet");
  } else if (name.size() == 12 && name.compare(8, 4, ".Pkt") == 0) {
    check_info_packet("in/" + name, bytes);
  } else {
    qeb::fuzz::finding(("unexpected file left in the inbound directory: " + name).c_str());
  }
}

// What a run may leave in the inbound directory: no temporary file, the
// inbound packet as it was, replaced, deleted (only when every message of
// it was deleted), or renamed to ".Bad"; and info packets that are whole.
// Each file is removed once it is checked, so that the next input starts
// from an empty inbound without a second pass over the directory.
void check_run_outcome(int code, std::string_view packet, const qeb::run_totals& totals) {
  if (code < 0 || code > 3) qeb::fuzz::finding("exit code out of range");
  bool kept = false;
  qeb::test::memory_file_system& memory = *qeb::fuzz::memory_files();
  if (!memory.exists("in")) qeb::fuzz::finding("the inbound directory is gone");
  for (const std::string& name : memory.names("in")) {
    std::string path = "in/" + name;
    std::optional<std::string> bytes = memory.file(path);
    if (!bytes) qeb::fuzz::finding(("a directory was left in the inbound: " + name).c_str());
    check_left_file(name, *bytes, packet, &kept);
    if (!memory.remove(path)) {
      qeb::fuzz::finding(("cannot remove a file of the inbound directory: " + name).c_str());
    }
  }
  if (!kept && totals.deleted != totals.messages) {
    qeb::fuzz::finding("the inbound packet is gone, but not every message of it was deleted");
  }
}

// Every descriptor that the run opened in memory is closed again.
void check_memory_descriptors() {
  std::size_t left = qeb::fuzz::memory_files()->open_descriptors();
  if (left != 0) {
    qeb::fuzz::finding(("a file descriptor in memory was left open by the checker's run: " +
                        std::to_string(left) + " open")
                           .c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qeb::fuzz::set_up(argc, argv, "packet");
  qeb::fuzz::in_work_dir inside;
  // The configuration is read from tmpfs, once; the files of the runs
  // are made where the runs will look for them.
  qeb::fuzz::write_file("QEB.Cfg", qeb::fuzz::every_check_config);
  qeb::fuzz::read_configuration("QEB.Cfg");
  qeb::fuzz::use_memory_files();
  qeb::fuzz::write_file("pass.tpl", pass_template);
  qeb::fuzz::write_file("delete.tpl", every_macro_template);
  qeb::fuzz::write_file("test.tpl", every_macro_template);
  statistics = starting_statistics();
  qeb::fuzz::make_directory("in");
  qeb::general_info_record& general_info = qeb::fuzz::kept_configuration().general_info;
  if (general_info.ignore_illegal_packet_ending) {
    qeb::fuzz::finding("the configuration is to reject packets that end wrong");
  }
  // Every line is still formatted for the screen, at level 5; the log file
  // gets the banner and the errors only, each line written there costing a
  // system call.
  general_info.log_level = 0;
  // A run on an empty inbound must end well, or every input would stop
  // before its packet is read and the target would search nothing.
  qeb::fuzz::write_file("QEB.Sta", statistics);
  static const char* const arguments[] = {"QEB", "-cQEB.Cfg", nullptr};
  if (qeb::fuzz::run_configured_checker(2, arguments) != 0) {
    qeb::fuzz::finding("a run on an empty inbound does not end with 0");
  }
  qeb::fuzz::reset_keeping_configuration();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qeb::fuzz;
  in_work_dir inside;
  const std::uint64_t descriptors = open_descriptors();
  // Bigger than the read buffer several times over: longer inputs only
  // repeat its refills and slow the search down.
  if (size > 300000) return -1;

  reset_keeping_configuration();
  // The inbound is empty: the outcome check of the input before removed
  // what its run left.
  write_file("QEB.Sta", statistics);
  // The log is appended to by every run, like a node's; it starts anew now
  // and then rather than for every input, a new file costing more than
  // the lines.
  static unsigned inputs = 0;
  if (++inputs % 1000 == 0) remove_file("QEB.Log");
  std::string_view packet(reinterpret_cast<const char*>(data), size);
  write_file("in/5F3A0001.pkt", packet);

  // The last fill byte of the packet header, which the checker does not
  // read, chooses whether packets that end wrong are accepted (the one key
  // in which the two configurations differ).
  kept_configuration().general_info.ignore_illegal_packet_ending =
      size >= 58 && (data[57] & 1) != 0;
  static const char* const arguments[] = {"QEB", "-cQEB.Cfg", nullptr};
  qeb::run_totals totals;
  int code = run_configured_checker(2, arguments, &totals);
  reset_keeping_configuration();
  check_descriptors(descriptors, "the checker's run");
  check_memory_descriptors();
  check_run_outcome(code, packet, totals);
  return 0;
}
