// The fingerprint of a checker run's outputs, with what varies by itself
// from run to run masked.
#include "bench/output_hash.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace qeb::bench {

namespace {

// A 64-bit hash of a byte stream, 8 bytes at a time; not cryptographic,
// only good at telling different outputs apart.
class Hasher {
 public:
  void add(std::string_view bytes) {
    length_ += bytes.size();
    std::size_t i = 0;
    for (; i < bytes.size() && n_pending_ != 0; ++i) add_byte(bytes[i]);
    for (; i + 8 <= bytes.size(); i += 8) {
      std::uint64_t word = 0;
      for (int k = 0; k < 8; ++k) {
        word |= std::uint64_t{static_cast<unsigned char>(bytes[i + k])} << (8 * k);
      }
      pending_ = word;
      mix();
    }
    for (; i < bytes.size(); ++i) add_byte(bytes[i]);
  }
  // A field of its own: the length goes in first, so that "ab"+"c" and
  // "a"+"bc" differ.
  void add_field(std::string_view bytes) {
    char size[8];
    for (int i = 0; i < 8; ++i) size[i] = static_cast<char>(bytes.size() >> (8 * i));
    add(std::string_view(size, 8));
    add(bytes);
  }
  std::string hex() {
    if (n_pending_ != 0) mix();
    std::uint64_t h = state_ ^ length_;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
  }

 private:
  void add_byte(char c) {
    pending_ |= std::uint64_t{static_cast<unsigned char>(c)} << (8 * n_pending_);
    if (++n_pending_ == 8) mix();
  }
  void mix() {
    std::uint64_t k = pending_ * 0x87C37B91114253D5ull;
    k = (k << 31) | (k >> 33);
    state_ ^= k * 0x4CF5AD432745937Full;
    state_ = ((state_ << 27) | (state_ >> 37)) * 5 + 0x52DCE729;
    pending_ = 0;
    n_pending_ = 0;
  }

  std::uint64_t state_ = 0x243F6A8885A308D3ull;
  std::uint64_t pending_ = 0;
  int n_pending_ = 0;
  std::uint64_t length_ = 0;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool digit(char c) {
  return c >= '0' && c <= '9';
}
bool letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Whether the 19 bytes at `p` are a date of the messages' form,
// "21 Dec 26  06:55:58".
bool date_at(const char* p) {
  return digit(p[0]) && digit(p[1]) && p[2] == ' ' && letter(p[3]) && letter(p[4]) &&
         letter(p[5]) && p[6] == ' ' && digit(p[7]) && digit(p[8]) && p[9] == ' ' && p[10] == ' ' &&
         digit(p[11]) && digit(p[12]) && p[13] == ':' && digit(p[14]) && digit(p[15]) &&
         p[16] == ':' && digit(p[17]) && digit(p[18]);
}

// Appends `text` to `out` with its dates and the error report's elapsed
// time ("Processed in 3 seconds.") masked.
void append_masked(std::string_view text, std::string& out) {
  static constexpr std::string_view processed = "Processed in ";
  std::size_t done = 0;
  auto copy_to = [&](std::size_t end) {
    out.append(text.substr(done, end - done));
    done = end;
  };
  std::size_t next_processed = text.find(processed);
  std::size_t at = 0;
  while (at < text.size()) {
    const void* found = std::memchr(text.data() + at, ':', text.size() - at);
    std::size_t colon =
        found == nullptr ? text.size()
                         : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    while (next_processed < colon) {
      std::size_t q = next_processed + processed.size();
      std::size_t digits = q;
      while (digits < text.size() && digit(text[digits])) ++digits;
      if (digits != q) {
        copy_to(q);
        out += '#';
        if (text.substr(digits, 8) == " seconds") {
          digits += 8;
        } else if (text.substr(digits, 7) == " second") {
          digits += 7;
        }
        done = digits;
      }
      next_processed = text.find(processed, q);
    }
    if (found == nullptr) break;
    at = colon + 1;
    // A date's first colon is its 14th byte.
    if (colon >= 13 + done && colon + 6 <= text.size() && date_at(text.data() + colon - 13)) {
      copy_to(colon - 13);
      out += "DD Mmm YY  HH:MM:SS";
      done = colon + 6;
      at = done;
    }
  }
  copy_to(text.size());
}

// An info netmail's text with the serials of its MSGID lines masked: the
// checker takes them from the time of day.
std::string with_msgid_serials_masked(std::string text) {
  static constexpr std::string_view tag = "\x01MSGID: ";
  for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
    std::size_t end = text.find('\r', at);
    if (end == std::string::npos || end < at + tag.size() + 9 || text[end - 9] != ' ') continue;
    text.replace(end - 8, 8, "########");
  }
  return text;
}

// The packet with its header date and every message string masked (and,
// in a packet of the checker's own, the MSGID serials of its netmails);
// false when the bytes are not a packet of type 2 messages that ends with
// its two zero bytes.
bool masked_packet(const std::string& bytes, std::string& out, bool own) {
  constexpr std::size_t header_size = 58, message_header_size = 14;
  if (bytes.size() < header_size + 2) return false;
  out.assign(bytes, 0, header_size);
  std::fill(out.begin() + 4, out.begin() + 16, '\0');  // year to second
  std::size_t at = header_size;
  for (;;) {
    if (at + 2 > bytes.size()) return false;
    unsigned type = static_cast<unsigned char>(bytes[at]) |
                    static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    if (type == 0) {
      out.append(bytes, at, std::string::npos);
      return at + 2 == bytes.size();
    }
    if (type != 2 || at + message_header_size > bytes.size()) return false;
    out.append(bytes, at, message_header_size);
    at += message_header_size;
    for (int field_number = 0; field_number < 5; ++field_number) {  // date, to, from, subject, text
      const void* nul = std::memchr(bytes.data() + at, '\0', bytes.size() - at);
      if (nul == nullptr) return false;
      std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data());
      std::string_view field = std::string_view(bytes).substr(at, end - at);
      if (own && field_number == 4 && field.substr(0, 5) != "AREA:") {
        append_masked(with_msgid_serials_masked(std::string(field)), out);
      } else {
        append_masked(field, out);
      }
      out += '\0';
      at = end + 1;
    }
  }
}

