// The packet writer in process: names, temporary names and final names,
// never overwriting a file, buffer boundaries, the string writers, and the
// header formats read and written field by field.
#include "checker/packets/writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "checker/base/run_state.h"
#include "checker/config/settings.h"
#include "checker/packets/formats.h"
#include "checker/packets/inbound.h"
#include "tests/support/packet_builder.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

// Drives the packet writer in process against a sandbox directory and compares what lands on disk
// byte by byte. The fixture ties one packet_state to a small configuration and a name counter that
// the test owns, and the tests write through it into info_packet. A packet passes through stages:
// the first write that has bytes creates a temporary file, closing adds the two zero bytes that
// end a packet, and finishing gives it its final name, while discarding deletes it. The Formats
// tests need no fixture and hold the header readers and writers against the encoders of the test
// support code.
class Writer : public ::testing::Test {
 protected:
  // The configuration and counter pointers are set before packets_ is used, and the system address
  // before build_info_packet_header, which copies it into the header. With a fixed clock and
  // counter, header bytes and file names come out the same in every run.
  void SetUp() override {
    packets_.config = &config_;
    packets_.filename_time = &filename_time;
    allocate_packet_buffers(packets_);
    // The slash is needed because the file name is put straight after this string.
    inbound_ = sb_.dir() + "/";
    config_.general_info.mail_inbound = inbound_.data();
    config_.def.system_zone = 2;
    config_.def.system_net = 250;
    config_.def.system_node = 10;
    std::tm january{};
    january.tm_year = 91;
    january.tm_mon = 0;
    january.tm_mday = 5;
    january.tm_hour = 13;
    january.tm_min = 14;
    january.tm_sec = 15;
    build_info_packet_header(packets_, january);
    filename_time = 0x10000000;
  }
  // Runs after tests that opened no packet or already discarded theirs too, so discarding has to
  // accept both. It comes before the buffers go, as a failed test may leave the packet open.
  void TearDown() override {
    discard_outgoing_packet_file(info_packet);
    free_packet_buffers(packets_);
  }

  // Encodes the header as it stands in memory with the checker's own writer. Comparing with it
  // shows that a file starts with this header, not that the layout is right; the Formats tests
  // check the layout.
  std::string header_bytes() const {
    std::uint8_t bytes[58];
    write_packet_header(info_packet.header, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), 58);
  }

  Sandbox sb_;
  std::string inbound_;
  configuration config_;
  std::uint32_t filename_time = 0;  // the run's counter of output names
  packet_state packets_;
  // A reference into packets_, so the tests see the descriptor, names and length as the writer
  // changes them. It has to be declared after packets_, because members are initialised in that
  // order.
  packet_file& info_packet = packets_.info_packet;
};

TEST_F(Writer, APacketIsWrittenUnderATemporaryNameAndThenGetsItsFinalName) {
  EXPECT_TRUE(sb_.list().empty());
  write_bytes(packets_, "abc", 3, info_packet);
  write_bytes(packets_, "", 0, info_packet);
  write_bytes(packets_, "de", 2, info_packet);
  // Five bytes come nowhere near filling a buffer, yet the file is already there: the name is
  // claimed at the first write, not at the first flush.
  EXPECT_EQ(sb_.list(), std::vector<std::string>{".QEB-10000000.tmp"});
  close_outgoing_packet_file(packets_, info_packet);
  // 58 header bytes, 5 of data and 2 for the packet end. Closing completes the content but keeps
  // the temporary name.
  EXPECT_EQ(sb_.read_file(".QEB-10000000.tmp"), header_bytes() + "abcde" + std::string(2, '\0'));
  finish_outgoing_packet_file(packets_, info_packet);
  EXPECT_EQ(sb_.list(), std::vector<std::string>{"10000000.Pkt"});
  EXPECT_EQ(std::string(info_packet.name), inbound_ + "10000000.Pkt");
  EXPECT_EQ(sb_.read_file("10000000.Pkt"), header_bytes() + "abcde" + std::string(2, '\0'));
  EXPECT_EQ(filename_time, 0x10000001u);

  // Closing a packet never opened creates nothing.
  close_outgoing_packet_file(packets_, info_packet);
  EXPECT_EQ(sb_.list().size(), 1u);
}

