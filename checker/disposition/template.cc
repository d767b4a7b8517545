// The template language of info messages.  A template line is
// copied into the work buffer with its line end turned into CR and its
// macros replaced by fields of the bad message; the buffer never holds more
// than 65,500 bytes, a single character is dropped when it is full and a
// macro value goes in whole or not at all.  The paragraph walk at the end
// cuts the buffer into CR-ended runs for the continued messages.
#include "checker/disposition/template.h"

#include <strings.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "checker/base/log.h"
#include "checker/checks/catalogue.h"
#include "checker/checks/context.h"
#include "checker/config/settings.h"
#include "checker/disposition/work_buffer.h"
#include "checker/message/parse.h"
#include "checker/packets/formats.h"
#include "common/le.h"

namespace qeb {

namespace {

constexpr std::uint8_t cr = 0x0D;
constexpr std::uint8_t lf = 0x0A;
constexpr std::uint8_t ctl_a = 0x01;

// Appends one character while the buffer holds fewer than 65,500 bytes.
void append_char(work_buffer_record& w, std::uint8_t c) {
  if (w.size >= work_buffer_capacity) return;
  *w.end++ = c;
  ++w.size;
}

// Appends a macro value whole when it leaves the buffer below 65,500 bytes;
// returns whether it went in.
bool append_value(work_buffer_record& w, const void* data, std::size_t length) {
  if (static_cast<std::size_t>(w.size) + length >= work_buffer_capacity) return false;
  if (length != 0) std::memcpy(w.end, data, length);
  w.end += length;
  w.size = static_cast<std::uint16_t>(w.size + length);
  return true;
}

void append_text(work_buffer_record& w, const char* text) {
  if (text != nullptr) append_value(w, text, std::strlen(text));
}

// A header field's value, shown so that it cannot begin a line of the
// message; whole or not at all, as judged on its shown form.
void append_shown_value(work_buffer_record& w, const std::uint8_t* data, std::size_t length) {
  std::size_t shown = text_shown_length(data, length);
  if (static_cast<std::size_t>(w.size) + shown >= work_buffer_capacity) return;
  show_text(data, length, w.end);
  w.end += shown;
  w.size = static_cast<std::uint16_t>(w.size + shown);
}

// A part of the message text (the body or the control area): copied, its
// trailing zero bytes dropped, its 0x01 bytes shown as ^a; its own line
// ends stay.  It goes in only when it fits with every ^a, so that no 0x01
// byte of it is left to begin a kludge line.
void append_text_block(work_buffer_record& w, const std::uint8_t* data, std::size_t length) {
  while (length != 0 && data[length - 1] == 0) --length;
  std::size_t shown = length;
  for (std::size_t i = 0; i < length; ++i) {
    if (data[i] == ctl_a) ++shown;
  }
  if (static_cast<std::size_t>(w.size) + shown >= work_buffer_capacity) return;
  std::uint8_t* block = w.end;
  append_value(w, data, length);
  expand_ctl_a(w, block);
}

// The bytes of the text before its control area, and the control area.
std::size_t body_length(const message_context& m) {
  if (m.control_area.found && m.control_area.offset <= m.incoming_msg.text_len)
    return m.control_area.offset;
  return m.incoming_msg.text_len;
}

std::size_t control_area_length(const message_context& m) {
  if (!m.control_area.found || m.control_area.offset > m.incoming_msg.text_len) return 0;
  return m.incoming_msg.text_len - m.control_area.offset;
}

void expand_routing(const message_context& m, work_buffer_record& w) {
  std::size_t length = control_area_length(m);
  if (length != 0) append_text_block(w, m.incoming_msg.text + m.control_area.offset, length);
}

void expand_subject(const message_context& m, work_buffer_record& w) {
  append_shown_value(w, m.incoming_msg.subject, m.incoming_msg.subject_len);
}

// The names of the set attribute bits, bit 0 first, joined by ", ".
void expand_flags(const message_context& m, work_buffer_record& w) {
  char list[256];  // 16 names and 15 separators need 180 characters
  std::size_t used = 0;
  list[0] = '\0';
  std::uint16_t attribute = get_u16(m.incoming_msg.header, 10);
  for (int bit = 0; bit < 16; ++bit) {
    if ((attribute & (1u << bit)) == 0) continue;
    const char* name = attribute_table[bit] != nullptr ? attribute_table[bit] : "";
    int n = std::snprintf(list + used, sizeof list - used, "%s%s", used != 0 ? ", " : "", name);
    if (n > 0) used += static_cast<std::size_t>(n);
    if (used >= sizeof list) used = sizeof list - 1;
  }
  append_value(w, list, used);
}

void expand_sysop(const message_context& m, work_buffer_record& w) {
  if (m.active_message_info != nullptr) append_text(w, m.active_message_info->system_sysop);
}

void expand_area(const message_context& m, work_buffer_record& w) {
  std::size_t length = m.incoming_msg.area_len;
  if (length >= sizeof m.incoming_msg.area) length = sizeof m.incoming_msg.area - 1;
  append_shown_value(w, reinterpret_cast<const std::uint8_t*>(m.incoming_msg.area), length);
}

void expand_body(const message_context& m, work_buffer_record& w) {
  std::size_t length = body_length(m);
  if (length != 0) append_text_block(w, m.incoming_msg.text, length);
}

void expand_date(const message_context& m, work_buffer_record& w) {
  append_shown_value(w, m.incoming_msg.date, m.incoming_msg.date_len);
}
void expand_from(const message_context& m, work_buffer_record& w) {
  append_shown_value(w, m.incoming_msg.from, m.incoming_msg.from_len);
}
void expand_to(const message_context& m, work_buffer_record& w) {
  append_shown_value(w, m.incoming_msg.to, m.incoming_msg.to_len);
}

// The text of the message's first ORIGIN line after its "Origin:" and the
// blanks after that, to its line end (the origin's name and address, as
// the author's system wrote them); nothing when the text has none.
void expand_origin(const message_context& m, work_buffer_record& w) {
  std::size_t length = control_area_length(m);
  if (length == 0) return;
  const std::uint8_t* line = m.incoming_msg.text + m.control_area.offset;
  const void* end = std::memchr(line, cr, length);
  if (end != nullptr) length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - line);
  while (length != 0 && line[length - 1] == 0) --length;
  // " * Origin:" and " # Origin:" are ten bytes.
  std::size_t at = length >= 10 ? 10 : length;
  while (at < length && line[at] == ' ') ++at;
  append_shown_value(w, line + at, length - at);
}

// One line per failure; each line goes in or is dropped by itself.
void expand_why(const message_context& m, work_buffer_record& w) {
  unsigned count =
      m.message_failures.count <= max_failures ? m.message_failures.count : max_failures;
  for (unsigned i = 0; i < count; ++i) {
    char line[failure_line_size];
    append_value(w, line, format_failure_line(line, i + 1, m.failure_texts()[i]));
  }
}

struct macro {
  const char* name;  // with its ampersand and closing period
  void (*expand)(const message_context& m, work_buffer_record& w);
};

// In the order in which they are tried.
const macro macro_table[] = {
    {"&routing.", expand_routing}, {"&subject.", expand_subject}, {"&flags.", expand_flags},
    {"&SysOp.", expand_sysop},     {"&area.", expand_area},       {"&body.", expand_body},
    {"&date.", expand_date},       {"&from.", expand_from},       {"&why.", expand_why},
    {"&to.", expand_to},           {"&origin.", expand_origin},
};

}  // namespace

