// process_message: one message from its parse to the advance past it.  A
// message without failures is copied unchanged to the replacement packet;
// a bad one is judged by its failures' actions and the settings (inform the
// sender, delete it, save a copy), logged, and counted in the run totals
// and in its sender's statistics record.
#include "checker/disposition/disposition.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "checker/base/log.h"
#include "checker/base/run_state.h"
#include "checker/checks/body.h"
#include "checker/checks/catalogue.h"
#include "checker/checks/message_level.h"
#include "checker/config/settings.h"
#include "checker/disposition/info.h"
#include "checker/disposition/work_buffer.h"
#include "checker/message/parse.h"
#include "checker/packets/inbound.h"
#include "checker/packets/writer.h"
#include "checker/stats/node_stats.h"
#include "common/commas.h"

namespace qeb {

std::time_t message_start_time;
std::uint16_t send_an_info_message;
std::uint16_t delete_this_message;
std::uint16_t send_a_save_message;

namespace {

std::uint16_t message_should_be_deleted;
std::uint16_t info_message_block;
std::uint16_t info_message_should_be_sent;
std::uint16_t info_message_can_be_sent;

const char* text_of(const std::uint8_t* field) {
  return reinterpret_cast<const char*>(field);
}

bool is_echomail() {
  return incoming_msg.text_len >= 5 && strncasecmp(text_of(incoming_msg.text), "Area:", 5) == 0;
}

// A kept message goes into the replacement packet with a NUL of its own.  A
// text that ended on the next message's type word or on the packet end has
// none, and without it would run into whatever follows it there, or leave
// the replacement packet's end a byte short when its neighbour was deleted.
void end_kept_message() {
  const bool has_nul =
      incoming_msg.text_len > 0 && incoming_msg.text[incoming_msg.text_len - 1] == 0;
  if (!has_nul) {
    static const std::uint8_t nul = 0;
    write_bytes(&nul, 1, outgoing_packet_file);
  }
}

// Writes a kept bad message to the replacement packet; when its sender was
// informed, with the report kludge "^AQEB: zone:net/node" inserted after the
// AREA line so that checkers downstream do not inform the sender again.  A
// message that would not fit into the work buffer with the kludge is passed
// on unchanged.
void pass_on_bad_message() {
  char kludge[64];
  int kludge_length = 0;
  if (send_an_info_message && !control_area.qeb_kludge_found) {
    kludge_length = std::snprintf(kludge, sizeof kludge, "\001QEB: %u:%u/%u\r",
                                  active_message_info->system_zone, active_message_info->system_net,
                                  active_message_info->system_node);
  }
  std::size_t total = std::size_t{incoming_msg.length} + static_cast<std::size_t>(kludge_length);
  if (kludge_length == 0 || total > w_capacity) {
    std::memcpy(w, incoming_msg.header, incoming_msg.length);
    w_size = incoming_msg.length;
  } else {
    std::size_t at = static_cast<std::size_t>(incoming_msg.text - incoming_msg.header) +
                     checked_message.qeb_kludge_offset;
    std::memcpy(w, incoming_msg.header, at);
    std::memcpy(w + at, kludge, static_cast<std::size_t>(kludge_length));
    std::memcpy(w + at + kludge_length, incoming_msg.header + at, incoming_msg.length - at);
    w_size = static_cast<std::uint16_t>(total);
  }
  w_ptr = w + w_size;
  write_bytes(w, w_size, outgoing_packet_file);
  end_kept_message();
}

void log_bad_message() {
  const char* number = commas(packet_message_counts.messages);
  char address[300];
  if (checked_message.return_address_set) {
    const node_record* return_to = checked_message.return_to;
    std::snprintf(address, sizeof address, "%u:%u/%u.%u%s%s", return_to->zone, return_to->net,
                  return_to->node, return_to->point, return_to->domain[0] != '\0' ? "@" : "",
                  return_to->domain);
  } else {
    std::snprintf(address, sizeof address, "(no address)");
  }
  log_message(3, ':', "#%s, Problem with message from %s at offset %s (0x%lX)\n", number, address,
              commas_long(incoming_msg_file_offset),
              static_cast<unsigned long>(incoming_msg_file_offset));
  log_message(3, ':', "#%s, Sender %sinformed, message %seleted, copy %ssaved.\n", number,
              send_an_info_message ? "" : "not ", delete_this_message ? "d" : "not d",
              send_a_save_message ? "" : "not ");
  for (unsigned i = 0; i < message_failures.count; ++i) {
    log_message(4, '#', "#%s, %u) %s\n", number, i + 1, failure_texts[i]);
  }
  log_message(4, '#', "#%s,   To: %-29.29s Date: %s\n", number, text_of(incoming_msg.to),
              text_of(incoming_msg.date));
  log_message(3, ':', "#%s, From: %-29.29s Area: %s\n", number, text_of(incoming_msg.from),
              incoming_msg.area);
  log_message(4, '#', "#%s,   Re: %s\n", number, text_of(incoming_msg.subject));
}

void dispose_of_bad_message() {
  ++totals.bad_messages;
  ++packet_message_counts.bad_messages;
  const bool D = (message_failures.actions & action_D) != 0;
  const bool S = (message_failures.actions & action_S) != 0;
  const bool F = ignore_from != 0;

  message_should_be_deleted = D;
  std::uint16_t* record =
      checked_message.return_address_set
          ? find_node(checked_message.return_to->zone, checked_message.return_to->net,
                      checked_message.return_to->node, checked_message.return_to->point)
          : find_node(0, 0, 0, 0);
  if (D) message_failures.actions |= action_I;
  info_message_block = !checked_message.return_address_set ||
                       packet_message_counts.bad_messages > general_info.max_nr_per_packet_value ||
                       control_area.qeb_kludge_found ||
                       (general_info.stat_max_nr_to_node != 0 && !D &&
                        record[bucket_info] >= general_info.stat_max_nr_to_node);
  info_message_should_be_sent = F ? D : (message_failures.actions & action_I) != 0;
  info_message_can_be_sent = checked_message.return_address_set && !info_message_block;
  delete_this_message = message_should_be_deleted;
  send_an_info_message = info_message_can_be_sent && info_message_should_be_sent;
  if (send_an_info_message && general_info.info_message_kill_sent)
    message_failures.actions |= action_K;
  send_a_save_message = S && (!F || delete_this_message);

  if (send_an_info_message) {
    ++totals.informed;
    count_disposition(err_info_messages);
    send_info_message();
  } else if (info_message_block) {
    count_disposition(err_suppressed_informs);
  }
  if (send_a_save_message) {
    count_disposition(err_saved_messages);
    save_message();
  }
  if (delete_this_message && !send_an_info_message) count_disposition(err_uninformed_deletes);
  if (delete_this_message) {
    ++totals.deleted;
    count_disposition(err_deleted_messages);
  } else {
    pass_on_bad_message();
  }

  log_bad_message();
  count_message(record, message_failures.buckets);
}

}  // namespace

void process_message() {
  message_start_time = std::time(nullptr);
  message_failures = {};
  incoming_msg.net_mail = false;
  if (!parse_message()) {
    incoming_packet_grunged = 1;
    return;
  }
  ++totals.messages;
  ++packet_message_counts.messages;

  incoming_msg.net_mail = !is_echomail();
  if (!incoming_msg.net_mail) edit_message();

  if (message_failures.count == 0) {
    write_bytes(incoming_msg.header, incoming_msg.length, outgoing_packet_file);
    end_kept_message();
    log_message(5, '-', "#%s, From: %-29.29s Area: %s\n", commas(packet_message_counts.messages),
                text_of(incoming_msg.from), incoming_msg.net_mail ? "Net Mail" : incoming_msg.area);
  } else {
    dispose_of_bad_message();
  }
  advance_past_message();
}

}  // namespace qeb
