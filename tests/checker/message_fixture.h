// What the tests of the checks and of the disposition share: a packed
// message built in an exact-size heap block (so that any read past its end
// is caught under the address sanitizer) and a message context made for it,
// as the packet loop makes one for each message: the run's state of the
// checks and a packet for the context to refer to, new for every test.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "checker/checks/context.h"
#include "checker/packets/inbound.h"
#include "common/le.h"

namespace qeb::test {

// The header strings of a test message; the text is given byte for byte,
// with its NUL only when the test wants one.  The area name, when given,
// is taken as the checks would take it from the text; with
// find_control_area, the control area is found in the text as the scan
// would find it.
struct MessageParts {
  std::uint16_t attribute = 0;
  std::string date = "01 Jan 91  12:00:00";
  std::string to = "All";
  std::string from = "Joe Sysop";
  std::string subject = "Hello";
  std::string text;
  std::string area;
  bool find_control_area = false;
};

// A message context with what it refers to, all new: the run's state of
// the checks, a configuration (every record zero, no areas), the run's
// packets (nothing open) and the tally of the packet.
struct TestContext {
  TestContext() { packets.config = &config; }

  configuration config;
  check_run_state checks{};
  packet_state packets;
  packet_message_tally packet_counts{};
  message_context ctx{checks, config, packets, packet_counts};
};

// A packed message in its own exact-size allocation, made the message of
// the context `m` (its parsed fields, and its control area when asked for).
class TestMessage {
 public:
  TestMessage(message_context& m, const MessageParts& parts) : m_(m) {
    std::string bytes(14, '\0');
    bytes[0] = 2;
    bytes[10] = static_cast<char>(parts.attribute & 0xFF);
    bytes[11] = static_cast<char>(parts.attribute >> 8);
    std::uint16_t offsets[5];
    offsets[0] = static_cast<std::uint16_t>(bytes.size());
    bytes += parts.date + '\0';
    offsets[1] = static_cast<std::uint16_t>(bytes.size());
    bytes += parts.to + '\0';
    offsets[2] = static_cast<std::uint16_t>(bytes.size());
    bytes += parts.from + '\0';
    offsets[3] = static_cast<std::uint16_t>(bytes.size());
    bytes += parts.subject + '\0';
    offsets[4] = static_cast<std::uint16_t>(bytes.size());
    bytes += parts.text;
    size_ = bytes.size();
    data_.reset(new std::uint8_t[size_]);
    std::memcpy(data_.get(), bytes.data(), size_);

    std::uint8_t* base = data_.get();
    parsed_message& msg = m.incoming_msg;
    msg = {};
    msg.header = base;
    msg.date = base + offsets[0];
    msg.date_len = static_cast<std::uint16_t>(offsets[1] - offsets[0] - 1);
    msg.to = base + offsets[1];
    msg.to_len = static_cast<std::uint16_t>(offsets[2] - offsets[1] - 1);
    msg.from = base + offsets[2];
    msg.from_len = static_cast<std::uint16_t>(offsets[3] - offsets[2] - 1);
    msg.subject = base + offsets[3];
    msg.subject_len = static_cast<std::uint16_t>(offsets[4] - offsets[3] - 1);
    msg.text = base + offsets[4];
    msg.text_len = static_cast<std::uint16_t>(size_ - offsets[4]);
    msg.length = static_cast<std::uint16_t>(size_);
    std::snprintf(msg.area, sizeof msg.area, "%s", parts.area.c_str());
    msg.area_len = static_cast<std::uint16_t>(parts.area.size());

    if (!parts.find_control_area) return;
    // The control area begins with the first origin line of either kind.
    m.control_area = {};
    for (const char* origin : {"\r * Origin:", "\r # Origin:"}) {
      std::size_t at = parts.text.find(origin);
      if (at != std::string::npos && (!m.control_area.found || at + 1 < m.control_area.offset)) {
        m.control_area.found = true;
        m.control_area.offset = static_cast<std::uint16_t>(at + 1);
      }
    }
    if (m.control_area.found) {
      m.control_area.length = static_cast<std::uint16_t>(parts.text.size() - m.control_area.offset);
    }
  }

  // The message's bytes as they are now.
  std::string bytes() const { return std::string(reinterpret_cast<char*>(data_.get()), size_); }

  // The text's bytes as they are now.
  std::string text() const {
    return std::string(reinterpret_cast<char*>(m_.incoming_msg.text), m_.incoming_msg.text_len);
  }

 private:
  message_context& m_;
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// The failure texts the context's message has, in order.
inline std::vector<std::string> failure_texts_of(const message_context& m) {
  std::vector<std::string> texts;
  for (int i = 0; i < m.message_failures.count; ++i) texts.emplace_back(m.failure_texts()[i]);
  return texts;
}

// Gives the context's message these failure texts.
inline void set_failures(message_context& m, const std::vector<std::string>& texts) {
  m.message_failures.count = 0;
  for (const std::string& text : texts) {
    std::snprintf(m.failure_texts()[m.message_failures.count], failure_text_size, "%s",
                  text.c_str());
    ++m.message_failures.count;
  }
}

}  // namespace qeb::test
