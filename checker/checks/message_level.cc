// edit_message: the area name and its settings, the order of the checks,
// and the checks that need the whole message.
#include "checker/checks/message_level.h"

#include <strings.h>

#include <cstring>

#include "checker/checks/body.h"
#include "checker/checks/catalogue.h"
#include "checker/checks/charset.h"
#include "checker/checks/context.h"
#include "checker/checks/control_lines.h"
#include "checker/checks/header_fields.h"
#include "checker/config/settings.h"
#include "checker/message/parse.h"
#include "checker/packets/inbound.h"
#include "common/ascii.h"
#include "common/commas.h"

namespace qeb {

namespace {

constexpr std::size_t area_tag_length = 5;  // "Area:"

// Takes the area name from the text's first line and finds where the second
// line begins (the place of the report kludge).
void take_area_name(message_context& m) {
  const std::uint8_t* text = m.incoming_msg.text;
  std::uint16_t length = m.incoming_msg.text_len;
  const void* found = std::memchr(text, '\r', length);

  std::size_t name_end;
  if (found != nullptr) {
    std::size_t cr = static_cast<const std::uint8_t*>(found) - text;
    name_end = cr;
    while (name_end > area_tag_length && text[name_end - 1] == '\n') --name_end;
    std::size_t second_line = cr + 1;
    while (second_line < length && text[second_line] == '\n') ++second_line;
    m.checked_message.qeb_kludge_offset = static_cast<std::uint16_t>(second_line);
  } else {
    // No line end at all: the whole text after the tag is the name, and the
    // kludge would go at the end of the text, before its NUL.
    name_end = length;
    if (name_end > area_tag_length && text[name_end - 1] == '\0') --name_end;
    m.checked_message.qeb_kludge_offset = static_cast<std::uint16_t>(name_end);
  }

  std::size_t name_length = name_end > area_tag_length ? name_end - area_tag_length : 0;
  if (name_length > sizeof m.incoming_msg.area - 1) name_length = sizeof m.incoming_msg.area - 1;
  std::memcpy(m.incoming_msg.area, text + area_tag_length, name_length);
  m.incoming_msg.area[name_length] = '\0';
  m.incoming_msg.area_len = static_cast<std::uint16_t>(name_length);
}

bool area_is_ignored(const message_context& m) {
  for (const name_entry* entry = m.config.general_info.ignore_echo_list; entry != nullptr;
       entry = entry->next) {
    if (same_name(entry->name, m.incoming_msg.area)) return true;
  }
  return false;
}

// The settings of the message's area, or def.  An area name is given
// once only, so the order of the search decides nothing; it goes from the
// last area of the file to the first, as the lookups always went.
const message_info_record* area_settings(const message_context& m) {
  const std::vector<echo_entry>& echoes = m.config.echoes;
  for (auto entry = echoes.rbegin(); entry != echoes.rend(); ++entry) {
    if (same_name(entry->name, m.incoming_msg.area)) return entry->settings;
  }
  return &m.config.def;
}

// The message comes from this system itself: the sender has the area's own
// zone and node and its net or, when there is one, its private net.
bool sent_by_this_system(const message_context& m, const message_info_record& settings) {
  const node_record& sender = m.checked_message.sender_address;
  return sender.zone == settings.system_zone && sender.node == settings.system_node &&
         (sender.net == settings.system_net ||
          (settings.system_private_net != 0 && sender.net == settings.system_private_net));
}

void check_whole_message(message_context& m) {
  const message_info_record& s = *m.active_message_info;
  std::uint16_t origins = m.control_area.line_type_counts[origin_line];

  if (s.message_length_action && m.incoming_msg.length > s.message_length) {
    add_failure(m, err_message_too_long, "Header and text of %s bytes exceeds maximum of %s bytes.",
                commas(m.incoming_msg.length), commas(s.message_length));
    m.message_failures.actions |= s.message_length_action;
  }
  if (s.origin_max_nr_action && origins > s.origin_max_nr) {
    add_failure(m, err_too_many_origins,
                "The number of ORIGIN lines (%u) exceeds the maximum of %u.", origins,
                s.origin_max_nr);
    m.message_failures.actions |= s.origin_max_nr_action;
  }
  if (s.origin_exist && s.origin_exist_action && origins == 0) {
    add_failure(m, err_no_origin, "Message has no ORIGIN line.");
    m.message_failures.actions |= s.origin_exist_action;
  }
  if (s.seen_by_exist && s.seen_by_exist_action && origins != 0 &&
      m.control_area.line_type_counts[seen_by_line] == 0) {
    add_failure(m, err_no_seen_by, "Message has no SEEN-BY lines.");
    m.message_failures.actions |= s.seen_by_exist_action;
  }
  if (s.seen_by_max_nodes_action && m.control_area.seen_by_nodes > s.seen_by_max_nodes) {
    add_failure(m, err_too_many_seen_by_nodes, "Message has %u SEEN-BY node%s, %u is the maximum.",
                m.control_area.seen_by_nodes, plural(m.control_area.seen_by_nodes),
                s.seen_by_max_nodes);
    m.message_failures.actions |= s.seen_by_max_nodes_action;
  }
  if (s.path_exist && s.path_exist_action && origins != 0 &&
      m.control_area.line_type_counts[path_line] == 0 && !sent_by_this_system(m, s)) {
    add_failure(m, err_no_path, "Message has no PATH lines.");
    m.message_failures.actions |= s.path_exist_action;
  }
  if (s.path_max_nodes_action && m.control_area.path_nodes > s.path_max_nodes) {
    add_failure(m, err_too_many_path_nodes, "Message has %u PATH node%s, %u is the maximum.",
                m.control_area.path_nodes, plural(m.control_area.path_nodes), s.path_max_nodes);
    m.message_failures.actions |= s.path_max_nodes_action;
  }
}

}  // namespace

void edit_message(message_context& m) {
  m.active_message_info = &m.config.def;
  take_area_name(m);

  if (m.incoming_msg.area_len != 0) {
    if (area_is_ignored(m)) return;
    m.active_message_info = area_settings(m);
  } else {
    add_failure(m, err_echo_area_missing, "Echo area name missing.");
  }
  m.charset = {};
  if (m.active_message_info->message_charset) read_message_charset(m);

  edit_dateTime(m);
  edit_fromUserName(m);
  edit_toUserName(m);
  edit_subject(m);
  edit_text(m);
  edit_end_of_message(m);

  // The sender's address as the disposition uses it: the packet's origin,
  // with a zone the packet did not fill in taken as the system's own.
  node_record& sender = m.checked_message.sender_address;
  sender = m.packets.incoming_packet.origin;
  if (sender.zone == 0) sender.zone = m.config.def.system_zone;
  m.checked_message.return_to = &sender;
  m.checked_message.return_address_set = true;

  check_whole_message(m);
}

}  // namespace qeb
