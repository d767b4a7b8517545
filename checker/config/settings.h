// The settings the configuration file fills: the general settings, the
// named character sets and the check settings of the default section and of
// each area section, all in one value, the configuration.  config/ reads it
// once at start-up (sections.h); from then on it is const, and every room
// reads it through a const reference.  The message context's
// active_message_info points at the record in force for its message.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "checker/config/charset.h"

namespace qeb {

// Action letters of a check key (bit values as parsed).
constexpr std::uint8_t action_S = 1;  // save a copy into the bad area
constexpr std::uint8_t action_D = 2;  // delete the message from its packet
constexpr std::uint8_t action_K = 4;  // info message kill-sent (set by the disposition only)
constexpr std::uint8_t action_I = 8;  // inform the sender

// A named character set: 256 membership flags indexed by byte value, and
// the characters beyond ASCII it holds for a message in UTF-8 (its U+
// elements and Letters), sorted and merged.  A message in UTF-8 takes only
// the flags of ASCII (0..127) from the bytes: a byte above 127 is a byte
// of an 8-bit character set, not a character.
struct set_entry {
  char* name;
  std::uint8_t members[256];
  std::vector<code_range> characters;  // code points from U+0080 up
};

// A set's form for one character set: the set Names.CP866 beside Names,
// which the alphabet checks take instead of Names for a message that
// declares CP866 (with Message.Charset y).
struct set_form {
  const set_entry* base;               // Names
  char charset[max_charset_name + 1];  // CP866, in its one spelling (canonical_charset)
  const set_entry* form;               // Names.CP866
};

// A configured node address (Ignore_Pkt_To, Ignore_Pkt_From); zone 0 means
// the system's own zone.
struct node_entry {
  node_entry* next;
  std::uint16_t zone, net, node, point;
};

// A configured name (Ignore_Echo_List).
struct name_entry {
  name_entry* next;
  char* name;
};

// The keys of the general: section.
struct general_info_record {
  bool info_message_kill_sent;            // Info_Message.Kill_Sent
  std::uint16_t log_level;                // Log.Level: log file threshold
  char* log_file_name;                    // Log.File
  std::uint16_t log_screen_level;         // Log.Screen_Level: screen threshold
  bool log_error_stats;                   // Log.Error_Stats: per-check summary at the end
  bool mail_error_stats;                  // Mail.Error_Stats: error report to the sysop
  char* mail_inbound;                     // Mail.Inbound: the inbound directory, ending in "/"
  char* mail_bad_area;                    // Mail.Bad_Area: area of the saved copies
  std::uint16_t stat_max_nr_to_node;      // Stat.Max_Nr_To_Node
  std::uint16_t max_nr_per_packet_value;  // Max_Nr_Per_Packet
  char* stat_file_name;                   // Stat.File, or null: no statistics file
  bool ignore_illegal_packet_ending;      // Ignore_Illegal_Packet_Ending
  node_entry* ignore_pkt_to;              // Ignore_Pkt_To
  node_entry* ignore_pkt_from;            // Ignore_Pkt_From
  name_entry* ignore_echo_list;           // Ignore_Echo_List
  bool mail_unpack;                       // Mail.Unpack: unpack bundles before the check
  // What one bundle may take; unlike the others, these keys have defaults
  // other than 0.
  std::uint16_t mail_unpack_max_members = 1000;  // Mail.Unpack_Max_Members: its entries
  std::uint16_t mail_unpack_max_ratio = 100;     // Mail.Unpack_Max_Ratio: unpacked, times its size
  std::uint16_t mail_unpack_reserve = 64;        // Mail.Unpack_Reserve: MiB left free beyond it
  // The info netmails one node gets in one run, deleted messages' too; 0: no limit.
  std::uint16_t stat_max_nr_per_run;  // Stat.Max_Nr_Per_Run
  // Where the originals of the packets rewritten for bad messages are
  // kept, ending in "/", or null: not kept; and for how many days.
  char* mail_keep_originals;          // Mail.Keep_Originals
  std::uint16_t mail_keep_days = 7;   // Mail.Keep_Days
};

// The check settings of the default section or of one area section.  The
// values come first in key order (a y/n key is a bool), then one action
// byte per key that takes action letters.  Texts and sets are shared
// references.
struct message_info_record {
  char* system_domain;
  std::uint16_t system_zone;
  std::uint16_t system_net;
  std::uint16_t system_node;
  std::uint16_t system_point;
  std::uint16_t system_private_net;  // 0: no private net
  char* system_sysop;
  char* info_message_pass_file_name;
  char* info_message_pass_subject;
  char* info_message_delete_file_name;
  char* info_message_delete_subject;
  std::uint16_t message_length;
  bool message_charset;  // Message.Charset: the checks read the declared character set
  set_entry* from_alphabet;
  bool from_empty;
  bool from_length;
  set_entry* to_alphabet;
  bool to_empty;
  bool to_length;
  set_entry* subject_alphabet;
  bool subject_empty;
  bool subject_length;
  bool date_bad;
  bool date_one_space_ok;
  std::uint16_t date_old;  // 0: off
  bool date_new;
  set_entry* body_alphabet;
  bool gated_origin_sequence;
  std::uint16_t gated_origin_max_len;
  set_entry* gated_origin_alphabet;
  bool origin_exist;
  bool origin_sequence;
  std::uint16_t origin_max_nr;
  std::uint16_t origin_max_len;
  set_entry* origin_alphabet;
  bool origin_node_check;
  bool origin_default_zone;
  bool origin_ending;
  set_entry* origin_zones;
  bool seen_by_exist;
  bool seen_by_sequence;
  std::uint16_t seen_by_max_len;
  bool seen_by_node;
  bool seen_by_node_dupes_ok;
  bool seen_by_node_sort_ok;
  std::uint16_t seen_by_max_nodes;
  bool seen_by_empty;
  bool path_exist;
  bool path_sequence;
  std::uint16_t path_max_len;
  bool path_node;
  bool path_node_4d_ok;
  std::uint16_t path_max_nodes;
  bool path_empty;
  bool end_sequence;

