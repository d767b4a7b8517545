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

#include "tests/fuzz/harness.h"

namespace {

constexpr const char* config_text = R"(; the node 2:250/10 with every check on
general:
  Info_Message.Kill_Sent = y
  Log.Level = 5
  Log.File = QEB.Log
  Log.Screen_Level = 5
  Log.Error_Stats = y
  Mail.Error_Stats = y
  Mail.Inbound = in/
  Mail.Bad_Area = BAD_MSGS
  Stat.Max_Nr_To_Node = 10
  Max_Nr_Per_Packet = 100
  Stat.File = QEB.Sta
  Ignore_Illegal_Packet_Ending = n
  Ignore_Pkt_To = 1:105/42.1 2:250/11 12
  Ignore_Pkt_From = 3:633/260 2:250/1 2
  Ignore_Echo_List = NETMAIL, BAD_MSGS, "LOCAL.CHAT"
  Mail.Unpack = y
sets:
  None = 0
  Latin = 128 to 255
  Names = 0x80 to 0xA5, 0xE1, 'x', 0377
  Zones = 1 to 6
default:
  System.Domain = fidonet
  System.Zone = 2
  System.Net = 250
  System.Node = 10
  System.Point = 0
  System.Private_Net = 31250
  System.Sysop = "Joe Sysop"
  Info_Message.Pass_File = pass.tpl
  Info_Message.Pass_Subject = "Your echomail message broke the rules"
  Info_Message.Delete_File = delete.tpl
  Info_Message.Delete_Subject = "Your echomail message was deleted"
  Message.Length = 8192 IS
  From.Alphabet = Names IDS
  From.Empty = y IS
  From.Length = y IDS
  To.Alphabet = Names IDS
  To.Empty = y IS
  To.Length = y IDS
  Subject.Alphabet = Latin IDS
  Subject.Empty = y IS
  Subject.Length = y IDS
  Date.Bad = y IDS
  Date.One_Space_OK = y
  Date.Old = 30 IDS
  Date.New = y IDS
  Body.Alphabet = Latin IS
  Gated_Origin.Sequence = y IS
  Gated_Origin.Max_Len = 79 IS
  Gated_Origin.Alphabet = Latin IS
  Origin.Exist = y IS
  Origin.Sequence = y IS
  Origin.Max_Nr = 1 IDS
  Origin.Max_Len = 79 IS
  Origin.Alphabet = Latin IDS
  Origin.Node = y IDS
  Origin.Default_Zone = n
  Origin.Ending = y IDS
  Origin.Zones = Zones IS
  Seen_By.Exist = y IDS
  Seen_By.Sequence = y IS
  Seen_By.Max_Len = 80 IS
  Seen_By.Node = y IDS
  Seen_By.Node_Dupes_OK = n
  Seen_By.Node_Sort_OK = n
  Seen_By.Max_Nodes = 300 IDS
  Seen_By.Empty = y IS
  Path.Exist = y IS
  Path.Sequence = y IS
  Path.Max_Len = 80 IS
  Path.Node = y IDS
  Path.Node_4D_OK = y
  Path.Max_Nodes = 100 IDS
  Path.Empty = y IS
  End.Sequence = y IS
area:
  Echoes = FIDO_SYSOP, R25_SYSOP
  Date.Old = 60 IS
  Subject.Alphabet = None IDS
  Message.Length = 60000 IS
  Path.Node_4D_OK = n
  System.Domain = othernet
  System.Zone = 3
  System.Net = 633
  System.Node = 1
  System.Point = 7
area:
  Echoes = TEST
  Seen_By.Node_Dupes_OK = y
  Seen_By.Node_Sort_OK = y
  Origin.Default_Zone = y
  Info_Message.Pass_File = test.tpl
  Date.Old = 0
  Body.Alphabet = None IS
)";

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
  qeb::fuzz::write_file("QEB.Cfg", config_text);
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
