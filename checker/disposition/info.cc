// The info netmail to the sender of a bad message and the saved copy of the
// message in the bad area, both written into the info packet.  Each is cut
// into parts of at most the area's Message.Length where a paragraph ends;
// every part is a complete message with its own header, and the parts of
// one message are dated one second apart.
#include "checker/disposition/info.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "checker/base/log.h"
#include "checker/base/memory.h"
#include "checker/base/stop.h"
#include "checker/checks/catalogue.h"
#include "checker/checks/context.h"
#include "checker/checks/message_level.h"
#include "checker/config/lexer.h"
#include "checker/config/settings.h"
#include "checker/disposition/disposition.h"
#include "checker/disposition/template.h"
#include "checker/disposition/work_buffer.h"
#include "checker/message/parse.h"
#include "checker/packets/formats.h"
#include "checker/packets/writer.h"
#include "common/file_system.h"
#include "common/regular_file.h"

namespace qeb {

namespace {

// The room kept free in every part for the line that says it is continued.
constexpr std::size_t continuation_room = 30;

const char continued_in_next[] = "\r(Continued in next message)\r";
const char continued_from_previous[] = "(Continued from previous message)\r\r";

// Room for one line of a template file and its terminator.
constexpr std::size_t template_line_size = 256;

// FTS-0001 field sizes without the terminating zero byte.
constexpr std::uint16_t date_time_max = 19;
constexpr std::uint16_t user_name_max = 35;
constexpr std::uint16_t subject_max = 71;

const char* text_or_empty(const char* text) {
  return text != nullptr ? text : "";
}

// The sender; a zero address when none is set.
const node_record& sender(const message_context& m) {
  static const node_record none{};
  return m.checked_message.return_to != nullptr ? *m.checked_message.return_to : none;
}

// The date-time field for a message written now: start_time in
// local time, which then moves on by one second.
void write_current_date_time(packet_state& p, std::time_t& start_time) {
  std::tm when{};
  localtime_r(&start_time, &when);
  ++start_time;
  char text[32];
  if (std::strftime(text, sizeof text, "%d %b %y  %H:%M:%S", &when) == 0) text[0] = '\0';
  write_full_string(p, text);
}

// A header string of the bad message, cut to its FTS-0001 size so that the
// info packet stays readable, with its zero byte.
void write_header_string(packet_state& p, const std::uint8_t* text, std::uint16_t length,
                         std::uint16_t max) {
  static const std::uint8_t zero = 0;
  if (text != nullptr) write_structure(p, text, length < max ? length : max);
  write_structure(p, &zero, 1);
}

// --- The saved copy's writes, which keep track of the part's last byte ---

void save_bytes(packet_state& p, saved_part_record& part, const void* data, std::size_t length) {
  if (length == 0) return;
  write_structure(p, data, static_cast<std::uint16_t>(length));
  part.last_byte = static_cast<const std::uint8_t*>(data)[length - 1];
}

void save_text(packet_state& p, saved_part_record& part, const char* text) {
  save_bytes(p, part, text, std::strlen(text));
}

// The control area of the bad message (origin line to the end of its text,
// its zero byte included); empty when the text has no origin line.
std::size_t routing_part_length(const message_context& m) {
  if (!m.control_area.found || m.control_area.offset > m.incoming_msg.text_len) return 0;
  return m.incoming_msg.text_len - m.control_area.offset;
}

// Ends a part of the saved copy: its control area, then the message
// terminator when the part does not end with one already.
void end_saved_part(const message_context& m, saved_part_record& part) {
  save_bytes(m.packets, part, m.incoming_msg.text + m.control_area.offset, routing_part_length(m));
  if (part.last_byte != 0) {
    static const std::uint8_t zero = 0;
    save_bytes(m.packets, part, &zero, 1);
  }
}

// The paragraph begins the control area, which the part's end repeats.  A
// paragraph that only looks like an ORIGIN line (the text's last line,
// without its line end) belongs to the text and is copied with it.
bool is_origin_paragraph(const message_context& m, const work_buffer_record& w,
                         const paragraph_record& paragraph) {
  if (routing_part_length(m) == 0 || paragraph.begin < w.data + m.control_area.offset) return false;
  return paragraph.length >= 10 && (std::memcmp(paragraph.begin, " # Origin:", 10) == 0 ||
                                    std::memcmp(paragraph.begin, " * Origin:", 10) == 0);
}

// Reads one line of a template file into `line` the way a 256-byte fgets
// does: at most 255 characters, up to and including the line end.
bool read_template_line(std::FILE* file, char (&line)[template_line_size]) {
  std::size_t n = 0;
  while (n < 255) {
    int c = read_text_char(file);
    if (c == EOF) break;
    line[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[n] = '\0';
  return n != 0;
}

// The same from the kept bytes of a template file, a CR LF read as the LF
// alone as read_text_char does; `at` moves past the line.
bool read_kept_template_line(const template_file& kept, std::size_t& at,
                             char (&line)[template_line_size]) {
  std::size_t n = 0;
  while (n < 255 && at < kept.size) {
    char c = static_cast<char>(kept.data[at++]);
    if (c == '\r' && at < kept.size && kept.data[at] == '\n') {
      c = '\n';
      ++at;
    }
    line[n++] = c;
    if (c == '\n') break;
  }
  line[n] = '\0';
  return n != 0;
}

// Only a regular file is a template: a directory cannot be read, a FIFO
// would stop the run until a writer came and a device such as /dev/zero
// would never end.  Any of them is as missing, which ends the run.
std::FILE* open_template(const char* name) {
  bool not_regular;
  std::FILE* file = open_regular_file(name, not_regular);
  if (file == nullptr) {
    log_message(0, '!', "File \"%s\" missing.\n", name);
    shutdown(3);
  }
  return file;
}

// The template file of that name as read the first time it was needed in
// this run.  The first time, it is opened (a missing one ends the run right
// there, as it would on any later message) and read whole when it holds at
// most template_keep_limit bytes and reads without an error.
template_file* known_template(const template_files_record& templates, const char* name) {
  for (template_file* t = templates.first; t != nullptr; t = t->next) {
    if (std::strcmp(t->name, name) == 0) return t;
  }
  return nullptr;
}

// Reads the open template file into the list and closes it; *read_error
// is the errno of a failing read, or 0.
const template_file& keep_template(template_files_record& templates, const char* name,
                                   std::FILE* file, int* read_error = nullptr) {
  std::size_t name_size = std::strlen(name) + 1;
  // Room for the bytes the file has and one more, which a read fills only
  // when the file is bigger than it was (too big, or grown since it was
  // looked at: its end not seen, it is read again for every message).
  std::size_t room = template_keep_limit + 1;
  struct stat info;
  if (fs().fstat(fs().stream_fd(file), &info) == 0 && info.st_size >= 0 &&
      static_cast<std::uint64_t>(info.st_size) < template_keep_limit) {
    room = static_cast<std::size_t>(info.st_size) + 1;
  }
  auto* t = static_cast<template_file*>(allocate_memory(sizeof(template_file) + name_size + room));
  t->name = reinterpret_cast<char*>(t + 1);
  std::memcpy(t->name, name, name_size);
  t->data = reinterpret_cast<std::uint8_t*>(t->name + name_size);
  errno = 0;
  t->size = std::fread(t->data, 1, room, file);
  t->kept = t->size < room && !std::ferror(file);
  if (read_error != nullptr) *read_error = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
  std::fclose(file);
  if (!t->kept) t->size = 0;
  t->next = templates.first;
  templates.first = t;
  return *t;
}

const template_file& find_template(template_files_record& templates, const char* name) {
  if (const template_file* t = known_template(templates, name)) return *t;
  return keep_template(templates, name, open_template(name));
}

// The name as opened, for a line that must say which file it was: a
// relative name is taken from the current directory.
std::string opened_path(const char* name) {
  if (name[0] == '/') return name;
  char here[4096];
  if (fs().getcwd(here, sizeof here) == nullptr) return name;
  std::string path = here;
  if (path.back() != '/') path += '/';
  return path + name;
}

// Reads one template file named by `key` at start-up; a file that cannot
// be opened or read ends the run.
void read_template_at_start(template_files_record& templates, const char* key, const char* name) {
  if (name == nullptr || known_template(templates, name) != nullptr) return;
  bool not_regular;
  std::FILE* file = open_regular_file(name, not_regular);
  if (file == nullptr) {
    int error = errno;
    log_message(0, '!', "Could not open template file \"%s\" (%s).\n", opened_path(name).c_str(),
                key);
    log_reason(regular_file_failure(not_regular, error));
    shutdown(3);
  }
  int read_error = 0;
  keep_template(templates, name, file, &read_error);
  if (read_error != 0) {
    log_message(0, '!', "Could not read template file \"%s\" (%s).\n", opened_path(name).c_str(),
                key);
    log_reason(read_error);
    shutdown(3);
  }
}

void read_templates_of(template_files_record& templates, const message_info_record& settings) {
  read_template_at_start(templates, "Info_Message.Pass_File", settings.info_message_pass_file_name);
  read_template_at_start(templates, "Info_Message.Delete_File",
                         settings.info_message_delete_file_name);
}

// The MSGID kludge of an info netmail: the area's own address (with its
// point when it has one, and its domain when one is configured) and a
// serial that no other info netmail of this node has had.
void write_msgid(const message_context& m, disposition_state& d) {
  const message_info_record& area = *m.active_message_info;
  char address[64];
  if (area.system_point != 0) {
    std::snprintf(address, sizeof address, "%u:%u/%u.%u", area.system_zone, area.system_net,
                  area.system_node, area.system_point);
  } else {
    std::snprintf(address, sizeof address, "%u:%u/%u", area.system_zone, area.system_net,
                  area.system_node);
  }
  const char* domain = text_or_empty(area.system_domain);
  std::uint32_t serial = next_msgid_serial(d.msgid_serials, m.config.general_info);
  write_formatted_string(m.packets, "\001MSGID: %s%s%s %08lx\r", address,
                         domain[0] != '\0' ? "@" : "", domain, static_cast<unsigned long>(serial));
}

}  // namespace

void read_template_files(disposition_state& d, const configuration& config) {
  read_templates_of(d.template_files, config.def);
  for (const message_info_record& area : config.areas) read_templates_of(d.template_files, area);
}

void forget_template_files(template_files_record& templates) {
  template_file* t = templates.first;
  while (t != nullptr) {
    template_file* next = t->next;
    free_memory(t);
    t = next;
  }
  templates = {};
}

void write_net_message_header(const message_context& m, disposition_state& d) {
  const message_info_record& area = *m.active_message_info;
  const node_record& to = sender(m);
  std::uint16_t attribute = attribute_private;
  if (m.message_failures.actions & action_K) attribute |= attribute_kill_sent;
  begin_info_message(m.packets, area.system_net, area.system_node, to.net, to.node, attribute);

  write_current_date_time(m.packets, d.start_time);
  write_full_string(m.packets, "SysOp");
  write_full_string(m.packets, text_or_empty(area.system_sysop));
  write_full_string(m.packets, text_or_empty((m.message_failures.actions & action_D)
                                                 ? area.info_message_delete_subject
                                                 : area.info_message_pass_subject));

  if (to.point != 0) write_formatted_string(m.packets, "\001TOPT %u\r", to.point);
  if (area.system_point != 0) write_formatted_string(m.packets, "\001FMPT %u\r", area.system_point);
  write_string(m.packets, "\001INTL ");
  if (to.zone != 0) write_formatted_string(m.packets, "%u:", to.zone);
  write_formatted_string(m.packets, "%u/%u %u:%u/%u\r", to.net, to.node, area.system_zone,
                         area.system_net, area.system_node);
  if (to.domain[0] != '\0') {
    // A domain comes with the mail: shown as the header macros show a field.
    char domain[2 * 255 + 1];
    std::size_t length =
        show_text(reinterpret_cast<const std::uint8_t*>(to.domain), strnlen(to.domain, 255),
                  reinterpret_cast<std::uint8_t*>(domain));
    domain[length] = '\0';
    write_formatted_string(m.packets, "\001DOMAIN: %s %u:%u/%u %s %u:%u/%u\r", domain, to.zone,
                           to.net, to.node, text_or_empty(area.system_domain), area.system_zone,
                           area.system_net, area.system_node);
  }
  write_msgid(m, d);
}

void send_info_message(message_context& m, disposition_state& d) {
  work_buffer_record& w = d.work_buffer;
  const message_info_record& area = *m.active_message_info;
  const char* name =
      text_or_empty((m.message_failures.actions & action_D) ? area.info_message_delete_file_name
                                                            : area.info_message_pass_file_name);
  const template_file& kept = find_template(d.template_files, name);
  // A template too big to be kept is read again for every message.
  std::FILE* file = kept.kept ? nullptr : open_template(name);

  write_net_message_header(m, d);

  clear_work_buffer(w);
  char line[template_line_size];
  // Once the work buffer is full nothing more can go into it, so the rest of
  // a huge template need not be read for every message.
  if (file == nullptr) {
    std::size_t at = 0;
    while (w.size < work_buffer_capacity && read_kept_template_line(kept, at, line)) {
      expand(m, w, line);
    }
  } else {
    while (w.size < work_buffer_capacity && read_template_line(file, line)) expand(m, w, line);
    std::fclose(file);
  }

  paragraph_record paragraph;
  while (next_paragraph(w, paragraph)) {
    if (static_cast<std::size_t>(m.packets.info_packet.message_length) + paragraph.length +
            continuation_room >
        area.message_length) {
      write_full_string(m.packets, continued_in_next);
      write_net_message_header(m, d);
      write_string(m.packets, continued_from_previous);
    }
    write_structure(m.packets, paragraph.begin, paragraph.length);
  }
  write_full_string(m.packets, "");
}

void write_echo_message_header(const message_context& m, disposition_state& d,
                               const saved_part_record& part, std::uint16_t orig_net,
                               std::uint16_t orig_node, std::uint16_t dest_net,
                               std::uint16_t dest_node) {
  begin_info_message(m.packets, orig_net, orig_node, dest_net, dest_node, 0);
  if (part.number == 1) {
    write_header_string(m.packets, m.incoming_msg.date, m.incoming_msg.date_len, date_time_max);
  } else {
    write_current_date_time(m.packets, d.start_time);
  }
  write_header_string(m.packets, m.incoming_msg.to, m.incoming_msg.to_len, user_name_max);
  write_header_string(m.packets, m.incoming_msg.from, m.incoming_msg.from_len, user_name_max);
  write_header_string(m.packets, m.incoming_msg.subject, m.incoming_msg.subject_len, subject_max);
  write_formatted_string(m.packets, "AREA:%s\r",
                         text_or_empty(m.config.general_info.mail_bad_area));
}

void write_echo_message_text(message_context& m, disposition_state& d, saved_part_record& part) {
  work_buffer_record& w = d.work_buffer;
  const message_info_record& area = *m.active_message_info;
  std::size_t routing_length = routing_part_length(m);

  w.size = m.incoming_msg.text_len < work_buffer_capacity ? m.incoming_msg.text_len
                                                          : work_buffer_capacity;
  if (w.size != 0) std::memcpy(w.data, m.incoming_msg.text, w.size);
  w.end = w.data + w.size;

  paragraph_record paragraph;
  while (next_paragraph(w, paragraph)) {
    if (is_origin_paragraph(m, w, paragraph)) break;
    if (static_cast<std::size_t>(m.packets.info_packet.message_length) + paragraph.length +
            routing_length + continuation_room >
        area.message_length) {
      save_text(m.packets, part, continued_in_next);
      end_saved_part(m, part);
      ++part.number;
      write_echo_message_header(m, d, part, area.system_net, area.system_node, area.system_net,
                                area.system_node);
      save_text(m.packets, part, continued_from_previous);
    }
    save_bytes(m.packets, part, paragraph.begin, paragraph.length);
  }
  end_saved_part(m, part);
}

void save_message(message_context& m, disposition_state& d) {
  const message_info_record& area = *m.active_message_info;
  saved_part_record part;
  part.number = 1;
  write_echo_message_header(m, d, part, area.system_net, area.system_node, area.system_net,
                            area.system_node);

  char line[failure_line_size];
  int n = std::snprintf(line, sizeof line, "  (Sender %sinformed%s, message %seleted.)\r\r",
                        m.disposition.inform_sender ? "" : "not ",
                        (m.disposition.inform_sender && (m.message_failures.actions & action_K))
                            ? " (kill sent)"
                            : "",
                        m.disposition.delete_message ? "d" : "not d");
  if (n > 0) save_bytes(m.packets, part, line, static_cast<std::size_t>(n));
  save_text(m.packets, part, "This message saved by QEB for the following reasons:\r\r");
  unsigned count =
      m.message_failures.count <= max_failures ? m.message_failures.count : max_failures;
  for (unsigned i = 0; i < count; ++i) {
    save_bytes(m.packets, part, line, format_failure_line(line, i + 1, m.failure_texts()[i]));
  }
  save_text(m.packets, part, "\rOriginal text of message follows:\r\r");
  write_echo_message_text(m, d, part);
}

}  // namespace qeb
