// The section parser: the file's grammar, the generic key loop over the key
// tables, the action letters and the value parsers.  Every error goes
// through log_config_error, which reports the position of the character
// after the token that caused it.
#include "checker/config/sections.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "checker/base/memory.h"
#include "checker/config/charset.h"
#include "checker/config/lexer.h"
#include "common/ascii.h"

namespace qeb {

namespace {

// --- Helpers --------------------------------------------------------------

// The field of `record` that the entry fills, of type T.
template <typename T, typename Record>
T& target_of(const info_table_entry<Record>& entry, Record& record) {
  return record.*std::get<T Record::*>(entry.target);
}

bool ends_with_colon(const lexer_state& lexer) {
  return lexer.token_length != 0 && *lexer.token_last_char == ':';
}

// The decimal value of a numeric text, saturated at 65536 so that every
// value too large for 16 bits stays out of bounds.
std::uint32_t decimal_value(const char* text) {
  std::uint32_t value = 0;
  for (; is_digit(*text); ++text) {
    value = value * 10 + static_cast<std::uint32_t>(*text - '0');
    if (value > 65535) return 65536;
  }
  return value;
}

// A numeric field of a node address: the digits from begin to end, 0 to
// 65535.
bool address_field(const char* begin, const char* end, std::uint16_t* value) {
  if (begin == end) return false;
  std::uint32_t number = 0;
  for (const char* p = begin; p != end; ++p) {
    if (!is_digit(*p)) return false;
    number = number * 10 + static_cast<std::uint32_t>(*p - '0');
    if (number > 65535) return false;
  }
  *value = static_cast<std::uint16_t>(number);
  return true;
}

// node or node.point: fills node and point.
bool short_address(const char* text, node_entry* address) {
  const char* end = text + std::strlen(text);
  const char* dot = std::strchr(text, '.');
  if (dot == nullptr) {
    address->point = 0;
    return address_field(text, end, &address->node);
  }
  return address_field(text, dot, &address->node) && address_field(dot + 1, end, &address->point);
}

// [zone:]net/node[.point]: a missing zone is 0.
bool full_address(const char* text, node_entry* address) {
  const char* colon = std::strchr(text, ':');
  const char* net = text;
  address->zone = 0;
  if (colon != nullptr) {
    if (!address_field(text, colon, &address->zone)) return false;
    net = colon + 1;
  }
  const char* slash = std::strchr(net, '/');
  if (slash == nullptr) return false;
  if (!address_field(net, slash, &address->net)) return false;
  return short_address(slash + 1, address);
}

// A set of that name, or null.  Names are unique (a second definition is
// an error), so the order of the search decides nothing.
set_entry* find_set(configuration& config, const char* name) {
  for (set_entry& set : config.sets) {
    if (strcasecmp(set.name, name) == 0) return &set;
  }
  return nullptr;
}

bool echo_defined(const configuration& config, const char* name) {
  for (const echo_entry& echo : config.echoes) {
    if (strcasecmp(echo.name, name) == 0) return true;
  }
  return false;
}

template <typename Record>
const info_table_entry<Record>* find_key(const lexer_state& lexer,
                                         const info_table_entry<Record>* table) {
  for (const info_table_entry<Record>* entry = table; entry->name != nullptr; ++entry) {
    if (token_is(lexer, entry->name)) return entry;
  }
  return nullptr;
}

// --- Action letters and the key loop --------------------------------------

// Reads the action letters after a check key's value.
template <typename Record>
void parse_actions(config_parser& p, const info_table_entry<Record>& entry, Record& record) {
  lexer_state& lexer = p.lexer;
  // A section header right after the value: the action stays as it was.
  if (ends_with_colon(lexer)) return;
  std::uint8_t flags = 0;
  // A token with a dot is the next key: no letters, the check is off.
  bool letters = lexer.token_length != 0 && std::strchr(lexer.token, '.') == nullptr;
  if (letters) {
    for (const char* c = lexer.token; *c != '\0'; ++c) {
      switch (*c) {
        case 'I':
        case 'i':
          flags |= action_I;
          break;
        case 'D':
        case 'd':
          flags |= action_D;
          break;
        case 'S':
        case 's':
          flags |= action_S;
          break;
        default:
          log_config_error(lexer, "Illegal IDS.\n");
      }
    }
    // Checked before the letters are consumed, so that the error points at
    // them and not at the token after them.
    if ((flags & ~entry.allowed_actions) != 0) log_config_error(lexer, "Illegal IDS.\n");
    get_token(lexer);
  }
  record.*entry.action = p.test_mode ? action_S : flags;
}

// Reads key = value [letters] until the token that ends the section; each
// key read is marked in `given` (one flag per row of the table).
template <typename Record>
void parse_keys(config_parser& p, const info_table_entry<Record>* table, bool* given,
                Record& record) {
  lexer_state& lexer = p.lexer;
  while (lexer.token_length != 0 && !ends_with_colon(lexer)) {
    const info_table_entry<Record>* entry = find_key(lexer, table);
    if (entry == nullptr) log_config_error(lexer, "Invalid field name: \"%s\".\n", lexer.token);
    bool& defined = given[entry - table];
    if (defined) log_config_error(lexer, "\"%s\" already defined.\n", entry->name);
    parse_mandatory_token(p);
    parse_expect_token(p, "=");
    entry->parser(p, *entry, record);
    defined = true;
    if (entry->action != nullptr) parse_actions(p, *entry, record);
  }
}

// The first key of the table that must be given and was not.
template <typename Record>
void check_mandatory(const lexer_state& lexer, const info_table_entry<Record>* table,
                     const bool* given) {
  for (const info_table_entry<Record>* entry = table; entry->name != nullptr; ++entry) {
    if (entry->mandatory && !given[entry - table]) {
      log_config_error(lexer, "Field \"%s\" must be specified.\n", entry->name);
    }
  }
}

// A Unicode code point written U+XXXX (one to six hexadecimal digits, any
// letter case); false when the token is not one.
bool code_point_value(const lexer_state& lexer, std::uint32_t* value) {
  const char* t = lexer.token;
  if ((t[0] != 'U' && t[0] != 'u') || t[1] != '+' || lexer.token_length < 3 ||
      lexer.token_length > 8)
    return false;
  std::uint32_t v = 0;
  for (const char* c = t + 2; *c != '\0'; ++c) {
    int digit;
    if (*c >= '0' && *c <= '9') {
      digit = *c - '0';
    } else if (*c >= 'A' && *c <= 'F') {
      digit = *c - 'A' + 10;
    } else if (*c >= 'a' && *c <= 'f') {
      digit = *c - 'a' + 10;
    } else {
      return false;
    }
    v = v * 16 + static_cast<std::uint32_t>(digit);
  }
  *value = v;
  return true;
}

// Adds the code points first..last to a set: those of ASCII as its byte
// flags, the others as its characters for UTF-8 messages.
void add_code_points(set_entry* set, std::uint32_t first, std::uint32_t last) {
  for (std::uint32_t code = first; code <= last && code < 0x80; ++code) set->members[code] = 1;
  if (last >= 0x80) set->characters.push_back({first < 0x80 ? 0x80 : first, last});
}

// Sorts a set's characters and merges ranges that touch or overlap.
void merge_characters(set_entry& set) {
  std::vector<code_range>& ranges = set.characters;
  if (ranges.empty()) return;
  std::sort(ranges.begin(), ranges.end(),
            [](const code_range& a, const code_range& b) { return a.first < b.first; });
  std::size_t kept = 0;
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first <= ranges[kept].last + 1) {
      if (ranges[i].last > ranges[kept].last) ranges[kept].last = ranges[i].last;
    } else {
      ranges[++kept] = ranges[i];
    }
  }
  ranges.resize(kept + 1);
}

