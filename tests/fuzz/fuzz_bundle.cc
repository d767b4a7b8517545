// Fuzz target: any bytes as a mail bundle in the inbound, through the
// checker's whole run in process with Mail.Unpack on: the bundle is
// recognised by its first bytes, read with libarchive, its members
// written as packets of fresh names and checked.  Afterwards the inbound
// holds the bundle as it was (a format that is not read, or a bundle left
// for the next run), the bundle set aside as "6B28A913.SU0.Bad" byte for
// byte, or the packets unpacked from it (rewritten, set aside as ".Bad" or
// as they were), and the checker's info packets; never a temporary or a
// journal of the unpacker, nothing that is not a regular file, and nothing
// outside the inbound.  No member goes missing: the file-system seam
// records what the unpacker extracts and which of it it commits, and a
// bundle that is gone has had committed exactly the files that
// libarchive's own listing of the input gives, byte for byte and in order,
// while a bundle that is kept has had nothing committed.  Each input
// starts from the same files and from the checker's start-up state.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "checker/bundles/archive_library.h"
#include "checker/bundles/bundle_formats.h"
#include "checker/bundles/unpack.h"
#include "common/file_system.h"
#include "tests/fuzz/every_check_config.h"
#include "tests/fuzz/harness.h"

namespace {

constexpr const char* pass_template = "Hello &from.,\n\n&why.\nIt was passed on.\n&SysOp.\n";
constexpr const char* delete_template = "Hello &from.,\n\n&why.\nIt was deleted.\n&SysOp.\n";

bool is_temporary(std::string_view name) {
  return name.rfind(".QEB-", 0) == 0 && name.size() > 9 && name.substr(name.size() - 4) == ".unp" &&
         name.find(".jnl") == std::string_view::npos;
}

bool is_packet_name(std::string_view name) {
  static const std::regex packet("[0-9a-f]{8}\\.pkt");
  return std::regex_match(name.begin(), name.end(), packet);
}

// The file system of the runs: the POSIX one, recording each temporary the
// unpacker writes (its bytes) and which of them it renames to a packet
// name, in the order it does.
class recording_file_system : public qeb::file_system {
 public:
  void clear() {
    written_.clear();
    open_.clear();
    committed.clear();
  }

  // The bytes of the temporaries given packet names, in that order.
  std::vector<std::string> committed;

