// The vocabulary of the configuration file: one table row per key of the
// general: section and of the default: and area: sections, with the field
// it fills, its parser, its bounds and the action letters it accepts.  The
// section parser walks these tables with one generic loop, filling the
// record of the section it reads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <variant>

#include "checker/config/settings.h"

namespace qeb {

// Least and greatest value of a number, or length of a text, both allowed.
struct value_bound {
  std::uint16_t low;
  std::uint16_t high;
};

// The field of the record being filled (a general_info_record or a
// message_info_record) that a key fills, as a member pointer, so that the
// tables stay const data; the key's parser knows which kind it is.
template <typename Record>
using field_target =
    std::variant<std::monostate, bool Record::*, std::uint16_t Record::*, char * Record::*,
                 set_entry * Record::*, node_entry * Record::*, name_entry * Record::*>;

struct config_parser;
template <typename Record>
struct info_table_entry;

// A value parser: reads the key's value (the parser's current token) into
// its field of `record`.
template <typename Record>
using value_parser = void (*)(config_parser& parser, const info_table_entry<Record>& entry,
                              Record& record);

// One key of a key table; a table ends with an entry without a name.
template <typename Record>
struct info_table_entry {
  const char* name;              // the key as written, in its own letter case
  bool mandatory;                // the key must be given in its section
  field_target<Record> target;   // the field it fills
  std::uint8_t Record::*action;  // its action byte, or null
  std::uint8_t allowed_actions;  // action bits it accepts
  value_parser<Record> parser;   // reads its value
  const value_bound* bound;      // bounds of the number or of the text's length, or null
};

// Action masks of the check keys: I S and I D S.
constexpr std::uint8_t actions_is = action_I | action_S;
constexpr std::uint8_t actions_ids = action_I | action_D | action_S;

// The number of keys of each table (the end entry not counted).
inline constexpr std::size_t n_general_keys = 22;
inline constexpr std::size_t n_default_keys = 55;

// The keys of the general: section.
extern const info_table_entry<general_info_record> general_info_table[n_general_keys + 1];
// The keys of the default: and area: sections.
extern const info_table_entry<message_info_record> default_info_table[n_default_keys + 1];

// Which keys the section being read has given so far: one flag per row of
// each table, by the row's place in it.  The parser's own.
struct keys_given_record {
  bool general[n_general_keys];  // rows of general_info_table
  bool check[n_default_keys];    // rows of default_info_table: the default: section,
                                 // then each area: section anew
};

// The bound pairs of the keys.
// clang-format off
inline constexpr value_bound log_level_bound            = {0, 5};       // Log.Level, .Screen_Level
inline constexpr value_bound max_nr_to_node_bound       = {1, 10};      // Stat.Max_Nr_To_Node
inline constexpr value_bound max_nr_per_packet          = {25, 100};    // Max_Nr_Per_Packet
inline constexpr value_bound zone_bound                 = {1, 255};     // System.Zone
inline constexpr value_bound net_bound                  = {1, 65535};   // System.Net, .Private_Net
inline constexpr value_bound name_bound                 = {1, 35};      // System.Sysop (length)
inline constexpr value_bound subject_bound              = {1, 71};      // info subjects (length)
inline constexpr value_bound message_length_bound       = {8192, 60000};// Message.Length
inline constexpr value_bound date_bound                 = {20, 255};    // Date.Old (also takes 0)
inline constexpr value_bound gated_origin_max_len_bound = {79, 255};    // Gated_Origin.Max_Len
inline constexpr value_bound origin_max_nr_bound        = {1, 10};      // Origin.Max_Nr
inline constexpr value_bound origin_max_len_bound       = {79, 255};    // Origin.Max_Len
inline constexpr value_bound seen_by_max_len_bound      = {80, 255};    // Seen_By.Max_Len
inline constexpr value_bound seen_by_max_node_bound     = {300, 2000};  // Seen_By.Max_Nodes
inline constexpr value_bound path_max_len_bound         = {80, 255};    // Path.Max_Len
inline constexpr value_bound path_max_node_bound        = {100, 200};   // Path.Max_Nodes
inline constexpr value_bound unpack_max_members_bound   = {1, 65535};   // Mail.Unpack_Max_Members
inline constexpr value_bound unpack_max_ratio_bound     = {1, 65535};   // Mail.Unpack_Max_Ratio
inline constexpr value_bound unpack_reserve_bound       = {0, 65535};   // Mail.Unpack_Reserve (MiB)
inline constexpr value_bound max_nr_per_run_bound       = {1, 1000};    // Stat.Max_Nr_Per_Run
inline constexpr value_bound keep_days_bound            = {1, 3650};    // Mail.Keep_Days
// clang-format on

}  // namespace qeb
