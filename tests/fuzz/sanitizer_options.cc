// AddressSanitizer's defaults for the fuzz targets (ASAN_OPTIONS still
// overrides each of them).  A run of the checker allocates and frees a
// great deal; by default every allocation and free records a stack of 30
// frames, and freed memory waits in a quarantine of 256 MiB before it is
// used again, so that most of an input's time went to the allocator.  Five
// frames and 10 MiB (what large fuzzing services use) find the same faults:
// a report still shows the whole stack of the faulty access.  To see the
// whole stacks of its allocation and free, replay a finding with
// ASAN_OPTIONS=malloc_context_size=30.
extern "C" const char* __asan_default_options() {
  return "malloc_context_size=5:quarantine_size_mb=10";
}
