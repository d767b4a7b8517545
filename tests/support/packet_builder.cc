// The packet builder: FTS-0001 packets from records or from a small text
// description, broken ones included.
#include "tests/support/packet_builder.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace qeb::test {

namespace {

// Turns packet and message records into the bytes of a packet, and a line-based description into
// those same records. Messages are encoded when they are added and kept in order beside raw bytes,
// while the header, the end bytes and the size cut are applied when the packet is asked for, so
// these may be set at any point before that. The parser drives the same builder: header lines
// write straight into its header, whereas a message is collected apart and added when a new
// section or the end of the text closes it. Numbers are written low byte first.
void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

// Cuts or zero-pads so that the fields after it keep their offsets: "AB" with width 8 gives two
// letters and six zero bytes, and a text of exactly the width gets no terminator.
void put_fixed(std::string& out, const std::string& text, std::size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, '\0');
  out += field;
}

}  // namespace

// The append order is the layout, so moving a line shifts what follows: ten words fill offsets 0
// to 19, the nets 20 to 23, two single bytes 24 and 25, the password 26 to 33, the zones 34 to 37
// and the fill 38 to 57.
std::string encode_header(const PacketHeader& h) {
  std::string out;
  put16(out, h.orig_node);
  put16(out, h.dest_node);
  put16(out, h.year);
  put16(out, h.month);
  put16(out, h.day);
  put16(out, h.hour);
  put16(out, h.minute);
  put16(out, h.second);
  put16(out, h.baud);
  put16(out, h.packet_type);
  put16(out, h.orig_net);
  put16(out, h.dest_net);
  out.push_back(static_cast<char>(h.prodCode));
  out.push_back(static_cast<char>(h.serial_no));
  put_fixed(out, h.password, 8);
  put16(out, h.orig_zone);
  put16(out, h.dest_zone);
  put_fixed(out, h.fill, 20);
  // Overwrites instead of appending, so the padded fill must already be in place for these offsets
  // to exist.
  if (h.two_plus) {
    auto at = [&out](std::size_t offset, std::uint16_t value) {
      out[offset] = static_cast<char>(value & 0xFF);
      out[offset + 1] = static_cast<char>(value >> 8);
    };
    // The default word 0x0001 swaps to 0x0100, so offsets 40 and 41 hold 00 01 while 44 and 45
    // hold 01 00. An explicit copy, even zero, is written as given.
    std::uint16_t copy = h.capability_copy.value_or(
        static_cast<std::uint16_t>((h.capability_word >> 8) | (h.capability_word << 8)));
    at(38, h.auxNet);
    at(40, copy);
    out[42] = static_cast<char>(h.prodCode_high);
    out[43] = static_cast<char>(h.revision_minor);
    at(44, h.capability_word);
    at(46, h.orig_zone);
    at(48, h.dest_zone);
    at(50, h.orig_point);
    at(52, h.dest_point);
  }
  return out;
}

// The strings go out at full length with no limit check, and a NUL inside one ends that field
// early for a reader.
std::string encode_message(const PackedMessage& m) {
  std::string out;
  put16(out, m.message_type);
  put16(out, m.orig_node);
  put16(out, m.dest_node);
  put16(out, m.orig_net);
  put16(out, m.dest_net);
  put16(out, m.attribute);
  put16(out, m.cost);
  for (const std::string* field : {&m.dateTime, &m.toUserName, &m.fromUserName, &m.subject}) {
    out += *field;
    out.push_back('\0');
  }
  out += m.text;
  // Without this NUL a reader takes the bytes that follow, be it the next item or the packet end,
  // as more of the text.
  if (m.text_nul) out.push_back('\0');
  return out;
}

// The body must bring its own final CR; without it the tear line would join the body's last line.
std::string echomail_text(std::string_view area, std::string_view body,
                          std::string_view origin_address) {
  std::string text = "AREA:";
  text += area;
  text += "\r";
  text += body;
  text += "--- \r * Origin: A test node (";
  text += origin_address;
  // The hex escape stops before P, which is no hex digit, so the PATH line starts with the single
  // byte 1.
  text += ")\rSEEN-BY: 250/1 100\r\x01PATH: 250/100\r";
  return text;
}

