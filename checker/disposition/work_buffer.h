// The work buffer: 65,500 bytes in which the template expansion, the info
// and saved messages and the copy of a passed-on bad message are composed in
// turn.  The run owns it (disposition_state); its functions take it as `w`.
#pragma once
#include <cstdint>

namespace qeb {

constexpr std::uint16_t work_buffer_capacity = 65500;

struct work_buffer_record {
  std::uint8_t* data = nullptr;  // the buffer, allocated at start-up
  std::uint16_t size = 0;        // bytes of data in it
  std::uint8_t* end = nullptr;   // just past the data
};

// Allocated at start-up and freed by the end of the run.
void allocate_work_buffer(work_buffer_record& w);
void free_work_buffer(work_buffer_record& w);

// Empties the buffer.
inline void clear_work_buffer(work_buffer_record& w) {
  w.size = 0;
  w.end = w.data;
}

}  // namespace qeb
