// The section parser: the file's grammar, the generic key loop over the key
// tables, the action letters and the value parsers.  Every error goes
// through log_config_error, which reports the position of the character
// after the token that caused it.
#include "checker/config/sections.h"

#include <strings.h>

#include <cstring>

#include "checker/base/memory.h"
#include "checker/base/run_state.h"
#include "checker/config/lexer.h"
#include "common/ascii.h"

namespace qeb {

namespace {

// --- Helpers --------------------------------------------------------------

template <typename T>
T* target_of(const info_table_entry* entry) {
  T* const* field = std::get_if<T*>(&entry->target);
  return field != nullptr ? *field : nullptr;
}

bool ends_with_colon() {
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

set_entry* find_set(const char* name) {
  for (set_entry* set = set_list; set != nullptr; set = set->next) {
    if (strcasecmp(set->name, name) == 0) return set;
  }
  return nullptr;
}

bool echo_defined(const char* name) {
  for (echo_entry* echo = echo_list; echo != nullptr; echo = echo->next) {
    if (strcasecmp(echo->name, name) == 0) return true;
  }
  return false;
}

const info_table_entry* find_key(const info_table_entry* table) {
  for (const info_table_entry* entry = table; entry->name != nullptr; ++entry) {
    if (token_is(entry->name)) return entry;
  }
  return nullptr;
}

// --- Action letters and the key loop --------------------------------------

// Reads the action letters after a check key's value.
void parse_actions(const info_table_entry* entry) {
  // A section header right after the value: the action stays as it was.
  if (ends_with_colon()) return;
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
          log_config_error("Illegal IDS.\n");
      }
    }
    // Checked before the letters are consumed, so that the error points at
    // them and not at the token after them.
    if ((flags & ~entry->allowed_actions) != 0) log_config_error("Illegal IDS.\n");
    get_token();
  }
  *entry->action = run.test_mode ? action_S : flags;
}

// Reads key = value [letters] until the token that ends the section; each
// key read is marked in `given` (one flag per row of the table).
void parse_keys(const info_table_entry* table, bool* given) {
  while (lexer.token_length != 0 && !ends_with_colon()) {
    const info_table_entry* entry = find_key(table);
    if (entry == nullptr) log_config_error("Invalid field name: \"%s\".\n", lexer.token);
    bool& defined = given[entry - table];
    if (defined) log_config_error("\"%s\" already defined.\n", entry->name);
    parse_mandatory_token();
    parse_expect_token("=");
    entry->parser(entry);
    defined = true;
    if (entry->action != nullptr) parse_actions(entry);
  }
}

// The first key of the table that must be given and was not.
void check_mandatory(const info_table_entry* table, const bool* given) {
  for (const info_table_entry* entry = table; entry->name != nullptr; ++entry) {
    if (entry->mandatory && !given[entry - table]) {
      log_config_error("Field \"%s\" must be specified.\n", entry->name);
    }
  }
}

// One value of a set element: a number (automatic base), a character
// constant or a one-character token.
std::uint32_t set_value(const set_entry* set) {
  if (is_digit(lexer.token[0])) return get_numeric(lexer.token);
  if (lexer.token_length == 3 && lexer.token[0] == '\'' && lexer.token[2] == '\'') {
    return static_cast<unsigned char>(lexer.token[1]);
  }
  if (lexer.token_length == 1) return static_cast<unsigned char>(lexer.token[0]);
  log_config_error("Illegal syntax in set \"%s\".\n", set->name);
}

}  // namespace

// --- Tokens ---------------------------------------------------------------

void parse_mandatory_token() {
  if (get_token() == nullptr) log_config_error("Unexpected EOF.\n");
}

void parse_expect_token(const char* text) {
  if (!token_is(text)) log_config_error("Expected \"%s\".\n", text);
  parse_mandatory_token();
}

bool parse_optional_token(const char* text) {
  if (!token_is(text)) return false;
  parse_mandatory_token();
  return true;
}

// --- Value parsers --------------------------------------------------------

void parse_yes_no(const info_table_entry* entry) {
  bool value;
  if (token_is("y")) {
    value = true;
  } else if (token_is("n")) {
    value = false;
  } else {
    log_config_error("\"%s\" must be \"y\" or \"n\".\n", entry->name);
  }
  *target_of<bool>(entry) = value;
  get_token();
}

void parse_numeric(const info_table_entry* entry) {
  if (!string_is_numeric(lexer.token))
    log_config_error("Field \"%s\" must be numeric.\n", entry->name);
  std::uint32_t value = decimal_value(lexer.token);
  // A node number too large for 16 bits would address another system.
  if (value > 65535) {
    log_config_error("Field \"%s\" must be numeric between %u and %u.\n", entry->name, 0u, 65535u);
  }
  *target_of<std::uint16_t>(entry) = static_cast<std::uint16_t>(value);
  get_token();
}

void parse_bounded_numeric(const info_table_entry* entry) {
  if (!string_is_numeric(lexer.token))
    log_config_error("Field \"%s\" must be numeric.\n", entry->name);
  std::uint32_t value = decimal_value(lexer.token);
  if (value < entry->bound->low || value > entry->bound->high) {
    log_config_error("Field \"%s\" must be numeric between %u and %u.\n", entry->name,
                     unsigned{entry->bound->low}, unsigned{entry->bound->high});
  }
  *target_of<std::uint16_t>(entry) = static_cast<std::uint16_t>(value);
  get_token();
}

