// The journal of one bundle being unpacked: the file ".QEB-<bundle>.jnl"
// in the inbound directory that says which temporaries hold the bundle's
// packets and which packet name each is to get.  Once it is on disk the
// unpacking is committed: a later run finishes the renames and deletes the
// bundle instead of unpacking it again.  bundles/ owns the format; the
// tests build journals with it to play interrupted runs.
//
// Layout, little-endian, no padding:
//   0   4  magic "QEBJ"
//   4   2  version, 1
//   6   2  length n of the bundle's name (1 to 255)
//   8   n  the bundle's name, without a NUL
//   8+n 8  the bundle's size in bytes
//  16+n 8  its modification time, seconds
//  24+n 4  and nanoseconds
//  28+n 8  its inode number
//  36+n 4  number of pairs k
//  40+n 8k pairs: the temporary's number, then the packet's number
//  40+n+8k 4  FNV-1a checksum of every byte before it
#pragma once
#include <cstddef>
#include <cstdint>

namespace qeb {

// One packet of a bundle: held as ".QEB-%08lx.unp" until it is renamed to
// "%08lx.pkt".
struct journal_pair {
  std::uint32_t temp_number;   // the temporary ".QEB-%08lx.unp"
  std::uint32_t final_number;  // the packet name "%08lx.pkt" it is to get
};

// What a journal records.  pairs points at n_pairs entries owned by the caller.
struct bundle_journal {
  char bundle_name[256];          // the bundle's name in the inbound directory
  std::uint64_t bundle_size;      // its size, to tell it from a new file of the same name
  std::int64_t bundle_mtime;      // its modification time, seconds
  std::uint32_t bundle_mtime_ns;  // and nanoseconds
  std::uint64_t bundle_inode;     // its inode number
  std::uint32_t n_pairs;          // how many packets it held
  journal_pair* pairs;            // their temporaries and final names
};

// The size of the journal's encoding.
std::size_t journal_size(const bundle_journal& journal);

// Writes the journal's journal_size bytes into `out`.
void encode_journal(const bundle_journal& journal, std::uint8_t* out);

// Reads a journal's bytes; false when they are not a whole journal (wrong
// magic, version, lengths or checksum), `journal` then being unspecified.
// The pairs are allocated (allocate_memory); the caller frees them.
bool decode_journal(const std::uint8_t* bytes, std::size_t size, bundle_journal& journal);

}  // namespace qeb