// The sets named Base.CHARSET where a set Base exists: Base's form for that
// character set.  Of two forms of one set for the same character set (say
// Names.IBM866 and Names.CP866) the second is kept in duplicate_form, an
// error once a section turns Message.Charset on (check_set_forms), so
// that a configuration without the key reads as it always did.
void find_set_forms(config_parser& p) {
  configuration& config = p.config;
  for (set_entry& set : config.sets) {
    const char* dot = std::strrchr(set.name, '.');
    if (dot == nullptr || dot == set.name || dot[1] == '\0') continue;
    std::string base(set.name, static_cast<std::size_t>(dot - set.name));
    const set_entry* base_set = find_set(config, base.c_str());
    if (base_set == nullptr) continue;
    set_form form{};
    form.base = base_set;
    form.form = &set;
    if (!canonical_charset(dot + 1, std::strlen(dot + 1), form.charset)) continue;
    bool known = false;
    for (const set_form& other : config.set_forms) {
      if (other.base == base_set && std::strcmp(other.charset, form.charset) == 0) known = true;
    }
    if (!known) {
      config.set_forms.push_back(form);
    } else if (p.duplicate_form == nullptr) {
      p.duplicate_form = set.name;
    }
  }
}

// The error of a second form of a set for one character set, once a
// section has turned Message.Charset on; the position is where the key was
// read.
void check_set_forms(const config_parser& p, const message_info_record& settings) {
  if (settings.message_charset && p.duplicate_form != nullptr)
    log_config_error(p.lexer, "Set \"%s\" already defined.\n", p.duplicate_form);
}

