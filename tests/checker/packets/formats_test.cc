// The origin and destination of a packet as its header gives them: the
// capability word and its byte-swapped copy tell a type 2+ header, whose
// points (and, for an origin net of 65535, auxNet) count; every other
// header reads as type 2, whatever its last 20 bytes hold.
#include "checker/packets/formats.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/packet_builder.h"

namespace qeb::test {
namespace {

packet_header read(const PacketHeader& built) {
  std::string bytes = encode_header(built);
  return read_packet_header(reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

// A type 2+ header from 2:250/100.5 to 2:250/10.
PacketHeader from_point() {
  PacketHeader h;
  h.dest_node = 10;
  h.two_plus = true;
  h.orig_point = 5;
  return h;
}

TEST(TypeTwoPlus, TheCapabilityWordAndItsCopyDecideTheOriginAndDestination) {
  struct Case {
    const char* name;
    PacketHeader header;
    bool two_plus;
    std::uint16_t zone, net, node, point, dest_point;
  };
  std::vector<Case> cases;
  cases.push_back({"type 2", PacketHeader{}, false, 2, 250, 100, 0, 0});
  cases.push_back({"2+ from a point", from_point(), true, 2, 250, 100, 5, 0});
  {
    PacketHeader h = from_point();
    h.orig_point = 0;
    h.dest_point = 7;
    cases.push_back({"2+ to a point", h, true, 2, 250, 100, 0, 7});
  }
  {
    PacketHeader h = from_point();
    h.orig_net = 65535;
    h.auxNet = 250;
    cases.push_back({"FSC-0048: net 65535, the real net in auxNet", h, true, 2, 250, 100, 5, 0});
  }
  {
    PacketHeader h = from_point();
    h.orig_net = 65535;
    cases.push_back({"net 65535 with auxNet 0 stays", h, true, 2, 65535, 100, 5, 0});
  }
  {
    PacketHeader h = from_point();
    h.auxNet = 300;
    cases.push_back({"auxNet counts only for net 65535", h, true, 2, 250, 100, 5, 0});
  }
  {
    PacketHeader h = from_point();
    h.orig_zone = 0;
    cases.push_back({"a zone of 0 stays 0", h, true, 0, 250, 100, 5, 0});
  }
  {
    PacketHeader h = from_point();
    h.capability_word = 0x0003;  // more capabilities than 2+
    cases.push_back({"other capability bits beside bit 0", h, true, 2, 250, 100, 5, 0});
  }
  {
    PacketHeader h = from_point();
    h.packet_type = 3;
    cases.push_back({"the packet type is not looked at", h, true, 2, 250, 100, 5, 0});
  }
  {
    PacketHeader h = from_point();
    h.capability_copy = 0x0001;  // the word itself, not swapped
    h.orig_net = 65535;
    h.auxNet = 250;
    h.dest_point = 7;
    cases.push_back({"a copy that is not swapped", h, false, 2, 65535, 100, 0, 0});
  }
  {
    PacketHeader h = from_point();
    h.capability_copy = 0x0000;
    cases.push_back({"no copy", h, false, 2, 250, 100, 0, 0});
  }
  {
    PacketHeader h = from_point();
    h.capability_word = 0x0002;  // copy 0x0200 matches, but bit 0 is clear
    h.dest_point = 7;
    cases.push_back({"bit 0 clear", h, false, 2, 250, 100, 0, 0});
  }
  {
    // A type 2 packet whose fill happens to hold the word at 44 and points
    // at 50 and 52, but nothing at 40.
    PacketHeader h;
    h.fill = std::string("\0\0\0\0\0\0\x01\0\x02\0\x02\0\x05\0\x07\0", 16);
    cases.push_back(
        {"type 2 fill with a capability word but no copy", h, false, 2, 250, 100, 0, 0});
  }
  {
    PacketHeader h;
    h.fill = std::string("\0\0\x01\x00\0\0\x01\0\x02\0\x02\0\x05\0\x07\0", 16);
    cases.push_back({"type 2 fill with the copy unswapped", h, false, 2, 250, 100, 0, 0});
  }
  {
    PacketHeader h;
    h.fill = std::string("\0\0\x00\x01\0\0\x01\0\x02\0\x02\0\x05\0\x07\0", 16);
    cases.push_back({"type 2 fill that reads as 2+", h, true, 2, 250, 100, 5, 7});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    packet_header h = read(c.header);
    EXPECT_EQ(is_type_2plus(h), c.two_plus);
    node_record origin = packet_origin(h);
    EXPECT_EQ(origin.zone, c.zone);
    EXPECT_EQ(origin.net, c.net);
    EXPECT_EQ(origin.node, c.node);
    EXPECT_EQ(origin.point, c.point);
    EXPECT_EQ(origin.domain[0], '\0');
    EXPECT_EQ(packet_destination_point(h), c.dest_point);
    // Reading the origin changes nothing in the header.
    EXPECT_EQ(h.orig_net, c.header.orig_net);
  }
}

// The header crashmail writes for a point, 2:250/10.5 to its boss 2:250/10
// (the last 20 bytes as a packet of crashmail's showed them).
TEST(TypeTwoPlus, TheBuilderWritesTheFieldsWhereCrashmailDoes) {
  PacketHeader h;
  h.orig_net = 250;
  h.orig_node = 10;
  h.dest_node = 10;
  h.two_plus = true;
  h.revision_minor = 7;
  h.orig_point = 5;
  std::string crashmail("\0\0\x00\x01\x00\x07\x01\x00\x02\x00\x02\x00\x05\x00\0\0\0\0\0\0", 20);
  EXPECT_EQ(encode_header(h).substr(38), crashmail);
  node_record origin = packet_origin(read(h));
  EXPECT_EQ(origin.net, 250);
  EXPECT_EQ(origin.node, 10);
  EXPECT_EQ(origin.point, 5);
}

}  // namespace
}  // namespace qeb::test
