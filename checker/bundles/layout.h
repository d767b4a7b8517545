// What a bundle's own structure says of it, read from its bytes beside
// libarchive: whether the archive ends where the file ends, how many
// entries it holds, how much they unpack to, and whether it is solid or
// encrypted.  libarchive stops without an error at many cuts (a RAR
// archive cut at a member's end, a ZIP archive whose central directory is
// cut off while a stored ZIP member holds one of its own), so a bundle is
// taken only when this layout is whole and libarchive gave every entry it
// counts.  bundles/ owns it.
//
// Per format:
//   ZIP    the end record ends the file (its comment reaches exactly to the
//          end), the central directory it points at (ZIP64 too) ends where
//          the end records begin, and holds as many entries as it says;
//   RAR 4  the block chain from the archive header reaches an end block
//          that ends the file, every block header with a good CRC;
//   RAR 5  the same with the headers of RAR 5;
//   7z, LHA  libarchive alone (a cut archive already fails there).
#pragma once
#include <cstddef>
#include <cstdint>

#include "checker/bundles/bundle_formats.h"

namespace qeb {

struct bundle_layout {
  const char* damage = nullptr;     // why the archive is not whole, or null
  bool counted = false;             // the counts below come from the archive's own structure
  std::uint64_t n_entries = 0;      // its entries of every kind (files, directories, links)
  std::uint64_t unpacked_size = 0;  // the sum of the sizes its entries declare
  bool sizes_known = true;          // every entry declares its size
  bool solid = false;               // a solid archive (RAR)
  bool encrypted = false;           // an entry, or the headers, are encrypted
};

// The scratch room read_layout needs: the last 65,557 bytes of a ZIP
// archive hold its end record.
inline constexpr std::size_t layout_buffer_size = 65600;

// Reads the layout of the bundle open at `fd`, `size` bytes long, as its
// format's row of bundle_formats says (`layout`).  `buffer` is
// scratch room of `buffer_size` bytes, at least layout_buffer_size.
bundle_layout read_layout(int fd, std::uint64_t size, layout_reading layout, std::uint8_t* buffer,
                          std::size_t buffer_size);

}  // namespace qeb
