// Zero-filled allocation with the fatal out-of-memory report.
#include "checker/config/memory.h"

#include <cstdlib>
#include <cstring>

#include "checker/driver/log.h"
#include "checker/driver/run.h"
#include "common/commas.h"

namespace qeb {

// Hands out zero-filled heap blocks, which string_duplicate relies on and free_memory releases.
void* allocate_memory(std::size_t size) {
  // calloc may return null for size 0, so one byte is requested and null means failure only.
  void* block = std::calloc(1, size == 0 ? 1 : size);
  if (block == nullptr) {
    log_message(0, '!', "Could not allocate %zu byte%s of memory.\n", size, size <= 1 ? "" : "s");
    shutdown(3);
  }
  return block;
}

void free_memory(void* block) { std::free(block); }

char* string_duplicate(const char* text) {
  std::size_t length = std::strlen(text);
  char* copy = static_cast<char*>(allocate_memory(length + 1));
  // The terminator is not copied: the extra byte is already zero.
  std::memcpy(copy, text, length);
  return copy;
}

}  // namespace qeb
