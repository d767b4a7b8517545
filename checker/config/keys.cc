// The two key tables and the bound pairs.  Every key is one row: name,
// mandatory, defined, target field, action byte, accepted action letters,
// parser and bounds.
#include "checker/config/keys.h"

#include "checker/config/sections.h"

namespace qeb {

const value_bound log_level_bound = {0, 5};
const value_bound max_nr_to_node_bound = {1, 10};
const value_bound max_nr_per_packet = {25, 100};
const value_bound zone_bound = {1, 255};
const value_bound net_bound = {1, 65535};
const value_bound name_bound = {1, 35};
const value_bound subject_bound = {1, 71};
const value_bound message_length_bound = {8192, 60000};
const value_bound date_bound = {20, 255};
const value_bound gated_origin_max_len_bound = {79, 255};
const value_bound origin_max_nr_bound = {1, 10};
const value_bound origin_max_len_bound = {79, 255};
const value_bound seen_by_max_len_bound = {80, 255};
const value_bound seen_by_max_node_bound = {300, 2000};
const value_bound path_max_len_bound = {80, 255};
const value_bound path_max_node_bound = {100, 200};

namespace {

constexpr general_info_record& g = general_info;
constexpr message_info_record& m = message_info;

}  // namespace

// clang-format off
info_table_entry general_info_table[] = {
  {"Info_Message.Kill_Sent",       1, 0, &g.info_message_kill_sent,       nullptr, 0, parse_yes_no,          nullptr},
  {"Log.Level",                    1, 0, &g.log_level,                    nullptr, 0, parse_bounded_numeric, &log_level_bound},
  {"Log.File",                     1, 0, &g.log_file_name,                nullptr, 0, parse_string,          nullptr},
  {"Log.Screen_Level",             1, 0, &g.log_screen_level,             nullptr, 0, parse_bounded_numeric, &log_level_bound},
  {"Log.Error_Stats",              1, 0, &g.log_error_stats,              nullptr, 0, parse_yes_no,          nullptr},
  {"Mail.Error_Stats",             1, 0, &g.mail_error_stats,             nullptr, 0, parse_yes_no,          nullptr},
  {"Mail.Inbound",                 1, 0, &g.mail_inbound,                 nullptr, 0, parse_directory,       nullptr},
  {"Mail.Bad_Area",                1, 0, &g.mail_bad_area,                nullptr, 0, parse_string,          nullptr},
  {"Stat.Max_Nr_To_Node",          1, 0, &g.stat_max_nr_to_node,          nullptr, 0, parse_bounded_numeric, &max_nr_to_node_bound},
  {"Max_Nr_Per_Packet",            1, 0, &g.max_nr_per_packet_value,      nullptr, 0, parse_bounded_numeric, &max_nr_per_packet},
  {"Stat.File",                    0, 0, &g.stat_file_name,               nullptr, 0, parse_string,          nullptr},
  {"Ignore_Illegal_Packet_Ending", 0, 0, &g.ignore_illegal_packet_ending, nullptr, 0, parse_yes_no,          nullptr},
  {"Ignore_Pkt_To",                0, 0, &g.ignore_pkt_to,                nullptr, 0, parse_nodes,           nullptr},
  {"Ignore_Pkt_From",              0, 0, &g.ignore_pkt_from,              nullptr, 0, parse_nodes,           nullptr},
  {"Ignore_Echo_List",             0, 0, &g.ignore_echo_list,             nullptr, 0, parse_echo_list,       nullptr},
  {nullptr,                        0, 0, {},                              nullptr, 0, nullptr,               nullptr},
};

info_table_entry default_info_table[] = {
  {"System.Domain",               1, 0, &m.system_domain,                 nullptr,                          0,           parse_string,                  nullptr},
  {"System.Zone",                 1, 0, &m.system_zone,                   nullptr,                          0,           parse_bounded_numeric,         &zone_bound},
  {"System.Net",                  1, 0, &m.system_net,                    nullptr,                          0,           parse_bounded_numeric,         &net_bound},
  {"System.Node",                 1, 0, &m.system_node,                   nullptr,                          0,           parse_numeric,                 nullptr},
  {"System.Point",                1, 0, &m.system_point,                  nullptr,                          0,           parse_numeric,                 nullptr},
  {"System.Private_Net",          0, 0, &m.system_private_net,            nullptr,                          0,           parse_bounded_numeric,         &net_bound},
  {"System.Sysop",                1, 0, &m.system_sysop,                  nullptr,                          0,           parse_string,                  &name_bound},
  {"Info_Message.Pass_File",      1, 0, &m.info_message_pass_file_name,   nullptr,                          0,           parse_string,                  nullptr},
  {"Info_Message.Pass_Subject",   1, 0, &m.info_message_pass_subject,     nullptr,                          0,           parse_string,                  &subject_bound},
  {"Info_Message.Delete_File",    1, 0, &m.info_message_delete_file_name, nullptr,                          0,           parse_string,                  nullptr},
  {"Info_Message.Delete_Subject", 1, 0, &m.info_message_delete_subject,   nullptr,                          0,           parse_string,                  &subject_bound},
  {"Message.Length",              1, 0, &m.message_length,                &m.message_length_action,         actions_is,  parse_bounded_numeric,         &message_length_bound},
  {"From.Alphabet",               1, 0, &m.from_alphabet,                 &m.from_alphabet_action,          actions_ids, parse_set_name,                nullptr},
  {"From.Empty",                  1, 0, &m.from_empty,                    &m.from_empty_action,             actions_is,  parse_yes_no,                  nullptr},
  {"From.Length",                 1, 0, &m.from_length,                   &m.from_length_action,            actions_ids, parse_yes_no,                  nullptr},
  {"To.Alphabet",                 1, 0, &m.to_alphabet,                   &m.to_alphabet_action,            actions_ids, parse_set_name,                nullptr},
  {"To.Empty",                    1, 0, &m.to_empty,                      &m.to_empty_action,               actions_is,  parse_yes_no,                  nullptr},
  {"To.Length",                   1, 0, &m.to_length,                     &m.to_length_action,              actions_ids, parse_yes_no,                  nullptr},
  {"Subject.Alphabet",            1, 0, &m.subject_alphabet,              &m.subject_alphabet_action,       actions_ids, parse_set_name,                nullptr},
  {"Subject.Empty",               1, 0, &m.subject_empty,                 &m.subject_empty_action,          actions_is,  parse_yes_no,                  nullptr},
  {"Subject.Length",              1, 0, &m.subject_length,                &m.subject_length_action,         actions_ids, parse_yes_no,                  nullptr},
  {"Date.Bad",                    1, 0, &m.date_bad,                      &m.date_bad_action,               actions_ids, parse_yes_no,                  nullptr},
  {"Date.One_Space_OK",           1, 0, &m.date_one_space_ok,             nullptr,                          0,           parse_yes_no,                  nullptr},
  {"Date.Old",                    1, 0, &m.date_old,                      &m.date_old_action,               actions_ids, parse_zero_ok_bounded_numeric, &date_bound},
  {"Date.New",                    1, 0, &m.date_new,                      &m.date_new_action,               actions_ids, parse_yes_no,                  nullptr},
  {"Body.Alphabet",               1, 0, &m.body_alphabet,                 &m.body_alphabet_action,          actions_is,  parse_set_name,                nullptr},
  {"Gated_Origin.Sequence",       1, 0, &m.gated_origin_sequence,         &m.gated_origin_sequence_action,  actions_is,  parse_yes_no,                  nullptr},
  {"Gated_Origin.Max_Len",        1, 0, &m.gated_origin_max_len,          &m.gated_origin_max_len_action,   actions_is,  parse_bounded_numeric,         &gated_origin_max_len_bound},
  {"Gated_Origin.Alphabet",       1, 0, &m.gated_origin_alphabet,         &m.gated_origin_alphabet_action,  actions_is,  parse_set_name,                nullptr},
  {"Origin.Exist",                1, 0, &m.origin_exist,                  &m.origin_exist_action,           actions_is,  parse_yes_no,                  nullptr},
  {"Origin.Sequence",             1, 0, &m.origin_sequence,               &m.origin_sequence_action,        actions_is,  parse_yes_no,                  nullptr},
  {"Origin.Max_Nr",               1, 0, &m.origin_max_nr,                 &m.origin_max_nr_action,          actions_ids, parse_bounded_numeric,         &origin_max_nr_bound},
  {"Origin.Max_Len",              1, 0, &m.origin_max_len,                &m.origin_max_len_action,         actions_is,  parse_bounded_numeric,         &origin_max_len_bound},
  {"Origin.Alphabet",             1, 0, &m.origin_alphabet,               &m.origin_alphabet_action,        actions_ids, parse_set_name,                nullptr},
  {"Origin.Node",                 1, 0, &m.origin_node_check,             &m.origin_node_check_action,      actions_ids, parse_yes_no,                  nullptr},
  {"Origin.Default_Zone",         1, 0, &m.origin_default_zone,           nullptr,                          0,           parse_yes_no,                  nullptr},
  {"Origin.Ending",               1, 0, &m.origin_ending,                 &m.origin_ending_action,          actions_ids, parse_yes_no,                  nullptr},
  {"Origin.Zones",                1, 0, &m.origin_zones,                  &m.origin_zones_action,           actions_is,  parse_set_name,                nullptr},
  {"Seen_By.Exist",               1, 0, &m.seen_by_exist,                 &m.seen_by_exist_action,          actions_ids, parse_yes_no,                  nullptr},
  {"Seen_By.Sequence",            1, 0, &m.seen_by_sequence,              &m.seen_by_sequence_action,       actions_is,  parse_yes_no,                  nullptr},
  {"Seen_By.Max_Len",             1, 0, &m.seen_by_max_len,               &m.seen_by_max_len_action,        actions_is,  parse_bounded_numeric,         &seen_by_max_len_bound},
  {"Seen_By.Node",                1, 0, &m.seen_by_node,                  &m.seen_by_node_action,           actions_ids, parse_yes_no,                  nullptr},
  {"Seen_By.Node_Dupes_OK",       1, 0, &m.seen_by_node_dupes_ok,         nullptr,                          0,           parse_yes_no,                  nullptr},
  {"Seen_By.Node_Sort_OK",        1, 0, &m.seen_by_node_sort_ok,          nullptr,                          0,           parse_yes_no,                  nullptr},
  {"Seen_By.Max_Nodes",           1, 0, &m.seen_by_max_nodes,             &m.seen_by_max_nodes_action,      actions_ids, parse_bounded_numeric,         &seen_by_max_node_bound},
  {"Seen_By.Empty",               1, 0, &m.seen_by_empty,                 &m.seen_by_empty_action,          actions_is,  parse_yes_no,                  nullptr},
  {"Path.Exist",                  1, 0, &m.path_exist,                    &m.path_exist_action,             actions_is,  parse_yes_no,                  nullptr},
  {"Path.Sequence",               1, 0, &m.path_sequence,                 &m.path_sequence_action,          actions_is,  parse_yes_no,                  nullptr},
  {"Path.Max_Len",                1, 0, &m.path_max_len,                  &m.path_max_len_action,           actions_is,  parse_bounded_numeric,         &path_max_len_bound},
  {"Path.Node",                   1, 0, &m.path_node,                     &m.path_node_action,              actions_ids, parse_yes_no,                  nullptr},
  {"Path.Node_4D_OK",             1, 0, &m.path_node_4d_ok,               nullptr,                          0,           parse_yes_no,                  nullptr},
  {"Path.Max_Nodes",              1, 0, &m.path_max_nodes,                &m.path_max_nodes_action,         actions_ids, parse_bounded_numeric,         &path_max_node_bound},
  {"Path.Empty",                  1, 0, &m.path_empty,                    &m.path_empty_action,             actions_is,  parse_yes_no,                  nullptr},
  {"End.Sequence",                1, 0, &m.end_sequence,                  &m.end_sequence_action,           actions_is,  parse_yes_no,                  nullptr},
  {nullptr,                       0, 0, {},                               nullptr,                          0,           nullptr,                       nullptr},
};
// clang-format on

}  // namespace qeb
