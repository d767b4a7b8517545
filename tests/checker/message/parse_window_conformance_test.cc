// The message parser seen through the real checker at the edges of its
// 65,500-byte read window: messages that straddle a refill at every byte,
// messages of exactly the window, the zero bytes appended with
// Ignore_Illegal_Packet_Ending, every kind of packet ending, and the offset
// at which a broken packet is reported.  Every expectation is what the
// parsing rules give for the bytes of the packet; results are read from the
// log and from the files left in the inbound directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

constexpr std::size_t window = 65500;
constexpr std::size_t header_size = 58;

struct Outcome {
  int exit_code = -1;
  std::vector<std::string> packet_lines;   // the "+" lines of the log, times masked
  std::vector<std::string> message_lines;  // the "-" lines
  std::vector<std::string> listing;        // the inbound directory afterwards
  std::string left;                        // in/A.Pkt or in/A.Bad, whichever is there
};

Outcome run_on(std::string_view packet, bool lenient) {
  Sandbox sb;
  ConfigWriter config;
  if (lenient) config.set("Ignore_Illegal_Packet_Ending", "y");
  config.install(sb);
  sb.write_file("in/A.Pkt", packet);
  Outcome out;
  RunResult result = sb.run(qeb_program, {});
  out.exit_code = result.exit_code;
  std::string log = sb.exists("QEB.Log") ? mask_times(sb.read_file("QEB.Log")) : "";
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    if (line.rfind("+ ", 0) == 0) out.packet_lines.push_back(line);
    if (line.rfind("- ", 0) == 0) out.message_lines.push_back(line);
    start = end + 1;
  }
  out.listing = sb.list("in");
  if (sb.exists("in/A.Pkt")) out.left = sb.read_file("in/A.Pkt");
  if (sb.exists("in/A.Bad")) out.left = sb.read_file("in/A.Bad");
  return out;
}

// The packet as the checker rewrites it: product code 163 (the default
// header's zones are already filled in), then the kept bytes and the end.
std::string rewritten(std::string_view packet, std::string_view kept) {
  std::string out(packet.substr(0, header_size));
  out[24] = static_cast<char>(0xA3);
  return out + std::string(kept) + std::string("\0\0", 2);
}

std::string packet_line(std::size_t size) {
  std::string digits = std::to_string(size), grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return "+ hh:mm:ss  A.Pkt (ID=00, " + grouped + "b) from 2:250/100 to 2:250/1";
}

std::string grunged(std::size_t offset) {
  char line[96];
  std::snprintf(line, sizeof line, "+ hh:mm:ss  Packet is grunged at offset %zu (0x%zX).", offset,
                offset);
  return line;
}

const std::string ends_wrong = "+ hh:mm:ss  Packet does not end as specified in FTS-0001.";
const std::string renamed = "+ hh:mm:ss  Renamed to \"in/A.Bad\".";

// A net mail message (no check looks at it) whose packed form is exactly
// `length` bytes long, its NUL included.
PackedMessage net_mail_of_length(std::size_t length) {
  PackedMessage m;
  m.text = "";
  std::size_t bare = encode_message(m).size();
  m.text = std::string(length - bare, 'x');
  return m;
}

PackedMessage note(std::string_view text) {
  PackedMessage m;
  m.text = text;
  return m;
}

// A broken packet: the packet line, the grunged offset, the rename.
std::vector<std::string> broken_lines(std::size_t size, std::size_t offset) {
  return {packet_line(size), grunged(offset), renamed};
}

