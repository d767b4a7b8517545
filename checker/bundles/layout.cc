// The layouts of ZIP, RAR 4 and RAR 5 archives, walked field by field.
#include "checker/bundles/layout.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/file_system.h"
#include "common/le.h"
#include "common/saturate.h"

namespace qeb {

namespace {

// The reasons a layout is not whole.
constexpr const char* end_missing = "the end of the archive is missing";
constexpr const char* cannot_read = "it cannot be read";
constexpr const char* bad_header = "a block header is damaged";

// Reads the bundle through a window of the caller's buffer.
class window_reader {
 public:
  // The buffer stays the caller's and is overwritten whenever get has to read, so a pointer from
  // get holds only until the next call of it.
  window_reader(int fd, std::uint64_t size, std::uint8_t* buffer, std::size_t buffer_size)
      : fd_(fd), size_(size), buffer_(buffer), room_(buffer_size) {}

  std::uint64_t size() const { return size_; }
  bool failed() const { return failed_; }

  // The n bytes at `at` (n at most the buffer's size), or null when they
  // are not all in the file or cannot be read.
  const std::uint8_t* get(std::uint64_t at, std::size_t n) {
    // The position is tested before the subtraction, which would wrap for one past the end. A
    // refusal here leaves failed_ alone, so the caller can tell a field that points outside the
    // file from a read that went wrong.
    if (n > room_ || at > size_ || n > size_ - at) return nullptr;
    // A request wholly inside the window costs no read: with 1000 bytes held from 5000 on, 46
    // bytes at 5100 come from buffer_ + 100, while 46 at 5960 would need 1006 and move the window.
    if (at >= start_ && at - start_ + n <= length_) return buffer_ + (at - start_);
    std::size_t want = static_cast<std::size_t>(size_ - at < room_ ? size_ - at : room_);
    std::size_t got = 0;
    while (got < want) {
      ssize_t n_read = fs().pread(fd_, buffer_ + got, want - got, static_cast<off_t>(at + got));
      if (n_read < 0 && errno == EINTR) continue;
      // Zero means that the file ends before the size given for it, which counts as a failed read
      // when fewer than n bytes came.
      if (n_read <= 0) break;
      got += static_cast<std::size_t>(n_read);
    }
    start_ = at;
    length_ = got;
    if (got < n) {
      failed_ = true;
      return nullptr;
    }
    return buffer_;
  }

