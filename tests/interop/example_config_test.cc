// The example configuration between the checker and a real tosser: a
// message whose From or To name, subject or date is longer than FTS-0001
// allows makes crashmail set aside the whole packet ("Header strings too
// long"), good messages with it.  The example deletes such messages, so
// crashmail tosses the rewritten packet; the same checks with the letters
// IS keep them, and crashmail refuses the packet.  Skipped without
// crashmail.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/interop/programs.h"
#include "tests/support/packet_builder.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

// A file of the source tree.
std::string source_file(const std::string& name) {
  std::ifstream in(std::string(source_dir) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string now_text() {
  char now[32];
  std::time_t t = std::time(nullptr);
  std::strftime(now, sizeof now, "%d %b %y  %H:%M:%S", std::localtime(&t));
  return now;
}

// An echomail message from the hub 2:250/100 to this node 2:250/10 that
// the example configuration passes, with the body given.
PackedMessage hub_message(const std::string& body) {
  PackedMessage m;
  m.dest_node = 10;
  m.dateTime = now_text();
  m.fromUserName = "Anna Lindqvist";
  m.subject = "News";
  m.text = "AREA:TESTECHO\r" + body + "\r--- \r * Origin: Northern Lights (2:250/100)\r" +
           "SEEN-BY: 250/10 100\r\x01PATH: 250/100\r";
  return m;
}

// crashmail configured as the node 2:250/10 with its hub as a link, tossing
// node/inbound into *.msg areas below tosser/.
std::string crashmail_prefs(const Sandbox& box) {
  const std::string root = box.path("tosser");
  auto quoted = [](const std::string& path) { return "\"" + path + "\""; };
  auto area = [&](const std::string& keyword, const std::string& tag, const std::string& dir) {
    return keyword + " " + quoted(tag) + " 2:250/10.0 MSG " + quoted(root + "/msg/" + dir);
  };
  std::string text;
  for (const std::string& line : {
           std::string("SYSOP \"Joe Sysop\""),
           "LOGFILE " + quoted(root + "/crashmail.log"),
           std::string("LOGLEVEL 6"),
           "DUPEFILE " + quoted(root + "/dupes") + " 200",
           std::string("DUPEMODE BAD"),
           std::string("DEFAULTZONE 2"),
           "INBOUND " + quoted(box.path("node/inbound")),
           "OUTBOUND " + quoted(root + "/out"),
           "TEMPDIR " + quoted(root + "/tmp"),
           "CREATEPKTDIR " + quoted(root + "/tmp"),
           "PACKETDIR " + quoted(root + "/pkt"),
           "STATSFILE " + quoted(root + "/stats"),
           std::string("AKA 2:250/10.0"),
           std::string("NODE 2:250/100.0 \"\" \"\""),
           std::string("NODE 2:250/10.0 \"\" \"\""),
           area("NETMAIL", "NETMAIL", "netmail"),
           area("AREA", "BAD", "bad"),
           area("AREA", "BAD_MSGS", "bad_msgs"),
           std::string("EXPORT 2:250/10.0"),
           area("AREA", "TESTECHO", "testecho"),
           std::string("EXPORT 2:250/100.0"),
       }) {
    text += line + "\n";
  }
  return text;
}

// The texts of the messages of a *.msg area.
std::vector<std::string> area_texts(const Sandbox& box, const std::string& area) {
  std::vector<std::string> texts;
  for (const auto& name : box.list("tosser/msg/" + area)) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".msg") {
      texts.push_back(box.read_file("tosser/msg/" + area + "/" + name));
    }
  }
  return texts;
}

std::size_t count_with(const std::vector<std::string>& texts, const std::string& part) {
  std::size_t n = 0;
  for (const auto& text : texts) n += contains(text, part) ? 1 : 0;
  return n;
}

