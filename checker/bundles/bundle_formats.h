// The kinds of archive a mail bundle may be, one row each: the name the
// log lines give it, the first bytes that show it, how its own structure
// is read beside libarchive (layout.h), and libarchive's readers of it.
// An ARC or ARJ bundle has no reader: it is left unchecked.
#pragma once
#include <cstddef>
#include <cstdint>

#include "checker/bundles/archive_library.h"

namespace qeb {

// How a format's own structure is read beside libarchive (read_layout).
enum class layout_reading {
  by_libarchive,  // 7z and LHA: libarchive's reading alone decides (a cut archive fails there)
  zip,            // the end records and the central directory
  rar,            // the block chain of RAR 4 or RAR 5
};

// A reader of libarchive, as archive_library holds it.
using archive_reader_setup = decltype(&::archive_read_support_format_zip);

struct bundle_format_entry {
  const char* name;  // "ZIP", "LHA", "RAR", "7Z", "ARJ", "ARC"
  // True when a file's first `size` bytes are of this format.
  bool (*shows)(const std::uint8_t* bytes, std::size_t size);
  layout_reading layout;
  // The readers it is read with, in archive_library; null for none (the
  // format is not unpacked) and after the last.
  archive_reader_setup archive_library_record::*readers[2];
};

// The formats, in the order their first bytes are tried.
inline constexpr std::size_t n_bundle_formats = 6;
extern const bundle_format_entry bundle_formats[n_bundle_formats];

// The format a bundle's first bytes show, or null for none of these.
const bundle_format_entry* bundle_format(const std::uint8_t* bytes, std::size_t size);

// Whether bundles of the format are unpacked (it has a reader).
inline bool is_unpacked(const bundle_format_entry& format) {
  return format.readers[0] != nullptr;
}

}  // namespace qeb
