// pktdump: prints the header and the messages of FTS-0001 packets in a
// readable form, for looking at what the checker wrote (the example node's
// `make run` shows its info packet with it).
//
//   pktdump PACKET...
//
// Text lines end with CR in a packet; they are printed one per line, and
// bytes below 32 other than CR are shown as ^A .. ^_.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

unsigned word(const std::string& b, std::size_t at) {
  return static_cast<unsigned>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}

void print_text(const std::string& text) {
  std::string line;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\r') {
      std::printf("    | %s\n", line.c_str());
      line.clear();
    } else if (u < 32) {
      line += '^';
      line += static_cast<char>(u + 64);
    } else {
      line += c;
    }
  }
  if (!line.empty()) std::printf("    | %s\n", line.c_str());
}

bool dump(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "pktdump: cannot read %s\n", path);
    return false;
  }
  std::stringstream content;
  content << in.rdbuf();
  std::string b = content.str();
  std::printf("%s: %zu bytes\n", path, b.size());
  if (b.size() < 58) {
    std::printf("  too short for a packet header\n");
    return false;
  }
  std::printf(
      "  packet from %u:%u/%u to %u:%u/%u, product code %02X, %04u-%02u-%02u %02u:%02u:%02u\n",
      word(b, 34), word(b, 20), word(b, 0), word(b, 36), word(b, 22), word(b, 2),
      static_cast<unsigned char>(b[24]), word(b, 4), word(b, 6) + 1, word(b, 8), word(b, 10),
      word(b, 12), word(b, 14));
  std::size_t at = 58;
  int number = 0;
  while (at + 14 <= b.size() && word(b, at) == 2) {
    ++number;
    std::size_t start = at;
    unsigned orig_node = word(b, at + 2), dest_node = word(b, at + 4);
    unsigned orig_net = word(b, at + 6), dest_net = word(b, at + 8), attribute = word(b, at + 10);
    at += 14;
    std::string fields[5];
    for (auto& field : fields) {
      std::size_t nul = b.find('\0', at);
      if (nul == std::string::npos) {
        std::printf("  message %d at offset %zu: a string without its NUL\n", number, start);
        return false;
      }
      field = b.substr(at, nul - at);
      at = nul + 1;
    }
    std::printf("  message %d: %u/%u -> %u/%u, attribute %04X\n", number, orig_net, orig_node,
                dest_net, dest_node, attribute);
    std::printf("    Date: %s\n    From: %s\n    To:   %s\n    Subj: %s\n", fields[0].c_str(),
                fields[2].c_str(), fields[1].c_str(), fields[3].c_str());
    print_text(fields[4]);
  }
  bool ends_right = at + 2 == b.size() && b[at] == 0 && b[at + 1] == 0;
  std::printf("  %s\n", ends_right ? "ends with the two zero bytes" : "does NOT end as it should");
  return ends_right;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pktdump PACKET...\n");
    return 2;
  }
  bool ok = true;
  for (int i = 1; i < argc; ++i) ok = dump(argv[i]) && ok;
  return ok ? 0 : 1;
}