// What is not set here, such as the date and the recipient, comes from the defaults of
// PackedMessage, so changing those changes this message too.
PackedMessage clean_echomail(std::string_view body) {
  PackedMessage m;
  m.fromUserName = "John Doe";
  m.subject = "Greetings";
  m.text = echomail_text("TEST", body, "2:250/100");
  return m;
}

// Encodes at once, so later changes to the caller's message do not reach the packet.
PacketBuilder& PacketBuilder::add(const PackedMessage& message) {
  items_.push_back(encode_message(message));
  return *this;
}

PacketBuilder& PacketBuilder::add_raw(std::string_view bytes) {
  items_.emplace_back(bytes);
  return *this;
}

PacketBuilder& PacketBuilder::set_end(std::string_view bytes) {
  end_ = bytes;
  return *this;
}

PacketBuilder& PacketBuilder::truncate(std::size_t size) {
  truncate_ = size;
  return *this;
}

// Encodes the header anew on each call, so header changes made after add() still count.
std::string PacketBuilder::bytes() const {
  std::string out = encode_header(header);
  for (const auto& item : items_) out += item;
  out += end_;
  // The test keeps resize() from growing a short packet with zero bytes. The initial limit is the
  // largest size_t, which means no cut.
  if (out.size() > truncate_) out.resize(truncate_);
  return out;
}

// Item 0 is at 58, right after the header. An index past the last item gives the offset where the
// end bytes start, and a cut set by truncate() is not considered.
std::size_t PacketBuilder::offset_of(std::size_t item) const {
  std::size_t offset = 58;
  for (std::size_t i = 0; i < item && i < items_.size(); ++i) offset += items_[i].size();
  return offset;
}

// This text is separate from the name tables in parse_packet_description(), so a new field or
// directive needs an entry in both places.
const char* const packet_description_help =
    "A packet description is a text file of lines; '#' begins a comment line and\n"
    "blank lines are ignored.  Directives (numbers are decimal or 0x hexadecimal;\n"
    "strings run to the end of the line and know the escapes \\r \\n \\t \\0 \\\\ \\xHH):\n"
    "\n"
    "  packet                 begins the packet header (defaults: 2:250/100 to\n"
    "                         2:250/1, 31 Jan 1991 12:00:00, type 2, product 0)\n"
    "    from Z:N/F[.P]       orig_zone, orig_net, orig_node (orig_point)\n"
    "    to Z:N/F[.P]         dest_zone, dest_net, dest_node (dest_point)\n"
    "    FIELD NUMBER         any header field: orig_node dest_node year month day\n"
    "                         hour minute second baud packet_type orig_net dest_net\n"
    "                         prodCode serial_no orig_zone dest_zone\n"
    "    password STRING      8 bytes, zero-padded\n"
    "    fill HEX...          the 20 bytes at offset 38, zero-padded\n"
    "    two_plus yes         a type 2+ header (FSC-0039, FSC-0048): over the fill\n"
    "                         at 38 auxNet, 40 the capability word byte-swapped,\n"
    "                         42 prodCode_high, 43 revision_minor, 44 the\n"
    "                         capability word (default 0x0001), 46 and 48 the\n"
    "                         zones again, 50 orig_point, 52 dest_point\n"
    "    FIELD NUMBER         the type 2+ fields: auxNet capability_word\n"
    "                         capability_copy (instead of the swapped word)\n"
    "                         prodCode_high revision_minor orig_point dest_point\n"
    "                         (an FSC-0048 point: orig_net 65535, auxNet its net)\n"
    "  message                begins a packed message (defaults: type 2, 250/100 to\n"
    "                         250/1, \"31 Jan 91  12:00:00\", All, Joe Sysop, Hello)\n"
    "    from N/F             orig_net, orig_node\n"
    "    to N/F               dest_net, dest_node\n"
    "    FIELD NUMBER         message_type orig_node dest_node orig_net dest_net\n"
    "                         attribute cost\n"
    "    FIELD STRING         dateTime toUserName fromUserName subject\n"
    "    text STRING          the whole text on one line\n"
    "    text:                the text follows, one line per line, each ended by\n"
    "                         CR, up to a line holding only \".\"\n"
    "    nul no               the text is written without its NUL\n"
    "    repeat N             the message is written N times\n"
    "  raw HEX...             bytes at this point, e.g. \"raw 02 00 1a\"\n"
    "  end [HEX...]           the packet end instead of \"00 00\" (none when empty)\n"
    "  truncate N             cut the finished packet to N bytes\n";

