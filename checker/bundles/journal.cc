// The bundle journal's bytes, field by field.
#include "checker/bundles/journal.h"

#include <cstring>

#include "checker/base/memory.h"
#include "common/le.h"

namespace qeb {

namespace {

// Converts a bundle journal to and from a flat byte record: a fixed head, the name without its
// terminator, a fixed middle part, the number pairs and a checksum over everything before it. A
// caller sizes its buffer with journal_size and then fills it with encode_journal; decode_journal
// checks lengths and checksum before it fills in the journal. The three must agree on the layout,
// so a change to one needs the others and a new version.
constexpr std::uint8_t magic[4] = {'Q', 'E', 'B', 'J'};
constexpr std::uint16_t version = 1;
constexpr std::size_t fixed_head = 8;     // magic, version, name length
constexpr std::size_t fixed_middle = 32;  // size, time, nanoseconds, inode, pair count
constexpr std::size_t pair_size = 8;
constexpr std::size_t checksum_size = 4;

std::uint32_t fnv1a(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 16777619u;
  }
  return hash;
}

void put_u64(std::uint8_t* p, std::size_t at, std::uint64_t v) {
  put_u32(p, at, static_cast<std::uint32_t>(v));
  put_u32(p, at + 4, static_cast<std::uint32_t>(v >> 32));
}

std::uint64_t get_u64(const std::uint8_t* p, std::size_t at) {
  return static_cast<std::uint64_t>(get_u32(p, at)) | static_cast<std::uint64_t>(get_u32(p, at + 4))
                                                          << 32;
}

}  // namespace

std::size_t journal_size(const bundle_journal& journal) {
  // A 5-character name with 2 pairs takes 8 + 5 + 32 + 16 + 4 = 65 bytes.
  return fixed_head + strnlen(journal.bundle_name, sizeof journal.bundle_name - 1) + fixed_middle +
         pair_size * journal.n_pairs + checksum_size;
}

void encode_journal(const bundle_journal& journal, std::uint8_t* out) {
  std::size_t name_length = strnlen(journal.bundle_name, sizeof journal.bundle_name - 1);
  std::memcpy(out, magic, sizeof magic);
  put_u16(out, 4, version);
  put_u16(out, 6, static_cast<std::uint16_t>(name_length));
  std::memcpy(out + fixed_head, journal.bundle_name, name_length);
  std::size_t at = fixed_head + name_length;
  put_u64(out, at, journal.bundle_size);
  put_u64(out, at + 8, static_cast<std::uint64_t>(journal.bundle_mtime));
  put_u32(out, at + 16, journal.bundle_mtime_ns);
  put_u64(out, at + 20, journal.bundle_inode);
  put_u32(out, at + 28, journal.n_pairs);
  at += fixed_middle;
  for (std::uint32_t i = 0; i < journal.n_pairs; ++i, at += pair_size) {
    put_u32(out, at, journal.pairs[i].temp_number);
    put_u32(out, at + 4, journal.pairs[i].final_number);
  }
  put_u32(out, at, fnv1a(out, at));
}

bool decode_journal(const std::uint8_t* bytes, std::size_t size, bundle_journal& journal) {
  // Set first, so that a false return leaves no pairs behind. A block the journal already held is
  // not freed here.
  journal.pairs = nullptr;
  journal.n_pairs = 0;
  if (size < fixed_head + fixed_middle + checksum_size) return false;
  if (std::memcmp(bytes, magic, sizeof magic) != 0 || get_u16(bytes, 4) != version) return false;
  std::size_t name_length = get_u16(bytes, 6);
  if (name_length == 0 || name_length >= sizeof journal.bundle_name) return false;
  // Repeated with the name length now known, so that the pair count below is read inside the
  // buffer.
  if (size < fixed_head + name_length + fixed_middle + checksum_size) return false;
  std::size_t at = fixed_head + name_length;
  std::uint32_t n_pairs = get_u32(bytes, at + 28);
  std::size_t rest = size - (at + fixed_middle + checksum_size);
  // Divides instead of multiplying, so a huge stored count cannot overflow. For the 65-byte
  // example, 65 - (13 + 32 + 4) leaves 16, which matches 2 pairs.
  if (rest % pair_size != 0 || rest / pair_size != n_pairs) return false;
  if (get_u32(bytes, size - checksum_size) != fnv1a(bytes, size - checksum_size)) return false;

  std::memcpy(journal.bundle_name, bytes + fixed_head, name_length);
  journal.bundle_name[name_length] = '\0';
  // A zero byte inside the name would make the string shorter than its stored length, so such a
  // journal is refused.
  if (std::memchr(journal.bundle_name, '\0', name_length) != nullptr) return false;
  journal.bundle_size = get_u64(bytes, at);
  journal.bundle_mtime = static_cast<std::int64_t>(get_u64(bytes, at + 8));
  journal.bundle_mtime_ns = get_u32(bytes, at + 16);
  journal.bundle_inode = get_u64(bytes, at + 20);
  at += fixed_middle;
  // Zero pairs still get room for one, so pairs is non-null after success. The block comes from
  // allocate_memory and must be released with free_memory.
  journal.pairs = static_cast<journal_pair*>(
      allocate_memory(sizeof(journal_pair) * (n_pairs != 0 ? n_pairs : 1)));
  for (std::uint32_t i = 0; i < n_pairs; ++i, at += pair_size) {
    journal.pairs[i].temp_number = get_u32(bytes, at);
    journal.pairs[i].final_number = get_u32(bytes, at + 4);
  }
  journal.n_pairs = n_pairs;
  return true;
}

}  // namespace qeb