// One value of a set element: a number (automatic base), a character
// constant or a one-character token.
std::uint32_t set_value(const lexer_state& lexer, const set_entry* set) {
  if (is_digit(lexer.token[0])) return get_numeric(lexer.token);
  if (lexer.token_length == 3 && lexer.token[0] == '\'' && lexer.token[2] == '\'') {
    return static_cast<unsigned char>(lexer.token[1]);
  }
  if (lexer.token_length == 1) return static_cast<unsigned char>(lexer.token[0]);
  log_config_error(lexer, "Illegal syntax in set \"%s\".\n", set->name);
}

}  // namespace

// --- Tokens ---------------------------------------------------------------

void parse_mandatory_token(config_parser& p) {
  if (get_token(p.lexer) == nullptr) log_config_error(p.lexer, "Unexpected EOF.\n");
}

void parse_expect_token(config_parser& p, const char* text) {
  if (!token_is(p.lexer, text)) log_config_error(p.lexer, "Expected \"%s\".\n", text);
  parse_mandatory_token(p);
}

bool parse_optional_token(config_parser& p, const char* text) {
  if (!token_is(p.lexer, text)) return false;
  parse_mandatory_token(p);
  return true;
}

// --- Value parsers --------------------------------------------------------

template <typename Record>
void parse_yes_no(config_parser& p, const info_table_entry<Record>& entry, Record& record) {
  lexer_state& lexer = p.lexer;
  bool value;
  if (token_is(lexer, "y")) {
    value = true;
  } else if (token_is(lexer, "n")) {
    value = false;
  } else {
    log_config_error(lexer, "\"%s\" must be \"y\" or \"n\".\n", entry.name);
  }
  target_of<bool>(entry, record) = value;
  get_token(lexer);
}

// The current token as a decimal number (saturated at 65536, so that every
// value too large for 16 bits stays out of bounds); a token that is not a
// number is an error of the key.
std::uint32_t numeric_value(const lexer_state& lexer, const char* key) {
  if (!string_is_numeric(lexer.token))
    log_config_error(lexer, "Field \"%s\" must be numeric.\n", key);
  return decimal_value(lexer.token);
}

// Stores a number that is within its bounds into the key's field and reads
// the next token.
template <typename Record>
void store_number(config_parser& p, const info_table_entry<Record>& entry, Record& record,
                  std::uint32_t value) {
  target_of<std::uint16_t>(entry, record) = static_cast<std::uint16_t>(value);
  get_token(p.lexer);
}

