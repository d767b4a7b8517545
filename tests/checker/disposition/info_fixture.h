// A bad message built in memory for the template and info-message tests:
// its packed bytes are laid out like a message in the read buffer and its
// context's parsed fields and control area point into them, as the parse
// and the checks would leave them (tests/checker/message_fixture.h).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "checker/checks/body.h"
#include "checker/checks/catalogue.h"
#include "checker/checks/message_level.h"
#include "checker/config/settings.h"
#include "checker/disposition/disposition.h"
#include "checker/disposition/template.h"
#include "checker/disposition/work_buffer.h"
#include "checker/message/parse.h"
#include "checker/packets/formats.h"
#include "common/le.h"
#include "tests/checker/message_fixture.h"
#include "tests/support/packet_reader.h"

namespace qeb::test {

// A bad message of the template and info-message tests: an echomail
// message of TEST.ECHO from Joe Sender, its area name and control area
// found as the checks would find them.
struct MessageFields : MessageParts {
  MessageFields() {
    date = "01 Jan 99  12:00:00";
    from = "Joe Sender";
    area = "TEST.ECHO";
    find_control_area = true;
  }
};

// Settings of an area as a sysop would give them.
inline message_info_record& test_area() {
  static char domain[] = "fidonet";
  static char sysop[] = "Sam Sysop";
  static char pass_subject[] = "Your message was passed on";
  static char delete_subject[] = "Your message was deleted";
  static message_info_record area;
  area = message_info_record{};
  area.system_domain = domain;
  area.system_zone = 2;
  area.system_net = 280;
  area.system_node = 5;
  area.system_sysop = sysop;
  area.info_message_pass_subject = pass_subject;
  area.info_message_delete_subject = delete_subject;
  area.message_length = 8192;
  return area;
}

// The work buffer's contents as a string.
inline std::string work_buffer_text(const work_buffer_record& w) {
  return std::string(reinterpret_cast<const char*>(w.data), w.size);
}

// Empties the work buffer, allocated the first time.
inline void empty_work_buffer(work_buffer_record& w) {
  if (w.data == nullptr) allocate_work_buffer(w);
  clear_work_buffer(w);
}

// A typical echomail text: AREA line, a kludge, two lines, the control area.
inline std::string echomail_text() {
  return "AREA:TEST.ECHO\r\001MSGID: 2:280/7 12345678\rFirst line.\rSecond line.\r"
         " * Origin: Somewhere (2:280/7)\rSEEN-BY: 280/5 7\r\001PATH: 280/7\r";
}

// One message of a packet as read back from its bytes.
struct PacketMessage {
  std::uint16_t type = 0, orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0;
  std::uint16_t attribute = 0, cost = 0;
  std::string date, to, from, subject, text;  // text without its NUL
  std::size_t size = 0;                       // bytes from the packed header to the NUL
};

// The messages of a whole packet file; fails the test when the packet is
// not header, messages and the two zero bytes.
inline std::vector<PacketMessage> read_packet_messages(const std::string& bytes) {
  std::vector<PacketMessage> messages;
  for (const ReadMessage& m : read_packet(bytes).messages) {
    messages.push_back({m.message_type, m.orig_node, m.dest_node, m.orig_net, m.dest_net,
                        m.attribute, m.cost, m.dateTime, m.toUserName, m.fromUserName, m.subject,
                        m.text, m.bytes.size()});
  }
  return messages;
}

}  // namespace qeb::test