namespace {

std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A backslash at the very end has nothing to escape and is kept.
    if (c != '\\' || i + 1 == text.size()) {
      out.push_back(c);
      continue;
    }
    char e = text[++i];
    switch (e) {
      case 'r':
        out.push_back('\r');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case '0':
        out.push_back('\0');
        break;
      case 'x':
        // Here i stands on the x, so both digits must still lie within the text. For \x41 the byte
        // 0x41 is added and i skips the digits; otherwise the backslash and x are kept and the
        // rest is copied as ordinary characters.
        if (i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
          out.push_back(static_cast<char>(
              std::strtoul(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16)));
          i += 2;
        } else {
          out += "\\x";
        }
        break;
      // An unknown escape yields the character itself, which is also how a doubled backslash
      // becomes one.
      default:
        out.push_back(e);
        break;
    }
  }
  return out;
}

// The whole text must be a number, so "12a" fails at the a. The value may have been overwritten
// even when the result is false.
bool number(std::string_view text, unsigned long limit, unsigned long& value) {
  std::string s(text);
  if (s.empty()) return false;
  char* end = nullptr;
  // Base 0 lets the prefix choose the base; hex_bytes() relies on this when it puts 0x before a
  // word.
  value = std::strtoul(s.c_str(), &end, 0);
  return *end == '\0' && value <= limit;
}

// Bytes must be separated by blanks: "1a 00" gives two bytes, while "1a00" is refused as too long
// a word. Empty text succeeds with no bytes, which lets a bare "end" remove the packet end. After
// a failure the output may hold the bytes read so far.
bool hex_bytes(std::string_view text, std::string& out) {
  std::istringstream in{std::string(text)};
  std::string word;
  while (in >> word) {
    unsigned long value;
    if (word.size() > 2 || !number("0x" + word, 255, value)) return false;
    out.push_back(static_cast<char>(value));
  }
  return true;
}

// "Z:N/F" or "N/F" into its numbers; "Z:N/F.P" too when a point is taken.
bool address(std::string_view text, bool with_zone, unsigned long& zone, unsigned long& net,
             unsigned long& node, unsigned long* point = nullptr) {
  // Peels the parts off from the outside: "2:250/100.5" first loses its point 5, then its zone 2,
  // and leaves "250/100" for net and node. Without a point argument the ".5" stays on the node and
  // makes it fail as a number.
  std::string s(text);
  zone = 0;
  if (point != nullptr) {
    *point = 0;
    std::size_t dot = s.find('.');
    if (dot != std::string::npos) {
      if (!number(s.substr(dot + 1), 0xFFFF, *point)) return false;
      s = s.substr(0, dot);
    }
  }
  std::size_t colon = s.find(':');
  if (with_zone) {
    // A wanted zone is mandatory, and an unwanted one is refused below rather than ignored.
    if (colon == std::string::npos || !number(s.substr(0, colon), 0xFFFF, zone)) return false;
    s = s.substr(colon + 1);
  } else if (colon != std::string::npos) {
    return false;
  }
  std::size_t slash = s.find('/');
  return slash != std::string::npos && number(s.substr(0, slash), 0xFFFF, net) &&
         number(s.substr(slash + 1), 0xFFFF, node);
}

}  // namespace