template <typename Record>
void parse_numeric(config_parser& p, const info_table_entry<Record>& entry, Record& record) {
  std::uint32_t value = numeric_value(p.lexer, entry.name);
  // A node number too large for 16 bits would address another system.
  if (value > 65535) {
    log_config_error(p.lexer, "Field \"%s\" must be numeric between %u and %u.\n", entry.name, 0u,
                     65535u);
  }
  store_number(p, entry, record, value);
}

template <typename Record>
void parse_bounded_numeric(config_parser& p, const info_table_entry<Record>& entry,
                           Record& record) {
  std::uint32_t value = numeric_value(p.lexer, entry.name);
  if (value < entry.bound->low || value > entry.bound->high) {
    log_config_error(p.lexer, "Field \"%s\" must be numeric between %u and %u.\n", entry.name,
                     unsigned{entry.bound->low}, unsigned{entry.bound->high});
  }
  store_number(p, entry, record, value);
}

template <typename Record>
void parse_zero_ok_bounded_numeric(config_parser& p, const info_table_entry<Record>& entry,
                                   Record& record) {
  std::uint32_t value = numeric_value(p.lexer, entry.name);
  if (value != 0 && (value < entry.bound->low || value > entry.bound->high)) {
    log_config_error(p.lexer, "Field \"%s\" must be zero or between %u and %u.\n", entry.name,
                     unsigned{entry.bound->low}, unsigned{entry.bound->high});
  }
  store_number(p, entry, record, value);
}

template <typename Record>
void parse_string(config_parser& p, const info_table_entry<Record>& entry, Record& record) {
  lexer_state& lexer = p.lexer;
  if (entry.bound != nullptr &&
      (lexer.token_length < entry.bound->low || lexer.token_length > entry.bound->high)) {
    log_config_error(lexer, "Field \"%s\" must be a string between %u and %u bytes.\n", entry.name,
                     unsigned{entry.bound->low}, unsigned{entry.bound->high});
  }
  target_of<char*>(entry, record) = string_duplicate(lexer.token);
  get_token(lexer);
}

template <typename Record>
void parse_directory(config_parser& p, const info_table_entry<Record>& entry, Record& record) {
  lexer_state& lexer = p.lexer;
  // The names of packets are this text followed by the file name, so it
  // must end with the separator: "inbound" alone would put the checker's
  // own packets beside the directory, where no tosser looks.  An empty
  // value is the current directory.
  auto* directory = static_cast<char*>(allocate_memory(std::size_t{lexer.token_length} + 3));
  if (lexer.token_length == 0) {
    std::memcpy(directory, "./", 2);
  } else {
    std::memcpy(directory, lexer.token, lexer.token_length);
    if (lexer.token[lexer.token_length - 1] != '/') directory[lexer.token_length] = '/';
  }
  target_of<char*>(entry, record) = directory;
  get_token(lexer);
}

template <typename Record>
void parse_set_name(config_parser& p, const info_table_entry<Record>& entry, Record& record) {
  lexer_state& lexer = p.lexer;
  set_entry* set = find_set(p.config, lexer.token);
  if (set == nullptr) log_config_error(lexer, "Set \"%s\" not defined.\n", lexer.token);
  target_of<set_entry*>(entry, record) = set;
  get_token(lexer);
}

