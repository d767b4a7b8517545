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
  m.text = "AREA:X\r\x01PATH: 1/2\r";
  expected.add(m).add(m);
  PackedMessage second;
  second.message_type = 1;
  second.text = "no end\r";
  second.text_nul = false;
  expected.add(second).add_raw(std::string("\x1a\0\xff", 3)).set_end(std::string(1, '\0'));

  PacketBuilder parsed;
  std::string error;
  ASSERT_TRUE(parse_packet_description(description, parsed, error)) << error;
  EXPECT_EQ(parsed.bytes(), expected.bytes());

  Sandbox sb;
  sb.write_file("p.desc", description);
  RunResult run = sb.run(pktbuild_program(), {"p.desc", "out.Pkt"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(sb.read_file("out.Pkt"), expected.bytes());

  EXPECT_EQ(PacketBuilder().truncate(59).bytes().size(), 59u);
}

TEST(PacketDescription, MistakesAreReportedWithTheirLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"packet\n  from 250/1\n", "line 2: bad address"},
      {"message\n  colour red\n", "line 2: unknown message field"},
      {"bogus\n", "line 1: unknown directive"},
      {"raw 1g\n", "line 1: bad hex bytes"},
      {"message\n  text:\nno end\n", "line 2: text without its closing"},
      {"packet\n  orig_node 65536\n", "line 2: bad number"},
  };
  for (const auto& c : cases) {
    PacketBuilder builder;
    std::string error;
    EXPECT_FALSE(parse_packet_description(c.text, builder, error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
  Sandbox sb;
  sb.write_file("bad.desc", "bogus\n");
  RunResult run = sb.run(pktbuild_program(), {"bad.desc", "out.Pkt"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("line 1: unknown directive"), std::string::npos) << run.err;
  EXPECT_FALSE(sb.exists("out.Pkt"));
  RunResult help = sb.run(pktbuild_program(), {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("truncate N"), std::string::npos);
}

TEST(PacketDescription, TheExampleNodesPacketsBuild) {
  namespace fs = std::filesystem;
  int found = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(source_dir) / "examples/inbound")) {
    if (entry.path().extension() != ".desc") continue;
    ++found;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    for (std::size_t at; (at = text.find("@DATE@")) != std::string::npos;) {
      text.replace(at, 6, "20 Dec 26  12:00:00");
    }
    PacketBuilder builder;
    std::string error;
    EXPECT_TRUE(parse_packet_description(text, builder, error)) << entry.path() << ": " << error;
    EXPECT_GE(builder.bytes().size(), 60u);
  }
  EXPECT_GE(found, 3);
}

}  // namespace
}  // namespace qeb::test
