// The scan of the message text, in place: lines end at a CR, each line is
// NUL-terminated while it is looked at and its byte put back before the
// scan moves on.  The lines before the first ORIGIN line are checked for
// the body alphabet and the report kludge; from the first ORIGIN line on
// every line is classified and handed to its control-line check.
#include "checker/checks/body.h"

#include <strings.h>

#include <cstring>

#include "checker/checks/catalogue.h"
#include "checker/checks/control_lines.h"
#include "checker/checks/header_fields.h"
#include "checker/config/settings.h"
#include "checker/message/parse.h"
#include "common/commas.h"

namespace qeb {

std::uint8_t* line_begin_ptr;
std::uint8_t* line_end_ptr;
std::uint8_t* line_null_ptr;
std::uint8_t line_null_char;
std::uint16_t line_length;
std::uint16_t line_offset;
std::uint16_t no_more_lines;
std::uint16_t current_line_type;
std::uint8_t* eom;
std::uint16_t in_control_area;
std::uint16_t prior_line_type;
std::uint16_t line_type_counts[5];
std::uint16_t routing_offset;
std::uint16_t routing_length;
std::uint16_t qeb_kludge_found;
std::uint16_t seen_by_nodes;
std::uint16_t path_nodes;

namespace {

// One past the last byte the line search may look at: the text's own NUL
// when it has one, else one past its last byte, so that the last line of a
// text without NUL (followed directly by the next message, or whose NUL is
// the packet's end) is not lost.
std::uint8_t* scan_end;

// A body alphabet failure has been recorded for this message.
bool body_alphabet_failed;

// The body alphabet of the message's area, merged with the fixed set.
alphabet_table body_alphabet;

constexpr std::uint8_t kludge_char = 0x01;

// The current line begins with these n bytes.
bool line_starts_with(const char* tag, std::size_t n) {
  return line_length >= n && std::memcmp(line_begin_ptr, tag, n) == 0;
}

bool line_is_kludge() {
  return line_length != 0 && line_begin_ptr[0] == kludge_char;
}

// The bytes the line search may still look at from line_begin_ptr.
std::uint16_t bytes_to_scan() {
  return line_begin_ptr < scan_end ? static_cast<std::uint16_t>(scan_end - line_begin_ptr) : 0;
}

// Puts the current line's end byte back and steps past its CR.
void next_line() {
  *line_null_ptr = line_null_char;
  line_begin_ptr = line_end_ptr + 1;
}

void check_body_alphabet() {
  const message_info_record& s = *active_message_info;
  if (line_is_kludge() || !s.body_alphabet_action || body_alphabet_failed) return;
  if (edit_set_ok(line_begin_ptr, line_length, body_alphabet)) return;
  std::uint16_t offset = static_cast<std::uint16_t>(line_offset + alphabet_failed_offset);
  add_failure(err_body_alphabet,
              "Illegal character 0x%02X found at offset %s (0x%04X) in message text.",
              alphabet_failed_char, commas(offset), offset);
  message_failures.actions |= s.body_alphabet_action;
  body_alphabet_failed = true;
}

}  // namespace

bool find_line(std::uint16_t count) {
  while (count != 0 && *line_begin_ptr == '\n') {
    ++line_begin_ptr;
    --count;
  }
  if (count != 0 && *line_begin_ptr == '\0') {
    // A NUL at the start of a line ends the text.
    line_end_ptr = line_null_ptr = line_begin_ptr;
    line_offset = static_cast<std::uint16_t>(line_begin_ptr - incoming_msg.text);
    line_null_char = 0;
    line_length = 0;
    no_more_lines = 1;
    return false;
  }
  if (count == 0) {
    no_more_lines = 1;
    return false;
  }
  auto* cr = static_cast<std::uint8_t*>(std::memchr(line_begin_ptr, '\r', count));
  if (cr == nullptr) {
    // Bytes after the last CR are not a line.
    no_more_lines = 1;
    return false;
  }
  line_end_ptr = cr;
  line_null_ptr = cr;
  while (line_null_ptr > line_begin_ptr && line_null_ptr[-1] == '\n') --line_null_ptr;
  line_null_char = *line_null_ptr;
  *line_null_ptr = '\0';
  line_length = static_cast<std::uint16_t>(line_null_ptr - line_begin_ptr);
  line_offset = static_cast<std::uint16_t>(line_begin_ptr - incoming_msg.text);
  return true;
}

std::uint16_t determine_line_type() {
  std::uint16_t type = text_line;
  if (!no_more_lines) {
    // " # Origin:" or " * Origin:": the second byte tells them apart.
    const bool tagged = line_length >= 10 && line_begin_ptr[0] == ' ' &&
                        (line_begin_ptr[1] == '#' || line_begin_ptr[1] == '*') &&
                        std::memcmp(line_begin_ptr + 2, " Origin:", 8) == 0;
    const bool gated = tagged && line_begin_ptr[1] == '#';
    const bool origin = tagged && line_begin_ptr[1] == '*';
    if ((gated || origin) && !in_control_area) {
      routing_offset = line_offset;
      routing_length = static_cast<std::uint16_t>(incoming_msg.text_len - line_offset);
      in_control_area = 1;
    }
    if (in_control_area) {
      if (gated) {
        type = gated_origin_line;
      } else if (origin) {
        type = origin_line;
      } else if (line_starts_with("SEEN-BY:", 8) || line_starts_with("\x01SEEN-BY:", 9)) {
        type = seen_by_line;
      } else if (line_starts_with("\x01PATH:", 6)) {
        type = path_line;
      }
    }
  }
  current_line_type = type;
  ++line_type_counts[type];
  return type;
}

void process_message_body() {
  while (find_line(bytes_to_scan())) {
    determine_line_type();
    if (in_control_area) return;  // the first ORIGIN line stays the current line
    if (line_length >= 6 && line_begin_ptr[0] == kludge_char &&
        strncasecmp(reinterpret_cast<const char*>(line_begin_ptr + 1), "QEB: ", 5) == 0) {
      qeb_kludge_found = 1;
    }
    check_body_alphabet();
    next_line();
  }
}

void edit_text() {
  for (auto& count : line_type_counts) count = 0;
  in_control_area = 0;
  no_more_lines = 0;
  seen_by_nodes = 0;
  path_nodes = 0;
  routing_offset = 0;
  routing_length = 0;
  qeb_kludge_found = 0;
  current_line_type = text_line;
  body_alphabet_failed = false;
  if (active_message_info->body_alphabet_action) {
    const set_entry* set = active_message_info->body_alphabet;
    make_alphabet_table(body_alphabet, set != nullptr ? set->members : nullptr, basic_set_2);
  }
  last_seen_by_net = 0;
  last_seen_by_node = 0;

  line_begin_ptr = incoming_msg.text;
  if (incoming_msg.text_len == 0) {
    eom = incoming_msg.text;
    scan_end = incoming_msg.text;
  } else {
    eom = incoming_msg.text + incoming_msg.text_len - 1;
    scan_end = *eom == '\0' ? eom : eom + 1;
  }

  process_message_body();

  prior_line_type = text_line;
  while (!no_more_lines) {
    switch (current_line_type) {
      case gated_origin_line:
        process_gated_origin_line();
        break;
      case origin_line:
        process_origin_line();
        break;
      case seen_by_line:
        process_seen_by_line();
        break;
      case path_line:
        process_path_line();
        break;
      default:
        break;
    }
    // A kludge line leaves the sequence as it was; any other line sets it.
    if (current_line_type != text_line || !line_is_kludge()) prior_line_type = current_line_type;
    next_line();
    find_line(bytes_to_scan());
    determine_line_type();
  }
}

void edit_end_of_message() {
  const message_info_record& s = *active_message_info;
  if (!s.end_sequence || !s.end_sequence_action || incoming_msg.length == 0) return;

  const std::uint8_t* first = incoming_msg.header;
  const std::uint8_t* p = incoming_msg.header + incoming_msg.length - 1;
  if (*p == '\0' || *p == 0x1A) return;
  while (p > first && *p == '\n') --p;
  if (*p == '\r' && p > first) {
    --p;
    while (p > first && *p == '\n') --p;
    if (*p == '\r') return;
  }
  add_failure(err_end_sequence, "Message not terminated with null, ^Z, or two CRs.");
  message_failures.actions |= s.end_sequence_action;
}

}  // namespace qeb
