// The work buffer.
#include "checker/disposition/work_buffer.h"

#include "checker/base/memory.h"

namespace qeb {

std::uint8_t* w = nullptr;
std::uint16_t w_size = 0;
std::uint8_t* w_ptr = nullptr;

void allocate_work_buffer() {
  w = static_cast<std::uint8_t*>(allocate_memory(w_capacity));
  w_size = 0;
  w_ptr = w;
}

void free_work_buffer() {
  free_memory(w);
  w = nullptr;
  w_ptr = nullptr;
  w_size = 0;
}

}  // namespace qeb
