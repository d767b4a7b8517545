// The configuration of the fuzz targets that run the whole checker: the
// node 2:250/10 with every check on, each with every action its key
// accepts (the message's character set read, in every area but TEST),
// an area list, a bad area, node lists, an ignored echo list, a
// statistics file and templates.  A target that needs a general key more
// adds its line with with_general_key.
#pragma once
#include <string>
#include <string_view>

namespace qeb::fuzz {

inline constexpr const char* every_check_config = R"(; the node 2:250/10 with every check on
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
  Stat.Max_Nr_Per_Run = 20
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
  Names.UTF-8 = U+0400 to U+04FF, Letters, U+00E9
  Names.CP866 = 0x80 to 0xAF, 0xE0 to 0xF1
  Latin.UTF-8 = Letters, U+2500 to U+257F, U+2014
  Latin.KOI8-R = 0xC0 to 0xFF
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
  Message.Charset = y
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
  Message.Charset = n
)";

// The configuration with one more line in its general section.
inline std::string with_general_key(std::string_view line) {
  std::string text = every_check_config;
  text.insert(text.find("sets:\n"), "  " + std::string(line) + "\n");
  return text;
}

}  // namespace qeb::fuzz
