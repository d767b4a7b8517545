// The template language of info messages: a template line expanded into the
// work buffer, with its line end turned into CR and its macros (&from.,
// &why., &body., ...) replaced by the bad message's fields, failures and
// settings; and the paragraph walk through the work buffer that cuts long
// texts into several messages.
#pragma once
#include <cstdint>

namespace qeb {

// --- The paragraph walk ---
extern std::uint8_t* paragraph_begin_ptr;  // null before the first paragraph
extern std::uint8_t* paragraph_end_ptr;    // its last byte
extern std::uint16_t paragraph_length;
extern std::uint16_t paragraph_unprocessed_text_left;

// Expands the template line in `token` and appends it to the work buffer.
void expand();

// Shows every byte 0x01 from `start` to the end of the work buffer's data
// as the two characters "^a", while the buffer has room.
void expand_ctl_a(std::uint8_t* start);

// Steps to the next paragraph of the work buffer; false when used up.
bool next_paragraph();

}  // namespace qeb
