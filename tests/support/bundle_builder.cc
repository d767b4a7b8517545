// Writes test bundles with libarchive into memory.
#include "tests/support/bundle_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace

std::string make_bundle(const std::vector<BundleMember>& members, BundleFormat format) {
  std::string bytes;
  struct archive* writer = archive_write_new();
  if (format == BundleFormat::seven_zip) {
    archive_write_set_format_7zip(writer);
  } else {
    // The compression calls below act on the ZIP writer, so the format has to be chosen first.
    archive_write_set_format_zip(writer);
    if (format == BundleFormat::zip_stored) {
      archive_write_zip_set_compression_store(writer);
    } else {
      archive_write_zip_set_compression_deflate(writer);
    }
  }
  // No padding of the last block: the archive ends where its data end.
  archive_write_set_bytes_in_last_block(writer, 1);
  // EXPECT records a failure and carries on; ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_EQ(archive_write_open(writer, &bytes, nullptr, append, nullptr), ARCHIVE_OK)
      << archive_error_string(writer);
  for (const BundleMember& member : members) {
    struct archive_entry* entry = archive_entry_new();
    // The name goes in as given, so a test can store one such as "../x".
    archive_entry_set_pathname(entry, member.name.c_str());
    // A fixed time keeps the clock out of the archive bytes.
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (member.kind) {
      case BundleMember::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size must be set before the header is written, as libarchive takes no more data than
        // it announces.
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
    // libarchive's warning code lies below ARCHIVE_OK and above its failure codes, so this accepts
    // warnings and rejects failures.
    EXPECT_GE(archive_write_header(writer, entry), ARCHIVE_WARN) << archive_error_string(writer);
    if (member.kind == BundleMember::file && !member.bytes.empty()) {
      EXPECT_EQ(archive_write_data(writer, member.bytes.data(), member.bytes.size()),
                static_cast<la_ssize_t>(member.bytes.size()))
          << archive_error_string(writer);
    }
    archive_entry_free(entry);
  }
  // Closing writes the archive's directory, so bytes is complete only after this call.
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

}  // namespace qeb::test