template <typename Record>
void parse_nodes(config_parser& p, const info_table_entry<Record>& entry, Record& record) {
  lexer_state& lexer = p.lexer;
  node_entry* list = nullptr;
  node_entry address{};
  if (!full_address(lexer.token, &address)) {
    log_config_error(lexer, "\"%s\" contains invalid node list.\n", entry.name);
  }
  for (;;) {
    bool known = false;
    for (node_entry* node = list; node != nullptr; node = node->next) {
      if (node->zone == address.zone && node->net == address.net && node->node == address.node &&
          node->point == address.point) {
        known = true;
      }
    }
    if (!known) {
      auto* node = static_cast<node_entry*>(allocate_memory(sizeof(node_entry)));
      *node = address;
      node->next = list;
      list = node;
    }
    // A token that does not begin with a digit is the next key.
    if (get_token(lexer) == nullptr || !is_digit(lexer.token[0])) break;
    bool valid = std::strchr(lexer.token, '.') != nullptr || string_is_numeric(lexer.token)
                     ? short_address(lexer.token, &address)
                     : full_address(lexer.token, &address);
    if (!valid) log_config_error(lexer, "\"%s\" contains invalid node list.\n", entry.name);
  }
  target_of<node_entry*>(entry, record) = list;
}

template <typename Record>
void parse_echo_list(config_parser& p, const info_table_entry<Record>& entry, Record& record) {
  lexer_state& lexer = p.lexer;
  name_entry* list = nullptr;
  for (;;) {
    auto* name = static_cast<name_entry*>(allocate_memory(sizeof(name_entry)));
    name->name = string_duplicate(lexer.token);
    name->next = list;
    list = name;
    get_token(lexer);
    if (!parse_optional_token(p, ",")) break;
  }
  target_of<name_entry*>(entry, record) = list;
}

// --- Sections -------------------------------------------------------------

void parse_general_info(config_parser& p) {
  lexer_state& lexer = p.lexer;
  if (!token_is(lexer, "general:")) {
    log_config_error(lexer, "General section missing from config file.\n");
  }
  if (get_token(lexer) == nullptr) return;
  p.config.general_info = general_info_record{};
  parse_keys(p, general_info_table, p.keys_given.general, p.config.general_info);
  check_mandatory(lexer, general_info_table, p.keys_given.general);
}

void parse_sets(config_parser& p) {
  lexer_state& lexer = p.lexer;
  if (!token_is(lexer, "sets:")) log_config_error(lexer, "Set section missing from config file.\n");
  parse_mandatory_token(p);
  while (!ends_with_colon(lexer)) {
    if (find_set(p.config, lexer.token) != nullptr)
      log_config_error(lexer, "Set \"%s\" already defined.\n", lexer.token);
    set_entry* set = &p.config.sets.emplace_back();
    set->name = string_duplicate(lexer.token);
    parse_mandatory_token(p);
    parse_expect_token(p, "=");
    for (;;) {
      std::uint32_t first = 0;
      if (token_is(lexer, "Letters")) {
        // Every letter beyond ASCII, for messages in UTF-8.
        set->characters.insert(set->characters.end(), letter_ranges,
                               letter_ranges + n_letter_ranges);
        parse_mandatory_token(p);
        if (token_is(lexer, "to"))
          log_config_error(lexer, "Illegal syntax in set \"%s\".\n", set->name);
      } else if (code_point_value(lexer, &first)) {
        // Characters by their code points, for messages in UTF-8.
        parse_mandatory_token(p);
        std::uint32_t last = first;
        if (parse_optional_token(p, "to")) {
          if (!code_point_value(lexer, &last))
            log_config_error(lexer, "Illegal syntax in set \"%s\".\n", set->name);
          parse_mandatory_token(p);
        }
        if (first > last || last > max_code_point) {
          log_config_error(lexer, "Illegal value in set \"%s\".\n", set->name);
        }
        add_code_points(set, first, last);
      } else {
        first = set_value(lexer, set);
        parse_mandatory_token(p);
        std::uint32_t last = first;
        if (parse_optional_token(p, "to")) {
          last = set_value(lexer, set);
          parse_mandatory_token(p);
        }
        if (first > last || last > 255) {
          log_config_error(lexer, "Illegal value in set \"%s\".\n", set->name);
        }
        for (std::uint32_t code = first; code <= last; ++code) set->members[code] = 1;
      }
      if (!parse_optional_token(p, ",")) break;
    }
    merge_characters(*set);
  }
  find_set_forms(p);
}

