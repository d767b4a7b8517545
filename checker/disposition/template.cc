// The template language of info messages.  A template line (in `token`) is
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
#include "checker/checks/body.h"
#include "checker/checks/catalogue.h"
#include "checker/config/lexer.h"
#include "checker/config/settings.h"
#include "checker/disposition/work_buffer.h"
#include "checker/message/parse.h"
#include "checker/packets/formats.h"
#include "common/le.h"

namespace qeb {

paragraph_record paragraph;

namespace {

constexpr std::uint8_t cr = 0x0D;
constexpr std::uint8_t lf = 0x0A;
constexpr std::uint8_t ctl_a = 0x01;

// Appends one character while the buffer holds fewer than 65,500 bytes.
void append_char(std::uint8_t c) {
  if (work_buffer.size >= work_buffer_capacity) return;
  *work_buffer.end++ = c;
  ++work_buffer.size;
}

// Appends a macro value whole when it leaves the buffer below 65,500 bytes;
// returns whether it went in.
bool append_value(const void* data, std::size_t length) {
  if (static_cast<std::size_t>(work_buffer.size) + length >= work_buffer_capacity) return false;
  if (length != 0) std::memcpy(work_buffer.end, data, length);
  work_buffer.end += length;
  work_buffer.size = static_cast<std::uint16_t>(work_buffer.size + length);
  return true;
}

void append_text(const char* text) {
  if (text != nullptr) append_value(text, std::strlen(text));
}

// A header field's value, shown so that it cannot begin a line of the
// message; whole or not at all, as judged on its shown form.
void append_shown_value(const std::uint8_t* data, std::size_t length) {
  std::size_t shown = text_shown_length(data, length);
  if (static_cast<std::size_t>(work_buffer.size) + shown >= work_buffer_capacity) return;
  show_text(data, length, work_buffer.end);
  work_buffer.end += shown;
  work_buffer.size = static_cast<std::uint16_t>(work_buffer.size + shown);
}

// A part of the message text (the body or the control area): copied, its
// trailing zero bytes dropped, its 0x01 bytes shown as ^a; its own line
// ends stay.  It goes in only when it fits with every ^a, so that no 0x01
// byte of it is left to begin a kludge line.
void append_text_block(const std::uint8_t* data, std::size_t length) {
  while (length != 0 && data[length - 1] == 0) --length;
  std::size_t shown = length;
  for (std::size_t i = 0; i < length; ++i) {
    if (data[i] == ctl_a) ++shown;
  }
  if (static_cast<std::size_t>(work_buffer.size) + shown >= work_buffer_capacity) return;
  std::uint8_t* block = work_buffer.end;
  append_value(data, length);
  expand_ctl_a(block);
}

// The bytes of the text before its control area, and the control area.
std::size_t body_length() {
  if (control_area.found && control_area.offset <= incoming_msg.text_len)
    return control_area.offset;
  return incoming_msg.text_len;
}

std::size_t control_area_length() {
  if (!control_area.found || control_area.offset > incoming_msg.text_len) return 0;
  return incoming_msg.text_len - control_area.offset;
}

void expand_routing() {
  std::size_t length = control_area_length();
  if (length != 0) append_text_block(incoming_msg.text + control_area.offset, length);
}

void expand_subject() {
  append_shown_value(incoming_msg.subject, incoming_msg.subject_len);
}

// The names of the set attribute bits, bit 0 first, joined by ", ".
void expand_flags() {
  char list[256];  // 16 names and 15 separators need 180 characters
  std::size_t used = 0;
  list[0] = '\0';
  std::uint16_t attribute = get_u16(incoming_msg.header, 10);
  for (int bit = 0; bit < 16; ++bit) {
    if ((attribute & (1u << bit)) == 0) continue;
    const char* name = attribute_table[bit] != nullptr ? attribute_table[bit] : "";
    int n = std::snprintf(list + used, sizeof list - used, "%s%s", used != 0 ? ", " : "", name);
    if (n > 0) used += static_cast<std::size_t>(n);
    if (used >= sizeof list) used = sizeof list - 1;
  }
  append_value(list, used);
}

void expand_sysop() {
  if (active_message_info != nullptr) append_text(active_message_info->system_sysop);
}

void expand_area() {
  std::size_t length = incoming_msg.area_len;
  if (length >= sizeof incoming_msg.area) length = sizeof incoming_msg.area - 1;
  append_shown_value(reinterpret_cast<const std::uint8_t*>(incoming_msg.area), length);
}

void expand_body() {
  std::size_t length = body_length();
  if (length != 0) append_text_block(incoming_msg.text, length);
}

void expand_date() {
  append_shown_value(incoming_msg.date, incoming_msg.date_len);
}
void expand_from() {
  append_shown_value(incoming_msg.from, incoming_msg.from_len);
}
void expand_to() {
  append_shown_value(incoming_msg.to, incoming_msg.to_len);
}

// One line per failure; each line goes in or is dropped by itself.
void expand_why() {
  unsigned count = message_failures.count <= max_failures ? message_failures.count : max_failures;
  for (unsigned i = 0; i < count; ++i) {
    char line[failure_line_size];
    append_value(line, format_failure_line(line, i + 1, failure_texts[i]));
  }
}

struct macro {
  const char* name;  // with its ampersand and closing period
  void (*expand)();
};

// In the order in which they are tried.
const macro macro_table[] = {
    {"&routing.", expand_routing}, {"&subject.", expand_subject}, {"&flags.", expand_flags},
    {"&SysOp.", expand_sysop},     {"&area.", expand_area},       {"&body.", expand_body},
    {"&date.", expand_date},       {"&from.", expand_from},       {"&why.", expand_why},
    {"&to.", expand_to},
};

}  // namespace

void expand() {
  const char* p = lexer.token;
  while (*p != '\0') {
    if (p[0] == '&' && p[1] == '&') {
      append_char('&');
      p += 2;
      continue;
    }
    if (*p == '\n') {
      append_char(cr);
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
        found->expand();
        p += std::strlen(found->name);
        continue;
      }
    }
    append_char(static_cast<std::uint8_t>(*p));
    ++p;
  }
}

void expand_ctl_a(std::uint8_t* start) {
  std::uint8_t* p = start;
  while (p < work_buffer.end) {
    auto* found = static_cast<std::uint8_t*>(std::memchr(p, ctl_a, work_buffer.end - p));
    if (found == nullptr || work_buffer.size >= work_buffer_capacity) return;
    std::memmove(found + 1, found, work_buffer.end - found);
    found[0] = '^';
    found[1] = 'a';
    ++work_buffer.end;
    ++work_buffer.size;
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

bool next_paragraph() {
  if (paragraph.begin == nullptr) {
    paragraph.begin = work_buffer.data;
    paragraph.text_left = work_buffer.size;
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
