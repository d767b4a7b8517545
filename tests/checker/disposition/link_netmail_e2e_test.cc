// End-to-end runs of the checker about the info netmails as the link's
// sysop gets them: the MSGID serials unique over runs (two runs on two
// inbounds at the same time sharing the statistics directory, and a run
// after them), and Stat.Max_Nr_Per_Run, which holds for deleted messages
// too and logs how many it held back per node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/stat_records.h"
#include "tests/checker/disposition/e2e_run.h"
#include "tests/common/stat_file.h"

namespace qeb::test {
namespace {

// A message from `node` of net 250 whose From name is too long (From.Length).
PackedMessage too_long_from(std::uint16_t node, int number) {
  PackedMessage m;
  m.orig_node = node;
  m.fromUserName = "A sender whose name is far too long " + std::to_string(number);
  m.text = echomail_text("TEST", "Hello.\r", "2:250/" + std::to_string(node));
  return m;
}

// A packet from 2:250/<node> with `n` such messages.
PacketBuilder bad_packet(std::uint16_t node, int n) {
  PacketBuilder packet;
  packet.header.orig_node = node;
  packet.header.dest_node = 10;
  for (int i = 0; i < n; ++i) packet.add(too_long_from(node, i));
  return packet;
}

// The MSGID serials of every info netmail in the own packets of an inbound.
std::vector<long long> serials_in(const Sandbox& sandbox, const std::string& inbound,
                                  const std::set<std::string>& inputs) {
  std::vector<long long> serials;
  for (const std::string& name : sandbox.list(inbound)) {
    if (inputs.count(name) != 0 || name.size() != 12 || name.substr(8) != ".Pkt") continue;
    for (const ReadMessage& m : read_packet(sandbox.read_file(inbound + "/" + name)).messages) {
      if (m.text.compare(0, 5, "AREA:") == 0) continue;  // a saved copy
      serials.push_back(msgid_serial(m.text));
      EXPECT_NE(serials.back(), -1) << m.text;
    }
  }
  return serials;
}

TEST(MsgidAcrossRuns, TwoRunsAtOnceOnTwoInboundsAndTheRunAfterNeverShareOne) {
  Sandbox sandbox;
  std::set<std::string> inputs;
  for (const char* inbound : {"one", "two"}) {
    ConfigWriter config;
    config.set("Mail.Inbound", std::string(inbound) + "/")
        .set("Log.File", std::string(inbound) + ".Log")
        .set("Stat.File", "QEB.Sta")
        .set("Stat.Max_Nr_To_Node", "10")
        .set("From.Length", "y IDS");
    config.install(sandbox, std::string(inbound) + ".Cfg");
    sandbox.make_dir(inbound);
    // Five nodes of 25 bad messages each: 125 info netmails per inbound,
    // through several reserved blocks.
    for (std::uint16_t node = 1; node <= 5; ++node) {
      std::string name = "0000000" + std::to_string(node) + ".pkt";
      inputs.insert(name);
      sandbox.write_file(std::string(inbound) + "/" + name, bad_packet(node, 25).bytes());
    }
  }
  RunResult one, two;
  std::thread first([&] { one = sandbox.run(qeb_program, {"-cone.Cfg"}); });
  std::thread second([&] { two = sandbox.run(qeb_program, {"-ctwo.Cfg"}); });
  first.join();
  second.join();
  ASSERT_EQ(one.exit_code, 2) << one.err;
  ASSERT_EQ(two.exit_code, 2) << two.err;

  std::vector<long long> all = serials_in(sandbox, "one", inputs);
  std::vector<long long> of_two = serials_in(sandbox, "two", inputs);
  EXPECT_EQ(all.size(), 125u);
  EXPECT_EQ(of_two.size(), 125u);
  all.insert(all.end(), of_two.begin(), of_two.end());
  std::set<long long> distinct(all.begin(), all.end());
  EXPECT_EQ(distinct.size(), all.size()) << "a serial was given twice";

  // The state file holds a serial above all of them (no wrap at these times).
  std::string state = sandbox.read_file("QEB.Ser");
  ASSERT_FALSE(state.empty());
  EXPECT_GT(std::stoull(state), static_cast<unsigned long long>(*distinct.rbegin()));

  // A later run goes on above them.
  sandbox.write_file("one/00000009.pkt", bad_packet(9, 3).bytes());
  inputs.insert("00000009.pkt");
  std::set<std::string> before;
  for (const std::string& name : sandbox.list("one")) before.insert(name);
  RunResult three = sandbox.run(qeb_program, {"-cone.Cfg"});
  ASSERT_EQ(three.exit_code, 2) << three.err;
  std::vector<long long> later = serials_in(sandbox, "one", before);
  ASSERT_EQ(later.size(), 3u);
  for (long long serial : later) {
    EXPECT_GT(serial, *distinct.rbegin());
    EXPECT_EQ(distinct.count(serial), 0u);
  }
}

// --- Stat.Max_Nr_Per_Run ---

struct PerRunCase {
  const char* name;
  const char* limit;        // the key's value; null: not given
  const char* letters;      // From.Length's
  int informed_per_node;    // info netmails each of the two nodes gets
  const char* held_lines;   // the run's lines about them ("" for none)
  int exit_code;
  friend void PrintTo(const PerRunCase& c, std::ostream* os) { *os << c.name; }
};

class PerRunLimit : public ::testing::TestWithParam<PerRunCase> {};

TEST_P(PerRunLimit, HoldsForEveryMessageOfTheRunAndSaysHowManyPerNode) {
  const PerRunCase& c = GetParam();
  Sandbox sandbox;
  ConfigWriter config;
  config.set("From.Length", std::string("y ") + c.letters)
      .set("Stat.File", "QEB.Sta")
      .set("Stat.Max_Nr_To_Node", "10");
  if (c.limit != nullptr) config.set("Stat.Max_Nr_Per_Run", c.limit);
  // Node 100 sends two packets of 4 bad messages, node 200 one of 3: the
  // limit counts per node over the packets of the run.
  CheckerRun run =
      run_checker_on(sandbox, config, {bad_packet(100, 4), bad_packet(200, 3), bad_packet(100, 4)});
  ASSERT_EQ(run.result.exit_code, c.exit_code) << run.result.err << run.log;

  int to_100 = 0, to_200 = 0;
  for (const ReadPacket& packet : run.own) {
    for (const ReadMessage& m : packet.messages) {
      if (m.text.compare(0, 5, "AREA:") == 0) continue;
      (m.dest_node == 100 ? to_100 : to_200) += 1;
    }
  }
  EXPECT_EQ(to_100, std::min(8, c.informed_per_node));
  EXPECT_EQ(to_200, std::min(3, c.informed_per_node));

  std::string held;
  for (std::size_t at = run.log.find("* hh:mm:ss  Held back"); at != std::string::npos;
       at = run.log.find("* hh:mm:ss  Held back", at + 1)) {
    held += run.log.substr(at, run.log.find('\n', at) + 1 - at);
  }
  EXPECT_EQ(held, c.held_lines) << run.log;
  // They come before the run line.
  if (!held.empty()) {
    EXPECT_LT(run.log.find("Held back"), run.log.find("3 Packets"));
  }

  // What was held back counts as suppressed; a deleted message's as an
  // uninformed delete, in the node's record and in the run's summary.
  StatFile stats = parse_stat_file(sandbox.read_file("QEB.Sta"));
  ASSERT_EQ(stats.records.size(), 2u);
  for (const stat_record& record : stats.records) {
    int bad = record.word[word_node] == 100 ? 8 : 3;
    int informed = std::min(bad, c.informed_per_node);
    SCOPED_TRACE(record.word[word_node]);
    EXPECT_EQ(record.word[word_info], informed);
    EXPECT_EQ(record.word[word_block], bad - informed);
    bool deleted = std::string(c.letters).find('D') != std::string::npos;
    EXPECT_EQ(record.word[word_delete], deleted ? bad : 0);
    EXPECT_EQ(record.word[word_uninf], deleted ? bad - informed : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Info, PerRunLimit,
    ::testing::Values(
        // Off (the default): a deleted message is always reported, as
        // Stat.Max_Nr_To_Node does not hold for it.
        PerRunCase{"OffDeletesInformEveryTime", nullptr, "IDS", 99, "", 2},
        PerRunCase{"DeletesHeldBeyondTheLimit", "2", "IDS", 2,
                   "* hh:mm:ss  Held back 6 info messages to 2:250/100.0 "
                   "(Stat.Max_Nr_Per_Run = 2).\n"
                   "* hh:mm:ss  Held back 1 info message to 2:250/200.0 "
                   "(Stat.Max_Nr_Per_Run = 2).\n",
                   2},
        PerRunCase{"PassedOnMessagesToo", "3", "IS", 3,
                   "* hh:mm:ss  Held back 5 info messages to 2:250/100.0 "
                   "(Stat.Max_Nr_Per_Run = 3).\n",
                   1},
        // A node below the limit hears of everything; none is held back.
        PerRunCase{"ALimitNotReached", "1000", "IDS", 99, "", 2}),
    [](const auto& info) { return info.param.name; });

// The limit is per run: the next run informs the node again.
TEST(PerRunLimit, TheNextRunStartsAfresh) {
  Sandbox sandbox;
  ConfigWriter config;
  config.set("From.Length", "y IDS").set("Stat.Max_Nr_Per_Run", "1");
  for (int run_number = 1; run_number <= 2; ++run_number) {
    SCOPED_TRACE(run_number);
    for (const std::string& name : sandbox.exists("in") ? sandbox.list("in")
                                                         : std::vector<std::string>{}) {
      std::filesystem::remove(sandbox.path("in/" + name));
    }
    CheckerRun run = run_checker_on(sandbox, config, {bad_packet(100, 3)});
    ASSERT_EQ(run.result.exit_code, 2) << run.result.err;
    ASSERT_EQ(run.own.size(), 1u);
    int informed = 0;
    for (const ReadMessage& m : run.own[0].messages) informed += m.text.compare(0, 5, "AREA:") != 0;
    EXPECT_EQ(informed, 1);
    EXPECT_NE(run.log.find("* hh:mm:ss  Held back 2 info messages to 2:250/100.0 "
                           "(Stat.Max_Nr_Per_Run = 1).\n"),
              std::string::npos)
        << run.log;
  }
}

// --- The shipped templates ---

// They speak to the sysop of the link the netmail goes to, and name the
// message's author, area and origin: the author is another node's user.
TEST(ShippedTemplates, SpeakToTheLinksSysopAndNameTheAuthorAreaAndOrigin) {
  struct Case {
    const char* name;
    const char* letters;  // From.Length's
    const char* subject;  // of the info netmail
    const char* says;
  };
  const Case cases[] = {
      {"passed on", "y IS", "Your message was passed on", "We passed it on"},
      {"deleted", "y IDS", "Your message was deleted", "was DELETED here and not\rpassed on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    ConfigWriter config;
    config.set("From.Length", c.letters)
        .set("Info_Message.Pass_File", std::string(source_dir) + "/examples/pass.tpl")
        .set("Info_Message.Delete_File", std::string(source_dir) + "/examples/delete.tpl");
    PackedMessage m;
    m.fromUserName = "Ivan Petrovich Sidorov of Moscow St";  // 35 bytes: fine
    m.fromUserName += "!";                                     // 36: too long
    m.text = echomail_text("RU.SYSOP", "Hello.\r", "2:5020/1");
    CheckerRun run = run_checker_on(sandbox, config, {inbound_packet({m})});
    ASSERT_LE(run.result.exit_code, 2) << run.result.err;
    const ReadMessage* info = nullptr;
    for (const ReadPacket& packet : run.own) {
      for (const ReadMessage& message : packet.messages) {
        if (message.text.compare(0, 5, "AREA:") != 0) info = &message;
      }
    }
    ASSERT_NE(info, nullptr) << run.log;
    // To the link (the packet's origin), whose sysop reads it.
    EXPECT_EQ(info->dest_node, 100);
    EXPECT_EQ(info->toUserName, "SysOp");
    const std::string& text = info->text;
    EXPECT_NE(text.find("\rHello Sysop,\r"), std::string::npos) << text;
    EXPECT_NE(text.find("Your node sent us an echomail message"), std::string::npos) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_NE(text.find("     Area: RU.SYSOP\r"), std::string::npos) << text;
    EXPECT_NE(text.find("   Author: " + m.fromUserName + "\r"), std::string::npos) << text;
    EXPECT_NE(text.find("   Origin: A test node (2:5020/1)\r"), std::string::npos) << text;
    // It does not greet the author, who does not read it.
    EXPECT_EQ(text.find("Hello Ivan"), std::string::npos) << text;
    for (const char* macro : {"&from.", "&to.", "&area.", "&origin.", "&why.", "&routing.",
                              "&body.", "&SysOp.", "&subject.", "&date.", "&flags.", "&&"}) {
      EXPECT_EQ(text.find(macro), std::string::npos) << macro << " left in " << text;
    }
    EXPECT_EQ(info->subject, c.subject);
  }
}

}  // namespace
}  // namespace qeb::test
