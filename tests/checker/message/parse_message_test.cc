// The message parser on packets of every shape: it must find each message's
// fields and end exactly, across refills of the 65,500-byte window, and fail
// (never read past the data) on broken structure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "checker/config/settings.h"
#include "checker/message/parse.h"
#include "checker/packets/inbound.h"
#include "common/le.h"
#include "tests/support/packet_builder.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

struct Walk {
  std::vector<std::string> messages;  // each parsed message's bytes
  std::vector<std::string> texts;     // each message's text as located
  std::vector<std::string> from_names;
  bool failed = false;
  std::uint32_t stop_offset = 0;  // where the walk stopped
  std::string rest;               // the bytes in view after the last message
};

// Feeds a packet to the parser the way the packet processing does: the
// header skipped, then parse and advance while a type-2 word follows.
Walk walk(const std::string& packet, bool lenient) {
  configuration config;
  config.general_info.ignore_illegal_packet_ending = lenient ? 1 : 0;
  packet_state packets;
  packets.config = &config;
  allocate_packet_buffers(packets);
  incoming_packet_record& incoming_packet = packets.incoming_packet;
  Sandbox sb;
  sb.write_file("p.Pkt", packet);
  int fd = open(sb.path("p.Pkt").c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  packet_file& in = incoming_packet.file;
  in.fd = fd;
  in.position = in.buffer;
  in.count = 0;
  buffer_fill(packets);
  Walk result;
  EXPECT_GE(in.count, 60u);
  in.position += 58;
  in.count = static_cast<std::uint16_t>(in.count - 58);
  incoming_packet.message_offset = 58;
  parsed_message incoming_msg;
  while (in.count >= 2 && get_u16(in.position, 0) == 2) {
    if (!parse_message(packets, incoming_msg)) {
      result.failed = true;
      break;
    }
    const char* start = reinterpret_cast<const char*>(incoming_msg.header);
    result.messages.emplace_back(start, incoming_msg.length);
    result.texts.emplace_back(reinterpret_cast<const char*>(incoming_msg.text),
                              incoming_msg.text_len);
    result.from_names.emplace_back(reinterpret_cast<const char*>(incoming_msg.from),
                                   incoming_msg.from_len);
    advance_past_message(incoming_packet, incoming_msg);
  }
  result.stop_offset = incoming_packet.message_offset;
  if (!result.failed) {
    buffer_fill(packets);
    result.rest.assign(reinterpret_cast<const char*>(in.position), in.count);
  }
  close(fd);
  in.fd = -1;
  free_packet_buffers(packets);
  return result;
}

PackedMessage message(std::string text, bool nul = true) {
  PackedMessage m;
  m.text = std::move(text);
  m.text_nul = nul;
  return m;
}

const std::string zero2("\0\0", 2);

TEST(ParseMessage, WellFormedMessagesAreFoundWholeWithTheirFields) {
  PackedMessage a = message("AREA:TEST\rfirst\r");
  a.fromUserName = std::string(100, 'x');  // too long for FTS-0001, but no parse failure
  PackedMessage b = message("");           // only its NUL
  PacketBuilder p;
  p.add(a).add(b);
  for (bool lenient : {false, true}) {
    Walk w = walk(p.bytes(), lenient);
    ASSERT_FALSE(w.failed);
    ASSERT_EQ(w.messages.size(), 2u);
    EXPECT_EQ(w.messages[0], encode_message(a));
    EXPECT_EQ(w.messages[1], encode_message(b));
    EXPECT_EQ(w.texts[0], a.text + '\0');
    EXPECT_EQ(w.texts[1], std::string(1, '\0'));
    EXPECT_EQ(w.from_names[0], a.fromUserName);
    EXPECT_EQ(w.rest, zero2);
    EXPECT_EQ(w.stop_offset, p.bytes().size() - 2);
  }
}

// One row per shape of a message's end; `kept` is how many bytes of the
// message as built belong to the parsed message (-1: all of it).
struct EndCase {
  const char* name;
  std::vector<PackedMessage> messages;
  std::string end;
  bool fails_strict, fails_lenient;
  std::size_t parsed;      // messages parsed before the walk stopped (strict)
  int first_shortened_by;  // bytes the first message is shorter than built
};

class ParseEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(ParseEnds, EndsWhereTheRulesSay) {
  const EndCase& c = GetParam();
  PacketBuilder p;
  for (const auto& m : c.messages) p.add(m);
  p.set_end(c.end);
  for (bool lenient : {false, true}) {
    SCOPED_TRACE(lenient ? "lenient" : "strict");
    Walk w = walk(p.bytes(), lenient);
    EXPECT_EQ(w.failed, lenient ? c.fails_lenient : c.fails_strict);
    if (!lenient) {
      EXPECT_EQ(w.messages.size(), c.parsed);
      if (w.failed) {
        EXPECT_EQ(w.stop_offset, p.offset_of(c.parsed));
      }
    }
    if (!w.messages.empty()) {
      std::string built = encode_message(c.messages[0]);
      EXPECT_EQ(w.messages[0], built.substr(0, built.size() - c.first_shortened_by));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ParseEnds,
    ::testing::Values(
        // The NUL and a single zero byte: the NUL is the terminator's first byte.
        EndCase{"single_zero_after_nul",
                {message("AREA:T\rx\r")},
                std::string(1, '\0'),
                false,
                false,
                1,
                1},
        // A text without NUL before the next message's type word.
        EndCase{"no_nul_before_next",
                {message("AREA:T\rx\r", false), message("AREA:T\ry\r")},
                zero2,
                false,
                false,
                2,
                0},
        // Junk after the packet end: strict fails the last message.
        EndCase{"junk_after_end",
                {message("AREA:T\rx\r")},
                std::string("\0\0\x1a", 3),
                true,
                false,
                0,
                0},
        // The NUL followed by neither 0x02 nor zero.
        EndCase{"nul_then_junk", {message("AREA:T\rx\r")}, "\x1a\x1a", true, true, 0, 0},
        // The NUL followed by 0x02 and then not a zero byte.
        EndCase{"nul_then_2_then_junk", {message("AREA:T\rx\r")}, "\x02\x01", true, true, 0, 0},
        // A message type 1 after a good message: its NUL is followed by 0x01.
        EndCase{"type_1_after_message",
                {message("AREA:T\rx\r")},
                std::string("\x01\0\0\0", 4),
                true,
                true,
                0,
                0},
        // The file ends right after the text's NUL.
        EndCase{"file_ends_after_nul", {message("AREA:T\rx\r")}, "", true, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseMessage, ATextEndingIn0x02EndsBeforeThatByte) {
  // The 0x02 and the NUL are taken as the next message's type word, so the
  // next message is read two bytes early and its fields are shifted.
  PackedMessage a = message("AREA:T\rx\x02");
  PacketBuilder p;
  p.add(a).add(message("AREA:T\ry\r"));
  for (bool lenient : {false, true}) {
    Walk w = walk(p.bytes(), lenient);
    ASSERT_GE(w.messages.size(), 1u);
    std::string built = encode_message(a);
    EXPECT_EQ(w.messages[0], built.substr(0, built.size() - 2));
    EXPECT_EQ(w.texts[0], "AREA:T\rx");
    EXPECT_TRUE(w.failed);
    EXPECT_EQ(w.stop_offset, p.offset_of(1) - 2);
  }
}

TEST(ParseMessage, TextRunningToTheEndOfTheFile) {
  PacketBuilder p;
  p.add(message("AREA:T\rno end", false)).set_end("");
  Walk strict = walk(p.bytes(), false);
  EXPECT_TRUE(strict.failed);
  EXPECT_EQ(strict.stop_offset, 58u);
  Walk lenient = walk(p.bytes(), true);
  ASSERT_FALSE(lenient.failed);
  ASSERT_EQ(lenient.messages.size(), 1u);
  EXPECT_EQ(lenient.texts[0], std::string("AREA:T\rno end\0", 14));
  EXPECT_EQ(lenient.rest, zero2);  // the appended terminator
}

TEST(ParseMessage, FileEndingInsideTheHeaderOrItsStringsFails) {
  std::string whole = PacketBuilder().add(message("AREA:T\rx\r")).bytes();
  for (std::size_t cut : {60u, 70u, 58u + 14u + 5u, 58u + 14u + 20u + 2u}) {
    SCOPED_TRACE(cut);
    for (bool lenient : {false, true}) {
      Walk w = walk(whole.substr(0, cut), lenient);
      EXPECT_TRUE(w.failed);
      EXPECT_TRUE(w.messages.empty());
    }
  }
}

TEST(ParseMessage, MessagesAcrossManyRefillsArriveIntact) {
  PacketBuilder p;
  std::vector<PackedMessage> built;
  for (int i = 0; i < 300; ++i) {
    PackedMessage m = message(
        "AREA:BIG\r" + std::string(static_cast<std::size_t>(200 + i * 7), 'a' + i % 26) + "\r");
    m.subject = "Message " + std::to_string(i);
    built.push_back(m);
    p.add(m);
  }
  ASSERT_GT(p.bytes().size(), 3u * 65500u);
  for (bool lenient : {false, true}) {
    Walk w = walk(p.bytes(), lenient);
    ASSERT_FALSE(w.failed);
    ASSERT_EQ(w.messages.size(), built.size());
    for (std::size_t i = 0; i < built.size(); ++i)
      EXPECT_EQ(w.messages[i], encode_message(built[i]));
    EXPECT_EQ(w.rest, zero2);
  }
}

TEST(ParseMessage, AMessageThatDoesNotFitTheWindowFails) {
  PacketBuilder p;
  p.add(message("AREA:T\r")).add(message("AREA:T\r" + std::string(65500, 'z')));
  for (bool lenient : {false, true}) {
    Walk w = walk(p.bytes(), lenient);
    EXPECT_TRUE(w.failed);
    EXPECT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.stop_offset, p.offset_of(1));
  }
  // A string without NUL in the whole window fails too.
  PackedMessage endless = message("x");
  endless.subject = std::string(70000, 's');
  Walk w = walk(PacketBuilder().add(endless).bytes(), true);
  EXPECT_TRUE(w.failed);
}

TEST(ParseMessage, ALargestMessageFitsWithTheTwoBytesAfterIt) {
  // 65,500 bytes of window: the message and the two zero bytes after it.
  PackedMessage m = message("");
  std::size_t fixed = encode_message(m).size();
  m.text = std::string(65500 - 2 - fixed, 't');
  PacketBuilder p;
  p.add(m);
  Walk w = walk(p.bytes(), false);
  ASSERT_FALSE(w.failed);
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_EQ(w.messages[0].size(), 65498u);
  // One byte more: the NUL no longer fits with both zero bytes, so it is
  // taken as the packet end's first byte and three bytes stay behind (which
  // the end rule then judges).
  m.text += 't';
  Walk longer = walk(PacketBuilder().add(m).bytes(), false);
  ASSERT_FALSE(longer.failed);
  ASSERT_EQ(longer.messages.size(), 1u);
  EXPECT_EQ(longer.messages[0].size(), 65498u);
  EXPECT_EQ(longer.rest, std::string(3, '\0'));
}

}  // namespace
}  // namespace qeb::test
