// Mail bundles for tests: ZIP (stored or deflated) and 7z archives written
// with libarchive's writer, RAR 4 and RAR 5 archives of stored members and
// ARC archives written here (Debian has no rar), LHA archives made by lha
// where it is installed, and a ZIP of any amount of zeros that takes
// little room.  Any member names (hostile ones too), directories and
// symbolic links.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qeb::test {

// One member of a bundle.
struct BundleMember {
  enum Kind { file, directory, symlink };
  BundleMember(std::string name_, std::string bytes_, Kind kind_ = file, std::string target = {})
      : name(std::move(name_)),
        bytes(std::move(bytes_)),
        kind(kind_),
        link_target(std::move(target)) {}
  std::string name;
  std::string bytes;
  Kind kind;
  std::string link_target;  // for a symlink
};

// The archive formats the builder writes (zip_encrypted: deflated and
// encrypted with the traditional PKWARE cipher, passphrase "secret";
// zip64: deflated, with the ZIP64 end records and sizes).
enum class BundleFormat { zip_stored, zip_deflated, zip_encrypted, zip64, seven_zip, rar4, rar5 };

// The bytes of an archive of the members; fails the test when libarchive
// refuses.  RAR archives hold files and directories only.
std::string make_bundle(const std::vector<BundleMember>& members,
                        BundleFormat format = BundleFormat::zip_deflated);

// A ZIP bundle of packets, named "1.pkt", "2.pkt" and so on.
std::string zip_of_packets(const std::vector<std::string>& packets,
                           BundleFormat format = BundleFormat::zip_deflated);

// What a RAR archive of the writer below says of itself beyond its members.
struct RarOptions {
  bool solid = false;      // the archive (and each file after the first) is solid
  bool encrypted = false;  // each file is marked as encrypted (its data stay plain)
  std::string comment;     // an archive comment, in a service block "CMT" before the files
  std::string after_end;   // bytes after the end block
};

// A RAR archive (version 4 or 5) of stored members, with the end block.
std::string make_rar(const std::vector<BundleMember>& members, int version,
                     const RarOptions& options = {});

// An LHA archive made by lha (level 2 headers, the data compressed), of
// the packets as "1.pkt", "2.pkt" ...; empty when lha is not installed.
std::string lha_of_packets(const std::vector<std::string>& packets);

// An ARC archive of the packets, stored ("1.PKT", "2.PKT" ...), which the
// checker cannot read.
std::string arc_of_packets(const std::vector<std::string>& packets);

// A deflated ZIP of one member of `size` zero bytes ("zeros.pkt"): about
// 1/150 of its size.  Its headers give the member's size as `declared`
// (the true size when 0) and its CRC as the true one.
std::string zip_of_zeros(std::uint64_t size, std::uint32_t declared = 0);

// The CRC-32 of the bytes (that of ZIP, RAR and zlib).
std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc = 0);

}  // namespace qeb::test
