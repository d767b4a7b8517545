// Mail bundles for tests, written with libarchive's writer: ZIP (stored or
// deflated) and 7z archives of any members, with any member names (hostile
// ones too), directories and symbolic links.
#pragma once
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

// The archive formats the builder writes.
enum class BundleFormat { zip_stored, zip_deflated, seven_zip };

// The bytes of an archive of the members; fails the test when libarchive
// refuses.
std::string make_bundle(const std::vector<BundleMember>& members,
                        BundleFormat format = BundleFormat::zip_deflated);

// A ZIP bundle of packets, named "1.pkt", "2.pkt" and so on.
std::string zip_of_packets(const std::vector<std::string>& packets,
                           BundleFormat format = BundleFormat::zip_deflated);

}  // namespace qeb::test
