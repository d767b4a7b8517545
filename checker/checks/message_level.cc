// edit_message: the area name and its settings, the order of the checks,
// and the checks that need the whole message.
#include "checker/checks/message_level.h"

#include <strings.h>

#include <cstring>

#include "checker/checks/body.h"
#include "checker/checks/catalogue.h"
#include "checker/checks/control_lines.h"
#include "checker/checks/header_fields.h"
#include "checker/config/settings.h"
#include "checker/message/parse.h"
#include "checker/packets/inbound.h"
#include "common/ascii.h"
#include "common/commas.h"

namespace qeb {

message_check_results checked_message;

namespace {

constexpr std::size_t area_tag_length = 5;  // "Area:"

// Takes the area name from the text's first line and finds where the second
// line begins (the place of the report kludge).
void take_area_name() {
  const std::uint8_t* text = incoming_msg.text;
  std::uint16_t length = incoming_msg.text_len;
  const void* found = std::memchr(text, '\r', length);

  std::size_t name_end;
  if (found != nullptr) {
    std::size_t cr = static_cast<const std::uint8_t*>(found) - text;
    name_end = cr;
    while (name_end > area_tag_length && text[name_end - 1] == '\n') --name_end;
    std::size_t second_line = cr + 1;
    while (second_line < length && text[second_line] == '\n') ++second_line;
    checked_message.qeb_kludge_offset = static_cast<std::uint16_t>(second_line);
  } else {
    // No line end at all: the whole text after the tag is the name, and the
    // kludge would go at the end of the text, before its NUL.
    name_end = length;
    if (name_end > area_tag_length && text[name_end - 1] == '\0') --name_end;
    checked_message.qeb_kludge_offset = static_cast<std::uint16_t>(name_end);
  }

  std::size_t name_length = name_end > area_tag_length ? name_end - area_tag_length : 0;
  if (name_length > sizeof incoming_msg.area - 1) name_length = sizeof incoming_msg.area - 1;
  std::memcpy(incoming_msg.area, text + area_tag_length, name_length);
  incoming_msg.area[name_length] = '\0';
  incoming_msg.area_len = static_cast<std::uint16_t>(name_length);
}

bool area_is_ignored() {
  for (const name_entry* entry = general_info.ignore_echo_list; entry != nullptr;
       entry = entry->next) {
    if (same_name(entry->name, incoming_msg.area)) return true;
  }
  return false;
}

message_info_record* area_settings() {
  for (const echo_entry* entry = echo_list; entry != nullptr; entry = entry->next) {
    if (same_name(entry->name, incoming_msg.area)) return entry->settings;
  }
  return &def;
}

// The message comes from this system itself: the sender has the area's own
// zone and node and its net or, when there is one, its private net.
bool sent_by_this_system(const message_info_record& settings) {
  const node_record& sender = checked_message.sender_address;
  return sender.zone == settings.system_zone && sender.node == settings.system_node &&
         (sender.net == settings.system_net ||
          (settings.system_private_net != 0 && sender.net == settings.system_private_net));
}

void check_whole_message() {
  const message_info_record& s = *active_message_info;
  std::uint16_t origins = control_area.line_type_counts[origin_line];

  if (s.message_length_action && incoming_msg.length > s.message_length) {
    add_failure(err_message_too_long, "Header and text of %s bytes exceeds maximum of %s bytes.",
                commas(incoming_msg.length), commas(s.message_length));
    message_failures.actions |= s.message_length_action;
  }
  if (s.origin_max_nr_action && origins > s.origin_max_nr) {
    add_failure(err_too_many_origins, "The number of ORIGIN lines (%u) exceeds the maximum of %u.",
                origins, s.origin_max_nr);
    message_failures.actions |= s.origin_max_nr_action;
  }
  if (s.origin_exist && s.origin_exist_action && origins == 0) {
    add_failure(err_no_origin, "Message has no ORIGIN line.");
    message_failures.actions |= s.origin_exist_action;
  }
  if (s.seen_by_exist && s.seen_by_exist_action && origins != 0 &&
      control_area.line_type_counts[seen_by_line] == 0) {
    add_failure(err_no_seen_by, "Message has no SEEN-BY lines.");
    message_failures.actions |= s.seen_by_exist_action;
  }
  if (s.seen_by_max_nodes_action && control_area.seen_by_nodes > s.seen_by_max_nodes) {
    add_failure(err_too_many_seen_by_nodes, "Message has %u SEEN-BY node%s, %u is the maximum.",
                control_area.seen_by_nodes, plural(control_area.seen_by_nodes),
                s.seen_by_max_nodes);
    message_failures.actions |= s.seen_by_max_nodes_action;
  }
  if (s.path_exist && s.path_exist_action && origins != 0 &&
      control_area.line_type_counts[path_line] == 0 && !sent_by_this_system(s)) {
    add_failure(err_no_path, "Message has no PATH lines.");
    message_failures.actions |= s.path_exist_action;
  }
  if (s.path_max_nodes_action && control_area.path_nodes > s.path_max_nodes) {
    add_failure(err_too_many_path_nodes, "Message has %u PATH node%s, %u is the maximum.",
                control_area.path_nodes, plural(control_area.path_nodes), s.path_max_nodes);
    message_failures.actions |= s.path_max_nodes_action;
  }
}

}  // namespace

void edit_message() {
  active_message_info = &def;
  take_area_name();

  if (incoming_msg.area_len != 0) {
    if (area_is_ignored()) return;
    active_message_info = area_settings();
  } else {
    add_failure(err_echo_area_missing, "Echo area name missing.");
  }

  edit_dateTime();
  edit_fromUserName();
  edit_toUserName();
  edit_subject();
  edit_text();
  edit_end_of_message();

  // The sender's address as the disposition uses it: the packet's origin,
  // with a zone the packet did not fill in taken as the system's own.
  node_record& sender = checked_message.sender_address;
  sender = incoming_packet.origin;
  if (sender.zone == 0) sender.zone = def.system_zone;
  checked_message.return_to = &sender;
  checked_message.return_address_set = true;

  check_whole_message();
}

}  // namespace qeb
