// The work buffer.
#include "checker/disposition/work_buffer.h"

#include "checker/base/memory.h"
#include "checker/disposition/info.h"

namespace qeb {

// Creates and releases the one shared buffer, which starts empty with its end at its first byte.
work_buffer_record work_buffer;

void allocate_work_buffer() {
  work_buffer.data = static_cast<std::uint8_t*>(allocate_memory(work_buffer_capacity));
  work_buffer.size = 0;
  work_buffer.end = work_buffer.data;
}

void free_work_buffer() {
  free_memory(work_buffer.data);
  // Clears the pointers and size together, so none still refers to freed memory.
  work_buffer = {};
  forget_template_files();
}

}  // namespace qeb