  std::uint8_t message_length_action;
  std::uint8_t from_alphabet_action;
  std::uint8_t from_empty_action;
  std::uint8_t from_length_action;
  std::uint8_t to_alphabet_action;
  std::uint8_t to_empty_action;
  std::uint8_t to_length_action;
  std::uint8_t subject_alphabet_action;
  std::uint8_t subject_empty_action;
  std::uint8_t subject_length_action;
  std::uint8_t date_bad_action;
  std::uint8_t date_old_action;
  std::uint8_t date_new_action;
  std::uint8_t body_alphabet_action;
  std::uint8_t gated_origin_sequence_action;
  std::uint8_t gated_origin_max_len_action;
  std::uint8_t gated_origin_alphabet_action;
  std::uint8_t origin_exist_action;
  std::uint8_t origin_sequence_action;
  std::uint8_t origin_max_nr_action;
  std::uint8_t origin_max_len_action;
  std::uint8_t origin_alphabet_action;
  std::uint8_t origin_node_check_action;
  std::uint8_t origin_ending_action;
  std::uint8_t origin_zones_action;
  std::uint8_t seen_by_exist_action;
  std::uint8_t seen_by_sequence_action;
  std::uint8_t seen_by_max_len_action;
  std::uint8_t seen_by_node_action;
  std::uint8_t seen_by_max_nodes_action;
  std::uint8_t seen_by_empty_action;
  std::uint8_t path_exist_action;
  std::uint8_t path_sequence_action;
  std::uint8_t path_max_len_action;
  std::uint8_t path_node_action;
  std::uint8_t path_max_nodes_action;
  std::uint8_t path_empty_action;
  std::uint8_t end_sequence_action;
};

// An area section's name; all names of one section share its settings.
struct echo_entry {
  const message_info_record* settings;  // its section's settings
  char* name;
};

// The configuration as read, const once read.  Records point into one
// another (an area's names at its settings, a setting's set at the set):
// the sets and the areas' settings live in deques, whose elements keep
// their addresses as more are added.  A set or area name given twice is an
// error of the configuration, so the order of these lists decides no
// lookup; they keep the order of the file.
struct configuration {
  configuration() = default;
  // Moved only: a copy's records would point into the original.
  configuration(configuration&&) = default;
  configuration& operator=(configuration&&) = default;
  configuration(const configuration&) = delete;
  configuration& operator=(const configuration&) = delete;

  general_info_record general_info{};     // the general: section
  std::deque<set_entry> sets;             // the sets: section, in file order
  std::vector<set_form> set_forms;        // the sets that are another's form for a charset
  message_info_record def{};              // the default: section
  std::deque<message_info_record> areas;  // the settings of each area: section, in file order
  std::vector<echo_entry> echoes;         // every area name with its section's settings, in
                                          // file order
};

// Fixed sets that every alphabet check allows besides the configured set:
// basic_set_1 (LF, 32..126) for header fields and ORIGIN lines,
// basic_set_2 (TAB, LF, CR, 32..126, 0x8D) for the message text.
extern const std::uint8_t basic_set_1[256];
extern const std::uint8_t basic_set_2[256];

}  // namespace qeb