void expand(const message_context& m, work_buffer_record& w, const char* line) {
  const char* p = line;
  while (*p != '\0') {
    if (p[0] == '&' && p[1] == '&') {
      append_char(w, '&');
      p += 2;
      continue;
    }
    if (*p == '\n') {
      append_char(w, cr);
      ++p;
      continue;
    }
    if (*p == '&') {
      const macro* found = nullptr;
      for (const macro& m : macro_table) {
        if (strncasecmp(p, m.name, std::strlen(m.name)) == 0) {
          found = &m;
          break;
        }
      }
      if (found != nullptr) {
        found->expand(m, w);
        p += std::strlen(found->name);
        continue;
      }
    }
    append_char(w, static_cast<std::uint8_t>(*p));
    ++p;
  }
}

void expand_ctl_a(work_buffer_record& w, std::uint8_t* start) {
  std::uint8_t* p = start;
  while (p < w.end) {
    auto* found = static_cast<std::uint8_t*>(std::memchr(p, ctl_a, w.end - p));
    if (found == nullptr || w.size >= work_buffer_capacity) return;
    std::memmove(found + 1, found, w.end - found);
    found[0] = '^';
    found[1] = 'a';
    ++w.end;
    ++w.size;
    p = found + 2;
  }
}

namespace {

// A byte that could end a line of a message or begin a kludge line in it.
bool begins_line(std::uint8_t c) {
  return c == ctl_a || c == lf || c == cr;
}

}  // namespace

std::size_t text_shown_length(const std::uint8_t* text, std::size_t length) {
  std::size_t shown = length;
  for (std::size_t i = 0; i < length; ++i) {
    if (begins_line(text[i])) ++shown;
  }
  return shown;
}

std::size_t show_text(const std::uint8_t* text, std::size_t length, std::uint8_t* out) {
  std::uint8_t* at = out;
  for (std::size_t i = 0; i < length; ++i) {
    if (begins_line(text[i])) {
      *at++ = '^';
      *at++ = static_cast<std::uint8_t>(caret_sign(text[i]));
    } else {
      *at++ = text[i];
    }
  }
  return static_cast<std::size_t>(at - out);
}

std::size_t format_failure_line(char* line, unsigned number, const char* text) {
  int n = std::snprintf(line, failure_line_size, "    %u)  ", number);
  std::size_t at = n > 0 ? static_cast<std::size_t>(n) : 0;
  at += show_text(reinterpret_cast<const std::uint8_t*>(text), strnlen(text, failure_text_size),
                  reinterpret_cast<std::uint8_t*>(line + at));
  line[at++] = '\r';
  return at;
}

bool next_paragraph(const work_buffer_record& w, paragraph_record& paragraph) {
  if (paragraph.begin == nullptr) {
    paragraph.begin = w.data;
    paragraph.text_left = w.size;
  } else {
    paragraph.begin = paragraph.last + 1;
  }
  if (paragraph.text_left == 0) return false;

  auto* found = static_cast<std::uint8_t*>(std::memchr(paragraph.begin, cr, paragraph.text_left));
  if (found != nullptr) {
    paragraph.last = found;
    paragraph.length = static_cast<std::uint16_t>(found - paragraph.begin + 1);
  } else {
    paragraph.length = paragraph.text_left;
    paragraph.last = paragraph.begin + paragraph.length - 1;
  }
  paragraph.text_left = static_cast<std::uint16_t>(paragraph.text_left - paragraph.length);
  while (paragraph.text_left != 0 && paragraph.last[1] == lf) {
    ++paragraph.last;
    ++paragraph.length;
    --paragraph.text_left;
  }
  return true;
}

}  // namespace qeb