// The log with its time stamps ("* 06:55:58  ..."), the banner's date and
// the run line's elapsed time masked.
std::string masked_log(const std::string& log) {
  static constexpr std::string_view banner = "----------  ";
  static constexpr std::string_view time_tag = ", Time: ";
  std::string out;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    end = end == std::string::npos ? log.size() : end + 1;
    std::string line = log.substr(at, end - at);
    at = end;
    if (line.size() >= 11 && line[1] == ' ' && digit(line[2]) && line[4] == ':' && line[7] == ':' &&
        digit(line[9])) {
      line.replace(2, 8, "HH:MM:SS");
    }
    if (line.compare(0, banner.size(), banner) == 0 && line.size() > banner.size() + 13) {
      line.replace(banner.size(), 13, "Www DD Mmm YY");
    }
    std::size_t t = line.find(time_tag);
    if (t != std::string::npos) {
      std::size_t q = t + time_tag.size();
      while (q < line.size() && (digit(line[q]) || line[q] == ':')) ++q;
      line.replace(t + time_tag.size(), q - t - time_tag.size(), "M:SS");
    }
    append_masked(line, out);
  }
  return out;
}

// The statistics file without the times of its first and last run and the
// summed run time.
std::string masked_statistics(std::string bytes) {
  if (bytes.size() >= 56) {
    std::fill(bytes.begin(), bytes.begin() + 36, '\0');
    std::fill(bytes.begin() + 54, bytes.begin() + 56, '\0');
  }
  return bytes;
}

}  // namespace

std::string output_fingerprint(const fs::path& work, const std::set<std::string>& inputs,
                               int exit_code) {
  std::set<std::string> stems;
  for (const auto& name : inputs) stems.insert(name.substr(0, name.rfind('.')));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(work / "in")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());

  Hasher hash;
  hash.add_field("exit " + std::to_string(exit_code));
  unsigned n_new = 0;
  std::string masked;
  for (const auto& name : names) {
    // A name of an inbound packet (or one renamed from it) stays; the own
    // packets are numbered in the order of their names.
    std::string stem = name.substr(0, name.rfind('.'));
    std::string shown = name;
    if (inputs.count(name) == 0 && stems.count(stem) == 0) {
      char text[32];
      std::snprintf(text, sizeof text, "new-%04u", ++n_new);
      shown = text;
    }
    std::string bytes = read_file(work / "in" / name);
    hash.add_field(shown);
    if (masked_packet(bytes, masked, shown != name)) {
      hash.add_field(masked);
    } else {
      hash.add_field(bytes);
    }
  }
  hash.add_field("log");
  hash.add_field(masked_log(read_file(work / "QEB.Log")));
  hash.add_field("statistics");
  hash.add_field(masked_statistics(read_file(work / "QEB.Sta")));
  return hash.hex();
}

}  // namespace qeb::bench
