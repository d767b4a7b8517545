// The two key tables against the list of keys a sysop can write: every
// key's name, order, mandatory flag, parser, bounds, accepted letters and
// the settings field it fills.
#include "checker/config/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checker/config/sections.h"
#include "checker/config/settings.h"

namespace qeb {
namespace {

// Holds the two key tables to a second, hand-written copy of their contents, so that a changed
// entry shows up as a failure that names the key. A test fills a list of ExpectedKey rows and
// hands it with the table to expect_table(), which walks both in step until the table's end entry.
// Position counts: row n is compared with entry n, so a key added, dropped or moved in a table
// needs the same edit in the list here. The last test checks the two fixed character sets against
// a rule instead of a list.
template <typename Record>
struct ExpectedKey {
  const char* name;
  bool mandatory;
  value_parser<Record> parser;
  field_target<Record> target;
  // A pointer to member that picks the record's field for the action. It is null in the rows whose
  // key accepts no letters (letters 0).
  std::uint8_t Record::*action;
  std::uint8_t letters;
  // Both stay at -1 when a row stops after the letters. {..., nullptr, 0} has no bound, while
  // {..., nullptr, 0, 0, 5} has letters 0 and the bound 0 to 5: the first 0 after the action is
  // not the lower bound.
  int low = -1, high = -1;  // -1: no bound
};

using g = general_info_record;
using m = message_info_record;
// The two values differ by 2 and are compared for equality, so a table entry with IDS where the
// list has IS fails, and the other way round.
constexpr std::uint8_t IS = 9;
constexpr std::uint8_t IDS = 11;

// Differences within a row are reported without stopping, so one run shows them together. The
// function has to return void, because ASSERT_LT leaves it with a plain return. The table must end
// in an entry with a null name, as its length is not passed in.
template <typename Record>
void expect_table(const info_table_entry<Record>* table,
                  const std::vector<ExpectedKey<Record>>& keys) {
  std::size_t n = 0;
  for (; table[n].name != nullptr; ++n) {
    // Has to stop the walk: with a table longer than the list, keys[n] below would read past the
    // end of the vector. Against 22 rows, a 23rd entry fails here by its name.
    ASSERT_LT(n, keys.size()) << "extra key " << table[n].name;
    const info_table_entry<Record>& entry = table[n];
    const ExpectedKey<Record>& key = keys[n];
    EXPECT_STREQ(entry.name, key.name) << "key " << n;
    EXPECT_EQ(entry.mandatory != 0, key.mandatory) << key.name;
    // Compares function addresses: the entry must hold the very instantiation the row names, even
    // if another parser would accept the same text.
    EXPECT_EQ(entry.parser, key.parser) << key.name;
    EXPECT_TRUE(entry.target == key.target) << key.name;
    EXPECT_EQ(entry.action, key.action) << key.name;
    EXPECT_EQ(entry.allowed_actions, key.letters) << key.name;
    // Only a negative low means "no bound", since 0 is a real lower limit, as in Log.Level with 0
    // to 5. Without a bound the entry's pointer itself must be null.
    if (key.low < 0) {
      EXPECT_EQ(entry.bound, nullptr) << key.name;
    } else if (entry.bound == nullptr) {
      // Reported here so that the branch below can follow the pointer. The failure does not end
      // the walk, and the next key is still compared.
      ADD_FAILURE() << key.name << " has no bound";
    } else {
      EXPECT_EQ(entry.bound->low, key.low) << key.name;
      EXPECT_EQ(entry.bound->high, key.high) << key.name;
    }
  }
  // Catches a table that ends early, which the check inside the loop cannot see: 21 entries
  // against 22 rows end the loop quietly with n at 21.
  EXPECT_EQ(n, keys.size());
  // After the loop n is the index of the end entry, so this reads inside the table even when the
  // list was longer.
  EXPECT_EQ(table[n].parser, nullptr) << "the end entry has no name and nothing else";
}

// The rows stand in table order: ten mandatory keys, then twelve that may be left out. No general
// key takes an action, so the action is null and the letters are 0 throughout.
TEST(KeyTables, General) {
  // With auto the template instance becomes a plain function pointer that can be compared with the
  // entry's parser.
  const auto yn = parse_yes_no<g>;
  const auto bounded = parse_bounded_numeric<g>;
  const auto text = parse_string<g>;
  const auto directory = parse_directory<g>;
  const auto nodes = parse_nodes<g>;
  const auto names = parse_echo_list<g>;
  expect_table<g>(
      general_info_table,
      {
          {"Info_Message.Kill_Sent", true, yn, &g::info_message_kill_sent, nullptr, 0},
          {"Log.Level", true, bounded, &g::log_level, nullptr, 0, 0, 5},
          {"Log.File", true, text, &g::log_file_name, nullptr, 0},
          {"Log.Screen_Level", true, bounded, &g::log_screen_level, nullptr, 0, 0, 5},
          {"Log.Error_Stats", true, yn, &g::log_error_stats, nullptr, 0},
          {"Mail.Error_Stats", true, yn, &g::mail_error_stats, nullptr, 0},
          {"Mail.Inbound", true, directory, &g::mail_inbound, nullptr, 0},
          {"Mail.Bad_Area", true, text, &g::mail_bad_area, nullptr, 0},
          {"Stat.Max_Nr_To_Node", true, bounded, &g::stat_max_nr_to_node, nullptr, 0, 1, 10},
          {"Max_Nr_Per_Packet", true, bounded, &g::max_nr_per_packet_value, nullptr, 0, 25, 100},
          {"Stat.File", false, text, &g::stat_file_name, nullptr, 0},
          {"Ignore_Illegal_Packet_Ending", false, yn, &g::ignore_illegal_packet_ending, nullptr, 0},
          {"Ignore_Pkt_To", false, nodes, &g::ignore_pkt_to, nullptr, 0},
          {"Ignore_Pkt_From", false, nodes, &g::ignore_pkt_from, nullptr, 0},
          {"Ignore_Echo_List", false, names, &g::ignore_echo_list, nullptr, 0},
          {"Mail.Unpack", false, yn, &g::mail_unpack, nullptr, 0},
          {"Mail.Unpack_Max_Members", false, bounded, &g::mail_unpack_max_members, nullptr, 0, 1,
           65535},
          {"Mail.Unpack_Max_Ratio", false, bounded, &g::mail_unpack_max_ratio, nullptr, 0, 1,
           65535},
          {"Mail.Unpack_Reserve", false, bounded, &g::mail_unpack_reserve, nullptr, 0, 0, 65535},
          {"Stat.Max_Nr_Per_Run", false, bounded, &g::stat_max_nr_per_run, nullptr, 0, 1, 1000},
          {"Mail.Keep_Originals", false, directory, &g::mail_keep_originals, nullptr, 0},
          {"Mail.Keep_Days", false, bounded, &g::mail_keep_days, nullptr, 0, 1, 3650},
      });
}

// System.Private_Net and Message.Charset are the two keys here that may be left out. Letters and
// action field go together: a row has both, or a null action and letters 0.
TEST(KeyTables, Default) {
  const auto yn = parse_yes_no<m>;
  // For System.Node and System.Point, which have no bound in the table, unlike the zone and the
  // net, which start at 1.
  const auto num = parse_numeric<m>;
  const auto bounded = parse_bounded_numeric<m>;
  // The bound of such a key leaves zero out: Date.Old has 20 to 255, and 0 is accepted beside that
  // range. Its low must therefore stay 20 and not become 0.
  const auto zero_ok = parse_zero_ok_bounded_numeric<m>;
  // A bound is not tied to the numeric parsers: System.Sysop (1 to 35) and the two subjects (1 to
  // 71) carry one with this parser.
  const auto text = parse_string<m>;
  const auto set = parse_set_name<m>;
  // clang-format off
  expect_table<m>(default_info_table, {
      {"System.Domain", true, text, &m::system_domain, nullptr, 0},
      {"System.Zone", true, bounded, &m::system_zone, nullptr, 0, 1, 255},
      {"System.Net", true, bounded, &m::system_net, nullptr, 0, 1, 65535},
      {"System.Node", true, num, &m::system_node, nullptr, 0},
      {"System.Point", true, num, &m::system_point, nullptr, 0},
      {"System.Private_Net", false, bounded, &m::system_private_net, nullptr, 0, 1, 65535},
      {"System.Sysop", true, text, &m::system_sysop, nullptr, 0, 1, 35},
      {"Info_Message.Pass_File", true, text, &m::info_message_pass_file_name, nullptr, 0},
      {"Info_Message.Pass_Subject", true, text, &m::info_message_pass_subject, nullptr, 0, 1, 71},
      {"Info_Message.Delete_File", true, text, &m::info_message_delete_file_name, nullptr, 0},
      {"Info_Message.Delete_Subject", true, text, &m::info_message_delete_subject, nullptr, 0, 1, 71},
      {"Message.Length", true, bounded, &m::message_length, &m::message_length_action, IS, 8192, 60000},
      {"Message.Charset", false, yn, &m::message_charset, nullptr, 0},
      {"From.Alphabet", true, set, &m::from_alphabet, &m::from_alphabet_action, IDS},
      {"From.Empty", true, yn, &m::from_empty, &m::from_empty_action, IS},
      {"From.Length", true, yn, &m::from_length, &m::from_length_action, IDS},
      {"To.Alphabet", true, set, &m::to_alphabet, &m::to_alphabet_action, IDS},
      {"To.Empty", true, yn, &m::to_empty, &m::to_empty_action, IS},
      {"To.Length", true, yn, &m::to_length, &m::to_length_action, IDS},
      {"Subject.Alphabet", true, set, &m::subject_alphabet, &m::subject_alphabet_action, IDS},
      {"Subject.Empty", true, yn, &m::subject_empty, &m::subject_empty_action, IS},
      {"Subject.Length", true, yn, &m::subject_length, &m::subject_length_action, IDS},
      {"Date.Bad", true, yn, &m::date_bad, &m::date_bad_action, IDS},
      {"Date.One_Space_OK", true, yn, &m::date_one_space_ok, nullptr, 0},
      {"Date.Old", true, zero_ok, &m::date_old, &m::date_old_action, IDS, 20, 255},
      {"Date.New", true, yn, &m::date_new, &m::date_new_action, IDS},
      {"Body.Alphabet", true, set, &m::body_alphabet, &m::body_alphabet_action, IS},
      {"Gated_Origin.Sequence", true, yn, &m::gated_origin_sequence, &m::gated_origin_sequence_action, IS},
      {"Gated_Origin.Max_Len", true, bounded, &m::gated_origin_max_len, &m::gated_origin_max_len_action, IS, 79, 255},
      {"Gated_Origin.Alphabet", true, set, &m::gated_origin_alphabet, &m::gated_origin_alphabet_action, IS},
      {"Origin.Exist", true, yn, &m::origin_exist, &m::origin_exist_action, IS},
      {"Origin.Sequence", true, yn, &m::origin_sequence, &m::origin_sequence_action, IS},
      {"Origin.Max_Nr", true, bounded, &m::origin_max_nr, &m::origin_max_nr_action, IDS, 1, 10},
      {"Origin.Max_Len", true, bounded, &m::origin_max_len, &m::origin_max_len_action, IS, 79, 255},
      {"Origin.Alphabet", true, set, &m::origin_alphabet, &m::origin_alphabet_action, IDS},
      {"Origin.Node", true, yn, &m::origin_node_check, &m::origin_node_check_action, IDS},
      {"Origin.Default_Zone", true, yn, &m::origin_default_zone, nullptr, 0},
      {"Origin.Ending", true, yn, &m::origin_ending, &m::origin_ending_action, IDS},
      {"Origin.Zones", true, set, &m::origin_zones, &m::origin_zones_action, IS},
      {"Seen_By.Exist", true, yn, &m::seen_by_exist, &m::seen_by_exist_action, IDS},
      {"Seen_By.Sequence", true, yn, &m::seen_by_sequence, &m::seen_by_sequence_action, IS},
      {"Seen_By.Max_Len", true, bounded, &m::seen_by_max_len, &m::seen_by_max_len_action, IS, 80, 255},
      {"Seen_By.Node", true, yn, &m::seen_by_node, &m::seen_by_node_action, IDS},
      {"Seen_By.Node_Dupes_OK", true, yn, &m::seen_by_node_dupes_ok, nullptr, 0},
      {"Seen_By.Node_Sort_OK", true, yn, &m::seen_by_node_sort_ok, nullptr, 0},
      {"Seen_By.Max_Nodes", true, bounded, &m::seen_by_max_nodes, &m::seen_by_max_nodes_action, IDS, 300, 2000},
      {"Seen_By.Empty", true, yn, &m::seen_by_empty, &m::seen_by_empty_action, IS},
      {"Path.Exist", true, yn, &m::path_exist, &m::path_exist_action, IS},
      {"Path.Sequence", true, yn, &m::path_sequence, &m::path_sequence_action, IS},
      {"Path.Max_Len", true, bounded, &m::path_max_len, &m::path_max_len_action, IS, 80, 255},
      {"Path.Node", true, yn, &m::path_node, &m::path_node_action, IDS},
      {"Path.Node_4D_OK", true, yn, &m::path_node_4d_ok, nullptr, 0},
      {"Path.Max_Nodes", true, bounded, &m::path_max_nodes, &m::path_max_nodes_action, IDS, 100, 200},
      {"Path.Empty", true, yn, &m::path_empty, &m::path_empty_action, IS},
      {"End.Sequence", true, yn, &m::end_sequence, &m::end_sequence_action, IS},
  });
  // clang-format on
}

// Goes through all 256 byte values, so a set with a byte too many fails as surely as one with a
// byte missing. The first set comes to 96 members (95 printable ones and 10), the second to 99.
TEST(KeyTables, FixedSets) {
  // The counter is an int: an unsigned char would wrap from 255 to 0 and the loop would not end.
  for (int c = 0; c < 256; ++c) {
    // The upper limit keeps 127 out, and bytes from 128 up do not count as printable, so 0x8D
    // (141) is the one member above 126 in the second set.
    bool printable = c >= 32 && c <= 126;
    EXPECT_EQ(basic_set_1[c] != 0, printable || c == 10) << c;
    EXPECT_EQ(basic_set_2[c] != 0, printable || c == 9 || c == 10 || c == 13 || c == 0x8D) << c;
  }
}

}  // namespace
}  // namespace qeb
