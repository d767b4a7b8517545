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
#include "checker/checks/catalogue.h"
#include "checker/checks/context.h"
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

namespace {

const char* text_of(const std::uint8_t* field) {
  return reinterpret_cast<const char*>(field);
}

bool is_echomail(const message_context& m) {
  return m.incoming_msg.text_len >= 5 && strncasecmp(text_of(m.incoming_msg.text), "Area:", 5) == 0;
}

// A kept message goes into the replacement packet with a NUL of its own.  A
// text that ended on the next message's type word or on the packet end has
// none, and without it would run into whatever follows it there, or leave
// the replacement packet's end a byte short when its neighbour was deleted.
void end_kept_message(message_context& m) {
  const bool has_nul =
      m.incoming_msg.text_len > 0 && m.incoming_msg.text[m.incoming_msg.text_len - 1] == 0;
  if (!has_nul) {
    static const std::uint8_t nul = 0;
    write_bytes(m.packets, &nul, 1, m.packets.replacement_packet);
  }
}

// Writes a kept bad message to the replacement packet; when its sender was
// informed, with the report kludge "^AQEB: zone:net/node" inserted after the
// AREA line so that checkers downstream do not inform the sender again.  A
// message that would not fit into the work buffer with the kludge is passed
// on unchanged.
void pass_on_bad_message(message_context& m, work_buffer_record& w) {
  char kludge[64];
  int kludge_length = 0;
  if (m.disposition.inform_sender && !m.control_area.qeb_kludge_found) {
    kludge_length = std::snprintf(
        kludge, sizeof kludge, "\001QEB: %u:%u/%u\r", m.active_message_info->system_zone,
        m.active_message_info->system_net, m.active_message_info->system_node);
  }
  std::size_t total = std::size_t{m.incoming_msg.length} + static_cast<std::size_t>(kludge_length);
  if (kludge_length == 0 || total > work_buffer_capacity) {
    std::memcpy(w.data, m.incoming_msg.header, m.incoming_msg.length);
    w.size = m.incoming_msg.length;
  } else {
    std::size_t at = static_cast<std::size_t>(m.incoming_msg.text - m.incoming_msg.header) +
                     m.checked_message.qeb_kludge_offset;
    std::memcpy(w.data, m.incoming_msg.header, at);
    std::memcpy(w.data + at, kludge, static_cast<std::size_t>(kludge_length));
    std::memcpy(w.data + at + kludge_length, m.incoming_msg.header + at,
                m.incoming_msg.length - at);
    w.size = static_cast<std::uint16_t>(total);
  }
  w.end = w.data + w.size;
  write_bytes(m.packets, w.data, w.size, m.packets.replacement_packet);
  end_kept_message(m);
}

// The lines of a bad message; its fields (and the failure texts, which may
// quote its date) are shown as log lines show outside texts.
void log_bad_message(const message_context& m) {
  if (!log_wanted(3)) return;
  const char* number = commas(m.packet_counts.messages);
  char address[600];
  if (m.checked_message.return_address_set) {
    const node_record* return_to = m.checked_message.return_to;
    std::snprintf(address, sizeof address, "%u:%u/%u.%u%s%s", return_to->zone, return_to->net,
                  return_to->node, return_to->point, return_to->domain[0] != '\0' ? "@" : "",
                  log_shown(return_to->domain).text());
  } else {
    std::snprintf(address, sizeof address, "(no address)");
  }
  log_message(3, ':', "#%s, Problem with message from %s at offset %s (0x%lX)\n", number, address,
              commas_long(m.packets.incoming_packet.message_offset),
              static_cast<unsigned long>(m.packets.incoming_packet.message_offset));
  log_message(3, ':', "#%s, Sender %sinformed, message %seleted, copy %ssaved.\n", number,
              m.disposition.inform_sender ? "" : "not ",
              m.disposition.delete_message ? "d" : "not d", m.disposition.save_copy ? "" : "not ");
  for (unsigned i = 0; i < m.message_failures.count; ++i) {
    log_message(4, '#', "#%s, %u) %s\n", number, i + 1, log_shown(m.failure_texts()[i]).text());
  }
  log_message(4, '#', "#%s,   To: %-29.29s Date: %s\n", number,
              log_shown(text_of(m.incoming_msg.to)).text(),
              log_shown(text_of(m.incoming_msg.date)).text());
  log_message(3, ':', "#%s, From: %-29.29s Area: %s\n", number,
              log_shown(text_of(m.incoming_msg.from)).text(),
              log_shown(m.incoming_msg.area).text());
  log_message(4, '#', "#%s,   Re: %s\n", number, log_shown(text_of(m.incoming_msg.subject)).text());
}

// The key of a node in the run's counts of info netmails, which orders
// them by zone, net, node and point.
std::uint64_t run_count_key(const node_record& node) {
  return std::uint64_t{node.zone} << 48 | std::uint64_t{node.net} << 32 |
         std::uint64_t{node.node} << 16 | node.point;
}

void dispose_of_bad_message(message_context& m, disposition_state& d, statistics_state& stats,
                            run_totals& totals) {
  const general_info_record& general_info = m.config.general_info;
  ++totals.bad_messages;
  ++m.packet_counts.bad_messages;
  m.packets.incoming_packet.bad_message_found = true;
  const bool D = (m.message_failures.actions & action_D) != 0;
  const bool S = (m.message_failures.actions & action_S) != 0;
  const bool F = m.packets.incoming_packet.ignore_from;

  const message_check_results& c = m.checked_message;
  std::uint16_t* record = c.return_address_set
                              ? find_node(stats, c.return_to->zone, c.return_to->net,
                                          c.return_to->node, c.return_to->point)
                              : find_node(stats, 0, 0, 0, 0);
  if (D) m.message_failures.actions |= action_I;
  // No info message without a return address, beyond Max_Nr_Per_Packet bad
  // messages in the packet, for a message a checker upstream reported
  // already, or (unless it is deleted) to a sender who has had
  // Stat.Max_Nr_To_Node of them.
  const bool info_message_blocked =
      !c.return_address_set ||
      m.packet_counts.bad_messages > general_info.max_nr_per_packet_value ||
      m.control_area.qeb_kludge_found ||
      (general_info.stat_max_nr_to_node != 0 && !D &&
       record[counter_of(word_info)] >= general_info.stat_max_nr_to_node);
  const bool info_message_wanted = F ? D : (m.message_failures.actions & action_I) != 0;
  // Stat.Max_Nr_Per_Run: a node gets no more info netmails in this run once
  // it has had that many, not even about deleted messages.  Only a netmail
  // that nothing else bars counts as held back by it.
  run_info_count* run_count = nullptr;
  bool held_back = false;
  if (general_info.stat_max_nr_per_run != 0 && c.return_address_set) {
    run_count = &d.run_info_counts[run_count_key(*c.return_to)];
    if (!info_message_blocked && info_message_wanted &&
        run_count->sent >= general_info.stat_max_nr_per_run) {
      held_back = true;
      ++run_count->held_back;
    }
  }
  const bool info_message_blocked_or_held = info_message_blocked || held_back;
  m.disposition.delete_message = D;
  m.disposition.inform_sender =
      c.return_address_set && !info_message_blocked_or_held && info_message_wanted;
  if (m.disposition.inform_sender && run_count != nullptr) ++run_count->sent;
  if (m.disposition.inform_sender && general_info.info_message_kill_sent) {
    m.message_failures.actions |= action_K;
  }
  m.disposition.save_copy = S && (!F || m.disposition.delete_message);

  if (m.disposition.inform_sender) {
    ++totals.informed;
    count_disposition(m, err_info_messages);
    send_info_message(m, d);
  } else if (info_message_blocked_or_held) {
    count_disposition(m, err_suppressed_informs);
  }
  if (m.disposition.save_copy) {
    count_disposition(m, err_saved_messages);
    save_message(m, d);
  }
  if (m.disposition.delete_message && !m.disposition.inform_sender) {
    count_disposition(m, err_uninformed_deletes);
  }
  if (m.disposition.delete_message) {
    ++totals.deleted;
    count_disposition(m, err_deleted_messages);
  } else {
    pass_on_bad_message(m, d.work_buffer);
  }

  log_bad_message(m);
  count_message(stats, record, m.message_failures.buckets);
}

}  // namespace