void parse_zero_ok_bounded_numeric(const info_table_entry* entry) {
  if (!string_is_numeric(lexer.token))
    log_config_error("Field \"%s\" must be numeric.\n", entry->name);
  std::uint32_t value = decimal_value(lexer.token);
  if (value != 0 && (value < entry->bound->low || value > entry->bound->high)) {
    log_config_error("Field \"%s\" must be zero or between %u and %u.\n", entry->name,
                     unsigned{entry->bound->low}, unsigned{entry->bound->high});
  }
  *target_of<std::uint16_t>(entry) = static_cast<std::uint16_t>(value);
  get_token();
}

void parse_string(const info_table_entry* entry) {
  if (entry->bound != nullptr &&
      (lexer.token_length < entry->bound->low || lexer.token_length > entry->bound->high)) {
    log_config_error("Field \"%s\" must be a string between %u and %u bytes.\n", entry->name,
                     unsigned{entry->bound->low}, unsigned{entry->bound->high});
  }
  *target_of<char*>(entry) = string_duplicate(lexer.token);
  get_token();
}

void parse_directory(const info_table_entry* entry) {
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
  *target_of<char*>(entry) = directory;
  get_token();
}

void parse_set_name(const info_table_entry* entry) {
  set_entry* set = find_set(lexer.token);
  if (set == nullptr) log_config_error("Set \"%s\" not defined.\n", lexer.token);
  *target_of<set_entry*>(entry) = set;
  get_token();
}

void parse_nodes(const info_table_entry* entry) {
  node_entry* list = nullptr;
  node_entry address{};
  if (!full_address(lexer.token, &address)) {
    log_config_error("\"%s\" contains invalid node list.\n", entry->name);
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
    if (get_token() == nullptr || !is_digit(lexer.token[0])) break;
    bool valid = std::strchr(lexer.token, '.') != nullptr || string_is_numeric(lexer.token)
                     ? short_address(lexer.token, &address)
                     : full_address(lexer.token, &address);
    if (!valid) log_config_error("\"%s\" contains invalid node list.\n", entry->name);
  }
  *target_of<node_entry*>(entry) = list;
}

void parse_echo_list(const info_table_entry* entry) {
  name_entry* list = nullptr;
  for (;;) {
    auto* name = static_cast<name_entry*>(allocate_memory(sizeof(name_entry)));
    name->name = string_duplicate(lexer.token);
    name->next = list;
    list = name;
    get_token();
    if (!parse_optional_token(",")) break;
  }
  *target_of<name_entry*>(entry) = list;
}

// --- Sections -------------------------------------------------------------

void parse_general_info() {
  if (!token_is("general:")) log_config_error("General section missing from config file.\n");
  if (get_token() == nullptr) return;
  general_info = general_info_record{};
  parse_keys(general_info_table, keys_given.general);
  check_mandatory(general_info_table, keys_given.general);
}

void parse_sets() {
  if (!token_is("sets:")) log_config_error("Set section missing from config file.\n");
  parse_mandatory_token();
  while (!ends_with_colon()) {
    if (find_set(lexer.token) != nullptr)
      log_config_error("Set \"%s\" already defined.\n", lexer.token);
    auto* set = static_cast<set_entry*>(allocate_memory(sizeof(set_entry)));
    set->name = string_duplicate(lexer.token);
    set->next = set_list;
    set_list = set;
    parse_mandatory_token();
    parse_expect_token("=");
    for (;;) {
      std::uint32_t first = set_value(set);
      parse_mandatory_token();
      std::uint32_t last = first;
      if (parse_optional_token("to")) {
        last = set_value(set);
        parse_mandatory_token();
      }
      if (first > last || last > 255) log_config_error("Illegal value in set \"%s\".\n", set->name);
      for (std::uint32_t code = first; code <= last; ++code) set->members[code] = 1;
      if (!parse_optional_token(",")) break;
    }
  }
}

void parse_default() {
  if (!token_is("default:")) log_config_error("Default section missing from config file.\n");
  if (get_token() != nullptr) parse_keys(default_info_table, keys_given.check);
  check_mandatory(default_info_table, keys_given.check);
}

void parse_area() {
  message_info = def;
  parse_expect_token("Echoes");
  parse_expect_token("=");
  auto* settings = static_cast<message_info_record*>(allocate_memory(sizeof(message_info_record)));
  for (;;) {
    if (echo_defined(lexer.token)) log_config_error("\"%s\" already defined.\n", lexer.token);
    auto* echo = static_cast<echo_entry*>(allocate_memory(sizeof(echo_entry)));
    echo->settings = settings;
    echo->name = string_duplicate(lexer.token);
    echo->next = echo_list;
    echo_list = echo;
    get_token();
    if (!parse_optional_token(",")) break;
  }
  for (bool& given : keys_given.check) given = false;
  parse_keys(default_info_table, keys_given.check);
  *settings = message_info;
}

void parse_config_file() {
  parse_mandatory_token();
  parse_general_info();
  parse_sets();
  parse_default();
  def = message_info;
  while (token_is("area:")) {
    parse_mandatory_token();
    parse_area();
  }
  // Anything else here (an unknown section header, say) ends the reading.
  close_config_files();
}

void reset_configuration() {
  close_config_files();
  general_info = general_info_record{};
  message_info = message_info_record{};
  def = message_info_record{};
  set_list = nullptr;
  echo_list = nullptr;
  active_message_info = &def;
  keys_given = {};
  lexer = {};
}

}  // namespace qeb
