// What the content-check tests share: a packed message built in an
// exact-size heap block (so that any read past its end is caught under the
// address sanitizer), the parsed-message variables pointed at it, a zeroed
// settings record (every check off) made active, and the failure texts
// collected after a check ran.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "checker/checks/body.h"
#include "checker/checks/catalogue.h"
#include "checker/config/settings.h"
#include "checker/message/parse.h"

namespace qeb::test {

// The header strings of a test message; the text is given byte for byte,
// with its NUL only when the test wants one.
struct MessageParts {
  std::string date = "01 Jan 91  12:00:00";
  std::string to = "All";
  std::string from = "Joe Sysop";
  std::string subject = "Hello";
  std::string text;
};

// A packed message in its own exact-size allocation, made the current one.
class TestMessage {
 public:
  explicit TestMessage(const MessageParts& parts) {
    std::string bytes(14, '\0');
    bytes[0] = 2;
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
    incoming_msg = {};
    incoming_msg.header = base;
    incoming_msg.date = base + offsets[0];
    incoming_msg.date_len = static_cast<std::uint16_t>(offsets[1] - offsets[0] - 1);
    incoming_msg.to = base + offsets[1];
    incoming_msg.to_len = static_cast<std::uint16_t>(offsets[2] - offsets[1] - 1);
    incoming_msg.from = base + offsets[2];
    incoming_msg.from_len = static_cast<std::uint16_t>(offsets[3] - offsets[2] - 1);
    incoming_msg.subject = base + offsets[3];
    incoming_msg.subject_len = static_cast<std::uint16_t>(offsets[4] - offsets[3] - 1);
    incoming_msg.text = base + offsets[4];
    incoming_msg.text_len = static_cast<std::uint16_t>(size_ - offsets[4]);
    incoming_msg.length = static_cast<std::uint16_t>(size_);
  }

  // The message's bytes as they are now.
  std::string bytes() const { return std::string(reinterpret_cast<char*>(data_.get()), size_); }

  // The text's bytes as they are now.
  std::string text() const {
    return std::string(reinterpret_cast<char*>(incoming_msg.text), incoming_msg.text_len);
  }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// The base of the content-check tests: settings all zero (every check off)
// made active, the failure state cleared; restores the default settings
// pointer afterwards.
class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = message_info_record{};
    active_message_info = &settings;
    message_failures = {};
  }
  void TearDown() override { active_message_info = &def; }

  // The failure texts recorded so far, in order.
  static std::vector<std::string> failures() {
    std::vector<std::string> texts;
    for (int i = 0; i < message_failures.count; ++i) texts.emplace_back(failure_texts[i]);
    return texts;
  }

  // A set with the given bytes as members.
  static set_entry make_set(std::string_view members) {
    set_entry set{};
    for (unsigned char c : members) set.members[c] = 1;
    return set;
  }

  // Runs the whole text scan on a text (the header strings as in
  // MessageParts) and checks that it left the text as it was.
  void scan(const std::string& text) {
    MessageParts parts;
    parts.text = text;
    message_ = std::make_unique<TestMessage>(parts);
    edit_text();
    EXPECT_EQ(message_->text(), text) << "the scan changed the text";
  }

  message_info_record settings{};
  std::unique_ptr<TestMessage> message_;
};

}  // namespace qeb::test