 private:
  int fd_;
  std::uint64_t size_;
  std::uint8_t* buffer_;
  std::size_t room_;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
  bool failed_ = false;
};

std::uint64_t get_u64(const std::uint8_t* p, std::size_t at) {
  return static_cast<std::uint64_t>(get_u32(p, at)) | static_cast<std::uint64_t>(get_u32(p, at + 4))
                                                          << 32;
}

// The CRC-32 of ZIP and RAR (polynomial 0xEDB88320).
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t size) {
  static std::uint32_t table[256];
  // Entry 0 is zero even in a filled table, so entry 1 (0x77073096 once filled) shows whether it
  // was built.
  if (table[1] == 0) {
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
  }
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// A fresh layout with nothing but the reason: entries and sizes counted before the damage are
// dropped.
bundle_layout damaged(const char* why) {
  bundle_layout layout;
  layout.damage = why;
  return layout;
}

// The layout's damage when the reader failed rather than the structure.
bundle_layout unreadable_or(window_reader& in, const char* why) {
  return damaged(in.failed() ? cannot_read : why);
}

// --- ZIP -------------------------------------------------------------------

constexpr std::size_t zip_end_size = 22;        // the end of central directory record
constexpr std::size_t zip_max_comment = 65535;  // its comment, at most
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_end_size = 56;  // the ZIP64 end record without its extension
constexpr std::size_t zip_entry_size = 46;  // a central directory entry without its names

bool has_signature(const std::uint8_t* p, std::uint8_t third, std::uint8_t fourth) {
  return p[0] == 'P' && p[1] == 'K' && p[2] == third && p[3] == fourth;
}

// The ZIP64 sizes of an entry whose 32-bit fields are full: the extra
// field 0x0001 holds them, in this order, only for the fields that are.
bool zip64_sizes(const std::uint8_t* extra, std::size_t length, bool size_full,
                 std::uint64_t& unpacked) {
  // Steps over the extra fields, each an id and a length of two bytes and then the data. Fewer
  // than 4 bytes left at the end are passed over; a field longer than what is left makes the extra
  // area bad.
  for (std::size_t at = 0; at + 4 <= length;) {
    std::uint16_t id = get_u16(extra, at);
    std::size_t data = get_u16(extra, at + 2);
    if (at + 4 + data > length) return false;
    if (id == 0x0001) {
      if (!size_full) return true;
      if (data < 8) return false;
      unpacked = get_u64(extra, at + 4);
      return true;
    }
    at += 4 + data;
  }
  return !size_full;
}

// Works from the back: the end record, the ZIP64 record when there is one, then each directory
// entry. Their positions and counts must agree exactly; the members' own local headers are not
// looked at.
bundle_layout zip_layout(window_reader& in) {
  const std::uint64_t size = in.size();
  if (size < zip_end_size) return damaged(end_missing);
  std::size_t tail = static_cast<std::size_t>(
      size < zip_end_size + zip_max_comment ? size : zip_end_size + zip_max_comment);
  const std::uint8_t* bytes = in.get(size - tail, tail);
  if (bytes == nullptr) return damaged(cannot_read);
  // The end record whose comment reaches exactly to the end of the file
  // (a ZIP member or a comment may hold other "PK\5\6" bytes).
  std::size_t end_at = tail;
  // Goes from the last place where a record can fit down to 0. The step is in the condition, as
  // the index is unsigned: for a file of 22 bytes it starts as 1 and the only pass has it at 0.
  for (std::size_t at = tail - zip_end_size + 1; at-- > 0;) {
    if (has_signature(bytes + at, 5, 6) && at + zip_end_size + get_u16(bytes, at + 20) == tail) {
      end_at = at;
      break;
    }
  }
  if (end_at == tail) return damaged(end_missing);
  const std::uint64_t end_offset = size - tail + end_at;
  const std::uint8_t* end = bytes + end_at;
  // These fields are all taken from the window before the locator is fetched, since that may move
  // the window and end would then point at other bytes.
  std::uint64_t n_entries = get_u16(end, 10);
  std::uint64_t directory_size = get_u32(end, 12);
  std::uint64_t directory_offset = get_u32(end, 16);
  bool multi_disk = get_u16(end, 4) != 0 || get_u16(end, 6) != 0 || get_u16(end, 8) != n_entries;
  std::uint64_t directory_end = end_offset;

  // A field with all bits set says that its true value is in the ZIP64 record; full is cleared
  // only when that record is found.
  bool full = n_entries == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF;
  // The locator, when there is one, lies directly before the end record. It is looked for even
  // when no field is full, and the values of the record it leads to then replace those of the end
  // record.
  if (end_offset >= zip64_locator_size) {
    const std::uint64_t locator_at = end_offset - zip64_locator_size;
    const std::uint8_t* locator = in.get(locator_at, zip64_locator_size);
    if (locator == nullptr) return damaged(cannot_read);
    if (has_signature(locator, 6, 7)) {
      const std::uint32_t record_disk = get_u32(locator, 4);
      const std::uint64_t record_at = get_u64(locator, 8);
      const std::uint32_t n_disks = get_u32(locator, 16);
      const std::uint8_t* record =
          record_at <= locator_at ? in.get(record_at, zip64_end_size) : nullptr;
      if (record != nullptr && has_signature(record, 6, 6)) {
        // The record's own size leaves out its first 12 bytes and must reach exactly to the
        // locator: a record of 56 bytes states 44. The test for less than 12 comes first to keep
        // the subtraction from wrapping.
        if (record_disk != 0 || n_disks != 1 || locator_at - record_at < 12 ||
            get_u64(record, 4) != locator_at - record_at - 12) {
          return damaged("its ZIP64 end record does not agree with its end record");
        }
        multi_disk = multi_disk || get_u32(record, 16) != 0 || get_u32(record, 20) != 0 ||
                     get_u64(record, 24) != get_u64(record, 32);
        n_entries = get_u64(record, 32);
        directory_size = get_u64(record, 40);
        directory_offset = get_u64(record, 48);
        directory_end = record_at;
        full = false;
      }
    }
  }
  if (full) return damaged("its ZIP64 end record is missing");
  if (multi_disk) return damaged("a ZIP archive of several disks");
  // The directory must fill the space up to directory_end exactly: offset 1000 and size 200 need
  // an end at 1200. Bytes put before the archive without changing its offsets, or a gap after the
  // directory, fail here.
  if (directory_offset > directory_end || directory_end - directory_offset != directory_size) {
    return damaged("its end record does not agree with its central directory");
  }

  bundle_layout layout;
  layout.counted = true;
  std::uint64_t at = directory_offset;
  while (at < directory_end) {
    const std::uint8_t* entry = in.get(at, 4);
    if (entry == nullptr) return damaged(cannot_read);
    if (has_signature(entry, 5, 5)) {  // the directory's digital signature ends it
      entry = in.get(at, 6);
      if (entry == nullptr || at + 6 + get_u16(entry, 4) != directory_end) {
        return unreadable_or(in, "its central directory is damaged");
      }
      break;
    }
    entry = in.get(at, zip_entry_size);
    if (entry == nullptr || !has_signature(entry, 1, 2)) {
      return unreadable_or(in, "its central directory is damaged");
    }
    // Every field before the extra field is read: reading it may move the window.
    const std::size_t name_length = get_u16(entry, 28), extra_length = get_u16(entry, 30),
                      comment_length = get_u16(entry, 32);
    if ((get_u16(entry, 8) & 0x0001) != 0 || get_u16(entry, 10) == 99) layout.encrypted = true;
    std::uint64_t unpacked = get_u32(entry, 24);
    const std::uint64_t entry_end =
        at + zip_entry_size + name_length + extra_length + comment_length;
    if (entry_end > directory_end) return damaged("its central directory is damaged");
    const std::uint8_t* extra = in.get(at + zip_entry_size + name_length, extra_length);
    if (extra == nullptr || !zip64_sizes(extra, extra_length, unpacked == 0xFFFFFFFF, unpacked)) {
      return unreadable_or(in, "its central directory is damaged");
    }
    ++layout.n_entries;
    layout.unpacked_size = add_saturating(layout.unpacked_size, unpacked);
    at = entry_end;
  }
  if (layout.n_entries != n_entries) {
    return damaged("its end record does not agree with its central directory");
  }
  return layout;
}

// --- RAR 4 -----------------------------------------------------------------

constexpr std::size_t rar4_marker_size = 7;
constexpr std::size_t rar4_block_head = 7;  // CRC, type, flags, size
constexpr std::size_t rar4_file_head = 32;  // a file header up to its name
constexpr std::uint8_t rar4_archive_block = 0x73;
constexpr std::uint8_t rar4_file_block = 0x74;
constexpr std::uint8_t rar4_service_block = 0x7A;
constexpr std::uint8_t rar4_end_block = 0x7B;

// Walks the blocks from the marker to the end block by the lengths of each header and its data.
// Reaching the end of the file without an end block is damage, as a cut between two blocks would
// otherwise not show.
bundle_layout rar4_layout(window_reader& in) {
  const std::uint64_t size = in.size();
  bundle_layout layout;
  layout.counted = true;
  bool archive_header = false;
  for (std::uint64_t at = rar4_marker_size;;) {
    if (at == size) return damaged("it has no end block");
    const std::uint8_t* head = in.get(at, rar4_block_head);
    if (head == nullptr) return unreadable_or(in, end_missing);
    std::uint8_t type = head[2];
    std::uint16_t flags = get_u16(head, 3);
    std::size_t head_size = get_u16(head, 5);
    // A smaller size would not cover the fixed fields, and one below 2 would make the length given
    // to crc32 wrap.
    if (head_size < rar4_block_head) return damaged(bad_header);
    head = in.get(at, head_size);
    if (head == nullptr) return unreadable_or(in, end_missing);
    // The stored CRC is the low 16 bits of a CRC-32 over the header from its type byte on.
    if ((crc32(head + 2, head_size - 2) & 0xFFFF) != get_u16(head, 0)) {
      return damaged(bad_header);
    }
    if (!archive_header && type != rar4_archive_block) {
      return damaged("its archive header is missing");
    }
    std::uint64_t data_size = 0;
    if (type == rar4_archive_block) {
      archive_header = true;
      if ((flags & 0x0001) != 0) return damaged("one volume of an archive of several");
      if ((flags & 0x0008) != 0) layout.solid = true;
      if ((flags & 0x0080) != 0) {  // the headers are encrypted: nothing more can be read
        // The rest of the file goes unchecked, and the counts say nothing of the members behind
        // this header.
        layout.encrypted = true;
        return layout;
      }
    } else if (type == rar4_file_block || type == rar4_service_block) {
      bool large = (flags & 0x0100) != 0;
      // The high halves of both sizes sit at offsets 32 to 39, so a large header needs 40 bytes,
      // another one 32.
      if (head_size < rar4_file_head + (large ? 8 : 0)) return damaged(bad_header);
      data_size = get_u32(head, 7);
      std::uint64_t unpacked = get_u32(head, 11);
      if (large) {
        data_size |= static_cast<std::uint64_t>(get_u32(head, 32)) << 32;
        unpacked |= static_cast<std::uint64_t>(get_u32(head, 36)) << 32;
      }
      if (type == rar4_file_block) {
        if ((flags & 0x0003) != 0) return damaged("a member is split across volumes");
        if ((flags & 0x0004) != 0) layout.encrypted = true;
        if ((flags & 0x0010) != 0) layout.solid = true;
        ++layout.n_entries;
        layout.unpacked_size = add_saturating(layout.unpacked_size, unpacked);
      }
    } else if ((flags & 0x8000) != 0) {  // another block with data after its header
      if (head_size < rar4_block_head + 4) return damaged(bad_header);
      data_size = get_u32(head, 7);
    }
    // get has shown that the header lies within the file, so the subtraction cannot wrap; and data
    // that fit keep next at size or below, which is why the loop need only test for at == size.
    if (data_size > size - at - head_size) return damaged(end_missing);
    std::uint64_t next = at + head_size + data_size;
    if (type == rar4_end_block) {
      if ((flags & 0x0001) != 0) return damaged("one volume of an archive of several");
      if (next != size) return damaged("data follow the end of the archive");
      return layout;
    }
    at = next;
  }
}

// --- RAR 5 -----------------------------------------------------------------

constexpr std::size_t rar5_marker_size = 8;
constexpr std::uint64_t rar5_max_header = 2u << 20;  // the format's bound on a header's size

// Reads a variable-length number (seven bits a byte, lowest first) from
// p[at, end); false when it runs past the end or beyond 64 bits.
bool get_vint(const std::uint8_t* p, std::size_t& at, std::size_t end, std::uint64_t& value) {
  // The top bit of a byte says that another follows: the bytes AC 02 give 0x2C + (2 << 7) = 300.
  // The position moves past the bytes read, also when the result is false.
  value = 0;
  for (int shift = 0; shift < 64 && at < end; shift += 7) {
    std::uint8_t byte = p[at++];
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// The same walk as rar4_layout, over headers whose fields vary in length. head is the block's
// start and field the offset of the next field in it, moved on by each get_vint.
bundle_layout rar5_layout(window_reader& in) {
  const std::uint64_t size = in.size();
  bundle_layout layout;
  layout.counted = true;
  bool archive_header = false;
  for (std::uint64_t at = rar5_marker_size;;) {
    if (at == size) return damaged("it has no end block");
    // The CRC and the header's size, which takes at most three bytes.
    std::size_t probe = static_cast<std::size_t>(size - at < 7 ? size - at : 7);
    const std::uint8_t* head = in.get(at, probe);
    if (head == nullptr) return unreadable_or(in, end_missing);
    std::size_t field = 4;
    std::uint64_t header_size = 0;
    // field starts behind the 4 bytes of the CRC. With all 7 bytes there, a size that does not end
    // among them is a bad header; with fewer, the file is taken as cut.
    if (probe <= field || !get_vint(head, field, probe, header_size)) {
      return probe < 7 ? damaged(end_missing) : damaged(bad_header);
    }
    if (header_size == 0 || header_size > rar5_max_header) {
      return damaged(bad_header);
    }
    // The stated size counts from after itself: a one-byte size of 20 gives a header of 4 + 1 + 20
    // = 25 bytes.
    std::size_t head_size = field + static_cast<std::size_t>(header_size);
    if (head_size > size - at) return damaged(end_missing);
    // The whole header may need a new read, which moves the window; field is an offset and stays
    // right.
    head = in.get(at, head_size);
    if (head == nullptr) return damaged(cannot_read);
    if (crc32(head + 4, head_size - 4) != get_u32(head, 0)) return damaged(bad_header);

    std::uint64_t type = 0, flags = 0, extra_size = 0, data_size = 0;
    // The order is that of the header, and && keeps it: flags must be read before they say whether
    // the two sizes are there. The last test keeps extra_at from falling before field.
    bool read = get_vint(head, field, head_size, type) && get_vint(head, field, head_size, flags) &&
                ((flags & 0x0001) == 0 || get_vint(head, field, head_size, extra_size)) &&
                ((flags & 0x0002) == 0 || get_vint(head, field, head_size, data_size)) &&
                extra_size <= head_size - field;
    if (!read) return damaged(bad_header);
    const std::size_t extra_at = head_size - static_cast<std::size_t>(extra_size);
    // The archive encryption header, when there is one, comes first.
    if (!archive_header && type != 1 && type != 4) return damaged("its archive header is missing");
    if ((flags & 0x0018) != 0) return damaged("a member is split across volumes");

    if (type == 1) {  // the archive header
      archive_header = true;
      std::uint64_t archive_flags = 0;
      if (!get_vint(head, field, extra_at, archive_flags)) return damaged(bad_header);
      if ((archive_flags & 0x0001) != 0) return damaged("one volume of an archive of several");
      if ((archive_flags & 0x0004) != 0) layout.solid = true;
    } else if (type == 2 || type == 3) {  // a file, or service data
      std::uint64_t file_flags = 0, unpacked = 0, attributes = 0, compression = 0;
      if (!get_vint(head, field, extra_at, file_flags) ||
          !get_vint(head, field, extra_at, unpacked) ||
          !get_vint(head, field, extra_at, attributes)) {
        return damaged(bad_header);
      }
      // A modification time and a CRC of 4 bytes each are there only when flagged, and neither is
      // needed; the compression field comes after them.
      field += ((file_flags & 0x0002) != 0 ? 4 : 0) + ((file_flags & 0x0004) != 0 ? 4 : 0);
      if (field > extra_at || !get_vint(head, field, extra_at, compression)) {
        return damaged(bad_header);
      }
      // The extra area's records: a file encryption record (type 1) marks
      // the data as encrypted.
      for (std::size_t record = extra_at; record < head_size;) {
        // A record's size counts from after the size itself and covers at least the type, so 0 is
        // damage, and the loop moves on in every pass.
        std::size_t p = record;
        std::uint64_t record_size = 0, record_type = 0;
        if (!get_vint(head, p, head_size, record_size) || record_size == 0 ||
            record_size > head_size - p) {
          return damaged(bad_header);
        }
        const std::size_t record_end = p + static_cast<std::size_t>(record_size);
        if (!get_vint(head, p, record_end, record_type)) return damaged(bad_header);
        if (record_type == 0x01 && type == 2) layout.encrypted = true;
        record = record_end;
      }
      if (type == 2) {
        if ((compression & 0x0040) != 0) layout.solid = true;
        // The size field is still there and still added below, so unpacked_size is no true total
        // once sizes_known is false.
        if ((file_flags & 0x0008) != 0) layout.sizes_known = false;
        ++layout.n_entries;
        layout.unpacked_size = add_saturating(layout.unpacked_size, unpacked);
      }
    } else if (type == 4) {  // the headers after it are encrypted
      layout.encrypted = true;
      return layout;
    }
    if (data_size > size - at - head_size) return damaged(end_missing);
    std::uint64_t next = at + head_size + data_size;
    if (type == 5) {
      std::uint64_t end_flags = 0;
      if (!get_vint(head, field, extra_at, end_flags)) return damaged(bad_header);
      if ((end_flags & 0x0001) != 0) return damaged("one volume of an archive of several");
      if (next != size) return damaged("data follow the end of the archive");
      return layout;
    }
    // Blocks of a type not named above come through here too and are passed over by their sizes.
    at = next;
  }
}

}  // namespace

bundle_layout read_layout(int fd, std::uint64_t size, layout_reading layout, std::uint8_t* buffer,
                          std::size_t buffer_size) {
  static_assert(layout_buffer_size >= zip_end_size + zip_max_comment, "the ZIP end's search");
  window_reader in(fd, size, buffer, buffer_size);
  if (layout == layout_reading::zip) return zip_layout(in);
  if (layout == layout_reading::rar) {
    // The two markers part at the seventh byte, 1 or 0. A file of 7 bytes is too short for the
    // first get but can match the second marker, and rar4_layout then finds no end block.
    const std::uint8_t* marker = in.get(0, rar5_marker_size);
    if (marker != nullptr && std::memcmp(marker, "Rar!\x1A\x07\x01\x00", 8) == 0) {
      return rar5_layout(in);
    }
    marker = in.get(0, rar4_marker_size);
    if (marker != nullptr && std::memcmp(marker, "Rar!\x1A\x07\x00", 7) == 0) {
      return rar4_layout(in);
    }
    return unreadable_or(in, "an unknown version of RAR");
  }
  return bundle_layout{};  // 7z and LHA: libarchive's reading decides
}

}  // namespace qeb
