// Writes test bundles into memory: ZIP and 7z with libarchive, RAR 4 and
// RAR 5 of stored members and the ZIP of zeros here, LHA with lha.
#include "tests/support/bundle_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qeb::test {

namespace {

// Builds an archive in memory by letting libarchive write through a callback that appends to a
// string. The string's address travels as the client data from the open call to this callback, and
// returning the full size reports the block as taken. make_bundle sets the format, opens the
// writer, adds the members in order and closes it; zip_of_packets just names the members and calls
// it.
la_ssize_t append(struct archive*, void* target, const void* data, size_t size) {
  static_cast<std::string*>(target)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// --- Little-endian fields and the CRC-32 -----------------------------------

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

const std::uint32_t* crc_table() {
  static std::uint32_t table[256];
  static bool made = false;
  if (!made) {
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    made = true;
  }
  return table;
}

// The CRC-32 register after `n` zero bytes more, by squaring the matrix of
// one zero bit (each column the image of one bit of the register).
std::uint32_t times(const std::uint32_t* matrix, std::uint32_t vector) {
  std::uint32_t sum = 0;
  for (int i = 0; vector != 0; ++i, vector >>= 1) {
    if ((vector & 1) != 0) sum ^= matrix[i];
  }
  return sum;
}

void square(std::uint32_t* result, const std::uint32_t* matrix) {
  for (int n = 0; n < 32; ++n) result[n] = times(matrix, matrix[n]);
}

std::uint32_t crc32_of_zeros(std::uint64_t n) {
  std::uint32_t bit[32], step[32], next[32];
  bit[0] = 0xEDB88320u;
  for (int k = 1; k < 32; ++k) bit[k] = 1u << (k - 1);
  square(next, bit);   // two bits
  square(step, next);  // four bits
  square(next, step);  // one byte
  std::copy(next, next + 32, step);
  std::uint32_t reg = 0xFFFFFFFFu;
  while (n != 0) {
    if ((n & 1) != 0) reg = times(step, reg);
    square(next, step);
    std::copy(next, next + 32, step);
    n >>= 1;
  }
  return ~reg;
}

std::uint32_t dos_time() {
  // 14 November 2023, 22:13:20.
  return (static_cast<std::uint32_t>(2023 - 1980) << 25) | (11u << 21) | (14u << 16) | (22u << 11) |
         (13u << 5) | (20u / 2);
}

// --- RAR 4 (the block layout of RAR 1.5 to 4.x) ---------------------------

// A block: its CRC (the low 16 bits of the CRC-32 of the block from its
// type on) and the rest.
std::string rar4_block(const std::string& from_type) {
  std::string block;
  put16(block, crc32_of(from_type) & 0xFFFF);
  return block + from_type;
}

// A file block (type 0x74) or a service block (type 0x7A, named like
// "CMT") of stored data.
std::string rar4_file(std::uint8_t type, std::uint32_t flags, const std::string& name,
                      const std::string& bytes, bool directory) {
  std::string head;
  head += static_cast<char>(type);
  put16(head, flags | 0x8000);  // the block has data (always set)
  put16(head, static_cast<std::uint32_t>(32 + name.size()));
  put32(head, static_cast<std::uint32_t>(bytes.size()));  // packed size
  put32(head, static_cast<std::uint32_t>(bytes.size()));  // unpacked size
  head += '\0';                                           // written on MS-DOS
  put32(head, crc32_of(bytes));
  put32(head, dos_time());
  head += static_cast<char>(20);  // needs version 2.0 to unpack
  head += '\x30';                 // stored
  put16(head, static_cast<std::uint32_t>(name.size()));
  put32(head, directory ? 0x10 : 0x20);  // MS-DOS attributes
  head += name;
  return rar4_block(head) + bytes;
}

std::string rar4(const std::vector<BundleMember>& members, const RarOptions& options) {
  std::string out("Rar!\x1A\x07\x00", 7);
  std::string main;
  main += '\x73';
  put16(main, options.solid ? 0x0008 : 0);  // solid archive
  put16(main, 13);
  put16(main, 0);
  put32(main, 0);
  out += rar4_block(main);
  if (!options.comment.empty()) out += rar4_file(0x7A, 0, "CMT", options.comment, false);
  for (std::size_t i = 0; i < members.size(); ++i) {
    const BundleMember& m = members[i];
    bool directory = m.kind == BundleMember::directory;
    EXPECT_NE(m.kind, BundleMember::symlink) << "the RAR writer makes no links";
    std::uint32_t flags = 0;
    if (directory) flags |= 0x00E0;               // the dictionary bits of a directory
    if (options.solid && i > 0) flags |= 0x0010;  // uses what the files before left
    if (options.encrypted) flags |= 0x0004;
    out += rar4_file(0x74, flags, m.name, m.bytes, directory);
  }
  std::string end;
  end += '\x7B';
  put16(end, 0x4000);
  put16(end, 7);
  return out + rar4_block(end) + options.after_end;
}

// --- RAR 5 -----------------------------------------------------------------

// A variable-length number: seven bits a byte, lowest first, the high bit
// set in every byte but the last.
std::string vint(std::uint64_t v) {
  std::string out;
  do {
    std::uint8_t byte = v & 0x7F;
    v >>= 7;
    if (v != 0) byte |= 0x80;
    out += static_cast<char>(byte);
  } while (v != 0);
  return out;
}

// A header: the CRC-32 of the size field and the fields, the size (of the
// fields from the type on), the fields.
std::string rar5_block(const std::string& fields) {
  std::string sized = vint(fields.size()) + fields;
  std::string block;
  put32(block, crc32_of(sized));
  return block + sized;
}

// A file header (type 2) or a service header (type 3, named like "CMT")
// of stored data, with the data.
std::string rar5_file(std::uint64_t type, const std::string& name, const std::string& bytes,
                      bool directory, bool solid, bool encrypted) {
  std::string extra;
  if (encrypted) {
    // The file encryption record: version 0, no flags, the KDF count,
    // salt and initialization vector.
    std::string record = vint(0x01) + vint(0) + vint(0) + '\x0F' + std::string(32, '\x55');
    extra = vint(record.size()) + record;
  }
  // A data area (empty for a directory), and the extra area when there is one.
  std::uint64_t header_flags = 0x0002 | (extra.empty() ? 0 : 0x0001);
  std::string fields = vint(type) + vint(header_flags);
  if (!extra.empty()) fields += vint(extra.size());
  fields += vint(bytes.size());
  fields += vint(directory ? 0x0003 : 0x0006);  // directory or CRC present; time present
  fields += vint(bytes.size());
  fields += vint(directory ? 040755 : 0100644);
  put32(fields, 1700000000);
  if (!directory) put32(fields, crc32_of(bytes));
  fields += vint(solid ? 0x0040 : 0);  // stored; solid
  fields += vint(1);                   // written on Unix
  fields += vint(name.size()) + name + extra;
  return rar5_block(fields) + bytes;
}

std::string rar5(const std::vector<BundleMember>& members, const RarOptions& options) {
  std::string out("Rar!\x1A\x07\x01\x00", 8);
  out += rar5_block(vint(1) + vint(0) + vint(options.solid ? 0x0004 : 0));
  if (!options.comment.empty()) out += rar5_file(3, "CMT", options.comment, false, false, false);
  for (std::size_t i = 0; i < members.size(); ++i) {
    const BundleMember& m = members[i];
    EXPECT_NE(m.kind, BundleMember::symlink) << "the RAR writer makes no links";
    out += rar5_file(2, m.name, m.bytes, m.kind == BundleMember::directory, options.solid && i > 0,
                     options.encrypted);
  }
  return out + rar5_block(vint(5) + vint(0) + vint(0)) + options.after_end;
}

// --- Deflate of zeros, by hand: one block of the fixed codes --------------

class bit_writer {
 public:
  // Bits of a number, lowest first (block header, extra bits).
  void bits(std::uint32_t value, int count) {
    held_ |= static_cast<std::uint64_t>(value & ((1u << count) - 1)) << used_;
    used_ += count;
    while (used_ >= 8) {
      out_ += static_cast<char>(held_ & 0xFF);
      held_ >>= 8;
      used_ -= 8;
    }
  }
  // A Huffman code, highest bit first.
  void code(std::uint32_t value, int length) {
    std::uint32_t reversed = 0;
    for (int k = 0; k < length; ++k) reversed |= ((value >> k) & 1) << (length - 1 - k);
    bits(reversed, length);
  }
  std::string finish() {
    if (used_ != 0) out_ += static_cast<char>(held_ & 0xFF);
    return out_;
  }

 private:
  std::string out_;
  std::uint64_t held_ = 0;
  int used_ = 0;
};

// The fixed code of a literal or length symbol.
void fixed_symbol(bit_writer& out, std::uint32_t symbol) {
  if (symbol < 144) {
    out.code(0x30 + symbol, 8);
  } else if (symbol < 256) {
    out.code(0x190 + symbol - 144, 9);
  } else if (symbol < 280) {
    out.code(symbol - 256, 7);
  } else {
    out.code(0xC0 + symbol - 280, 8);
  }
}

// A copy of `length` (3 to 258) bytes from one byte back.
void copy_back_one(bit_writer& out, std::uint32_t length) {
  static const std::uint16_t base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                         15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                         67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const std::uint8_t extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  int code = 28;
  while (base[code] > length) --code;
  fixed_symbol(out, 257 + static_cast<std::uint32_t>(code));
  out.bits(length - base[code], extra[code]);
  out.code(0, 5);  // distance 1
}

std::string deflate_zeros(std::uint64_t size) {
  bit_writer out;
  out.bits(1, 1);  // the last block
  out.bits(1, 2);  // of the fixed codes
  std::uint64_t left = size;
  if (left > 0) {
    fixed_symbol(out, 0);
    --left;
  }
  // A copy of 258 bytes is 13 bits: the code of length 258, and distance 1.
  bit_writer longest;
  copy_back_one(longest, 258);
  std::uint32_t copy = 0;
  {
    std::string bits = longest.finish();
    copy = static_cast<std::uint8_t>(bits[0]) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bits[1])) << 8;
  }
  for (; left >= 258; left -= 258) out.bits(copy, 13);
  if (left >= 3) {
    copy_back_one(out, static_cast<std::uint32_t>(left));
    left = 0;
  }
  for (; left > 0; --left) fixed_symbol(out, 0);
  fixed_symbol(out, 256);  // end of the block
  return out.finish();
}

}  // namespace

