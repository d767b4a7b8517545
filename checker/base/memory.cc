// Zero-filled allocation with the fatal out-of-memory report.  Each block
// carries a small header that links it into a list of live blocks, so a
// block is always reachable until free_memory releases it.
#include "checker/base/memory.h"

#include <cstdlib>
#include <cstring>

#include "checker/base/log.h"
#include "checker/base/stop.h"

namespace qeb {

struct alignas(std::max_align_t) allocation_header {
  allocation_header* previous;
  allocation_header* next;
};

namespace {

// The blocks allocated and not yet freed.
struct allocation_list {
  allocation_header* newest = nullptr;  // the live blocks, newest first, chained both ways
};
allocation_list allocations;

}  // namespace

const allocation_header* newest_allocation() {
  return allocations.newest;
}

void* allocate_memory(std::size_t size) {
  void* raw = nullptr;
  if (size <= static_cast<std::size_t>(-1) - sizeof(allocation_header)) {
    raw = std::calloc(1, sizeof(allocation_header) + size);
  }
  if (raw == nullptr) {
    log_message(0, '!', "Could not allocate %zu byte%s of memory.\n", size, size <= 1 ? "" : "s");
    shutdown(3);
  }
  auto* header = static_cast<allocation_header*>(raw);
  header->previous = nullptr;
  header->next = allocations.newest;
  if (allocations.newest != nullptr) allocations.newest->previous = header;
  allocations.newest = header;
  return header + 1;
}

void free_memory(void* block) {
  if (block == nullptr) return;
  auto* header = static_cast<allocation_header*>(block) - 1;
  if (header->previous != nullptr) {
    header->previous->next = header->next;
  } else {
    allocations.newest = header->next;
  }
  if (header->next != nullptr) header->next->previous = header->previous;
  std::free(header);
}

void free_all_memory() {
  while (allocations.newest != nullptr) {
    allocation_header* next = allocations.newest->next;
    std::free(allocations.newest);
    allocations.newest = next;
  }
}

void free_memory_since(const allocation_header* mark) {
  while (allocations.newest != nullptr && allocations.newest != mark) {
    allocation_header* next = allocations.newest->next;
    std::free(allocations.newest);
    allocations.newest = next;
    if (next != nullptr) next->previous = nullptr;
  }
}

char* string_duplicate(const char* text) {
  std::size_t length = std::strlen(text);
  char* copy = static_cast<char*>(allocate_memory(length + 1));
  std::memcpy(copy, text, length);
  return copy;
}

}  // namespace qeb