void parse_default(config_parser& p) {
  lexer_state& lexer = p.lexer;
  if (!token_is(lexer, "default:")) {
    log_config_error(lexer, "Default section missing from config file.\n");
  }
  if (get_token(lexer) != nullptr) {
    parse_keys(p, default_info_table, p.keys_given.check, p.message_info);
  }
  check_mandatory(lexer, default_info_table, p.keys_given.check);
  check_set_forms(p, p.message_info);
}

void parse_area(config_parser& p) {
  lexer_state& lexer = p.lexer;
  p.message_info = p.config.def;
  parse_expect_token(p, "Echoes");
  parse_expect_token(p, "=");
  message_info_record* settings = &p.config.areas.emplace_back();
  for (;;) {
    if (echo_defined(p.config, lexer.token)) {
      log_config_error(lexer, "\"%s\" already defined.\n", lexer.token);
    }
    p.config.echoes.push_back({settings, string_duplicate(lexer.token)});
    get_token(lexer);
    if (!parse_optional_token(p, ",")) break;
  }
  for (bool& given : p.keys_given.check) given = false;
  parse_keys(p, default_info_table, p.keys_given.check, p.message_info);
  check_set_forms(p, p.message_info);
  *settings = p.message_info;
}

void parse_config_file(config_parser& p) {
  parse_mandatory_token(p);
  parse_general_info(p);
  parse_sets(p);
  parse_default(p);
  p.config.def = p.message_info;
  while (token_is(p.lexer, "area:")) {
    parse_mandatory_token(p);
    parse_area(p);
  }
  // Only the end of the input may follow the last section.  A word ending
  // in a colon here is a section header that is no section (a misspelt
  // area:) or one of the first three again; an empty quoted text stood
  // where a key was expected.  Either would hide the rest of the file.
  lexer_state& lexer = p.lexer;
  if (!lexer.input_ended) {
    if (lexer.token_length == 0) {
      log_config_error(lexer, "Invalid field name: \"%s\".\n", lexer.token);
    }
    if (token_is(lexer, "general:") || token_is(lexer, "sets:") || token_is(lexer, "default:")) {
      log_config_error(lexer, "\"%s\" already defined.\n", lexer.token);
    }
    log_config_error(lexer,
                     "Unknown section header \"%s\" (the sections are general:, sets:, "
                     "default: and area:).\n",
                     lexer.token);
  }
  close_config_files(lexer);
}

void read_configuration(configuration& config, const char* command_line_name,
                        const char* program_path, bool test_mode) {
  config_parser p{config, test_mode, {}, {}, {}};
  open_config_file(p.lexer, command_line_name, program_path);
  parse_config_file(p);
}

// The value parsers for both records.
#define QEB_VALUE_PARSERS(Record)                                                                \
  template void parse_yes_no(config_parser&, const info_table_entry<Record>&, Record&);          \
  template void parse_numeric(config_parser&, const info_table_entry<Record>&, Record&);         \
  template void parse_bounded_numeric(config_parser&, const info_table_entry<Record>&, Record&); \
  template void parse_zero_ok_bounded_numeric(config_parser&, const info_table_entry<Record>&,   \
                                              Record&);                                          \
  template void parse_string(config_parser&, const info_table_entry<Record>&, Record&);          \
  template void parse_directory(config_parser&, const info_table_entry<Record>&, Record&);       \
  template void parse_set_name(config_parser&, const info_table_entry<Record>&, Record&);        \
  template void parse_nodes(config_parser&, const info_table_entry<Record>&, Record&);           \
  template void parse_echo_list(config_parser&, const info_table_entry<Record>&, Record&);
QEB_VALUE_PARSERS(general_info_record)
QEB_VALUE_PARSERS(message_info_record)
#undef QEB_VALUE_PARSERS

}  // namespace qeb
