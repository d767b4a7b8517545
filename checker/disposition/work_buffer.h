// The work buffer: 65,500 bytes in which the template expansion, the info
// and saved messages and the copy of a passed-on bad message are composed in
// turn.  disposition/ owns it.
#pragma once
#include <cstdint>

namespace qeb {

constexpr std::uint16_t work_buffer_capacity = 65500;

struct work_buffer_record {
  std::uint8_t* data = nullptr;  // the buffer, allocated at start-up
  std::uint16_t size = 0;        // bytes of data in it
  std::uint8_t* end = nullptr;   // just past the data
};
extern work_buffer_record work_buffer;

// Allocated at start-up and freed by shutdown (which also forgets the
// kept template files).
void allocate_work_buffer();
void free_work_buffer();

}  // namespace qeb