std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc) {
  const std::uint32_t* table = crc_table();
  crc = ~crc;
  for (unsigned char c : bytes) crc = table[(crc ^ c) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::string make_bundle(const std::vector<BundleMember>& members, BundleFormat format) {
  if (format == BundleFormat::rar4) return make_rar(members, 4);
  if (format == BundleFormat::rar5) return make_rar(members, 5);
  std::string bytes;
  struct archive* writer = archive_write_new();
  if (format == BundleFormat::seven_zip) {
    archive_write_set_format_7zip(writer);
  } else {
    archive_write_set_format_zip(writer);
    if (format == BundleFormat::zip_stored) {
      archive_write_zip_set_compression_store(writer);
    } else {
      archive_write_zip_set_compression_deflate(writer);
    }
    if (format == BundleFormat::zip64) {
      EXPECT_EQ(archive_write_set_options(writer, "zip:zip64"), ARCHIVE_OK);
    }
    if (format == BundleFormat::zip_encrypted) {
      EXPECT_EQ(archive_write_set_options(writer, "zip:encryption=zipcrypt"), ARCHIVE_OK);
      EXPECT_EQ(archive_write_set_passphrase(writer, "secret"), ARCHIVE_OK);
    }
  }
  // No padding of the last block: the archive ends where its data end.
  archive_write_set_bytes_in_last_block(writer, 1);
  EXPECT_EQ(archive_write_open(writer, &bytes, nullptr, append, nullptr), ARCHIVE_OK)
      << archive_error_string(writer);
  for (const BundleMember& member : members) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.name.c_str());
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (member.kind) {
      case BundleMember::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(member.bytes.size()));
        break;
      case BundleMember::directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case BundleMember::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_set_symlink(entry, member.link_target.c_str());
        break;
    }
    EXPECT_GE(archive_write_header(writer, entry), ARCHIVE_WARN) << archive_error_string(writer);
    if (member.kind == BundleMember::file && !member.bytes.empty()) {
      EXPECT_EQ(archive_write_data(writer, member.bytes.data(), member.bytes.size()),
                static_cast<la_ssize_t>(member.bytes.size()))
          << archive_error_string(writer);
    }
    archive_entry_free(entry);
  }
  EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK) << archive_error_string(writer);
  archive_write_free(writer);
  return bytes;
}