TEST_F(Writer, NamesInUseArePassedOverAndNothingIsOverwritten) {
  sb_.write_file("10000000.Pkt", "taken");
  sb_.write_file(".QEB-10000001.tmp", "taken too");
  write_bytes(packets_, "x", 1, info_packet);
  // A number is passed over if either form of its name exists: 10000000 has a final file and
  // 10000001 a temporary one, so the search stops at 10000002.
  EXPECT_EQ(std::string(info_packet.temp_name), inbound_ + ".QEB-10000002.tmp");
  // A file that appears under the final name while the packet is written.
  sb_.write_file("10000002.Pkt", "late");
  close_outgoing_packet_file(packets_, info_packet);
  finish_outgoing_packet_file(packets_, info_packet);
  EXPECT_EQ(sb_.read_file("10000000.Pkt"), "taken");
  EXPECT_EQ(sb_.read_file(".QEB-10000001.tmp"), "taken too");
  EXPECT_EQ(sb_.read_file("10000002.Pkt"), "late");
  // The final number may differ from the temporary one. 10000002 was free at the first write but
  // taken at the finish, so the packet moves on to 10000003.
  EXPECT_EQ(sb_.read_file("10000003.Pkt"), header_bytes() + "x" + std::string(2, '\0'));
  // The three files put there by the test and the finished packet; no temporary file remains.
  EXPECT_EQ(sb_.list().size(), 4u);
}

TEST_F(Writer, BufferBoundaries) {
  // Exactly one buffer full before the packet end, and several buffers.
  for (std::size_t size : {65500u - 58u, 65500u - 59u, 65500u - 57u, 200000u}) {
    SCOPED_TRACE(size);
    std::string data;
    // i * 7 alone would repeat every 256 bytes; i / 251 shifts the pattern, so byte 256 is 1 where
    // byte 0 is 0. A buffer written twice or out of place therefore shows up.
    for (std::size_t i = 0; i < size; ++i) data.push_back(static_cast<char>(i * 7 + i / 251));
    // The length parameter has 16 bits, so 200000 bytes must go in pieces: three of 60000 and one
    // of 20000.
    for (std::size_t at = 0; at < size; at += 60000) {
      std::size_t piece = std::min<std::size_t>(60000, size - at);
      write_bytes(packets_, data.data() + at, static_cast<std::uint16_t>(piece), info_packet);
    }
    close_outgoing_packet_file(packets_, info_packet);
    std::string name = info_packet.temp_name;
    EXPECT_EQ(sb_.read_file(name.substr(inbound_.size())),
              header_bytes() + data + std::string(2, '\0'));
    // Deletes this round's file and leaves info_packet ready for the next size.
    discard_outgoing_packet_file(info_packet);
  }
  EXPECT_TRUE(sb_.list().empty());
}

TEST_F(Writer, StringWritersCountWhatTheyWrite) {
  info_packet.message_length = 0;
  write_string(packets_, "");
  EXPECT_EQ(info_packet.fd, -1);  // nothing written, nothing created
  write_full_string(packets_, "");
  write_string(packets_, "ab");
  write_full_string(packets_, "cd");
  write_structure(packets_, "ef", 2);
  write_structure(packets_, "zz", 0);
  std::string domain(255, 'd');
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
  // and the D of DOMAIN is one.
  write_formatted_string(packets_,
                         "\x01"
                         "DOMAIN %s %u %s %u\r",
                         domain.c_str(), 2u, domain.c_str(), 250u);
  std::string formatted =
      "\x01"
      "DOMAIN " +
      domain + " 2 " + domain + " 250\r";
  // The terms are the empty full string (its zero byte), "ab", "cd" with its zero byte, "ef", and
  // the formatted text of 526 characters. The empty write_string and the structure of size 0 add
  // nothing, and the packet header is not counted.
  EXPECT_EQ(info_packet.message_length, 1 + 2 + 3 + 2 + formatted.size());
  close_outgoing_packet_file(packets_, info_packet);
  std::string name = info_packet.temp_name;
  EXPECT_EQ(sb_.read_file(name.substr(inbound_.size())), header_bytes() + std::string(1, '\0') +
                                                             "ab" + std::string("cd\0", 3) + "ef" +
                                                             formatted + std::string(2, '\0'));
}

