// The work buffer w: 65,500 bytes in which the template expansion, the info
// and saved messages and the copy of a passed-on bad message are composed in
// turn.  disposition/ owns it.
#pragma once
#include <cstdint>

namespace qeb {

constexpr std::uint16_t w_capacity = 65500;

extern std::uint8_t* w;       // the buffer
extern std::uint16_t w_size;  // bytes of data in it
extern std::uint8_t* w_ptr;   // just past the data

// Allocated at start-up and freed by shutdown.
void allocate_work_buffer();
void free_work_buffer();

}  // namespace qeb
