// bundlebuild: writes the seed bundles of the bundle fuzz target into a
// directory: ZIP (deflated, stored, holding a stored ZIP, ZIP64, encrypted),
// 7z, RAR 4 and RAR 5 (plain, with a directory and a comment, solid,
// encrypted), LHA (when lha is installed) and ARC bundles of small
// packets, and each of them also cut short at its middle, just before its
// last bytes and just after its first member.
//
//   bundlebuild OUTPUT_DIRECTORY
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/bundle_builder.h"
#include "tests/support/packet_builder.h"

namespace {

using qeb::test::BundleFormat;
using qeb::test::BundleMember;

bool write_seed(const std::string& directory, const std::string& name, const std::string& bytes) {
  std::ofstream out(directory + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out)
    std::fprintf(stderr, "bundlebuild: cannot write %s/%s\n", directory.c_str(), name.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: bundlebuild OUTPUT_DIRECTORY\n");
    return 2;
  }
  const std::string directory = argv[1];
  std::vector<std::string> packets;
  for (int p = 0; p < 2; ++p) {
    qeb::test::PacketBuilder builder;
    builder.header.dest_node = 10;
    builder.add(qeb::test::clean_echomail("A message of packet " + std::to_string(p) + ".\r"));
    packets.push_back(builder.bytes());
  }
  std::vector<BundleMember> members = {
      {"1.pkt", packets[0]}, {"sub", "", BundleMember::directory}, {"2.pkt", packets[1]}};
  qeb::test::RarOptions commented, solid, encrypted;
  commented.comment = "A comment.";
  solid.solid = true;
  encrypted.encrypted = true;
  const std::string inner = qeb::test::zip_of_packets(packets, BundleFormat::zip_stored);
  struct Seed {
    std::string name;
    std::string bytes;
  };
  std::vector<Seed> seeds = {
      {"zip-deflated", qeb::test::zip_of_packets(packets)},
      {"zip-stored", qeb::test::zip_of_packets(packets, BundleFormat::zip_stored)},
      {"zip-holding-zip", qeb::test::make_bundle({{"1.pkt", packets[0]}, {"NODELIST.Z12", inner}},
                                                 BundleFormat::zip_stored)},
      {"zip64", qeb::test::zip_of_packets(packets, BundleFormat::zip64)},
      {"zip-encrypted", qeb::test::zip_of_packets(packets, BundleFormat::zip_encrypted)},
      {"7z", qeb::test::zip_of_packets(packets, BundleFormat::seven_zip)},
      {"rar4", qeb::test::make_rar(members, 4, commented)},
      {"rar4-solid", qeb::test::make_rar(members, 4, solid)},
      {"rar4-encrypted", qeb::test::make_rar(members, 4, encrypted)},
      {"rar5", qeb::test::make_rar(members, 5, commented)},
      {"rar5-solid", qeb::test::make_rar(members, 5, solid)},
      {"rar5-encrypted", qeb::test::make_rar(members, 5, encrypted)},
      {"arc", qeb::test::arc_of_packets(packets)},
  };
  std::string lha = qeb::test::lha_of_packets(packets);
  if (!lha.empty()) seeds.push_back({"lha", lha});
  bool ok = true;
  for (const Seed& seed : seeds) {
    ok = write_seed(directory, seed.name, seed.bytes) && ok;
    const std::size_t size = seed.bytes.size();
    ok = write_seed(directory, seed.name + "-cut-middle", seed.bytes.substr(0, size / 2)) && ok;
    ok = write_seed(directory, seed.name + "-cut-end", seed.bytes.substr(0, size - 5)) && ok;
    // Where the first packet's bytes end, when they are stored as they are.
    std::size_t first = seed.bytes.find(packets[0]);
    if (first != std::string::npos) {
      ok = write_seed(directory, seed.name + "-cut-after-member",
                      seed.bytes.substr(0, first + packets[0].size())) &&
           ok;
    }
  }
  return ok ? 0 : 1;
}
