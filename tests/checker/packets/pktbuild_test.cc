// The packet description language and the pktbuild tool: every directive
// gives the bytes the builder gives, errors name their line, and the example
// node's descriptions stay buildable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/packet_builder.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

// Checks that a packet described in text comes out byte for byte as the same packet built through
// PacketBuilder. Descriptions go through parse_packet_description in process, which fills a
// builder or returns an error string. Two of the tests also run the pktbuild program in a Sandbox,
// so exit codes, messages and the output file are covered too. The program is looked up in the
// directory that holds qeb_program, so both must be built into the same place.
std::string pktbuild_program() {
  return (std::filesystem::path(qeb_program).parent_path() / "pktbuild").string();
}

TEST(PacketDescription, EveryDirectiveGivesTheBuildersBytes) {
  const char* description =
      "# a comment\n"
      "packet\n"
      "  from 3:123/45\n"
      "  to 0:678/9\n"
      "  prodCode 0x1F\n"
      "  serial_no 7\n"
      "  password PW\\x01\n"
      "  year 2001\n"
      "  month 11\n"
      "  packet_type 9\n"
      "\n"
      "message\n"
      "  from 12/34\n"
      "  to 56/78\n"
      "  attribute 0x0181\n"
      "  cost 5\n"
      "  dateTime 01 Feb 02  03:04:05\n"
      "  toUserName All\n"
      "  fromUserName Some One\n"
      "  subject Hi \\\\ there\n"
      "  text:\n"
      "AREA:X\n"
      "\\x01PATH: 1/2\n"
      ".\n"
      "  repeat 2\n"
      "message\n"
      "  message_type 1\n"
      "  text no end\\r\n"
      "  nul no\n"
      "raw 1a 00 ff\n"
      "end 00\n"
      "truncate 10000\n";
  PacketBuilder expected;
  expected.header.orig_zone = 3;
  expected.header.orig_net = 123;
  expected.header.orig_node = 45;
  expected.header.dest_zone = 0;
  expected.header.dest_net = 678;
  expected.header.dest_node = 9;
  expected.header.prodCode = 0x1F;
  expected.header.serial_no = 7;
  expected.header.password = "PW\x01";
  expected.header.year = 2001;
  expected.header.month = 11;
  expected.header.packet_type = 9;
  // toUserName is left at its default here although the description sets it to All, so the
  // comparison also depends on that default being All.
  PackedMessage m;
  m.orig_net = 12;
  m.orig_node = 34;
  m.dest_net = 56;
  m.dest_node = 78;
  m.attribute = 0x0181;
  m.cost = 5;
  m.dateTime = "01 Feb 02  03:04:05";
  m.fromUserName = "Some One";
  m.subject = "Hi \\ there";
  // Each line of the text block ends in a carriage return instead of a newline, and the closing
  // dot adds nothing.
  m.text = "AREA:X\r\x01PATH: 1/2\r";
  // Adding the same message twice is the counterpart of "repeat 2".
  expected.add(m).add(m);
  PackedMessage second;
  second.message_type = 1;
  second.text = "no end\r";
  second.text_nul = false;
  // The explicit length 3 keeps the zero byte inside the raw data; without it the string would
  // stop after 0x1a. set_end replaces the usual two zero bytes at the packet's end with a single
  // one.
  expected.add(second).add_raw(std::string("\x1a\0\xff", 3)).set_end(std::string(1, '\0'));

  PacketBuilder parsed;
  std::string error;
  ASSERT_TRUE(parse_packet_description(description, parsed, error)) << error;
  // No truncation is set on the expected side, so this also shows that "truncate 10000" leaves a
  // shorter packet whole.
  EXPECT_EQ(parsed.bytes(), expected.bytes());

  Sandbox sb;
  sb.write_file("p.desc", description);
  RunResult run = sb.run(pktbuild_program(), {"p.desc", "out.Pkt"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(sb.read_file("out.Pkt"), expected.bytes());

  // An empty packet is a 58-byte header plus two end bytes, so a limit of 59 cuts into the end
  // marker.
  EXPECT_EQ(PacketBuilder().truncate(59).bytes().size(), 59u);
}

TEST(PacketDescription, TypeTwoPlusHeaders) {
  struct Case {
    const char* name;
    const char* text;
    // Words are low byte first. In the first case 00 00 is auxNet, 00 01 the capability copy (the
    // word 01 00 with its bytes swapped), 01 prodCode_high, 07 revision_minor, then the word
    // itself, zones 2 and 2, points 5 and 3, and four bytes of product data.
    std::string last_20;  // the header's bytes 38..57
  } cases[] = {
      {"a point's 2+ header",
       "packet\n  two_plus yes\n  from 2:250/10.5\n  to 2:250/1.3\n  revision_minor 7\n"
       "  prodCode_high 1\n",
       std::string("\0\0\x00\x01\x01\x07\x01\x00\x02\x00\x02\x00\x05\x00\x03\x00\0\0\0\0", 20)},
      {"FSC-0048: net 65535 and auxNet",
       "packet\n  from 2:65535/10.5\n  auxNet 250\n  two_plus yes\n",
       std::string("\xFA\x00\x00\x01\0\0\x01\x00\x02\x00\x02\x00\x05\x00\0\0\0\0\0\0", 20)},
      {"another capability word and a wrong copy",
       "packet\n  two_plus yes\n  capability_word 0x0003\n  capability_copy 0x1234\n"
       "  orig_point 9\n  dest_point 0x0102\n",
       std::string("\0\0\x34\x12\0\0\x03\x00\x02\x00\x02\x00\x09\x00\x02\x01\0\0\0\0", 20)},
      {"the fill under the 2+ fields: the product data stay",
       "packet\n  fill 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14\n"
       "  two_plus yes\n",
       std::string("\0\0\x00\x01\0\0\x01\x00\x02\x00\x02\x00\0\0\0\0\x11\x12\x13\x14", 20)},
      {"a point without two_plus is not written",
       "packet\n  from 2:250/10.5\n  fill 00 00 00 00 00 00 01 00\n",
       std::string("\0\0\0\0\0\0\x01\0", 8) + std::string(12, '\0')},
      {"two_plus no", "packet\n  two_plus yes\n  two_plus no\n", std::string(20, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PacketBuilder parsed;
    std::string error;
    ASSERT_TRUE(parse_packet_description(c.text, parsed, error)) << error;
    std::string bytes = parsed.bytes();
    // Must be an ASSERT: substr throws if the packet is shorter than 38 bytes. With no messages
    // the size is 58 + 2.
    ASSERT_EQ(bytes.size(), 60u);
    EXPECT_EQ(bytes.substr(38, 20), c.last_20);
  }
  // The address of the FSC-0048 case: net 65535 at offset 20.
  PacketBuilder fsc0048;
  std::string error;
  // Index 1 is the FSC-0048 entry, so reordering the table breaks this part.
  ASSERT_TRUE(parse_packet_description(cases[1].text, fsc0048, error)) << error;
  EXPECT_EQ(fsc0048.bytes().substr(20, 2), "\xFF\xFF");
  EXPECT_EQ(fsc0048.header.orig_node, 10);
}

TEST(PacketDescription, MistakesAreReportedWithTheirLine) {
  struct Case {
    const char* text;
    // Just the beginning of the expected message. The numeric cases sit one past their limit:
    // 65536 for a word, 256 for a byte, 21 bytes for the 20-byte fill. An unclosed text block is
    // reported at the line that opened it, not at the end of the input.
    const char* error;
  } cases[] = {
      {"packet\n  from 250/1\n", "line 2: bad address"},
      {"message\n  colour red\n", "line 2: unknown message field"},
      {"bogus\n", "line 1: unknown directive"},
      {"raw 1g\n", "line 1: bad hex bytes"},
      {"message\n  text:\nno end\n", "line 2: text without its closing"},
      {"packet\n  orig_node 65536\n", "line 2: bad number"},
      {"packet\n  from 2:250/10.x\n", "line 2: bad address"},
      {"packet\n  from 2:250/10.65536\n", "line 2: bad address"},
      {"packet\n  two_plus maybe\n", "line 2: two_plus takes yes or no"},
      {"packet\n  fill 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14\n",
       "line 2: bad fill bytes"},
      {"packet\n  capability_copy 65536\n", "line 2: bad number"},
      {"packet\n  prodCode_high 256\n", "line 2: bad number"},
  };
  for (const auto& c : cases) {
    PacketBuilder builder;
    std::string error;
    EXPECT_FALSE(parse_packet_description(c.text, builder, error)) << c.text;
    // rfind with position 0 can match only at the start, so the line number must come first while
    // the wording after the prefix stays free.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
  Sandbox sb;
  sb.write_file("bad.desc", "bogus\n");
  RunResult run = sb.run(pktbuild_program(), {"bad.desc", "out.Pkt"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("line 1: unknown directive"), std::string::npos) << run.err;
  // A description that fails to parse must not leave an output file behind.
  EXPECT_FALSE(sb.exists("out.Pkt"));
  RunResult help = sb.run(pktbuild_program(), {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("truncate N"), std::string::npos);
  EXPECT_NE(help.out.find("two_plus yes"), std::string::npos);
  EXPECT_NE(help.out.find("auxNet"), std::string::npos);
}

TEST(PacketDescription, TheExampleNodesPacketsBuild) {
  namespace fs = std::filesystem;
  // Counted because a directory without descriptions would otherwise let the loop pass without
  // checking anything.
  int found = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(source_dir) / "examples/inbound")) {
    if (entry.path().extension() != ".desc") continue;
    ++found;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    // Replaces every placeholder with a 19-character message date. The loop ends because the
    // replacement does not contain the placeholder itself.
    for (std::size_t at; (at = text.find("@DATE@")) != std::string::npos;) {
      text.replace(at, 6, "20 Dec 26  12:00:00");
    }
    PacketBuilder builder;
    std::string error;
    EXPECT_TRUE(parse_packet_description(text, builder, error)) << entry.path() << ": " << error;
    // 60 bytes is the size of a packet with no messages, header and end marker together.
    EXPECT_GE(builder.bytes().size(), 60u);
  }
  EXPECT_GE(found, 3);
}

}  // namespace
}  // namespace qeb::test