TEST_F(Writer, AnInfoMessageBeginsWithItsPackedHeaderAndCountsFromIt) {
  write_full_string(packets_, "the message before");
  // The arguments give net before node for each address, while the packed header stores both nodes
  // first and then both nets.
  begin_info_message(packets_, 0x0102, 0x0304, 0x0506, 0x0708,
                     attribute_private | attribute_kill_sent);
  // The count starts afresh at the header size, so the 19 bytes of the message before are not in
  // it.
  EXPECT_EQ(info_packet.message_length, message_header_size);
  write_string(packets_, "ab");
  EXPECT_EQ(info_packet.message_length, message_header_size + 2);
  close_outgoing_packet_file(packets_, info_packet);
  std::string name = info_packet.temp_name;
  // Type 2, orig node, dest node, orig net, dest net, attribute, cost 0.
  const std::string packed("\x02\x00\x04\x03\x08\x07\x02\x01\x06\x05\x81\x00\x00\x00", 14);
  EXPECT_EQ(sb_.read_file(name.substr(inbound_.size())), header_bytes() +
                                                             std::string("the message before", 19) +
                                                             packed + "ab" + std::string(2, '\0'));
}

TEST_F(Writer, DiscardingDeletesTheUnfinishedPacket) {
  write_bytes(packets_, "abc", 3, info_packet);
  discard_outgoing_packet_file(info_packet);
  EXPECT_TRUE(sb_.list().empty());
  EXPECT_EQ(info_packet.fd, -1);
}

TEST_F(Writer, TheInfoPacketHeader) {
  const packet_header& h = info_packet.header;
  EXPECT_EQ(h.orig_zone, 2);
  EXPECT_EQ(h.dest_zone, 2);
  // The info packet is addressed to the system itself, so origin and destination are the same.
  EXPECT_EQ(h.orig_net, 250);
  EXPECT_EQ(h.dest_net, 250);
  EXPECT_EQ(h.orig_node, 10);
  EXPECT_EQ(h.dest_node, 10);
  // The header holds the full year, 91 + 1900, but keeps the month counted from 0 as std::tm does.
  EXPECT_EQ(h.year, 1991);
  EXPECT_EQ(h.month, 0);  // January
  EXPECT_EQ(h.day, 5);
  EXPECT_EQ(h.hour, 13);
  EXPECT_EQ(h.minute, 14);
  EXPECT_EQ(h.second, 15);
  EXPECT_EQ(h.packet_type, 2);
  EXPECT_EQ(h.prodCode, 0xA3);
  EXPECT_EQ(h.baud, 0);
  EXPECT_EQ(h.serial_no, 0);
  std::string bytes = header_bytes();
  EXPECT_EQ(bytes.substr(16, 2), std::string(2, '\0'));
  // The serial number and the eight password bytes, which stay zero.
  EXPECT_EQ(bytes.substr(25, 9), std::string(9, '\0'));
  EXPECT_EQ(bytes.substr(38, 20), std::string(20, '\0'));
}

