// pktbuild: writes an FTS-0001 packet from a text description (see --help),
// for tests and for the example node's inbound packets.
//
//   pktbuild DESCRIPTION OUTPUT     reads DESCRIPTION ("-": standard input)
//                                   and writes the packet to OUTPUT
//
// The description language is printed by `pktbuild --help`; in short:
//   packet / from 2:250/100 / to 2:250/1 / prodCode 0 ...   the header
//   two_plus yes / from 2:250/100.5                        a type 2+ header
//   message / fromUserName Joe / subject Hi / text: ... .   a message
//   raw 1a 00 / end 00 00 / truncate 100                   broken packets
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tests/support/packet_builder.h"

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << "Usage: pktbuild DESCRIPTION OUTPUT\n"
                 "Writes the FTS-0001 packet (type 2 or 2+) that DESCRIPTION (\"-\" for\n"
                 "standard input) describes to the file OUTPUT.\n\n"
              << qeb::test::packet_description_help;
    return 0;
  }
  if (argc != 3) {
    std::cerr << "Usage: pktbuild DESCRIPTION OUTPUT (pktbuild --help for the format)\n";
    return 2;
  }
  std::stringstream text;
  if (std::strcmp(argv[1], "-") == 0) {
    text << std::cin.rdbuf();
  } else {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::cerr << "pktbuild: cannot read " << argv[1] << "\n";
      return 1;
    }
    text << in.rdbuf();
  }
  qeb::test::PacketBuilder builder;
  std::string error;
  if (!qeb::test::parse_packet_description(text.str(), builder, error)) {
    std::cerr << "pktbuild: " << argv[1] << ": " << error << "\n";
    return 1;
  }
  std::string bytes = builder.bytes();
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::cerr << "pktbuild: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
