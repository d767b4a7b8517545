// The two key tables.  Every key is one row: name, mandatory, target
// field, action byte, accepted action letters, parser and bounds.
#include "checker/config/keys.h"

#include "checker/config/sections.h"

namespace qeb {

namespace {

using g = general_info_record;
using m = message_info_record;

}  // namespace

// clang-format off
constexpr info_table_entry<general_info_record> general_info_table[n_general_keys + 1] = {
  {"Info_Message.Kill_Sent",       true,  &g::info_message_kill_sent,       nullptr, 0, parse_yes_no,          nullptr},
  {"Log.Level",                    true,  &g::log_level,                    nullptr, 0, parse_bounded_numeric, &log_level_bound},
  {"Log.File",                     true,  &g::log_file_name,                nullptr, 0, parse_string,          nullptr},
  {"Log.Screen_Level",             true,  &g::log_screen_level,             nullptr, 0, parse_bounded_numeric, &log_level_bound},
  {"Log.Error_Stats",              true,  &g::log_error_stats,              nullptr, 0, parse_yes_no,          nullptr},
  {"Mail.Error_Stats",             true,  &g::mail_error_stats,             nullptr, 0, parse_yes_no,          nullptr},
  {"Mail.Inbound",                 true,  &g::mail_inbound,                 nullptr, 0, parse_directory,       nullptr},
  {"Mail.Bad_Area",                true,  &g::mail_bad_area,                nullptr, 0, parse_string,          nullptr},
  {"Stat.Max_Nr_To_Node",          true,  &g::stat_max_nr_to_node,          nullptr, 0, parse_bounded_numeric, &max_nr_to_node_bound},
  {"Max_Nr_Per_Packet",            true,  &g::max_nr_per_packet_value,      nullptr, 0, parse_bounded_numeric, &max_nr_per_packet},
  {"Stat.File",                    false, &g::stat_file_name,               nullptr, 0, parse_string,          nullptr},
  {"Ignore_Illegal_Packet_Ending", false, &g::ignore_illegal_packet_ending, nullptr, 0, parse_yes_no,          nullptr},
  {"Ignore_Pkt_To",                false, &g::ignore_pkt_to,                nullptr, 0, parse_nodes,           nullptr},
  {"Ignore_Pkt_From",              false, &g::ignore_pkt_from,              nullptr, 0, parse_nodes,           nullptr},
  {"Ignore_Echo_List",             false, &g::ignore_echo_list,             nullptr, 0, parse_echo_list,       nullptr},
  {"Mail.Unpack",                  false, &g::mail_unpack,                  nullptr, 0, parse_yes_no,          nullptr},
  {"Mail.Unpack_Max_Members",      false, &g::mail_unpack_max_members,      nullptr, 0, parse_bounded_numeric, &unpack_max_members_bound},
  {"Mail.Unpack_Max_Ratio",        false, &g::mail_unpack_max_ratio,        nullptr, 0, parse_bounded_numeric, &unpack_max_ratio_bound},
  {"Mail.Unpack_Reserve",          false, &g::mail_unpack_reserve,          nullptr, 0, parse_bounded_numeric, &unpack_reserve_bound},
  {"Stat.Max_Nr_Per_Run",          false, &g::stat_max_nr_per_run,          nullptr, 0, parse_bounded_numeric, &max_nr_per_run_bound},
  {"Mail.Keep_Originals",          false, &g::mail_keep_originals,          nullptr, 0, parse_directory,       nullptr},
  {"Mail.Keep_Days",               false, &g::mail_keep_days,               nullptr, 0, parse_bounded_numeric, &keep_days_bound},
  {nullptr,                        false, {},                              nullptr, 0, nullptr,               nullptr},
};

constexpr info_table_entry<message_info_record> default_info_table[n_default_keys + 1] = {
  {"System.Domain",               true,  &m::system_domain,                 nullptr,                          0,           parse_string,                  nullptr},
  {"System.Zone",                 true,  &m::system_zone,                   nullptr,                          0,           parse_bounded_numeric,         &zone_bound},
  {"System.Net",                  true,  &m::system_net,                    nullptr,                          0,           parse_bounded_numeric,         &net_bound},
  {"System.Node",                 true,  &m::system_node,                   nullptr,                          0,           parse_numeric,                 nullptr},
  {"System.Point",                true,  &m::system_point,                  nullptr,                          0,           parse_numeric,                 nullptr},
  {"System.Private_Net",          false, &m::system_private_net,            nullptr,                          0,           parse_bounded_numeric,         &net_bound},
  {"System.Sysop",                true,  &m::system_sysop,                  nullptr,                          0,           parse_string,                  &name_bound},
  {"Info_Message.Pass_File",      true,  &m::info_message_pass_file_name,   nullptr,                          0,           parse_string,                  nullptr},
  {"Info_Message.Pass_Subject",   true,  &m::info_message_pass_subject,     nullptr,                          0,           parse_string,                  &subject_bound},
  {"Info_Message.Delete_File",    true,  &m::info_message_delete_file_name, nullptr,                          0,           parse_string,                  nullptr},
  {"Info_Message.Delete_Subject", true,  &m::info_message_delete_subject,   nullptr,                          0,           parse_string,                  &subject_bound},
  {"Message.Length",              true,  &m::message_length,                &m::message_length_action,         actions_is,  parse_bounded_numeric,         &message_length_bound},
  {"Message.Charset",             false, &m::message_charset,               nullptr,                          0,           parse_yes_no,                  nullptr},
  {"From.Alphabet",               true,  &m::from_alphabet,                 &m::from_alphabet_action,          actions_ids, parse_set_name,                nullptr},
  {"From.Empty",                  true,  &m::from_empty,                    &m::from_empty_action,             actions_is,  parse_yes_no,                  nullptr},
  {"From.Length",                 true,  &m::from_length,                   &m::from_length_action,            actions_ids, parse_yes_no,                  nullptr},
  {"To.Alphabet",                 true,  &m::to_alphabet,                   &m::to_alphabet_action,            actions_ids, parse_set_name,                nullptr},
  {"To.Empty",                    true,  &m::to_empty,                      &m::to_empty_action,               actions_is,  parse_yes_no,                  nullptr},
  {"To.Length",                   true,  &m::to_length,                     &m::to_length_action,              actions_ids, parse_yes_no,                  nullptr},
  {"Subject.Alphabet",            true,  &m::subject_alphabet,              &m::subject_alphabet_action,       actions_ids, parse_set_name,                nullptr},
  {"Subject.Empty",               true,  &m::subject_empty,                 &m::subject_empty_action,          actions_is,  parse_yes_no,                  nullptr},
  {"Subject.Length",              true,  &m::subject_length,                &m::subject_length_action,         actions_ids, parse_yes_no,                  nullptr},
  {"Date.Bad",                    true,  &m::date_bad,                      &m::date_bad_action,               actions_ids, parse_yes_no,                  nullptr},
  {"Date.One_Space_OK",           true,  &m::date_one_space_ok,             nullptr,                          0,           parse_yes_no,                  nullptr},
  {"Date.Old",                    true,  &m::date_old,                      &m::date_old_action,               actions_ids, parse_zero_ok_bounded_numeric, &date_bound},
  {"Date.New",                    true,  &m::date_new,                      &m::date_new_action,               actions_ids, parse_yes_no,                  nullptr},
  {"Body.Alphabet",               true,  &m::body_alphabet,                 &m::body_alphabet_action,          actions_is,  parse_set_name,                nullptr},
  {"Gated_Origin.Sequence",       true,  &m::gated_origin_sequence,         &m::gated_origin_sequence_action,  actions_is,  parse_yes_no,                  nullptr},
  {"Gated_Origin.Max_Len",        true,  &m::gated_origin_max_len,          &m::gated_origin_max_len_action,   actions_is,  parse_bounded_numeric,         &gated_origin_max_len_bound},
  {"Gated_Origin.Alphabet",       true,  &m::gated_origin_alphabet,         &m::gated_origin_alphabet_action,  actions_is,  parse_set_name,                nullptr},
  {"Origin.Exist",                true,  &m::origin_exist,                  &m::origin_exist_action,           actions_is,  parse_yes_no,                  nullptr},
  {"Origin.Sequence",             true,  &m::origin_sequence,               &m::origin_sequence_action,        actions_is,  parse_yes_no,                  nullptr},
  {"Origin.Max_Nr",               true,  &m::origin_max_nr,                 &m::origin_max_nr_action,          actions_ids, parse_bounded_numeric,         &origin_max_nr_bound},
  {"Origin.Max_Len",              true,  &m::origin_max_len,                &m::origin_max_len_action,         actions_is,  parse_bounded_numeric,         &origin_max_len_bound},
  {"Origin.Alphabet",             true,  &m::origin_alphabet,               &m::origin_alphabet_action,        actions_ids, parse_set_name,                nullptr},
  {"Origin.Node",                 true,  &m::origin_node_check,             &m::origin_node_check_action,      actions_ids, parse_yes_no,                  nullptr},
  {"Origin.Default_Zone",         true,  &m::origin_default_zone,           nullptr,                          0,           parse_yes_no,                  nullptr},
  {"Origin.Ending",               true,  &m::origin_ending,                 &m::origin_ending_action,          actions_ids, parse_yes_no,                  nullptr},
  {"Origin.Zones",                true,  &m::origin_zones,                  &m::origin_zones_action,           actions_is,  parse_set_name,                nullptr},
  {"Seen_By.Exist",               true,  &m::seen_by_exist,                 &m::seen_by_exist_action,          actions_ids, parse_yes_no,                  nullptr},
  {"Seen_By.Sequence",            true,  &m::seen_by_sequence,              &m::seen_by_sequence_action,       actions_is,  parse_yes_no,                  nullptr},
  {"Seen_By.Max_Len",             true,  &m::seen_by_max_len,               &m::seen_by_max_len_action,        actions_is,  parse_bounded_numeric,         &seen_by_max_len_bound},
  {"Seen_By.Node",                true,  &m::seen_by_node,                  &m::seen_by_node_action,           actions_ids, parse_yes_no,                  nullptr},
  {"Seen_By.Node_Dupes_OK",       true,  &m::seen_by_node_dupes_ok,         nullptr,                          0,           parse_yes_no,                  nullptr},
  {"Seen_By.Node_Sort_OK",        true,  &m::seen_by_node_sort_ok,          nullptr,                          0,           parse_yes_no,                  nullptr},
  {"Seen_By.Max_Nodes",           true,  &m::seen_by_max_nodes,             &m::seen_by_max_nodes_action,      actions_ids, parse_bounded_numeric,         &seen_by_max_node_bound},
  {"Seen_By.Empty",               true,  &m::seen_by_empty,                 &m::seen_by_empty_action,          actions_is,  parse_yes_no,                  nullptr},
  {"Path.Exist",                  true,  &m::path_exist,                    &m::path_exist_action,             actions_is,  parse_yes_no,                  nullptr},
  {"Path.Sequence",               true,  &m::path_sequence,                 &m::path_sequence_action,          actions_is,  parse_yes_no,                  nullptr},
  {"Path.Max_Len",                true,  &m::path_max_len,                  &m::path_max_len_action,           actions_is,  parse_bounded_numeric,         &path_max_len_bound},
  {"Path.Node",                   true,  &m::path_node,                     &m::path_node_action,              actions_ids, parse_yes_no,                  nullptr},
  {"Path.Node_4D_OK",             true,  &m::path_node_4d_ok,               nullptr,                          0,           parse_yes_no,                  nullptr},
  {"Path.Max_Nodes",              true,  &m::path_max_nodes,                &m::path_max_nodes_action,         actions_ids, parse_bounded_numeric,         &path_max_node_bound},
  {"Path.Empty",                  true,  &m::path_empty,                    &m::path_empty_action,             actions_is,  parse_yes_no,                  nullptr},
  {"End.Sequence",                true,  &m::end_sequence,                  &m::end_sequence_action,           actions_is,  parse_yes_no,                  nullptr},
  {nullptr,                       false, {},                               nullptr,                          0,           nullptr,                       nullptr},
};
// clang-format on

// A row added or taken away needs the count in keys.h to follow.
static_assert(general_info_table[n_general_keys - 1].name != nullptr &&
              general_info_table[n_general_keys].name == nullptr);
// Both halves are needed. Suppose n_default_keys is 3, so the array has four places. With one
// named row taken away, the nameless row moves up to index 2 and the first half fails. With one
// row too many, the initializer no longer fits the array and the compiler rejects the table before
// this test matters. The second half fails when a named row has taken the place of the nameless
// one at index 3, which would leave the table without its end mark. The test can run at compile
// time because the table is constexpr.
static_assert(default_info_table[n_default_keys - 1].name != nullptr &&
              default_info_table[n_default_keys].name == nullptr);

}  // namespace qeb
