// Runs of the built checker with Mail.Keep_Originals: the packets with bad
// messages are kept as they arrived, the others not; a kept original put
// back into the inbound is checked again; and a keep directory that cannot
// serve (missing, no directory, the inbound itself, on another file
// system) stops the run at its start with exit code 3, every packet
// untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/checker/disposition/e2e_run.h"

namespace qeb::test {
namespace {

PackedMessage good_message() {
  return clean_echomail();
}

PackedMessage bad_message() {
  PackedMessage m = clean_echomail();
  m.fromUserName = "A sender whose name is far too long!";  // 36 bytes
  return m;
}

ConfigWriter keeping_config(const std::string& keep = "kept") {
  ConfigWriter config;
  config.set("From.Length", "y IDS").set("Mail.Keep_Originals", keep).set("Mail.Keep_Days", "3");
  return config;
}

TEST(KeepRun, PacketsWithBadMessagesAreKeptAsTheyArrivedTheOthersNot) {
  Sandbox sandbox;
  sandbox.make_dir("kept");
  PacketBuilder clean = inbound_packet({good_message(), good_message()});
  PacketBuilder mixed = inbound_packet({good_message(), bad_message()});
  PacketBuilder all_bad = inbound_packet({bad_message()});
  CheckerRun run = run_checker_on(sandbox, keeping_config(), {clean, mixed, all_bad});
  ASSERT_EQ(run.result.exit_code, 2) << run.result.err << run.log;
  // The clean packet is rewritten as before; the mixed one keeps its good
  // message; the one of bad messages only is gone from the inbound.
  EXPECT_NE(run.kept[1], "");
  EXPECT_NE(run.kept[1], mixed.bytes());
  EXPECT_EQ(run.kept[2], "");
  std::vector<std::string> kept = sandbox.list("kept");
  ASSERT_EQ(kept.size(), 2u) << run.log;
  EXPECT_EQ(kept[0].substr(16), "-00000002.pkt");
  EXPECT_EQ(kept[1].substr(16), "-00000003.pkt");
  EXPECT_EQ(sandbox.read_file("kept/" + kept[0]), mixed.bytes());
  EXPECT_EQ(sandbox.read_file("kept/" + kept[1]), all_bad.bytes());
  for (const std::string& name : sandbox.list("in")) EXPECT_NE(name[0], '.') << name;

  // Put back under a new packet name, a kept original is checked again:
  // its good message is kept, its bad one deleted again, and it is kept
  // once more.
  sandbox.write_file("in/0000AAAA.pkt", sandbox.read_file("kept/" + kept[0]));
  RunResult again = sandbox.run(qeb_program, {});
  EXPECT_EQ(again.exit_code, 2) << again.err;
  EXPECT_EQ(sandbox.list("kept").size(), 3u);
  ReadPacket rechecked = read_packet(sandbox.read_file("in/0000AAAA.pkt"));
  EXPECT_EQ(rechecked.messages.size(), 1u);
}

TEST(KeepRun, WithoutTheKeyNothingIsKept) {
  Sandbox sandbox;
  ConfigWriter config;
  config.set("From.Length", "y IDS");
  CheckerRun run = run_checker_on(sandbox, config, {inbound_packet({bad_message()})});
  ASSERT_EQ(run.result.exit_code, 2) << run.result.err;
  for (const std::string& name : sandbox.list("in")) EXPECT_NE(name[0], '.') << name;
  EXPECT_FALSE(sandbox.exists("kept"));
}

TEST(KeepRun, AKeepDirectoryThatCannotServeStopsTheRunAtItsStart) {
  struct Case {
    const char* name;
    std::string keep;  // the key's value, in the sandbox
    std::string error;
  };
  Sandbox probe;
  std::vector<Case> cases = {
      {"missing", "missing", "Could not keep packets in \"%kmissing/\": No such file or directory."},
      {"no directory", "file", "Could not keep packets in \"%kfile/\": Not a directory."},
      {"the inbound", "in", "Mail.Keep_Originals \"%kin/\" is the inbound directory; the kept "
                            "packets must be out of the tosser's way."},
  };
  // Another file system: /dev/shm where it is not the sandbox's.
  struct stat shm {};
  struct stat here {};
  if (stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && stat(probe.dir().c_str(), &here) == 0 &&
      shm.st_dev != here.st_dev && access("/dev/shm", W_OK) == 0) {
    cases.push_back({"another file system", "/dev/shm",
                     "Mail.Keep_Originals \"/dev/shm/\" is not on the file system of the inbound "
                     "\"in\": a packet is kept there by a second name, never by a copy."});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.write_file("file", "");
    std::string keep = c.keep[0] == '/' ? c.keep : sandbox.path(c.keep);
    PacketBuilder packet = inbound_packet({bad_message()});
    CheckerRun run = run_checker_on(sandbox, keeping_config(keep), {packet});
    EXPECT_EQ(run.result.exit_code, 3);
    std::string error = c.error;
    std::size_t at = error.find("%k");
    if (at != std::string::npos) error.replace(at, 2, sandbox.dir() + "/");
    EXPECT_NE(run.result.err.find(error), std::string::npos) << run.result.err;
    EXPECT_EQ(run.kept[0], packet.bytes());
    EXPECT_EQ(sandbox.list("in"), std::vector<std::string>{"00000001.pkt"});
  }
}

}  // namespace
}  // namespace qeb::test