// Works directly on the caller's builder: header values it already holds serve as defaults, and
// after a failure the changes made by earlier lines remain.
bool parse_packet_description(std::string_view text, PacketBuilder& builder, std::string& error) {
  enum { none, in_header, in_message } section = none;
  PackedMessage message;
  unsigned long repeat = 1;
  // Adds the pending message, if one is open, and resets the message and the count to their
  // defaults. It must run before the section changes, since it looks at the section to tell
  // whether a message is open. A count of 0 adds nothing.
  auto flush_message = [&]() {
    if (section == in_message) {
      for (unsigned long i = 0; i < repeat; ++i) builder.add(message);
    }
    message = PackedMessage{};
    repeat = 1;
  };

  std::vector<std::string> lines;
  {
    std::string current;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(current);
        current.clear();
      } else {
        current.push_back(c);
      }
    }
    // Keeps a last line that has no newline, without making an extra empty line when the text ends
    // with one.
    if (!current.empty()) lines.push_back(current);
  }

  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::string line = lines[n];
    // Lets descriptions with CR LF line ends read the same as those with LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t start = line.find_first_not_of(" \t");
    // A '#' counts as a comment only as the first character after the indent; further on it
    // belongs to the value.
    if (start == std::string::npos || line[start] == '#') continue;
    std::size_t key_end = line.find_first_of(" \t", start);
    std::string key =
        line.substr(start, key_end == std::string::npos ? std::string::npos : key_end - start);
    std::string value;
    if (key_end != std::string::npos) {
      std::size_t value_start = line.find_first_not_of(" \t", key_end);
      // Trailing blanks stay in the value, so a string such as the password keeps them.
      if (value_start != std::string::npos) value = line.substr(value_start);
    }
    // Returns false so that callers can report and leave in one statement; n counts from zero,
    // hence the 1 added.
    auto fail = [&](const char* why) {
      error = "line " + std::to_string(n + 1) + ": " + why + ": " + line;
      return false;
    };
    unsigned long v = 0, zone = 0, net = 0, node = 0, point = 0;

    if (key == "packet") {
      flush_message();
      section = in_header;
    } else if (key == "message") {
      flush_message();
      section = in_message;
    } else if (key == "raw" || key == "end") {
      flush_message();
      // Closes the section, so a field line after raw or end is an unknown directive until packet
      // or message opens a new one.
      section = none;
      std::string bytes;
      if (!hex_bytes(value, bytes)) return fail("bad hex bytes");
      if (key == "raw") {
        builder.add_raw(bytes);
      } else {
        builder.set_end(bytes);
      }
    } else if (key == "truncate") {
      // Neither closes a pending message nor changes the section, so it may stand between the
      // fields of a message. The cut is made when the packet is built, and the last one given
      // wins.
      if (!number(value, 0xFFFFFFFFul, v)) return fail("bad number");
      builder.truncate(v);
    } else if (section == in_header) {
      PacketHeader& h = builder.header;
      // The tables map a name to the field it sets, grouped by width so that each group has its
      // own range check before the narrowing cast. A name found in neither falls through to the
      // special cases below.
      struct {
        const char* name;
        std::uint16_t* field;
      } fields16[] = {{"orig_node", &h.orig_node},
                      {"dest_node", &h.dest_node},
                      {"year", &h.year},
                      {"month", &h.month},
                      {"day", &h.day},
                      {"hour", &h.hour},
                      {"minute", &h.minute},
                      {"second", &h.second},
                      {"baud", &h.baud},
                      {"packet_type", &h.packet_type},
                      {"orig_net", &h.orig_net},
                      {"dest_net", &h.dest_net},
                      {"orig_zone", &h.orig_zone},
                      {"dest_zone", &h.dest_zone},
                      {"auxNet", &h.auxNet},
                      {"capability_word", &h.capability_word},
                      {"orig_point", &h.orig_point},
                      {"dest_point", &h.dest_point}};
      bool done = false;
      for (auto& f : fields16) {
        if (key == f.name) {
          if (!number(value, 0xFFFF, v)) return fail("bad number");
          *f.field = static_cast<std::uint16_t>(v);
          done = true;
        }
      }
      if (done) continue;
      struct {
        const char* name;
        std::uint8_t* field;
      } fields8[] = {{"prodCode", &h.prodCode},
                     {"serial_no", &h.serial_no},
                     {"prodCode_high", &h.prodCode_high},
                     {"revision_minor", &h.revision_minor}};
      for (auto& f : fields8) {
        if (key == f.name) {
          if (!number(value, 0xFF, v)) return fail("bad number");
          *f.field = static_cast<std::uint8_t>(v);
          done = true;
        }
      }
      if (done) continue;
      // Kept out of the table because the field is optional: assigning it, even 0, replaces the
      // swapped word in encode_header().
      if (key == "capability_copy") {
        if (!number(value, 0xFFFF, v)) return fail("bad number");
        h.capability_copy = static_cast<std::uint16_t>(v);
      } else if (key == "two_plus") {
        if (value != "yes" && value != "no") return fail("two_plus takes yes or no");
        // The point and the other type 2+ fields can be set without this, but encode_header()
        // writes them only when it is yes.
        h.two_plus = value == "yes";
      } else if (key == "fill") {
        std::string bytes;
        // More than 20 bytes is an error here, whereas a long password is accepted and cut to 8
        // bytes by encode_header().
        if (!hex_bytes(value, bytes) || bytes.size() > 20) return fail("bad fill bytes");
        h.fill = bytes;
      } else if (key == "password") {
        h.password = unescape(value);
      } else if (key == "from" || key == "to") {
        // An address without a point sets the point to 0, so it undoes an earlier orig_point or
        // dest_point line.
        if (!address(value, true, zone, net, node, &point)) return fail("bad address");
        if (key == "from") {
          h.orig_zone = static_cast<std::uint16_t>(zone);
          h.orig_net = static_cast<std::uint16_t>(net);
          h.orig_node = static_cast<std::uint16_t>(node);
          h.orig_point = static_cast<std::uint16_t>(point);
        } else {
          h.dest_zone = static_cast<std::uint16_t>(zone);
          h.dest_net = static_cast<std::uint16_t>(net);
          h.dest_node = static_cast<std::uint16_t>(node);
          h.dest_point = static_cast<std::uint16_t>(point);
        }
      } else {
        return fail("unknown header field");
      }
    } else if (section == in_message) {
      PackedMessage& m = message;
      struct {
        const char* name;
        std::uint16_t* field;
      } fields16[] = {{"message_type", &m.message_type},
                      {"orig_node", &m.orig_node},
                      {"dest_node", &m.dest_node},
                      {"orig_net", &m.orig_net},
                      {"dest_net", &m.dest_net},
                      {"attribute", &m.attribute},
                      {"cost", &m.cost}};
      // The key "text" matches here, while "text:" with its colon does not and reaches the block
      // form below.
      struct {
        const char* name;
        std::string* field;
      } strings[] = {{"dateTime", &m.dateTime},
                     {"toUserName", &m.toUserName},
                     {"fromUserName", &m.fromUserName},
                     {"subject", &m.subject},
                     {"text", &m.text}};
      bool done = false;
      for (auto& f : fields16) {
        if (key == f.name) {
          if (!number(value, 0xFFFF, v)) return fail("bad number");
          *f.field = static_cast<std::uint16_t>(v);
          done = true;
        }
      }
      for (auto& f : strings) {
        if (key == f.name) {
          *f.field = unescape(value);
          done = true;
        }
      }
      if (done) continue;
      if (key == "text:") {
        // Replaces the default text or an earlier one instead of adding to it.
        m.text.clear();
        const std::size_t text_start = n;
        // Advances the outer loop's own index, so the block's lines are not read as directives.
        // Blank lines, indents and lines starting with '#' are therefore part of the text.
        for (++n;; ++n) {
          if (n == lines.size()) {
            // Goes back so that the error names the line that opened the text, not one past the
            // end.
            n = text_start;
            return fail("text without its closing \".\"");
          }
          std::string text_line = lines[n];
          if (!text_line.empty() && text_line.back() == '\r') text_line.pop_back();
          // Compared before unescaping, so a text line holding just a dot can be written as \x2e.
          if (text_line == ".") break;
          m.text += unescape(text_line);
          m.text += '\r';
        }
      } else if (key == "nul") {
        if (value != "yes" && value != "no") return fail("nul takes yes or no");
        m.text_nul = value == "yes";
      } else if (key == "repeat") {
        // The bound keeps a mistyped count from filling memory with copies.
        if (!number(value, 1000000, repeat)) return fail("bad number");
      } else if (key == "from" || key == "to") {
        if (!address(value, false, zone, net, node)) return fail("bad address");
        (key == "from" ? m.orig_net : m.dest_net) = static_cast<std::uint16_t>(net);
        (key == "from" ? m.orig_node : m.dest_node) = static_cast<std::uint16_t>(node);
      } else {
        return fail("unknown message field");
      }
    } else {
      return fail("unknown directive");
    }
  }
  // The last message has no following directive to close it, so it is added here.
  flush_message();
  return true;
}

}  // namespace qeb::test
