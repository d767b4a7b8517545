// Zero-filled allocation with the fatal out-of-memory report.  Each block
// carries a small header that links it into a list of live blocks, so a
// block is always reachable until free_memory releases it.
#include "checker/base/memory.h"

#include <cstdlib>
#include <cstring>

#include "checker/base/log.h"
#include "checker/base/stop.h"

namespace qeb {

namespace {

struct alignas(std::max_align_t) block_header {
  block_header* previous;
  block_header* next;
};

// The live blocks, newest first.
block_header* live_blocks = nullptr;

}  // namespace

void* allocate_memory(std::size_t size) {
  void* raw = nullptr;
  if (size <= static_cast<std::size_t>(-1) - sizeof(block_header)) {
    raw = std::calloc(1, sizeof(block_header) + size);
  }
  if (raw == nullptr) {
    log_message(0, '!', "Could not allocate %zu byte%s of memory.\n", size, size <= 1 ? "" : "s");
    shutdown(3);
  }
  auto* header = static_cast<block_header*>(raw);
  header->previous = nullptr;
  header->next = live_blocks;
  if (live_blocks != nullptr) live_blocks->previous = header;
  live_blocks = header;
  return header + 1;
}

void free_memory(void* block) {
  if (block == nullptr) return;
  auto* header = static_cast<block_header*>(block) - 1;
  if (header->previous != nullptr) {
    header->previous->next = header->next;
  } else {
    live_blocks = header->next;
  }
  if (header->next != nullptr) header->next->previous = header->previous;
  std::free(header);
}

void free_all_memory() {
  while (live_blocks != nullptr) {
    block_header* next = live_blocks->next;
    std::free(live_blocks);
    live_blocks = next;
  }
}

char* string_duplicate(const char* text) {
  std::size_t length = std::strlen(text);
  char* copy = static_cast<char*>(allocate_memory(length + 1));
  std::memcpy(copy, text, length);
  return copy;
}

}  // namespace qeb
