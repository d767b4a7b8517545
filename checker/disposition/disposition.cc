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

disposition_record disposition;

namespace {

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
    write_bytes(&nul, 1, replacement_packet);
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
  if (disposition.inform_sender && !control_area.qeb_kludge_found) {
    kludge_length = std::snprintf(kludge, sizeof kludge, "\001QEB: %u:%u/%u\r",
                                  active_message_info->system_zone, active_message_info->system_net,
                                  active_message_info->system_node);
  }
  std::size_t total = std::size_t{incoming_msg.length} + static_cast<std::size_t>(kludge_length);
  work_buffer_record& w = work_buffer;
  if (kludge_length == 0 || total > work_buffer_capacity) {
    std::memcpy(w.data, incoming_msg.header, incoming_msg.length);
    w.size = incoming_msg.length;
  } else {
    std::size_t at = static_cast<std::size_t>(incoming_msg.text - incoming_msg.header) +
                     checked_message.qeb_kludge_offset;
    std::memcpy(w.data, incoming_msg.header, at);
    std::memcpy(w.data + at, kludge, static_cast<std::size_t>(kludge_length));
    std::memcpy(w.data + at + kludge_length, incoming_msg.header + at, incoming_msg.length - at);
    w.size = static_cast<std::uint16_t>(total);
  }
  w.end = w.data + w.size;
  write_bytes(w.data, w.size, replacement_packet);
  end_kept_message();
}

// The lines of a bad message; its fields (and the failure texts, which may
// quote its date) are shown as log lines show outside texts.
void log_bad_message() {
  if (!log_wanted(3)) return;
  const char* number = commas(packet_message_counts.messages);
  char address[600];
  if (checked_message.return_address_set) {
    const node_record* return_to = checked_message.return_to;
    std::snprintf(address, sizeof address, "%u:%u/%u.%u%s%s", return_to->zone, return_to->net,
                  return_to->node, return_to->point, return_to->domain[0] != '\0' ? "@" : "",
                  log_shown(return_to->domain).text());
  } else {
    std::snprintf(address, sizeof address, "(no address)");
  }
  log_message(3, ':', "#%s, Problem with message from %s at offset %s (0x%lX)\n", number, address,
              commas_long(incoming_packet.message_offset),
              static_cast<unsigned long>(incoming_packet.message_offset));
  log_message(3, ':', "#%s, Sender %sinformed, message %seleted, copy %ssaved.\n", number,
              disposition.inform_sender ? "" : "not ", disposition.delete_message ? "d" : "not d",
              disposition.save_copy ? "" : "not ");
  for (unsigned i = 0; i < message_failures.count; ++i) {
    log_message(4, '#', "#%s, %u) %s\n", number, i + 1, log_shown(failure_texts[i]).text());
  }
  log_message(4, '#', "#%s,   To: %-29.29s Date: %s\n", number,
              log_shown(text_of(incoming_msg.to)).text(),
              log_shown(text_of(incoming_msg.date)).text());
  log_message(3, ':', "#%s, From: %-29.29s Area: %s\n", number,
              log_shown(text_of(incoming_msg.from)).text(), log_shown(incoming_msg.area).text());
  log_message(4, '#', "#%s,   Re: %s\n", number, log_shown(text_of(incoming_msg.subject)).text());
}

void dispose_of_bad_message() {
  ++totals.bad_messages;
  ++packet_message_counts.bad_messages;
  const bool D = (message_failures.actions & action_D) != 0;
  const bool S = (message_failures.actions & action_S) != 0;
  const bool F = incoming_packet.ignore_from;

  const message_check_results& m = checked_message;
  std::uint16_t* record = m.return_address_set ? find_node(m.return_to->zone, m.return_to->net,
                                                           m.return_to->node, m.return_to->point)
                                               : find_node(0, 0, 0, 0);
  if (D) message_failures.actions |= action_I;
  // No info message without a return address, beyond Max_Nr_Per_Packet bad
  // messages in the packet, for a message a checker upstream reported
  // already, or (unless it is deleted) to a sender who has had
  // Stat.Max_Nr_To_Node of them.
  const bool info_message_blocked =
      !m.return_address_set ||
      packet_message_counts.bad_messages > general_info.max_nr_per_packet_value ||
      control_area.qeb_kludge_found ||
      (general_info.stat_max_nr_to_node != 0 && !D &&
       record[counter_of(word_info)] >= general_info.stat_max_nr_to_node);
  const bool info_message_wanted = F ? D : (message_failures.actions & action_I) != 0;
  disposition.delete_message = D;
  disposition.inform_sender = m.return_address_set && !info_message_blocked && info_message_wanted;
  if (disposition.inform_sender && general_info.info_message_kill_sent) {
    message_failures.actions |= action_K;
  }
  disposition.save_copy = S && (!F || disposition.delete_message);

  if (disposition.inform_sender) {
    ++totals.informed;
    count_disposition(err_info_messages);
    send_info_message();
  } else if (info_message_blocked) {
    count_disposition(err_suppressed_informs);
  }
  if (disposition.save_copy) {
    count_disposition(err_saved_messages);
    save_message();
  }
  if (disposition.delete_message && !disposition.inform_sender) {
    count_disposition(err_uninformed_deletes);
  }
  if (disposition.delete_message) {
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
  disposition = {};
  disposition.start_time = std::time(nullptr);
  message_failures = {};
  incoming_msg.net_mail = false;
  if (!parse_message()) {
    incoming_packet.grunged = true;
    return;
  }
  ++totals.messages;
  ++packet_message_counts.messages;

  incoming_msg.net_mail = !is_echomail();
  if (!incoming_msg.net_mail) edit_message();

  if (message_failures.count == 0) {
    write_bytes(incoming_msg.header, incoming_msg.length, replacement_packet);
    end_kept_message();
    // Only a line that is logged shows its fields.
    if (log_wanted(5)) {
      log_message(5, '-', "#%s, From: %-29.29s Area: %s\n", commas(packet_message_counts.messages),
                  log_shown(text_of(incoming_msg.from)).text(),
                  log_shown(incoming_msg.net_mail ? "Net Mail" : incoming_msg.area).text());
    }
  } else {
    dispose_of_bad_message();
  }
  advance_past_message();
}

}  // namespace qeb
