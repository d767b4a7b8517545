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

// A part of the message text (the body or the control area): copied, its
// trailing zero bytes dropped, its 0x01 bytes shown as ^a.
void append_text_block(const std::uint8_t* data, std::size_t length) {
  std::uint8_t* block = work_buffer.end;
  if (!append_value(data, length)) return;
  while (work_buffer.end > block && work_buffer.end[-1] == 0) {
    --work_buffer.end;
    --work_buffer.size;
  }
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
  append_value(incoming_msg.subject, incoming_msg.subject_len);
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
  append_value(incoming_msg.area, length);
}

void expand_body() {
  std::size_t length = body_length();
  if (length != 0) append_text_block(incoming_msg.text, length);
}

void expand_date() {
  append_value(incoming_msg.date, incoming_msg.date_len);
}
void expand_from() {
  append_value(incoming_msg.from, incoming_msg.from_len);
}
void expand_to() {
  append_value(incoming_msg.to, incoming_msg.to_len);
}

// One line per failure; each line goes in or is dropped by itself.
void expand_why() {
  unsigned count = message_failures.count <= max_failures ? message_failures.count : max_failures;
  for (unsigned i = 0; i < count; ++i) {
    char line[failure_text_size + 32];
    int n = std::snprintf(line, sizeof line, "    %u)  %.*s\r", i + 1,
                          static_cast<int>(strnlen(failure_texts[i], failure_text_size)),
                          failure_texts[i]);
    if (n > 0) append_value(line, static_cast<std::size_t>(n));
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
