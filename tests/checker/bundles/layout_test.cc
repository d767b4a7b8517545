// The layouts of ZIP, RAR 4 and RAR 5 bundles as read_layout finds them:
// whole archives of every kind counted, comments and end records found
// where they are, and each way an archive can fail to end where the file
// ends named.
#include "checker/bundles/layout.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "checker/bundles/unpack.h"
#include "tests/support/bundle_builder.h"

namespace qeb::test {
namespace {

// The layout of the bytes, read from a file of their own.
bundle_layout layout_of(const std::string& bytes) {
  // A file in memory only: it has no name to clean up and is gone once closed.
  int fd = memfd_create("bundle", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  // This leaves the descriptor's offset at the end of the file, and nothing here rewinds it before
  // read_layout gets it.
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  const bundle_format_entry* format =
      bundle_format(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // Shared by all calls to save the allocation; it still holds bytes of the archive read before.
  static std::vector<std::uint8_t> buffer(layout_buffer_size);
  // Bytes of no known format are read as ZIP. Two damage cases need this: the ZIP behind an MZ
  // stub, and the last 21 bytes of a ZIP, which begin with K.
  bundle_layout layout =
      read_layout(fd, bytes.size(), format != nullptr ? format->layout : layout_reading::zip,
                  buffer.data(), buffer.size());
  close(fd);
  return layout;
}

// The sizes add up to 300 + 70 + 1000 = 1370, the unpacked size the cases below expect unless they
// name another.
std::vector<BundleMember> three_members() {
  return {{"1.pkt", std::string(300, 'a')},
          {"2.pkt", std::string(70, 'b')},
          {"3.pkt", std::string(1000, 'c')}};
}

// The bytes with an archive comment added to the ZIP end record.
std::string with_zip_comment(std::string zip, const std::string& comment) {
  // The last signature is the end record, provided the ZIP has no comment yet. Its comment length
  // is at offset 20 in two bytes, low byte first: a comment of 10 bytes gives 0x0A, 0x00. Without
  // it the added bytes would count as data after the archive.
  std::size_t end = zip.rfind("PK\x05\x06");
  zip[end + 20] = static_cast<char>(comment.size() & 0xFF);
  zip[end + 21] = static_cast<char>(comment.size() >> 8);
  return zip + comment;
}

TEST(BundleLayout, WholeArchivesAreCountedWithWhatTheyUnpackTo) {
  std::vector<BundleMember> members = three_members();
  std::vector<BundleMember> with_directory = members;
  // Placed between two files, so the reader has to go on past an entry without data. It raises the
  // entries to 4 and leaves the size at 1370.
  with_directory.insert(with_directory.begin() + 1, {"sub", "", BundleMember::directory});
  RarOptions commented;
  commented.comment = "The archive's comment.";
  // Directories and links count as entries too. In the ZIP whose comment holds a signature, the
  // last signature in the file is not the end record, so a search from the back must go on past
  // it.
  const struct {
    const char* name;
    std::string bytes;
    std::uint64_t entries;
    std::uint64_t unpacked = 1370;
  } cases[] = {
      {"deflated ZIP", make_bundle(members), 3},
      {"stored ZIP", make_bundle(members, BundleFormat::zip_stored), 3},
      {"ZIP64", make_bundle(members, BundleFormat::zip64), 3},
      {"ZIP with a directory and a link (its target's 5 bytes)",
       make_bundle({members[0],
                    {"d/", "", BundleMember::directory},
                    {"l", "", BundleMember::symlink, "1.pkt"},
                    members[1],
                    members[2]}),
       5, 1375},
      {"ZIP with a comment", with_zip_comment(make_bundle(members), "A comment."), 3},
      {"ZIP whose comment holds an end record's signature",
       with_zip_comment(make_bundle(members), "PK\x05\x06, and more than an end record's length."),
       3},
      {"empty ZIP", make_bundle({}), 0, 0},
      {"RAR 4", make_rar(members, 4), 3},
      {"RAR 4 with a directory", make_rar(with_directory, 4), 4},
      {"RAR 4 with a comment", make_rar(members, 4, commented), 3},
      {"RAR 5", make_rar(members, 5), 3},
      {"RAR 5 with a directory", make_rar(with_directory, 5), 4},
      {"RAR 5 with a comment", make_rar(members, 5, commented), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bundle_layout layout = layout_of(c.bytes);
    // The text after << is evaluated only when the check fails, and then damage is not null.
    EXPECT_EQ(layout.damage, nullptr) << layout.damage;
    EXPECT_TRUE(layout.counted);
    EXPECT_EQ(layout.n_entries, c.entries);
    EXPECT_EQ(layout.unpacked_size, c.unpacked);
    EXPECT_FALSE(layout.solid);
    EXPECT_FALSE(layout.encrypted);
  }
}

TEST(BundleLayout, SolidAndEncryptedArchivesAreSaidSo) {
  RarOptions solid, encrypted;
  solid.solid = true;
  encrypted.encrypted = true;
  for (int version : {4, 5}) {
    SCOPED_TRACE(version);
    EXPECT_TRUE(layout_of(make_rar(three_members(), version, solid)).solid);
    EXPECT_TRUE(layout_of(make_rar(three_members(), version, encrypted)).encrypted);
  }
  EXPECT_TRUE(layout_of(make_bundle(three_members(), BundleFormat::zip_encrypted)).encrypted);
  // RAR 4 headers encrypted (the archive header's flag 0x0080), RAR 5 an
  // archive encryption header: nothing after them can be read.
  std::string rar4 = make_rar(three_members(), 4);
  // Byte 3 of the archive header, which follows the 7-byte signature, is the low byte of its
  // flags.
  rar4[7 + 3] = static_cast<char>(0x80);
  // The header's checksum is the low 16 bits of a CRC-32 over its 11 bytes from the type on. It
  // has to be made anew, or the changed flag would read as a damaged header.
  std::uint32_t crc = crc32_of(rar4.substr(7 + 2, 11)) & 0xFFFF;
  rar4[7] = static_cast<char>(crc & 0xFF);
  rar4[8] = static_cast<char>(crc >> 8);
  bundle_layout layout = layout_of(rar4);
  EXPECT_EQ(layout.damage, nullptr) << layout.damage;
  EXPECT_TRUE(layout.encrypted);
  std::string fields("\x04\x00\x00\x0F", 4);  // type 4, no flags, version 0, the KDF count
  fields += std::string(16, 'S') + std::string("\x01", 1) + std::string(12, 'C');
  std::string block;
  // The size is 4 + 16 + 1 + 12 = 33; being below 128 it fits the single byte of a RAR 5
  // variable-length number.
  block += static_cast<char>(fields.size());
  block += fields;
  // The checksum covers the size byte as well as the fields, and is stored before both, low byte
  // first.
  std::uint32_t crc5 = crc32_of(block);
  std::string rar5 = std::string("Rar!\x1A\x07\x01\x00", 8);
  for (int k = 0; k < 4; ++k) rar5 += static_cast<char>((crc5 >> (8 * k)) & 0xFF);
  // The 64 filler bytes form no valid block, so the reader must stop at the encryption header and
  // not report them as damage.
  rar5 += block + std::string(64, '\x5A');
  layout = layout_of(rar5);
  EXPECT_EQ(layout.damage, nullptr) << layout.damage;
  EXPECT_TRUE(layout.encrypted);
}

TEST(BundleLayout, AnArchiveThatDoesNotEndWhereTheFileEndsIsDamaged) {
  std::string zip = make_bundle(three_members());
  std::string zip64 = make_bundle(three_members(), BundleFormat::zip64);
  std::string rar4 = make_rar(three_members(), 4);
  std::string rar5 = make_rar(three_members(), 5);
  RarOptions trailing;
  trailing.after_end = "more";
  std::string bad_head4 = rar4;
  // Byte 10 of that header is the top byte of the packed size, so the flip adds 16 MiB. The
  // expected reason is a damaged header, not a missing end, so the checksum must be judged before
  // the size is used.
  bad_head4[7 + 13 + 10] ^= 1;  // in the first file header
  std::string bad_head5 = rar5;
  // The first 1.pkt is the name in the first file header; it becomes 0.pkt, still a good name, so
  // only the checksum can tell.
  bad_head5[bad_head5.find("1.pkt")] ^= 1;
  std::string moved = "MZ" + zip;  // a stub before it: the offsets no longer agree
  std::string fewer = zip;
  // Offsets 8 and 10 hold the entries on this disk and in all. Both change from 3 to 2, so they
  // agree with each other and only the central directory contradicts them.
  fewer[fewer.rfind("PK\x05\x06") + 8] = 2;  // says 2 entries
  fewer[fewer.rfind("PK\x05\x06") + 10] = 2;
  // The RAR 5 end block is 8 bytes long, so this cut falls between two blocks: what is left is
  // well formed and merely lacks its end.
  std::string rar5_no_end = rar5.substr(0, rar5.size() - 8);
  // The reason depends on where a cut falls: 7 bytes off RAR 4 remove its end block whole, 3 bytes
  // leave a part of it. A comment of 22 bytes shaped like an end record ends exactly at the file's
  // end, so it is taken for the real one and its zero entries do not agree.
  const struct {
    const char* name;
    std::string bytes;
    const char* damage;
  } cases[] = {
      {"ZIP cut", zip.substr(0, zip.size() - 1), "the end of the archive is missing"},
      {"ZIP with a byte more", zip + "x", "the end of the archive is missing"},
      {"ZIP moved by a stub", moved, "its end record does not agree with its central directory"},
      {"ZIP that says it holds fewer", fewer,
       "its end record does not agree with its central directory"},
      {"ZIP of 21 bytes", zip.substr(zip.size() - 21), "the end of the archive is missing"},
      {"ZIP whose comment ends like an end record of its own",
       with_zip_comment(zip, std::string("PK\x05\x06", 4) + std::string(18, '\0')),
       "its end record does not agree with its central directory"},
      {"ZIP64 cut in its end records", zip64.substr(0, zip64.size() - 30),
       "the end of the archive is missing"},
      {"RAR 4 without its end block", rar4.substr(0, rar4.size() - 7), "it has no end block"},
      {"RAR 4 cut in its end block", rar4.substr(0, rar4.size() - 3),
       "the end of the archive is missing"},
      {"RAR 4 cut in a member", rar4.substr(0, rar4.size() - 100),
       "the end of the archive is missing"},
      {"RAR 4 with bytes after its end", make_rar(three_members(), 4, trailing),
       "data follow the end of the archive"},
      {"RAR 4 with a damaged header", bad_head4, "a block header is damaged"},
      {"RAR 5 without its end block", rar5_no_end, "it has no end block"},
      {"RAR 5 cut in a member", rar5.substr(0, rar5.size() - 100),
       "the end of the archive is missing"},
      {"RAR 5 of its signature alone", rar5.substr(0, 8), "it has no end block"},
      {"RAR 5 with bytes after its end", make_rar(three_members(), 5, trailing),
       "data follow the end of the archive"},
      {"RAR 5 with a damaged header", bad_head5, "a block header is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bundle_layout layout = layout_of(c.bytes);
    ASSERT_NE(layout.damage, nullptr);
    EXPECT_STREQ(layout.damage, c.damage);
    // No count may be relied on once damage is named, even if entries were read before it was
    // found.
    EXPECT_FALSE(layout.counted);
  }
}

TEST(BundleLayout, SevenZipAndLhaAreLeftToLibarchive) {
  bundle_layout layout = layout_of(make_bundle(three_members(), BundleFormat::seven_zip));
  // Null damage with counted false means that nothing was determined, not that the archive is
  // whole.
  EXPECT_EQ(layout.damage, nullptr);
  EXPECT_FALSE(layout.counted);
}

}  // namespace
}  // namespace qeb::test
