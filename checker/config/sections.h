// The configuration file's grammar: the general:, sets:, default: and
// area: sections read through the key tables into the settings, and one
// parser per kind of value.  Every error is fatal (log_config_error).
#pragma once
#include "checker/config/keys.h"

namespace qeb {

// Reads the whole configuration into the settings; every error is fatal.
void parse_config_file();

// The four sections, each starting at its header token.
void parse_general_info();
void parse_sets();
void parse_default();
void parse_area();  // the area: header has been consumed

// Reads the next token; the end of input is "Unexpected EOF.".
void parse_mandatory_token();
// Requires the current token to be the text, then reads the next one.
void parse_expect_token(const char* text);
// Consumes the current token when it is the text; true when it was.
bool parse_optional_token(const char* text);

// The value parsers: each reads the key's value from the current token into
// the entry's target and reads the next token.  The key loop marks the key
// given (keys_given) once its value is read.
void parse_yes_no(const info_table_entry* entry);
void parse_numeric(const info_table_entry* entry);
void parse_bounded_numeric(const info_table_entry* entry);
void parse_zero_ok_bounded_numeric(const info_table_entry* entry);
void parse_string(const info_table_entry* entry);
// A directory: the text with a "/" added when it does not end with one
// ("./" for an empty text).
void parse_directory(const info_table_entry* entry);
void parse_set_name(const info_table_entry* entry);
void parse_nodes(const info_table_entry* entry);
void parse_echo_list(const info_table_entry* entry);

// Forgets everything read from a configuration (settings, sets, areas,
// the keys given, the lexer's files and token), so that tests can read
// another one.
void reset_configuration();

}  // namespace qeb