// The example configuration with the three length checks and Date.Bad
// given other letters.
std::string with_letters(std::string config, const std::string& letters) {
  for (const std::string key : {"From.Length", "To.Length", "Subject.Length", "Date.Bad"}) {
    std::size_t at = config.find("\n  " + key + " ");
    EXPECT_NE(at, std::string::npos) << key << " is not in the example configuration";
    if (at == std::string::npos) continue;
    std::size_t value = config.find("= y", at);
    std::size_t end = config.find(';', value);
    config.replace(value, end - value,
                   "= y      " + letters + std::string(5 - letters.size(), ' '));
  }
  return config;
}

TEST(ExampleConfiguration, OverLongHeaderStringsAreDeletedSoTheTosserTakesThePacket) {
  std::string crashmail = find_program("crashmail");
  std::string timeout = find_program("timeout");
  if (crashmail.empty() || timeout.empty()) GTEST_SKIP() << "crashmail or timeout is missing";

  struct Case {
    const char* name;
    const char* letters;  // of the length checks and Date.Bad; "" as shipped
    bool tossed;          // crashmail takes the rewritten packet
  };
  const Case cases[] = {
      {"as shipped (IDS)", "", true},
      {"kept (IS)", "IS", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    std::string config = source_file("examples/QEB.Cfg");
    ASSERT_FALSE(config.empty()) << "examples/QEB.Cfg is missing";
    if (*c.letters != '\0') config = with_letters(config, c.letters);
    box.write_file("node/QEB.Cfg", config);
    for (const char* name : {"pass.tpl", "delete.tpl"}) {
      box.write_file(std::string("node/") + name, source_file(std::string("examples/") + name));
    }
    box.make_dir("node/inbound");
    for (const char* dir : {"out", "tmp", "pkt", "msg"}) box.make_dir(std::string("tosser/") + dir);
    box.write_file("tosser/crashmail.prefs", crashmail_prefs(box));

    PacketBuilder packet;
    packet.header.dest_node = 10;
    packet.add(hub_message("A good message."));
    PackedMessage long_from = hub_message("Long From.");
    long_from.fromUserName = std::string(36, 'F');
    PackedMessage long_to = hub_message("Long To.");
    long_to.toUserName = std::string(36, 'T');
    PackedMessage long_subject = hub_message("Long subject.");
    long_subject.subject = std::string(72, 'S');
    PackedMessage long_date = hub_message("Long date.");
    long_date.dateTime = now_text() + "X";  // 20 characters: no NUL in the field
    packet.add(long_from).add(long_to).add(long_subject).add(long_date);
    packet.add(hub_message("Another good message."));
    box.write_file("node/inbound/00000001.pkt", packet.bytes());

    RunResult checked = box.run(qeb_program, {}, "", "node");
    ASSERT_EQ(checked.exit_code, *c.letters == '\0' ? 2 : 1) << checked.out << checked.err;
    RunResult tossed =
        box.run(timeout, {"60", crashmail, "SETTINGS", box.path("tosser/crashmail.prefs"), "TOSS"});
    ASSERT_EQ(tossed.exit_code, 0) << tossed.out << tossed.err;
    std::string log = box.read_file("tosser/crashmail.log");

    std::vector<std::string> echo = area_texts(box, "testecho");
    if (c.tossed) {
      EXPECT_FALSE(contains(log, "Header strings too long")) << log;
      EXPECT_FALSE(box.exists("node/inbound/00000001.pkt.bad")) << log;
      EXPECT_EQ(count_with(echo, "A good message."), 1u) << log;
      EXPECT_EQ(count_with(echo, "Another good message."), 1u) << log;
      for (const char* bad : {"Long From.", "Long To.", "Long subject.", "Long date."}) {
        EXPECT_EQ(count_with(echo, bad), 0u) << bad << " reached the echo";
      }
    } else {
      EXPECT_TRUE(contains(log, "Header strings too long")) << log;
      EXPECT_TRUE(box.exists("node/inbound/00000001.pkt.bad")) << log;
      EXPECT_EQ(count_with(echo, "Another good message."), 0u) << log;
    }
  }
}

}  // namespace
}  // namespace qeb::test