TEST(ParseWindow, MessagesStraddlingTheWindowAtEveryByteArriveWhole) {
  // The window's end falls at every byte of the second message, of the
  // third (the last) and of the packet end.
  for (bool own_nul : {true, false}) {
    PackedMessage second = note("Second message.\r");
    second.text_nul = own_nul;  // without it the next type word ends it
    const std::string second_bytes = encode_message(second);
    const std::string third_bytes = encode_message(note("Third.\r"));
    const std::size_t span = second_bytes.size() + third_bytes.size() + 2;
    for (std::size_t k = 0; k <= span; ++k) {
      SCOPED_TRACE("own NUL " + std::to_string(own_nul) + ", window ends " + std::to_string(k) +
                   " bytes into the second message");
      PacketBuilder p;
      p.add(net_mail_of_length(window - header_size - k)).add(second).add(note("Third.\r"));
      const std::string bytes = p.bytes();
      Outcome out = run_on(bytes, false);
      EXPECT_EQ(out.exit_code, 0);
      EXPECT_EQ(out.packet_lines, std::vector<std::string>{packet_line(bytes.size())});
      EXPECT_EQ(out.message_lines.size(), 3u);
      // A kept message without a NUL of its own is written with one.
      std::string kept = bytes.substr(header_size, bytes.size() - 60);
      if (!own_nul) kept.insert(bytes.size() - 60 - third_bytes.size(), 1, '\0');
      EXPECT_EQ(out.left, rewritten(bytes, kept));
      if (HasFailure()) return;
    }
  }
}

