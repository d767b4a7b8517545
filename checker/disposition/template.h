// The template language of info messages: a template line expanded into the
// work buffer, with its line end turned into CR and its macros (&from.,
// &why., &body., ...) replaced by the bad message's fields, failures and
// settings; and the paragraph walk through the work buffer that cuts long
// texts into several messages.
#pragma once
#include <cstdint>

namespace qeb {

// The paragraph walk through the work buffer: the current paragraph, a
// run of bytes ended by a CR (and the LFs right behind it) or by the end of
// the data.  Set begin to null to start a walk from the buffer's start.
struct paragraph_record {
  std::uint8_t* begin = nullptr;  // its first byte; null before the first paragraph
  std::uint8_t* last = nullptr;   // its last byte
  std::uint16_t length = 0;       // its bytes
  std::uint16_t text_left = 0;    // the bytes of the work buffer's data behind it
};
extern paragraph_record paragraph;

// Expands the template line in `token` and appends it to the work buffer.
void expand();

// Shows every byte 0x01 from `start` to the end of the work buffer's data
// as the two characters "^a", while the buffer has room.
void expand_ctl_a(std::uint8_t* start);

// Steps to the next paragraph of the work buffer; false when used up.
bool next_paragraph();

}  // namespace qeb
