// What the content-check tests share: the message fixture, with a zeroed
// settings record (every check off) made the message's settings and the
// failure texts collected after a check ran.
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
#include "checker/checks/context.h"
#include "checker/config/settings.h"
#include "checker/message/parse.h"
#include "tests/checker/message_fixture.h"

namespace qeb::test {

// The base of the content-check tests: a context whose settings are all
// zero (every check off).
class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx.active_message_info = &settings; }

  // The failure texts recorded so far, in order.
  std::vector<std::string> failures() const { return failure_texts_of(ctx); }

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
    message_ = std::make_unique<TestMessage>(ctx, parts);
    edit_text(ctx);
    EXPECT_EQ(message_->text(), text) << "the scan changed the text";
  }

  TestContext test_;
  message_context& ctx = test_.ctx;
  message_info_record settings{};
  std::unique_ptr<TestMessage> message_;
};

}  // namespace qeb::test
