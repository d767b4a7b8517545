// The template language of info messages: a template line expanded into the
// work buffer, with its line end turned into CR and its macros (&from.,
// &why., &body., ...) replaced by the bad message's fields, failures and
// settings; and the paragraph walk through the work buffer that cuts long
// texts into several messages.
#pragma once
#include <cstddef>
#include <cstdint>

#include "checker/checks/catalogue.h"

namespace qeb {

// The paragraph walk through the work buffer: the current paragraph, a
// run of bytes ended by a CR (and the LFs right behind it) or by the end of
// the data.  A new record (begin null) starts a walk from the buffer's
// start.
struct paragraph_record {
  std::uint8_t* begin = nullptr;  // its first byte; null before the first paragraph
  std::uint8_t* last = nullptr;   // its last byte
  std::uint16_t length = 0;       // its bytes
  std::uint16_t text_left = 0;    // the bytes of the work buffer's data behind it
};

struct message_context;
struct work_buffer_record;

// Expands the template line `line` with the fields of the bad message m
// and appends it to the work buffer w.
void expand(const message_context& m, work_buffer_record& w, const char* line);

// Shows every byte 0x01 from `start` to the end of the work buffer's data
// as the two characters "^a", while the buffer has room.
void expand_ctl_a(work_buffer_record& w, std::uint8_t* start);

// Steps the walk to the next paragraph of the work buffer; false when used up.
bool next_paragraph(const work_buffer_record& w, paragraph_record& paragraph);

// The form in which a text of the bad message's header (or a failure text
// quoting one) goes into a message the checker writes: 0x01, LF and CR,
// which could begin a kludge line or a line of the message, are each shown
// by a caret and a sign (^a, ^j, ^m); every other byte stays.  The length
// of that form, and the form written to `out`, which has room for it
// (twice the text at most), giving its length.
std::size_t text_shown_length(const std::uint8_t* text, std::size_t length);
std::size_t show_text(const std::uint8_t* text, std::size_t length, std::uint8_t* out);

// The room for a failure's line, its text shown as above.
constexpr std::size_t failure_line_size = 2 * failure_text_size + 32;

// Formats the line of failure `number` (from 1) as &why. and the saved
// copy list it, "    1)  text\r", into `line` (failure_line_size bytes);
// gives its length.
std::size_t format_failure_line(char* line, unsigned number, const char* text);

}  // namespace qeb