void log_held_back_info_messages(const disposition_state& d,
                                 const general_info_record& general_info) {
  for (const auto& [key, count] : d.run_info_counts) {
    if (count.held_back == 0) continue;
    log_message(1, '*', "Held back %s info message%s to %u:%u/%u.%u (Stat.Max_Nr_Per_Run = %u).\n",
                commas(count.held_back), plural(count.held_back),
                static_cast<unsigned>(key >> 48), static_cast<unsigned>(key >> 32 & 0xFFFF),
                static_cast<unsigned>(key >> 16 & 0xFFFF), static_cast<unsigned>(key & 0xFFFF),
                general_info.stat_max_nr_per_run);
  }
}

void process_message(message_context& m, disposition_state& d, statistics_state& stats,
                     run_totals& totals) {
  d.start_time = std::time(nullptr);
  if (!parse_message(m.packets, m.incoming_msg)) {
    m.packets.incoming_packet.grunged = true;
    return;
  }
  ++totals.messages;
  ++m.packet_counts.messages;

  m.incoming_msg.net_mail = !is_echomail(m);
  if (!m.incoming_msg.net_mail) edit_message(m);

  if (m.message_failures.count == 0) {
    write_bytes(m.packets, m.incoming_msg.header, m.incoming_msg.length,
                m.packets.replacement_packet);
    end_kept_message(m);
    // Only a line that is logged shows its fields.
    if (log_wanted(5)) {
      log_message(5, '-', "#%s, From: %-29.29s Area: %s\n", commas(m.packet_counts.messages),
                  log_shown(text_of(m.incoming_msg.from)).text(),
                  log_shown(m.incoming_msg.net_mail ? "Net Mail" : m.incoming_msg.area).text());
    }
  } else {
    dispose_of_bad_message(m, d, stats, totals);
  }
  advance_past_message(m.packets.incoming_packet, m.incoming_msg);
}

}  // namespace qeb
