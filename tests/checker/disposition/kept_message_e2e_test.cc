// End-to-end runs on the bad messages that are passed on: where the report
// kludge goes when the AREA line has no line end, a message that would not
// fit the work buffer together with the kludge, and an area name longer
// than its buffer.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/checker/disposition/e2e_run.h"

namespace qeb::test {
namespace {

const std::string kludge = "\x01QEB: 2:250/10\r";

TEST(ReportKludge, GoesAtTheEndOfATextWithoutLineEndBeforeItsNul) {
  Sandbox sandbox;
  ConfigWriter config;
  config.set("Origin.Exist", "y I");
  PackedMessage m;
  m.text = "AREA:TEST";
  CheckerRun run = run_checker_on(sandbox, config, std::vector<PackedMessage>{m});
  EXPECT_EQ(run.result.exit_code, 1) << run.log;
  EXPECT_NE(run.log.find("#1, 1) Message has no ORIGIN line.\n"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("#1, From: Joe Sysop                     Area: TEST\n"),
            std::string::npos);
  ReadPacket kept = read_packet(run.kept[0]);
  ASSERT_EQ(kept.messages.size(), 1u);
  PackedMessage expected = m;
  expected.text += kludge;
  EXPECT_EQ(kept.messages[0].bytes, encode_message(expected));
}

// An informed message of the given total size, failing Message.Length.
PackedMessage message_of_size(std::size_t size) {
  PackedMessage m;
  m.text = echomail_text("TEST", "");
  std::string body(size - encode_message(m).size(), 'a');
  for (std::size_t i = 69; i < body.size(); i += 70) body[i] = '\r';
  body.back() = '\r';
  m.text.insert(10, body);
  return m;
}

struct WorkBufferCase {
  const char* name;
  std::size_t size;  // of the bad message
  bool with_kludge;  // it still fits with the kludge
  friend void PrintTo(const WorkBufferCase& c, std::ostream* os) { *os << c.name; }
};

class KludgeRoom : public ::testing::TestWithParam<WorkBufferCase> {};

TEST_P(KludgeRoom, AMessageThatWouldNotFitIsPassedOnUnchanged) {
  Sandbox sandbox;
  ConfigWriter config;
  config.set("Message.Length", "60000 I");
  PackedMessage m = message_of_size(GetParam().size);
  ASSERT_EQ(encode_message(m).size(), GetParam().size);
  CheckerRun run = run_checker_on(sandbox, config, std::vector<PackedMessage>{m});
  EXPECT_EQ(run.result.exit_code, 1) << run.log;
  EXPECT_NE(run.log.find("Sender informed, message not deleted, copy not saved."),
            std::string::npos)
      << run.log;
  ReadPacket kept = read_packet(run.kept[0]);
  ASSERT_EQ(kept.messages.size(), 1u);
  std::string expected = encode_message(m);
  if (GetParam().with_kludge) expected.insert(14 + 20 + 4 + 10 + 6 + 10, kludge);
  EXPECT_EQ(kept.messages[0].bytes, expected);
  EXPECT_EQ(run.own.size(), 1u);  // the info message
}

INSTANTIATE_TEST_SUITE_P(Sizes, KludgeRoom,
                         ::testing::Values(WorkBufferCase{"FillsTheBufferExactly", 65485, true},
                                           WorkBufferCase{"OneByteTooMany", 65486, false}),
                         [](const auto& info) { return info.param.name; });

TEST(AreaName, LongerThanItsBufferIsCutTo255) {
  Sandbox sandbox;
  ConfigWriter config;
  config.set("From.Length", "y IS").set("Info_Message.Pass_File", "area.tpl");
  sandbox.write_file("area.tpl", "[&area.]\n");
  PackedMessage m;
  m.fromUserName = "Jane Sender with a far too long name";
  const std::string area(300, 'A');
  m.text = echomail_text(area, "Hello.\r");
  CheckerRun run = run_checker_on(sandbox, config, std::vector<PackedMessage>{m});
  EXPECT_EQ(run.result.exit_code, 1) << run.log;
  EXPECT_NE(run.log.find("Area: " + area.substr(0, 255) + "\n"), std::string::npos) << run.log;
  ASSERT_EQ(run.own.size(), 1u);
  ASSERT_EQ(run.own[0].messages.size(), 2u);
  EXPECT_EQ(run.own[0].messages[0].text,
            "\x01INTL 2:250/100 2:250/10\r\x01MSGID: 2:250/10@fidonet ########\r[" + area.substr(0, 255) +
                "]\r");
  // The saved copy holds the text whole.
  EXPECT_EQ(run.own[0].messages[1].text.substr(run.own[0].messages[1].text.size() - m.text.size()),
            m.text);
}

}  // namespace
}  // namespace qeb::test
