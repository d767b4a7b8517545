// How a log line shows an outside text: every control byte by a caret and
// a sign, every other byte as it is, and a clean text not copied at all.
#include "checker/base/log.h"

#include <gtest/gtest.h>

#include <string>

namespace qeb {
namespace {

TEST(LogShown, ControlBytesShowByTheirCaretSign) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"\x01MSGID", "^aMSGID"},
      {"John\n* 00:00:00  Forged\x1b[31m", "John^j* 00:00:00  Forged^[[31m"},
      {"a\rb\tc\x1a\x1c\x1d\x1e\x1f\x7f", "a^mb^ic^z^\\^]^^^_^?"},
      // 0x80 to 0xFF are letters of the mail's character set: CP866
      // "\x8D" and Latin-1 "\xE9" stay.
      {"\x8D\xA8\xAA\xAE\xAB\xA0\xA9 Caf\xE9 ~", "\x8D\xA8\xAA\xAE\xAB\xA0\xA9 Caf\xE9 ~"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(log_shown(c.text.c_str()).text(), c.shown);
  }
}

TEST(LogShown, ACleanTextIsItsOwnShownForm) {
  const char* name = "0000BEEF.pkt";
  EXPECT_EQ(log_shown(name).text(), name);
  EXPECT_STREQ(log_shown(nullptr).text(), "");
}

TEST(LogShown, ALongTextIsShownWhole) {
  std::string text, shown;
  for (int i = 0; i < 1000; ++i) {
    text += "ab\n";
    shown += "ab^j";
  }
  EXPECT_EQ(log_shown(text.c_str()).text(), shown);
}

}  // namespace
}  // namespace qeb
