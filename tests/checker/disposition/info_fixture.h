// A bad message built in memory for the template and info-message tests:
// its packed bytes are laid out like a message in the read buffer and the
// parsed-message, control-area, failure and settings variables are pointed
// at it, as the parse and the checks would leave them.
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
#include "tests/support/packet_reader.h"

namespace qeb::test {

struct MessageFields {
  std::uint16_t attribute = 0;
  std::string date = "01 Jan 99  12:00:00";
  std::string to = "All";
  std::string from = "Joe Sender";
  std::string subject = "Hello";
  std::string text;  // as in the packet; its own NUL included when it has one
  std::string area = "TEST.ECHO";
};

// Holds the bytes of the message the parsed-message variables point into.
class TestMessage {
 public:
  explicit TestMessage(const MessageFields& fields) : fields_(fields) {
    bytes_.assign(14, 0);
    put_u16(bytes_.data(), 0, 2);
    put_u16(bytes_.data(), 10, fields.attribute);
    std::size_t at_date = append(fields.date);
    std::size_t at_to = append(fields.to);
    std::size_t at_from = append(fields.from);
    std::size_t at_subject = append(fields.subject);
    std::size_t at_text = bytes_.size();
    bytes_.insert(bytes_.end(), fields.text.begin(), fields.text.end());

    std::uint8_t* base = bytes_.data();
    incoming_msg = {};
    incoming_msg.header = base;
    incoming_msg.date = base + at_date;
    incoming_msg.date_len = static_cast<std::uint16_t>(fields.date.size());
    incoming_msg.to = base + at_to;
    incoming_msg.to_len = static_cast<std::uint16_t>(fields.to.size());
    incoming_msg.from = base + at_from;
    incoming_msg.from_len = static_cast<std::uint16_t>(fields.from.size());
    incoming_msg.subject = base + at_subject;
    incoming_msg.subject_len = static_cast<std::uint16_t>(fields.subject.size());
    incoming_msg.text = base + at_text;
    incoming_msg.text_len = static_cast<std::uint16_t>(fields.text.size());
    incoming_msg.length = static_cast<std::uint16_t>(bytes_.size());
    std::snprintf(incoming_msg.area, sizeof incoming_msg.area, "%s", fields.area.c_str());
    incoming_msg.area_len = static_cast<std::uint16_t>(fields.area.size());

    // The control area begins with the first origin line of either kind.
    control_area = {};
    for (const char* origin : {"\r * Origin:", "\r # Origin:"}) {
      std::size_t at = fields.text.find(origin);
      if (at != std::string::npos && (!control_area.found || at + 1 < control_area.offset)) {
        control_area.found = true;
        control_area.offset = static_cast<std::uint16_t>(at + 1);
      }
    }
    if (control_area.found) {
      control_area.length = static_cast<std::uint16_t>(fields.text.size() - control_area.offset);
    }
  }

 private:
  std::size_t append(const std::string& s) {
    std::size_t at = bytes_.size();
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    bytes_.push_back(0);
    return at;
  }

  MessageFields fields_;
  std::vector<std::uint8_t> bytes_;
};

// Records the failure texts of the current message.
inline void set_failures(const std::vector<std::string>& texts) {
  message_failures.count = 0;
  for (const std::string& text : texts) {
    std::snprintf(failure_texts[message_failures.count], failure_text_size, "%s", text.c_str());
    ++message_failures.count;
  }
}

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
inline std::string work_buffer_text() {
  return std::string(reinterpret_cast<const char*>(work_buffer.data), work_buffer.size);
}

inline void empty_work_buffer() {
  if (work_buffer.data == nullptr) allocate_work_buffer();
  work_buffer.size = 0;
  work_buffer.end = work_buffer.data;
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
