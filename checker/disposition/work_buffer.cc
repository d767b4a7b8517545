// The work buffer.
#include "checker/disposition/work_buffer.h"

#include "checker/base/memory.h"

namespace qeb {

// Allocates the buffer at its full fixed capacity and frees it, leaving the record empty either
// way.
void allocate_work_buffer(work_buffer_record& w) {
  w.data = static_cast<std::uint8_t*>(allocate_memory(work_buffer_capacity));
  // Must follow the allocation: it points end, which appends write through, at the new block.
  clear_work_buffer(w);
}

void free_work_buffer(work_buffer_record& w) {
  free_memory(w.data);
  w = {};
}

}  // namespace qeb
