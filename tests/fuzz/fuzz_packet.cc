// Fuzz target: one inbound packet through the checker's whole run, in
// process.  Every check is switched on with every action its key accepts,
// with an area list, a bad area, node lists, an ignored echo list, a
// statistics file and templates that use every macro; the packet is
// parsed, checked, disposed of, and the replacement and info packets and
// the statistics file are written.  The last fill byte of the packet header
// chooses between two settings of Ignore_Illegal_Packet_Ending (odd: on).
// Each input starts from the same files
// and from the checker's start-up state, so inputs are independent.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/le.h"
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
  qeb::put_u16(p, 10, 91);  // first run: 1991
  qeb::put_u16(p, 18 + 10, 126);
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

// What a run may leave in the inbound directory: no temporary file, the
// inbound packet as it was, replaced by a packet that ends with its two
// zero bytes, deleted, or renamed to ".Bad"; and info packets that are whole.
void check_run_outcome(int code, std::string_view packet) {
  if (code < 0 || code > 3) qeb::fuzz::finding("exit code out of range");
  DIR* dir = opendir("in");
  if (dir == nullptr) qeb::fuzz::finding("the inbound directory is gone");
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = "in/" + name;
    std::string bytes = qeb::fuzz::read_file(path.c_str());
    if (name == "5F3A0001.pkt") {
      if (bytes == packet) continue;
      if (bytes.size() < 60 || bytes.compare(bytes.size() - 2, 2, std::string(2, '\0')) != 0) {
        qeb::fuzz::finding("the replacement packet does not end with its two zero bytes");
      }
    } else if (name == "5F3A0001.Bad") {
      if (bytes != packet) qeb::fuzz::finding("the packet set aside is not the inbound packet");
    } else if (name.size() == 12 && name.compare(8, 4, ".Pkt") == 0) {
      check_info_packet(path, bytes);
    } else {
      qeb::fuzz::finding(("unexpected file left in the inbound directory: " + name).c_str());
    }
  }
  closedir(dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qeb::fuzz::set_up(argc, argv, "packet");
  qeb::fuzz::in_work_dir inside;
  qeb::fuzz::write_file("QEB.Cfg", config_text);
  std::string lenient = config_text;
  const std::string strict_ending = "Ignore_Illegal_Packet_Ending = n";
  lenient.replace(lenient.find(strict_ending), strict_ending.size(),
                  "Ignore_Illegal_Packet_Ending = y");
  qeb::fuzz::write_file("Lenient.Cfg", lenient);
  qeb::fuzz::write_file("pass.tpl", pass_template);
  qeb::fuzz::write_file("delete.tpl", every_macro_template);
  qeb::fuzz::write_file("test.tpl", every_macro_template);
  statistics = starting_statistics();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qeb::fuzz;
  in_work_dir inside;
  const std::uint64_t descriptors = open_descriptors();
  // Bigger than the read buffer several times over: longer inputs only
  // repeat its refills and slow the search down.
  if (size > 300000) return -1;

  reset_checker();
  empty_directory("in");
  mkdir("in", 0755);
  write_file("QEB.Sta", statistics);
  unlink("QEB.Log");
  std::string_view packet(reinterpret_cast<const char*>(data), size);
  write_file("in/5F3A0001.pkt", packet);

  // The last fill byte of the packet header, which the checker does not
  // read, chooses the configuration that accepts packets ending wrong.
  bool lenient = size >= 58 && (data[57] & 1) != 0;
  static const char* const strict_argv[] = {"QEB", "-cQEB.Cfg", nullptr};
  static const char* const lenient_argv[] = {"QEB", "-cLenient.Cfg", nullptr};
  int code = run_checker_in_process(2, lenient ? lenient_argv : strict_argv);
  reset_checker();
  check_descriptors(descriptors, "the checker's run");
  check_run_outcome(code, packet);
  return 0;
}
