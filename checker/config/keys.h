// The vocabulary of the configuration file: one table row per key of the
// general: section and of the default: and area: sections, with the field
// it fills, its parser, its bounds and the action letters it accepts.  The
// section parser walks these tables with one generic loop.
#pragma once
#include <cstdint>
#include <variant>

#include "checker/config/settings.h"

namespace qeb {

// Least and greatest value of a number, or length of a text, both allowed.
struct value_bound {
  std::uint16_t low;
  std::uint16_t high;
};

// The settings field a key fills; the key's parser knows which kind it is.
using field_target = std::variant<std::monostate, std::uint8_t*, std::uint16_t*, char**,
                                  set_entry**, node_entry**, name_entry**>;

struct info_table_entry;

// A value parser: reads the key's value (the current token) into its field.
using value_parser = void (*)(info_table_entry* entry);

// One key of a key table; a table ends with an entry without a name.
struct info_table_entry {
  const char* name;              // the key as written, in its own letter case
  std::uint8_t mandatory;        // the key must be given in its section
  std::uint8_t defined;          // the key has been given in the section being read
  field_target target;           // the field of general_info or message_info it fills
  std::uint8_t* action;          // its action byte in message_info, or null
  std::uint8_t allowed_actions;  // action bits it accepts
  value_parser parser;           // reads its value
  const value_bound* bound;      // bounds of the number or of the text's length, or null
};

// Action masks of the check keys: I S and I D S.
constexpr std::uint8_t actions_is = action_I | action_S;
constexpr std::uint8_t actions_ids = action_I | action_D | action_S;

// The keys of the general: section.
extern info_table_entry general_info_table[];
// The keys of the default: and area: sections.
extern info_table_entry default_info_table[];

// The bound pairs of the keys.
extern const value_bound log_level_bound;             // Log.Level, Log.Screen_Level
extern const value_bound max_nr_to_node_bound;        // Stat.Max_Nr_To_Node
extern const value_bound max_nr_per_packet;           // Max_Nr_Per_Packet
extern const value_bound zone_bound;                  // System.Zone
extern const value_bound net_bound;                   // System.Net, System.Private_Net
extern const value_bound name_bound;                  // System.Sysop (length)
extern const value_bound subject_bound;               // the two info message subjects (length)
extern const value_bound message_length_bound;        // Message.Length
extern const value_bound date_bound;                  // Date.Old (which also accepts 0)
extern const value_bound gated_origin_max_len_bound;  // Gated_Origin.Max_Len
extern const value_bound origin_max_nr_bound;         // Origin.Max_Nr
extern const value_bound origin_max_len_bound;        // Origin.Max_Len
extern const value_bound seen_by_max_len_bound;       // Seen_By.Max_Len
extern const value_bound seen_by_max_node_bound;      // Seen_By.Max_Nodes
extern const value_bound path_max_len_bound;          // Path.Max_Len
extern const value_bound path_max_node_bound;         // Path.Max_Nodes

}  // namespace qeb