std::string zip_of_packets(const std::vector<std::string>& packets, BundleFormat format) {
  std::vector<BundleMember> members;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // Numbering starts at 1: packets[0] becomes "1.pkt".
    members.push_back({std::to_string(i + 1) + ".pkt", packets[i]});
  }
  return make_bundle(members, format);
}

std::string make_rar(const std::vector<BundleMember>& members, int version,
                     const RarOptions& options) {
  EXPECT_TRUE(version == 4 || version == 5) << version;
  return version == 4 ? rar4(members, options) : rar5(members, options);
}

std::string lha_of_packets(const std::vector<std::string>& packets) {
  if (std::system("command -v lha >/dev/null 2>&1") != 0) return "";
  char dir[] = "/tmp/qeb-lha-XXXXXX";
  if (mkdtemp(dir) == nullptr) return "";
  std::string names;
  for (std::size_t p = 0; p < packets.size(); ++p) {
    std::string name = std::to_string(p + 1) + ".pkt";
    std::ofstream(std::string(dir) + "/" + name, std::ios::binary) << packets[p];
    names += " " + name;
  }
  std::string command = std::string("cd ") + dir + " && lha aq made.lzh" + names + " >/dev/null";
  std::string bytes;
  if (std::system(command.c_str()) == 0) {
    std::ifstream made(std::string(dir) + "/made.lzh", std::ios::binary);
    std::ostringstream content;
    content << made.rdbuf();
    bytes = content.str();
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return bytes;
}

std::string arc_of_packets(const std::vector<std::string>& packets) {
  std::string out;
  for (std::size_t p = 0; p < packets.size(); ++p) {
    // CRC-16 of ARC: polynomial 0xA001, from 0.
    std::uint16_t crc = 0;
    for (unsigned char c : packets[p]) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    std::string name = std::to_string(p + 1) + ".PKT";
    name.resize(13, '\0');
    out += '\x1A';
    out += '\x02';  // stored
    out += name;
    put32(out, static_cast<std::uint32_t>(packets[p].size()));  // stored size
    put16(out, dos_time() >> 16);                               // date
    put16(out, dos_time() & 0xFFFF);                            // time
    put16(out, crc);
    put32(out, static_cast<std::uint32_t>(packets[p].size()));  // its size
    out += packets[p];
  }
  return out + std::string("\x1A\x00", 2);
}

std::string zip_of_zeros(std::uint64_t size, std::uint32_t declared) {
  EXPECT_LT(size, std::uint64_t{1} << 32) << "no ZIP64";
  const std::string data = deflate_zeros(size);
  const std::string name = "zeros.pkt";
  const std::uint32_t crc = crc32_of_zeros(size);
  const std::uint32_t unpacked = declared != 0 ? declared : static_cast<std::uint32_t>(size);
  // The fields local and central headers share, from "version needed" on.
  std::string common;
  put16(common, 20);  // version needed: 2.0
  put16(common, 0);   // flags
  put16(common, 8);   // deflated
  put32(common, dos_time());
  put32(common, crc);
  put32(common, static_cast<std::uint32_t>(data.size()));
  put32(common, unpacked);
  put16(common, static_cast<std::uint32_t>(name.size()));
  put16(common, 0);  // no extra field

  std::string out = "PK\x03\x04" + common + name + data;
  const std::uint32_t directory_at = static_cast<std::uint32_t>(out.size());
  std::string central = "PK\x01\x02";
  put16(central, 0x0314);  // made by version 2.0 on Unix
  central += common;
  put16(central, 0);  // no comment
  put16(central, 0);  // disk 0
  put16(central, 0);  // internal attributes
  put32(central, 0100644u << 16);
  put32(central, 0);  // the local header's offset
  central += name;
  out += central;
  std::string end = "PK\x05\x06";
  put16(end, 0);
  put16(end, 0);
  put16(end, 1);
  put16(end, 1);
  put32(end, static_cast<std::uint32_t>(central.size()));
  put32(end, directory_at);
  put16(end, 0);
  out += end;
  return out;
}

}  // namespace qeb::test
