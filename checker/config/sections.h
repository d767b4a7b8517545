// The configuration file's grammar: the general:, sets:, default: and
// area: sections read through the key tables into one configuration value,
// and one parser per kind of value.  Every error is fatal
// (log_config_error).
#pragma once
#include "checker/config/keys.h"
#include "checker/config/lexer.h"
#include "checker/config/settings.h"

namespace qeb {

// The parser while it reads one configuration: its own lexer, the keys
// the section in hand has given, and its work record, into which the
// default: section and each area: section are read before they are kept.
struct config_parser {
  configuration& config;               // what it fills
  bool test_mode = false;              // -t: every check key read gets action S
  lexer_state lexer;                   // the reading position and the current token
  keys_given_record keys_given = {};   // the keys the section in hand has given
  message_info_record message_info{};  // the work record of the default: and area: sections
  const char* duplicate_form = nullptr;  // a second form of a set for one character set
};

// Reads the whole configuration file (-c's name when `command_line_name` is
// given, else "QEB.Cfg" here, else next to the program) into `config`, a
// new value; with test_mode every check key gets the action S.  Every
// error is fatal, and leaves in `config` what was read so far.
void read_configuration(configuration& config, const char* command_line_name,
                        const char* program_path, bool test_mode);

// Reads the whole configuration from the parser's open file into its
// configuration, then closes the files.
void parse_config_file(config_parser& p);

// The four sections, each starting at its header token.
void parse_general_info(config_parser& p);
void parse_sets(config_parser& p);
void parse_default(config_parser& p);
void parse_area(config_parser& p);  // the area: header has been consumed

// Reads the next token; the end of input is "Unexpected EOF.".
void parse_mandatory_token(config_parser& p);
// Requires the current token to be the text, then reads the next one.
void parse_expect_token(config_parser& p, const char* text);
// Consumes the current token when it is the text; true when it was.
bool parse_optional_token(config_parser& p, const char* text);

// The value parsers: each reads the key's value from the current token into
// the entry's field of `record` and reads the next token.  The key loop
// marks the key given (keys_given) once its value is read.  Defined for
// both records (general_info_record and message_info_record).
template <typename Record>
void parse_yes_no(config_parser& p, const info_table_entry<Record>& entry, Record& record);
template <typename Record>
void parse_numeric(config_parser& p, const info_table_entry<Record>& entry, Record& record);
template <typename Record>
void parse_bounded_numeric(config_parser& p, const info_table_entry<Record>& entry, Record& record);
template <typename Record>
void parse_zero_ok_bounded_numeric(config_parser& p, const info_table_entry<Record>& entry,
                                   Record& record);
template <typename Record>
void parse_string(config_parser& p, const info_table_entry<Record>& entry, Record& record);
// A directory: the text with a "/" added when it does not end with one
// ("./" for an empty text).
template <typename Record>
void parse_directory(config_parser& p, const info_table_entry<Record>& entry, Record& record);
template <typename Record>
void parse_set_name(config_parser& p, const info_table_entry<Record>& entry, Record& record);
template <typename Record>
void parse_nodes(config_parser& p, const info_table_entry<Record>& entry, Record& record);
template <typename Record>
void parse_echo_list(config_parser& p, const info_table_entry<Record>& entry, Record& record);

}  // namespace qeb
