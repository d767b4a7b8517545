// Fuzz target: any bytes as a mail bundle in the inbound, through the
// checker's whole run in process with Mail.Unpack on: the bundle is
// recognised by its first bytes, read with libarchive, its members
// written as packets of fresh names and checked.  Afterwards the inbound
// holds the bundle as it was (a format that is not read), the bundle set
// aside as "6B28A913.SU0.Bad" byte for byte, or the packets unpacked from
// it (rewritten, set aside as ".Bad" or as they were), and the checker's
// info packets; never a temporary or a journal of the unpacker, nothing
// that is not a regular file, and nothing outside the inbound.  Each input
// starts from the same files and from the checker's start-up state.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <string_view>

#include "tests/fuzz/every_check_config.h"
#include "tests/fuzz/harness.h"

namespace {

constexpr const char* pass_template = "Hello &from.,\n\n&why.\nIt was passed on.\n&SysOp.\n";
constexpr const char* delete_template = "Hello &from.,\n\n&why.\nIt was deleted.\n&SysOp.\n";

void check_run_outcome(int code, std::string_view bundle) {
  if (code < 0 || code > 3) qeb::fuzz::finding("exit code out of range");
  static const std::regex unpacked("[0-9a-f]{8}\\.(pkt|Bad)");
  static const std::regex info("[0-9A-F]{8}\\.Pkt");
  DIR* dir = opendir("in");
  if (dir == nullptr) qeb::fuzz::finding("the inbound directory is gone");
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = "in/" + name;
    struct stat info_of;
    if (lstat(path.c_str(), &info_of) != 0 || !S_ISREG(info_of.st_mode)) {
      qeb::fuzz::finding(("not a regular file in the inbound: " + name).c_str());
    }
    if (name == "6B28A913.SU0" || name == "6B28A913.SU0.Bad") {
      if (qeb::fuzz::read_file(path.c_str()) != bundle) {
        qeb::fuzz::finding(("the bundle is changed: " + name).c_str());
      }
    } else if (name.rfind(".QEB-", 0) == 0) {
      // Only a fatal stop (a full disk) after the commit leaves the journal.
      if (code != 3) qeb::fuzz::finding(("left behind: " + name).c_str());
    } else if (!std::regex_match(name, unpacked) && !std::regex_match(name, info)) {
      qeb::fuzz::finding(("unexpected file left in the inbound directory: " + name).c_str());
    }
  }
  closedir(dir);
  // Nothing beside the inbound but what the run writes there.
  DIR* work = opendir(".");
  if (work == nullptr) qeb::fuzz::finding("cannot list the working directory");
  while (dirent* entry = readdir(work)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "in" || name == "QEB.Cfg" || name == "QEB.Log" ||
        name == "QEB.Sta" || name == "pass.tpl" || name == "delete.tpl") {
      continue;
    }
    qeb::fuzz::finding(("a file outside the inbound: " + name).c_str());
  }
  closedir(work);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qeb::fuzz::set_up(argc, argv, "bundle");
  qeb::fuzz::in_work_dir inside;
  qeb::fuzz::write_file("QEB.Cfg", qeb::fuzz::with_general_key("Mail.Unpack = y"));
  qeb::fuzz::write_file("pass.tpl", pass_template);
  qeb::fuzz::write_file("delete.tpl", delete_template);
  // A member that inflates without end fills no more than this per file:
  // the write fails as on a full disk.
  struct rlimit limit = {64u << 20, 64u << 20};
  setrlimit(RLIMIT_FSIZE, &limit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qeb::fuzz;
  in_work_dir inside;
  const std::uint64_t descriptors = open_descriptors();
  if (size > 200000) return -1;

  reset_checker();
  empty_directory("in");
  mkdir("in", 0755);
  unlink("QEB.Sta");
  unlink("QEB.Log");
  std::string_view bundle(reinterpret_cast<const char*>(data), size);
  write_file("in/6B28A913.SU0", bundle);

  static const char* const arguments[] = {"QEB", "-cQEB.Cfg", nullptr};
  int code = run_checker_in_process(2, arguments);
  reset_checker();
  check_descriptors(descriptors, "the checker's run");
  check_run_outcome(code, bundle);
  return 0;
}
