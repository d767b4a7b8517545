// Memory and string helpers of the whole checker.  Every block is
// zero-filled; running out of memory is fatal ("Could not allocate ...").
// Every block stays chained in a list of memory.cc's own until it is freed,
// so that nothing the configuration keeps for the whole run is ever lost:
// the allocator is a service of the whole process, as malloc is.
#pragma once
#include <cstddef>

namespace qeb {

// The header in front of every block (memory.cc).
struct allocation_header;

// The newest block still allocated, or null (a harness's mark).
const allocation_header* newest_allocation();

// A zero-filled block of the size; ends the run when none is available.
void* allocate_memory(std::size_t size);

// Frees a block from allocate_memory (or does nothing for null).
void free_memory(void* block);

// An allocated copy of the text.
char* string_duplicate(const char* text);

// For a harness that runs the checker many times in one process: frees
// every block still allocated (the owners must forget their pointers).
void free_all_memory();

// For a harness that keeps what was allocated up to a point (the
// configuration, read once) across many runs: frees every block allocated
// after `mark`, the newest block when the mark was taken
// (newest_allocation() then; null frees all).  Blocks up to the mark must
// not have been freed since.
void free_memory_since(const allocation_header* mark);

}  // namespace qeb