TEST(Formats, HeadersAreReadAndWrittenAtTheirOffsets) {
  // The 16-bit fields set in hex have two different bytes, and no byte value is used twice among
  // the hex values. Swapped bytes or a wrong offset therefore give a visibly wrong number.
  PacketHeader built;
  built.orig_node = 0x0102;
  built.dest_node = 0x0304;
  built.year = 1999;
  built.month = 11;
  built.day = 31;
  built.hour = 23;
  built.minute = 58;
  built.second = 59;
  built.baud = 2400;
  built.packet_type = 0x0506;
  built.orig_net = 0x0708;
  built.dest_net = 0x090A;
  built.prodCode = 0x0B;
  built.serial_no = 0x0C;
  built.password = "PASSWORD";
  built.orig_zone = 0x0D0E;
  built.dest_zone = 0x0F10;
  // The fill area is 20 bytes long. The type 2+ fields take the place of its first 16, and DATA
  // lands in the last four, which are read back as product_data.
  built.fill = std::string(16, '\0') + "DATA";
  built.two_plus = true;
  built.auxNet = 0x1112;
  built.capability_copy = 0x1314;
  built.prodCode_high = 0x15;
  built.revision_minor = 0x16;
  built.capability_word = 0x1718;
  built.orig_point = 0x191A;
  built.dest_point = 0x1B1C;
  std::string bytes = encode_header(built);
  ASSERT_EQ(bytes.size(), 58u);
  packet_header h = read_packet_header(reinterpret_cast<const std::uint8_t*>(bytes.data()));
  EXPECT_EQ(h.orig_node, 0x0102);
  EXPECT_EQ(h.dest_node, 0x0304);
  EXPECT_EQ(h.year, 1999);
  EXPECT_EQ(h.month, 11);
  EXPECT_EQ(h.day, 31);
  EXPECT_EQ(h.hour, 23);
  EXPECT_EQ(h.minute, 58);
  EXPECT_EQ(h.second, 59);
  EXPECT_EQ(h.baud, 2400);
  EXPECT_EQ(h.packet_type, 0x0506);
  EXPECT_EQ(h.orig_net, 0x0708);
  EXPECT_EQ(h.dest_net, 0x090A);
  EXPECT_EQ(h.prodCode, 0x0B);
  EXPECT_EQ(h.serial_no, 0x0C);
  // The password fills all eight bytes and has no terminating zero, so the length must be given.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.password), 8), "PASSWORD");
  EXPECT_EQ(h.orig_zone, 0x0D0E);
  EXPECT_EQ(h.dest_zone, 0x0F10);
  EXPECT_EQ(h.auxNet, 0x1112);
  EXPECT_EQ(h.capability_copy, 0x1314);
  EXPECT_EQ(h.prodCode_high, 0x15);
  EXPECT_EQ(h.revision_minor, 0x16);
  EXPECT_EQ(h.capability_word, 0x1718);
  // The builder has no separate 2+ zones to set; they repeat the zones given above.
  EXPECT_EQ(h.orig_zone_2plus, 0x0D0E);
  EXPECT_EQ(h.dest_zone_2plus, 0x0F10);
  EXPECT_EQ(h.orig_point, 0x191A);
  EXPECT_EQ(h.dest_point, 0x1B1C);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.product_data), 4), "DATA");
  std::uint8_t again[58];
  write_packet_header(h, again);
  // Writing back what was read must give all 58 bytes again, which also covers bytes that no check
  // above looks at.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(again), 58), bytes);

  PackedMessage m;
  // Stored low byte first, the seven fields make the byte run 01, 02, up to 0E.
  m.message_type = 0x0201;
  m.orig_node = 0x0403;
  m.dest_node = 0x0605;
  m.orig_net = 0x0807;
  m.dest_net = 0x0A09;
  m.attribute = 0x0C0B;
  m.cost = 0x0E0D;
  // Only the first 14 bytes are the packed header; the rest of the encoded message is cut off.
  std::string packed = encode_message(m).substr(0, 14);
  message_header mh = read_message_header(reinterpret_cast<const std::uint8_t*>(packed.data()));
  EXPECT_EQ(mh.message_type, 0x0201);
  EXPECT_EQ(mh.orig_node, 0x0403);
  EXPECT_EQ(mh.dest_node, 0x0605);
  EXPECT_EQ(mh.orig_net, 0x0807);
  EXPECT_EQ(mh.dest_net, 0x0A09);
  EXPECT_EQ(mh.attribute, 0x0C0B);
  EXPECT_EQ(mh.cost, 0x0E0D);
  std::uint8_t packed_again[14];
  write_message_header(mh, packed_again);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(packed_again), 14), packed);
}

TEST(Formats, AttributeNames) {
  const char* const names[16] = {"Private",
                                 "Crash",
                                 "Recd",
                                 "Sent",
                                 "FileAttached",
                                 "InTransit",
                                 "Orphan",
                                 "KillSent",
                                 "Local",
                                 "HoldForPickup",
                                 "unused",
                                 "FileRequest",
                                 "ReturnReceiptRequest",
                                 "IsReturnReceipt",
                                 "AuditRequest",
                                 "FileUpdateReq"};
  // The index is the bit number, so entry 7 names mask 0x0080. Reordering the table would attach
  // the names to the wrong attributes.
  for (int bit = 0; bit < 16; ++bit) EXPECT_STREQ(attribute_table[bit], names[bit]) << bit;
}

}  // namespace
}  // namespace qeb::test