TEST(ParseWindow, AMessageMustFitTheWindowWithTheTwoBytesAfterIt) {
  // A single message of `length` bytes (its NUL included) followed by the
  // packet end; after the refill it starts at the buffer's start.
  struct Case {
    std::size_t length;
    bool lenient;
    const char* what;
  } cases[] = {
      {window - 3, false, "fits with a byte to spare"},
      {window - 2, false, "exactly the window with the packet end"},
      {window - 2, true, "exactly the window, lenient"},
      {window, false, "its NUL is the window's last byte"},
      {window, true, "its NUL is the window's last byte, lenient"},
      {window + 10, false, "no NUL in the window"},
      {window + 10, true, "no NUL in the window, lenient"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PacketBuilder p;
    p.add(net_mail_of_length(c.length));
    const std::string bytes = p.bytes();
    Outcome out = run_on(bytes, c.lenient);
    EXPECT_EQ(out.exit_code, 0);
    if (c.length + 2 <= window) {
      EXPECT_EQ(out.packet_lines, std::vector<std::string>{packet_line(bytes.size())});
      EXPECT_EQ(out.left, rewritten(bytes, bytes.substr(header_size, c.length)));
    } else {
      EXPECT_EQ(out.packet_lines, broken_lines(bytes.size(), header_size));
      EXPECT_EQ(out.left, bytes);
      EXPECT_EQ(out.message_lines.size(), 0u);
    }
  }
}

TEST(ParseWindow, TheZeroBytesAppendedWhenLenientMustFitTheWindow) {
  // A last message that runs to the end of the file: without its NUL it is
  // completed with three zero bytes, with its NUL but no packet end with
  // two, each time only when they fit in the window behind the message.
  struct Case {
    std::size_t length;  // the message's bytes in the file
    bool with_nul;
    bool fits;
  } cases[] = {
      {window - 3, false, true},
      {window - 2, false, false},
      {window - 2, true, true},
      {window - 1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + (c.with_nul ? " with NUL" : " without NUL"));
    PackedMessage m = net_mail_of_length(c.length + (c.with_nul ? 0 : 1));
    m.text_nul = c.with_nul;
    const std::string bytes = PacketBuilder().add(m).set_end("").bytes();
    ASSERT_EQ(bytes.size(), header_size + c.length);
    Outcome out = run_on(bytes, true);
    if (c.fits) {
      std::string kept = bytes.substr(header_size);
      if (!c.with_nul) kept += std::string("\0", 1);
      EXPECT_EQ(out.packet_lines, std::vector<std::string>{packet_line(bytes.size())});
      EXPECT_EQ(out.left, rewritten(bytes, kept));
    } else {
      EXPECT_EQ(out.packet_lines, broken_lines(bytes.size(), header_size));
      EXPECT_EQ(out.left, bytes);
    }
  }
}

TEST(ParseWindow, OneTerminatorByteBeyondTheWindow) {
  // The message and the first zero byte of the end fill the window: the
  // NUL is taken as the end's first byte, the message is processed, and the
  // zero byte left over beyond it is more than the end may hold.
  const std::size_t length = window - 1;
  PacketBuilder p;
  p.add(net_mail_of_length(length));
  const std::string bytes = p.bytes();
  {
    SCOPED_TRACE("strict");
    Outcome out = run_on(bytes, false);
    EXPECT_EQ(out.message_lines.size(), 1u);
    EXPECT_EQ(out.packet_lines, broken_lines(bytes.size(), header_size + length - 1));
    EXPECT_EQ(out.left, bytes);
  }
  {
    SCOPED_TRACE("lenient");
    Outcome out = run_on(bytes, true);
    EXPECT_EQ(out.message_lines.size(), 1u);
    EXPECT_EQ(out.packet_lines, (std::vector<std::string>{packet_line(bytes.size()), ends_wrong}));
    // The message's NUL served as the end's first byte: the message is
    // written with a NUL of its own.
    EXPECT_EQ(out.left, rewritten(bytes, bytes.substr(header_size, length)));
  }
}

TEST(ParseWindow, EveryEndingWithTheSettingOffAndOn) {
  const std::string message = encode_message(note("The last one.\r"));
  const std::string first = encode_message(note("First.\r"));
  const std::string bare = message.substr(0, message.size() - 1);  // without its NUL
  const std::string z1("\0", 1), z2("\0\0", 2), type1("\x01\0", 2);
  enum Result { kWhole, kEndsWrong, kGrunged };
  struct Case {
    const char* what;
    std::string after_header;  // everything after the packet header
    bool lenient;
    Result result;
    std::size_t kept_or_offset;  // bytes kept after the header, or the grunged offset
    std::size_t messages;        // message lines logged
    std::string completed = "";  // the bytes the kept part is taken from, when not the input
  } cases[] = {
      {"NUL and two zero bytes", message + z2, false, kWhole, message.size(), 1},
      // The NUL ends the packet; the message is written with a NUL of its own.
      {"NUL and one zero byte: the NUL ends the packet", message + z1, false, kWhole,
       message.size(), 1},
      {"NUL and the end of the file", message, false, kGrunged, header_size, 0},
      {"NUL and the end of the file, lenient: two zeros appended", message, true, kWhole,
       message.size(), 1},
      {"no NUL, no end", bare, false, kGrunged, header_size, 0},
      {"no NUL, no end, lenient: three zeros appended", bare, true, kWhole, message.size(), 1,
       message},
      {"extra bytes after the end", message + z2 + "junk", false, kGrunged, header_size, 0},
      {"extra bytes after the end, lenient", message + z2 + "junk", true, kEndsWrong,
       message.size(), 1},
      {"NUL followed by neither 0x02 nor zero", message + "X" + z2, true, kGrunged, header_size, 0},
      {"type word 1 after a good message", first + type1 + "more", false, kGrunged, header_size, 0},
      {"type word 1 after a good message, lenient", first + type1 + "more", true, kGrunged,
       header_size, 0},
      {"type word 1 first", type1 + "more", false, kGrunged, header_size, 0},
      {"type word 1 first, lenient", type1 + "more", true, kEndsWrong, 0, 0},
      {"two bytes that are not an end", "\x1A\x1A", false, kEndsWrong, 0, 0},
      {"a type word and nothing else", std::string("\x02\0", 2), true, kGrunged, header_size, 0},
      {"a message header and nothing else", message.substr(0, 14), true, kGrunged, header_size, 0},
      {"the file ends inside the header strings", message.substr(0, 40), true, kGrunged,
       header_size, 0},
      {"a good message, then one cut short", first + message.substr(0, 30), false, kGrunged,
       header_size + first.size(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = PacketBuilder().bytes().substr(0, header_size) + c.after_header;
    Outcome out = run_on(bytes, c.lenient);
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.message_lines.size(), c.messages);
    switch (c.result) {
      case kWhole:
      case kEndsWrong: {
        std::vector<std::string> lines{packet_line(bytes.size())};
        if (c.result == kEndsWrong) lines.push_back(ends_wrong);
        EXPECT_EQ(out.packet_lines, lines);
        if (c.kept_or_offset == 0) {
          EXPECT_TRUE(out.listing.empty());
        } else {
          const std::string& from = c.completed.empty() ? c.after_header : c.completed;
          EXPECT_EQ(out.left, rewritten(bytes, from.substr(0, c.kept_or_offset)));
        }
        break;
      }
      case kGrunged:
        EXPECT_EQ(out.packet_lines, broken_lines(bytes.size(), c.kept_or_offset));
        EXPECT_EQ(out.listing, std::vector<std::string>{"A.Bad"});
        EXPECT_EQ(out.left, bytes);
        break;
    }
  }
}

TEST(ParseWindow, TextsThatEndIn0x02OrLackTheirNul) {
  const std::string second = encode_message(note("Second.\r"));
  {
    SCOPED_TRACE("no NUL of its own, the next type word follows");
    PackedMessage first = note("First.\r");
    first.text_nul = false;
    PacketBuilder p;
    p.add(first).add(note("Second.\r"));
    const std::string bytes = p.bytes();
    Outcome out = run_on(bytes, false);
    EXPECT_EQ(out.message_lines.size(), 2u);
    EXPECT_EQ(out.packet_lines, std::vector<std::string>{packet_line(bytes.size())});
    // The first message is written with a NUL of its own.
    std::string kept = bytes.substr(header_size, bytes.size() - 60);
    kept.insert(encode_message(first).size(), 1, '\0');
    EXPECT_EQ(out.left, rewritten(bytes, kept));
  }
  {
    // The message ends before its last text byte 0x02; what is read from
    // there on is the header of a message of its own that fails.
    SCOPED_TRACE("the text's last byte is 0x02");
    PacketBuilder p;
    p.add(note("First.\x02")).add(note("Second.\r"));
    const std::string bytes = p.bytes();
    const std::string first = encode_message(note("First.\x02"));
    Outcome out = run_on(bytes, true);
    EXPECT_EQ(out.message_lines.size(), 1u);
    EXPECT_EQ(out.packet_lines, broken_lines(bytes.size(), header_size + first.size() - 2));
  }
}

TEST(ParseWindow, TheGrungedOffsetIsTheFileOffsetBeyond64K) {
  PackedMessage broken = note("Broken.\r");
  PacketBuilder p;
  p.add(net_mail_of_length(40000))
      .add(net_mail_of_length(30000))
      .add_raw(encode_message(broken) + "X");
  const std::string bytes = p.bytes();
  const std::size_t offset = header_size + 70000;
  Outcome out = run_on(bytes, false);
  EXPECT_EQ(out.message_lines.size(), 2u);
  EXPECT_EQ(out.packet_lines, broken_lines(bytes.size(), offset));
  EXPECT_EQ(grunged(offset), "+ hh:mm:ss  Packet is grunged at offset 70058 (0x111AA).");
}

TEST(ParseWindow, EchomailOrNetMailByTheTextsFirstFiveCharacters) {
  struct Case {
    const char* text;
    const char* area;
  } cases[] = {
      {"area:TEST\rHello.\r", "TEST"},
      {"AREA TEST\rHello.\r", "Net Mail"},
      {"Area", "Net Mail"},
      {"", "Net Mail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PackedMessage m = note(c.text);
    if (c.area != std::string("Net Mail")) m.text = echomail_text("TEST", "Hello.\r");
    if (c.area != std::string("Net Mail")) m.text.replace(0, 5, "area:");
    const std::string bytes = PacketBuilder().add(m).bytes();
    Outcome out = run_on(bytes, false);
    ASSERT_EQ(out.message_lines.size(), 1u);
    EXPECT_NE(out.message_lines[0].find(std::string("Area: ") + c.area), std::string::npos)
        << out.message_lines[0];
  }
}

}  // namespace
}  // namespace qeb::test