  int open_at(int directory_fd, const char* name, int flags, mode_t mode) override {
    int fd = file_system::open_at(directory_fd, name, flags, mode);
    if (fd >= 0 && (flags & O_CREAT) != 0 && is_temporary(name)) {
      open_[fd] = name;
      written_[name].clear();
    }
    return fd;
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    ssize_t n = file_system::write(fd, data, size);
    auto at = open_.find(fd);
    if (n > 0 && at != open_.end()) {
      written_[at->second].append(static_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    return n;
  }
  int close(int fd) override {
    open_.erase(fd);
    return file_system::close(fd);
  }
  int rename_at(int from_directory_fd, const char* from, int to_directory_fd, const char* to,
                unsigned flags) override {
    int result = file_system::rename_at(from_directory_fd, from, to_directory_fd, to, flags);
    if (result == 0) note_commit(from, to);
    return result;
  }
  int link_at(int from_directory_fd, const char* from, int to_directory_fd, const char* to,
              int flags) override {
    int result = file_system::link_at(from_directory_fd, from, to_directory_fd, to, flags);
    if (result == 0) note_commit(from, to);
    return result;
  }

 private:
  void note_commit(const char* from, const char* to) {
    auto at = written_.find(from);
    if (at != written_.end() && is_packet_name(to)) committed.push_back(at->second);
  }

  std::map<std::string, std::string> written_;  // temporary -> its bytes
  std::map<int, std::string> open_;             // descriptor -> temporary
};

recording_file_system recorder;

// The regular files libarchive's reader of the bundle's format lists, with
// their bytes (the most a bundle may unpack to, and a little more, is
// read); false when it cannot read the bundle to its end.
bool list_members(std::string_view bundle, std::vector<std::string>& members) {
  const qeb::archive_library_record& a = qeb::archive_library();
  const qeb::bundle_format_entry* format =
      qeb::bundle_format(reinterpret_cast<const std::uint8_t*>(bundle.data()), bundle.size());
  if (format == nullptr || !qeb::load_archive_library()) return false;
  int fd = memfd_create("bundle", MFD_CLOEXEC);
  if (fd < 0) qeb::fuzz::finding("cannot make a memory file");
  if (::write(fd, bundle.data(), bundle.size()) != static_cast<ssize_t>(bundle.size())) {
    qeb::fuzz::finding("cannot write a memory file");
  }
  lseek(fd, 0, SEEK_SET);
  struct archive* reader = a.read_new();
  for (auto reader_setup : format->readers) {
    if (reader_setup != nullptr) (a.*reader_setup)(reader);
  }
  bool whole = a.open_fd(reader, fd, 65536) == ARCHIVE_OK;
  static char data[65536];
  std::uint64_t total = 0;
  while (whole) {
    struct archive_entry* entry = nullptr;
    int status = a.next_header(reader, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) whole = false;
    if (!whole || a.entry_filetype(entry) != AE_IFREG || a.entry_hardlink(entry) != nullptr) {
      continue;
    }
    std::string member;
    for (;;) {
      la_ssize_t got = a.read_data(reader, data, sizeof data);
      if (got == 0) break;
      if (got < 0 || (total += static_cast<std::uint64_t>(got)) > (64u << 20)) {
        whole = false;
        break;
      }
      member.append(data, static_cast<std::size_t>(got));
    }
    members.push_back(member);
  }
  a.read_free(reader);
  close(fd);
  return whole;
}

void check_run_outcome(int code, std::string_view bundle) {
  if (code < 0 || code > 3) qeb::fuzz::finding("exit code out of range");
  static const std::regex unpacked("[0-9a-f]{8}\\.(pkt|Bad)");
  static const std::regex info("[0-9A-F]{8}\\.Pkt");
  bool kept = false, journal_left = false;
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
      kept = true;
      if (qeb::fuzz::read_file(path.c_str()) != bundle) {
        qeb::fuzz::finding(("the bundle is changed: " + name).c_str());
      }
    } else if (name.rfind(".QEB-", 0) == 0) {
      // Only a fatal stop (a full disk) after the commit leaves the journal.
      if (code != 3) qeb::fuzz::finding(("left behind: " + name).c_str());
      journal_left = true;
    } else if (!std::regex_match(name, unpacked) && !std::regex_match(name, info)) {
      qeb::fuzz::finding(("unexpected file left in the inbound directory: " + name).c_str());
    }
  }
  closedir(dir);
  // No member missing: a bundle kept gave nothing, a bundle gone gave all
  // that libarchive lists of it.
  if (kept) {
    if (!recorder.committed.empty()) qeb::fuzz::finding("a bundle that is kept gave packets");
  } else if (!journal_left) {
    std::vector<std::string> members;
    if (!list_members(bundle, members)) {
      qeb::fuzz::finding("a bundle libarchive cannot read to its end was taken");
    }
    if (members.size() != recorder.committed.size()) {
      qeb::fuzz::finding("a bundle was taken with a member missing or one too many");
    }
    if (members != recorder.committed) qeb::fuzz::finding("a member was taken changed");
  }
  // Nothing beside the inbound but what the run writes there (QEB.Ser
  // holds the info netmails' MSGID serials, beside the statistics file).
  DIR* work = opendir(".");
  if (work == nullptr) qeb::fuzz::finding("cannot list the working directory");
  while (dirent* entry = readdir(work)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "in" || name == "QEB.Cfg" || name == "QEB.Log" ||
        name == "QEB.Sta" || name == "QEB.Ser" || name == "pass.tpl" || name == "delete.tpl" || name == "test.tpl") {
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
  // No reserve: the fuzzing directory may be on a small /dev/shm.
  qeb::fuzz::write_file("QEB.Cfg",
                        qeb::fuzz::with_general_key("Mail.Unpack = y\n  Mail.Unpack_Reserve = 0"));
  qeb::fuzz::write_file("pass.tpl", pass_template);
  qeb::fuzz::write_file("delete.tpl", delete_template);
  // The template the configuration's area names: the run reads every
  // template at its start.
  qeb::fuzz::write_file("test.tpl", pass_template);
  // A member that inflates without end fills no more than this per file:
  // the write fails as on a full disk.
  struct rlimit limit = {64u << 20, 64u << 20};
  setrlimit(RLIMIT_FSIZE, &limit);
  qeb::use_file_system(&recorder);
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
  recorder.clear();
  int code = run_checker_in_process(2, arguments);
  reset_checker();
  check_descriptors(descriptors, "the checker's run");
  check_run_outcome(code, bundle);
  return 0;
}
