// The checker run end to end on mail bundles in a sandbox: bundles of
// packets unpacked and checked in the same run, names that are and are not
// bundles, hostile member names, damaged bundles set aside, formats that
// cannot be read, Mail.Unpack off, and the journal of an interrupted run
// finished at every step it can have been killed at.
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "checker/bundles/journal.h"
#include "tests/support/bundle_builder.h"
#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/packet_reader.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

struct CheckerRun {
  RunResult result;
  std::string log;  // the log file with its times masked
};

CheckerRun run_checker(const Sandbox& sb) {
  CheckerRun run;
  run.result = sb.run(qeb_program, {}, "", ".");
  // The whole log is read, so after a second run in the same sandbox this holds the lines of both
  // runs; a test that wants the second run's lines skips the length of the first log. Without a
  // log file the text stays empty.
  if (sb.exists("QEB.Log")) run.log = mask_times(sb.read_file("QEB.Log"));
  return run;
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

void install(const Sandbox& sb, bool unpack = true) {
  ConfigWriter config;
  config.set("From.Alphabet", "Plain IDS");
  // With unpack false the key is left out of the configuration, not set to n.
  if (unpack) config.set("Mail.Unpack", "y");
  config.install(sb);
}

// Packets taken out of a bundle have lower-case hex digits and the extension .pkt, those that
// inform senders upper-case digits and .Pkt. The extension alone keeps the two apart when a name
// has no letters among its digits. The p1.pkt names of the reference run match neither pattern,
// while a plain packet called 00000001.pkt does count as unpacked.
bool is_unpacked_name(const std::string& name) {
  static const std::regex pattern("[0-9a-f]{8}\\.pkt");
  return std::regex_match(name, pattern);
}

bool is_info_name(const std::string& name) {
  static const std::regex pattern("[0-9A-F]{8}\\.Pkt");
  return std::regex_match(name, pattern);
}

std::vector<std::string> names_where(const Sandbox& sb, bool (*keep)(const std::string&)) {
  std::vector<std::string> names;
  for (const std::string& name : sb.list("in")) {
    if (keep(name)) names.push_back(name);
  }
  return names;
}

// The packets a test bundles: clean ones and one with a message that is
// deleted and whose sender is informed; every message has its own body.
std::vector<std::string> sample_packets(int n, int first_id = 1) {
  std::vector<std::string> packets;
  // Packet p gets the numbers first_id + 2p and first_id + 2p + 1. Three packets from 1 on hold
  // messages 1 and 2, 3 and 4, 5 and 6, so tests that need distinct bodies must choose first
  // numbers far enough apart.
  int id = first_id;
  for (int p = 0; p < n; ++p) {
    PacketBuilder builder;
    builder.header.dest_node = 10;
    builder.add(clean_echomail("Message " + std::to_string(id++) + ".\r"));
    PackedMessage bad = clean_echomail("Message " + std::to_string(id++) + ".\r");
    // The bad sender goes into the second message of the second packet, number 4 when counting
    // starts at 1. A call for a single packet therefore gives clean messages only, which is why
    // runs on such packets expect exit code 0 and runs on two or more expect 2.
    if (p == 1) bad.fromUserName = "Jos\xE9 Doe";
    builder.add(bad);
    packets.push_back(builder.bytes());
  }
  return packets;
}

// The bodies of the kept messages of every packet in the inbound, sorted.
std::vector<std::string> kept_messages(const Sandbox& sb) {
  std::vector<std::string> bodies;
  for (const std::string& name : sb.list("in")) {
    // The extension is compared without regard to case, so the .Pkt files written for senders are
    // read as well; the length test comes first because the comparison starts four characters
    // before the end of the name.
    if (name.size() < 4 || strcasecmp(name.c_str() + name.size() - 4, ".pkt") != 0) continue;
    ReadPacket packet = read_packet(sb.read_file("in/" + name));
    for (const ReadMessage& message : packet.messages) {
      // The text filter passes over messages that do not carry a sample body. What is collected is
      // the whole message as bytes, so a change to any part of a kept message shows up in the
      // comparison.
      if (contains(message.text, "Message ")) bodies.push_back(message.bytes);
    }
  }
  std::sort(bodies.begin(), bodies.end());
  return bodies;
}

// The log with the packet names replaced by "NAME", so that a run on a
// bundle and one on the same packets plain can be compared line by line.
std::string without_packet_names(const std::string& log) {
  // The first alternative covers the eight-digit names of both unpacked and informing packets, the
  // second the p1.pkt names that the reference run uses.
  static const std::regex name("[0-9A-Fa-f]{8}\\.[Pp]kt|[Pp][0-9]\\.pkt");
  return std::regex_replace(log, name, "NAME");
}

std::string packet_lines(const std::string& log) {
  std::string lines;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    // A last line without a newline ends at the end of the text; substr then stops there by
    // itself, and at moves past the size and ends the loop.
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at + 1);
    if (line.rfind("+ ", 0) == 0 || line.rfind(": ", 0) == 0 || line.rfind("* ", 0) == 0) {
      // The line that announces a bundle also starts with a plus sign, but a run on plain packets
      // has no counterpart to it, so it is dropped before the two logs are compared.
      if (!contains(line, "unpacked")) lines += line;
    }
    at = end + 1;
  }
  return lines;
}

// A size with a comma every three digits, as the log shows it.
std::string with_commas(std::size_t size) {
  std::string digits = std::to_string(size);
  // Commas go in from the right, so the positions still to come are not shifted: 1234567 becomes
  // 1234,567 at position 4 and 1,234,567 at position 1. With three digits the loop starts at 0 and
  // adds nothing.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

std::string bundle_line(const std::string& name, const char* format, std::size_t size, int n) {
  char line[160];
  // The time is written as the mask that run_checker's log carries, so this text can be searched
  // for directly, and the newline at the end makes sure that nothing follows the count.
  std::snprintf(line, sizeof line, "+ hh:mm:ss  %s (%s, %sb): %d packet%s unpacked\n", name.c_str(),
                format, with_commas(size).c_str(), n, n == 1 ? "" : "s");
  return line;
}

// Each archive format is run next to a sandbox that holds the same packets as plain files, and the
// plain run is the standard: exit code, kept messages, number of informing packets and log lines
// must agree, apart from names and the bundle's own line.
TEST(UnpackRun, TheBundlesPacketsAreCheckedInTheSameRunLikePlainPackets) {
  const struct {
    const char* name;
    BundleFormat format;
    const char* shown;
  } cases[] = {{"deflated ZIP", BundleFormat::zip_deflated, "ZIP"},
               {"stored ZIP", BundleFormat::zip_stored, "ZIP"},
               {"7z", BundleFormat::seven_zip, "7Z"}};
  std::vector<std::string> packets = sample_packets(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reference: the same packets, not bundled.
    Sandbox plain;
    install(plain);
    for (std::size_t p = 0; p < packets.size(); ++p) {
      plain.write_file("in/p" + std::to_string(p + 1) + ".pkt", packets[p]);
    }
    CheckerRun reference = run_checker(plain);
    // The second packet holds the message with the bad sender, so even the plain run must end with
    // 2; if it does not, there is nothing to compare with and the test stops.
    ASSERT_EQ(reference.result.exit_code, 2) << reference.result.err;

    Sandbox sb;
    install(sb);
    std::string bundle = zip_of_packets(packets, c.format);
    sb.write_file("in/6B28A913.SU0", bundle);
    CheckerRun run = run_checker(sb);
    EXPECT_EQ(run.result.exit_code, 2) << run.result.err;
    EXPECT_FALSE(sb.exists("in/6B28A913.SU0"));
    EXPECT_EQ(names_where(sb, is_unpacked_name).size(), 3u);
    EXPECT_EQ(names_where(sb, is_info_name).size(), names_where(plain, is_info_name).size());
    EXPECT_EQ(sb.list("in").size(), 3u + names_where(plain, is_info_name).size())
        << "nothing else is left in the inbound";
    EXPECT_EQ(kept_messages(sb), kept_messages(plain));
    EXPECT_TRUE(contains(run.log, bundle_line("6B28A913.SU0", c.shown, bundle.size(), 3)))
        << run.log;
    // The bundle's line comes before the first packet's.
    EXPECT_LT(run.log.find("6B28A913.SU0"), run.log.find(" (ID=00, "));
    // Every packet line, bad-message line and summary as in the plain run.
    std::string bundled_lines = without_packet_names(packet_lines(run.log));
    std::string plain_lines = without_packet_names(packet_lines(reference.log));
    std::vector<std::string> a, b;
    for (std::size_t at = 0, end; at < bundled_lines.size(); at = end + 1) {
      end = bundled_lines.find('\n', at);
      a.push_back(bundled_lines.substr(at, end - at));
    }
    for (std::size_t at = 0, end; at < plain_lines.size(); at = end + 1) {
      end = plain_lines.find('\n', at);
      b.push_back(plain_lines.substr(at, end - at));
    }
    // The checker picks the names of the unpacked packets, so they need not be checked in the
    // order of p1 to p3. Sorting both lists makes the comparison ignore the order but still notice
    // a line that is missing, extra or repeated.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << run.log << "\n---\n" << reference.log;

    // The packets are ours now: the next run skips them and unpacks nothing.
    CheckerRun again = run_checker(sb);
    EXPECT_EQ(again.result.exit_code, 0);
    // The sandbox already holds checked packets, so the second run must find nothing to delete and
    // must leave the messages as the first run left them.
    EXPECT_EQ(kept_messages(sb), kept_messages(plain));
  }
}

// Each message of the packets exactly once in the inbound's packets (those
// deleted by the checker excepted).
void expect_each_message_once(const Sandbox& sb, const std::vector<std::string>& packets);

// An archive made by a real archiver in the sandbox (the packets as 1.pkt,
// 2.pkt, ...) and renamed to the bundle name; false when the archiver is
// not installed.
bool archive_with(const Sandbox& sb, const std::string& command, const std::string& made,
                  const std::vector<std::string>& packets, const std::string& bundle) {
  std::string names;
  for (std::size_t p = 0; p < packets.size(); ++p) {
    sb.write_file("src/" + std::to_string(p + 1) + ".pkt", packets[p]);
    names += " " + std::to_string(p + 1) + ".pkt";
  }
  // The shell runs in src, which is why the bundle is moved to ../in. The packet names are
  // appended to the end of the command and so become arguments of the archiver. The parts are
  // joined with &&, so a missing archiver, a failed packing or a failed move all give a nonzero
  // exit code.
  RunResult made_it =
      sb.run("/bin/sh", {"-c", command + names + " >/dev/null && mv " + made + " ../in/" + bundle},
             "", "src");
  return made_it.exit_code == 0;
}

TEST(UnpackRun, BundlesOfRealArchiversAreReadOrLeftAsTheyAre) {
  std::vector<std::string> packets = sample_packets(2);
  {
    SCOPED_TRACE("LHA, made by lha");
    Sandbox sb;
    install(sb);
    if (!archive_with(sb, "command -v lha >/dev/null && lha aq made.lzh", "made.lzh", packets,
                      "6B28A913.FR0")) {
      GTEST_SKIP() << "lha is not installed (apt-get install jlha-utils)";
    }
    // The size has to be taken before the run, which deletes the bundle once its packets are out.
    std::size_t size = sb.read_file("in/6B28A913.FR0").size();
    CheckerRun run = run_checker(sb);
    EXPECT_EQ(run.result.exit_code, 2) << run.result.err;
    EXPECT_TRUE(contains(run.log, bundle_line("6B28A913.FR0", "LHA", size, 2))) << run.log;
    EXPECT_FALSE(sb.exists("in/6B28A913.FR0"));
    expect_each_message_once(sb, packets);
  }
  {
    SCOPED_TRACE("ARJ, made by arj");
    Sandbox sb;
    install(sb);
    if (!archive_with(sb, "command -v arj >/dev/null && arj a -i made.arj", "made.arj", packets,
                      "6B28A913.FR1")) {
      GTEST_SKIP() << "arj is not installed (apt-get install arj)";
    }
    std::string bytes = sb.read_file("in/6B28A913.FR1");
    CheckerRun run = run_checker(sb);
    // The second packet has a message that would make the exit code 2 if it were checked, so 0
    // confirms that the packets inside the ARJ file were not looked at.
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    // A format without an unpacker is not treated as damage: the bundle keeps its name and gets no
    // .Bad extension.
    EXPECT_EQ(sb.list("in"), std::vector<std::string>{"6B28A913.FR1"});
    EXPECT_EQ(sb.read_file("in/6B28A913.FR1"), bytes);
    EXPECT_TRUE(contains(run.log, "! hh:mm:ss  Could not unpack bundle \"in/6B28A913.FR1\" (ARJ, " +
                                      with_commas(bytes.size()) +
                                      "b): no ARJ unpacker; left unchecked.\n"))
        << run.log;
  }
}

TEST(UnpackRun, EveryLetterCaseIsABundleAndOtherNamesAreLeftAlone) {
  Sandbox sb;
  install(sb);
  const char* const bundles[] = {"6B28A913.SU0", "6b28a913.mo1", "0000ABCD.We9", "ffff0000.thZ"};
  // These files hold real ZIP archives with a packet inside, so what keeps them from being
  // unpacked is their name and not their contents. The one called .ZIP shows that the usual
  // extension of the format does not count either.
  const char* const others[] = {"6B28A913.SX0",  "6B28A91.SU0",  "6B28A91G.FR0", "6B28A913.SA",
                                "6B28A913.TU01", "6B28A913.ZIP", ".6B28A91.SU0"};
  // The first message numbers are 10, 20 and so on up to 110 over the eleven files, so no two
  // files share a message body.
  int id = 1;
  std::vector<std::string> other_bytes;
  for (const char* name : bundles)
    sb.write_file(std::string("in/") + name, zip_of_packets(sample_packets(1, id++ * 10)));
  for (const char* name : others) {
    other_bytes.push_back(zip_of_packets(sample_packets(1, id++ * 10)));
    sb.write_file(std::string("in/") + name, other_bytes.back());
  }
  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  for (const char* name : bundles) {
    EXPECT_FALSE(sb.exists(std::string("in/") + name)) << name;
    EXPECT_TRUE(contains(run.log, std::string("+ hh:mm:ss  ") + name + " (ZIP, ")) << name;
  }
  for (std::size_t k = 0; k < std::size(others); ++k) {
    EXPECT_EQ(sb.read_file(std::string("in/") + others[k]), other_bytes[k]) << others[k];
    EXPECT_FALSE(contains(run.log, others[k])) << others[k];
  }
  EXPECT_EQ(names_where(sb, is_unpacked_name).size(), std::size(bundles));
  // Each of the four bundles holds one packet; a higher count would mean that a file with another
  // name had been opened.
  EXPECT_TRUE(contains(run.log, "* hh:mm:ss  4 Packets (")) << run.log;
}

TEST(UnpackRun, HostileMemberNamesNeverReachOutOfTheInbound) {
  Sandbox sb;
  install(sb);
  std::vector<std::string> packets = sample_packets(5);
  // The second sample packet is left out because its bad sender would change the exit code. Four
  // sample packets and the hidden one make the five files expected below, whatever path their
  // member names claim. The absolute name points into the sandbox, so that a file written there
  // would be noticed.
  std::vector<BundleMember> members = {
      {"../escaped.pkt", packets[0]},
      {sb.path("absolute.pkt"), packets[2]},
      {std::string(300, 'x') + ".pkt", packets[3]},
      {"deep/down/../../../../up.pkt", packets[4]},
      {"a-directory/", "", BundleMember::directory},
      {"link.pkt", "", BundleMember::symlink, "../QEB.Cfg"},
      {".hidden.pkt", sample_packets(1, 100)[0]},
  };
  std::string bundle = make_bundle(members);
  sb.write_file("in/6B28A913.SU0", bundle);
  // Taken after the bundle is in place and before the run, so any file that appears beside the
  // inbound afterwards comes from the checker.
  std::vector<std::string> before = sb.list(".");
  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  // Nothing new beside the inbound (the log only), nothing in it but
  // packets of fresh names, no directory and no link.
  std::vector<std::string> after = sb.list(".");
  std::vector<std::string> expected = before;
  if (std::find(expected.begin(), expected.end(), "QEB.Log") == expected.end()) {
    expected.push_back("QEB.Log");
    // The added name has to be put where the sandbox's listing will have it, as the two lists are
    // compared element by element.
    std::sort(expected.begin(), expected.end());
  }
  EXPECT_EQ(after, expected);
  EXPECT_FALSE(sb.exists("absolute.pkt"));
  for (const std::string& name : sb.list("in")) {
    struct stat info;
    // lstat looks at the entry itself. With stat, a link that had been unpacked would be followed
    // to the configuration file and pass for a regular file.
    ASSERT_EQ(lstat(sb.path("in/" + name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
    EXPECT_TRUE(is_unpacked_name(name) || is_info_name(name)) << name;
  }
  EXPECT_EQ(names_where(sb, is_unpacked_name).size(), 5u);
  EXPECT_TRUE(contains(run.log, bundle_line("6B28A913.SU0", "ZIP", bundle.size(), 5))) << run.log;
  // The archive has two members that are not files, a directory and a link, but the log is
  // expected to count just one as left out.
  EXPECT_TRUE(contains(run.log, "+ hh:mm:ss  Left out 1 member that is not a file.\n")) << run.log;
}

// The packets of a bundle whose data is stored, with a byte of the second
// member's data changed: its CRC no longer matches.
std::string bundle_with_bad_crc() {
  std::vector<std::string> packets = sample_packets(2);
  // The members must be stored, not deflated: only then do a packet's bytes stand in the archive
  // as they are, where the search can find them and a single bit can be changed without touching
  // the archive's sizes.
  std::string bundle = zip_of_packets(packets, BundleFormat::zip_stored);
  std::size_t second = bundle.find(packets[1].substr(0, 40));
  EXPECT_NE(second, std::string::npos);
  bundle[second + 100] ^= 0x20;
  return bundle;
}

// A bundle is taken whole or not at all. In several cases the archive begins intact, so packets
// could be read before the damage is met; the listing after the run must show none of them. The
// format in the log comes from the first bytes, so a truncated ZIP is still called ZIP, while
// garbage and an empty file are unknown.
TEST(UnpackRun, ADamagedBundleIsSetAsideWholeAndNothingOfItKept) {
  std::string good = zip_of_packets(sample_packets(3));
  const struct {
    const char* name;
    std::string bytes;
    const char* shown;
  } cases[] = {
      {"bad CRC in the second member", bundle_with_bad_crc(), "ZIP"},
      {"truncated", good.substr(0, good.size() / 2), "ZIP"},
      {"cut in its central directory", good.substr(0, good.size() - 10), "ZIP"},
      {"garbage", "This is no archive at all, just a file with a bundle name.", "unknown"},
      {"empty file", "", "unknown"},
      {"7z cut short", zip_of_packets(sample_packets(2), BundleFormat::seven_zip).substr(0, 100),
       "7Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    install(sb);
    sb.write_file("in/6B28A913.SU0", c.bytes);
    sb.write_file("in/00000001.pkt", sample_packets(1, 50)[0]);  // checked all the same
    CheckerRun run = run_checker(sb);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_EQ(sb.list("in"), (std::vector<std::string>{"00000001.pkt", "6B28A913.SU0.Bad"}));
    EXPECT_EQ(sb.read_file("in/6B28A913.SU0.Bad"), c.bytes);
    char line[128];
    // The expected text stops after the colon, so the reason that follows may differ from one kind
    // of damage to the next.
    std::snprintf(line, sizeof line,
                  "+ hh:mm:ss  6B28A913.SU0 (%s, %sb): damaged bundle: ", c.shown,
                  with_commas(c.bytes.size()).c_str());
    EXPECT_TRUE(contains(run.log, line)) << run.log;
    EXPECT_TRUE(contains(run.log, "+ hh:mm:ss  Renamed to \"in/6B28A913.SU0.Bad\".\n")) << run.log;
    EXPECT_TRUE(contains(run.log, "* hh:mm:ss  1 Packet (")) << run.log;

    // The next run leaves it alone.
    CheckerRun again = run_checker(sb);
    // The log grows from run to run, so cutting off the length of the first one leaves what the
    // second run wrote. The .Bad extension makes the name one character group longer than a
    // bundle's, which keeps it from being tried again.
    EXPECT_FALSE(contains(again.log.substr(run.log.size()), "6B28A913")) << again.log;
  }
}

// A plain POSIX rename replaces an existing target without a word, so setting the bundle aside
// needs a way that fails when the name is taken. Both files must then keep their contents, and the
// failure is reported on standard error.
TEST(UnpackRun, ADamagedBundleNeverReplacesAnEarlierBadFile) {
  Sandbox sb;
  install(sb);
  sb.write_file("in/6B28A913.SU0", "garbage");
  sb.write_file("in/6B28A913.SU0.Bad", "an earlier one");
  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  EXPECT_EQ(sb.read_file("in/6B28A913.SU0"), "garbage");
  EXPECT_EQ(sb.read_file("in/6B28A913.SU0.Bad"), "an earlier one");
  EXPECT_TRUE(contains(mask_times(run.result.err),
                       "! hh:mm:ss  Could not rename \"in/6B28A913.SU0\" to "
                       "\"in/6B28A913.SU0.Bad\": File exists.\n"))
      << run.result.err;
}

TEST(UnpackRun, ArcAndArjBundlesAreLeftAsTheyAreAndLogged) {
  // Each file has only the first bytes of its format followed by filler. That is enough, because
  // the format is told from the beginning and no attempt is made to unpack it. The explicit
  // lengths keep the zero bytes inside the strings.
  const struct {
    const char* format;
    std::string bytes;
  } cases[] = {{"ARC", std::string("\x1A\x08PACKET.PKT\0\0\0", 15) + std::string(40, 'a')},
               {"ARJ", std::string("\x60\xEA\x26\x00", 4) + std::string(50, 'j')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    Sandbox sb;
    install(sb);
    sb.write_file("in/6B28A913.TU0", c.bytes);
    CheckerRun run = run_checker(sb);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_EQ(sb.list("in"), std::vector<std::string>{"6B28A913.TU0"});
    EXPECT_EQ(sb.read_file("in/6B28A913.TU0"), c.bytes);
    char line[160];
    std::snprintf(line, sizeof line,
                  "! hh:mm:ss  Could not unpack bundle \"in/6B28A913.TU0\" (%s, %sb): no %s "
                  "unpacker; left unchecked.\n",
                  c.format, with_commas(c.bytes.size()).c_str(), c.format);
    EXPECT_TRUE(contains(run.log, line)) << run.log;
    // The same line is expected on standard error as in the log, so the user sees it without
    // opening the log file.
    EXPECT_TRUE(contains(mask_times(run.result.err), line)) << run.result.err;
  }
}

TEST(UnpackRun, WithMailUnpackOffBundlesAreUntouchedAndCountedOnce) {
  const struct {
    const char* name;
    int bundles;
    const char* line;
  } cases[] = {
      {"none", 0, nullptr},
      {"one", 1, "* hh:mm:ss  1 bundle left unchecked (Mail.Unpack = y would check it).\n"},
      {"three", 3, "* hh:mm:ss  3 bundles left unchecked (Mail.Unpack = y would check them).\n"},
  };
  // Both ways of having unpacking off are tried, the key left out and the key set to n, and they
  // must behave alike.
  for (bool key_given : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (key_given ? ", Mail.Unpack = n" : ", no Mail.Unpack"));
      Sandbox sb;
      ConfigWriter config;
      if (key_given) config.set("Mail.Unpack", "n");
      config.set("Log.Level", "1");
      config.install(sb);
      std::vector<std::string> bytes;
      for (int b = 0; b < c.bundles; ++b) {
        bytes.push_back(zip_of_packets(sample_packets(1, 10 * b)));
        sb.write_file("in/6B28A91" + std::to_string(b) + ".SU0", bytes.back());
      }
      sb.write_file("in/00000001.pkt", PacketBuilder().add(clean_echomail()).bytes());
      CheckerRun run = run_checker(sb);
      EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
      for (int b = 0; b < c.bundles; ++b) {
        EXPECT_EQ(sb.read_file("in/6B28A91" + std::to_string(b) + ".SU0"), bytes[b]);
      }
      EXPECT_EQ(sb.list("in").size(), static_cast<std::size_t>(c.bundles) + 1);
      std::string expected = c.line != nullptr ? c.line : "";
      // The packet summary is appended directly to the bundle line, so the search also checks that
      // the two stand next to each other in this order. Without bundles the summary alone is
      // looked for.
      expected += "* hh:mm:ss  1 Packet (";
      EXPECT_TRUE(contains(run.log, expected)) << run.log;
      // The condition can fail only in the case without bundles, where the log must not contain
      // the word at all.
      EXPECT_FALSE(contains(run.log, "bundle") && c.line == nullptr) << run.log;
    }
  }
}

// ---------------------------------------------------------------------------
// Journals of interrupted runs.

std::string temp_name(std::uint32_t number) {
  char name[32];
  std::snprintf(name, sizeof name, ".QEB-%08x.unp", number);
  return name;
}

std::string packet_name(std::uint32_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "%08x.pkt", number);
  return name;
}

// Writes the journal an interrupted run would have left for the bundle in
// in/<bundle> (which must exist, or have existed with the given identity).
void write_journal(const Sandbox& sb, const std::string& bundle, const struct stat& identity,
                   std::vector<journal_pair> pairs) {
  // The journal points into the pairs parameter, which is a copy and lives until the bytes have
  // been encoded.
  bundle_journal journal{};
  std::snprintf(journal.bundle_name, sizeof journal.bundle_name, "%s", bundle.c_str());
  // Size, modification time down to the nanosecond and inode identify the file the journal was
  // written for. They come from a stat that the test made while that file existed, so the journal
  // can still be written after the bundle is gone or replaced.
  journal.bundle_size = static_cast<std::uint64_t>(identity.st_size);
  journal.bundle_mtime = identity.st_mtim.tv_sec;
  journal.bundle_mtime_ns = static_cast<std::uint32_t>(identity.st_mtim.tv_nsec);
  journal.bundle_inode = identity.st_ino;
  journal.pairs = pairs.data();
  journal.n_pairs = static_cast<std::uint32_t>(pairs.size());
  std::string bytes(journal_size(journal), '\0');
  encode_journal(journal, reinterpret_cast<std::uint8_t*>(bytes.data()));
  sb.write_file("in/.QEB-" + bundle + ".jnl", bytes);
}

void expect_each_message_once(const Sandbox& sb, const std::vector<std::string>& packets) {
  std::vector<std::string> expected;
  for (const std::string& packet : packets) {
    for (const ReadMessage& message : read_packet(packet).messages) {
      // The message from the bad sender is the one the checker deletes, so it is taken out of what
      // should be found.
      if (message.fromUserName != "Jos\xE9 Doe") expected.push_back(message.text);
    }
  }
  std::vector<std::string> found;
  for (const std::string& name : sb.list("in")) {
    // Informing packets have .Pkt names and are passed over, so their texts do not count as
    // messages tossed twice.
    if (!is_unpacked_name(name)) continue;
    for (const ReadMessage& message : read_packet(sb.read_file("in/" + name)).messages) {
      found.push_back(message.text);
    }
  }
  std::sort(expected.begin(), expected.end());
  std::sort(found.begin(), found.end());
  // Both lists are sorted and keep duplicates: a packet unpacked twice gives extra entries and a
  // lost one leaves a gap, and either fails the comparison.
  EXPECT_EQ(found, expected);
}

struct Interrupted {
  const char* name;
  bool bundle_left;  // the bundle is still there
  bool journal;      // the journal was written
  int renamed;       // temporaries renamed to their packet names before the kill
  const char* line;  // the recovery's log line
};

// The journal is what decides the recovery. Without one, the temporaries are deleted and the
// bundle is unpacked from the start; with one, the remaining temporaries get their packet names
// and the bundle is deleted without being opened again. In every case the packets are then checked
// in the same run, hence exit code 2.
TEST(UnpackRun, AnInterruptedUnpackingIsFinishedAndNothingTossedTwice) {
  const Interrupted cases[] = {
      {"temporaries only", true, false, 0,
       "+ hh:mm:ss  Deleted 2 temporary files of an interrupted unpacking.\n"},
      {"journal written", true, true, 0,
       "+ hh:mm:ss  Finished unpacking 6B28A913.SU0, interrupted in an earlier run: 3 packets.\n"},
      {"half renamed", true, true, 2,
       "+ hh:mm:ss  Finished unpacking 6B28A913.SU0, interrupted in an earlier run: 3 packets.\n"},
      {"all renamed", true, true, 3,
       "+ hh:mm:ss  Finished unpacking 6B28A913.SU0, interrupted in an earlier run: 3 packets.\n"},
      {"bundle deleted, journal left", false, true, 3,
       "+ hh:mm:ss  Finished unpacking 6B28A913.SU0, interrupted in an earlier run: 3 packets.\n"},
  };
  std::vector<std::string> packets = sample_packets(3);
  std::string bundle = zip_of_packets(packets);
  for (const Interrupted& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    install(sb);
    sb.write_file("in/6B28A913.SU0", bundle);
    struct stat identity;
    // The identity has to be read while the bundle exists, because one of the cases deletes it
    // before the run.
    ASSERT_EQ(stat(sb.path("in/6B28A913.SU0").c_str(), &identity), 0);
    std::vector<journal_pair> pairs;
    int temps = c.journal ? 3 : 2;  // killed while the third was written
    for (int k = 0; k < temps; ++k) {
      std::uint32_t temp = 0x10000000u + static_cast<std::uint32_t>(k);
      std::uint32_t final_number = 0x20000000u + static_cast<std::uint32_t>(k);
      pairs.push_back({temp, final_number});
      // With two renamed, the files for k = 0 and 1 stand under 20000000.pkt and 20000001.pkt,
      // while the third is still .QEB-10000002.unp. The journal lists all three pairs in either
      // state, so the recovery has to find out by itself which renames are done.
      std::string where = k < c.renamed ? packet_name(final_number) : temp_name(temp);
      sb.write_file("in/" + where, k < 2 || c.journal ? packets[k] : packets[k].substr(0, 30));
    }
    if (c.journal) write_journal(sb, "6B28A913.SU0", identity, pairs);
    if (!c.bundle_left) unlink(sb.path("in/6B28A913.SU0").c_str());

    CheckerRun run = run_checker(sb);
    EXPECT_EQ(run.result.exit_code, 2) << run.result.err;
    EXPECT_TRUE(contains(run.log, c.line)) << run.log;
    EXPECT_FALSE(sb.exists("in/6B28A913.SU0"));
    for (const std::string& name : sb.list("in")) {
      EXPECT_NE(name.rfind(".QEB-", 0), 0u) << "left behind: " << name;
    }
    if (c.journal) {
      // The names the journal chose, and no bundle unpacked a second time.
      for (const journal_pair& pair : pairs) {
        EXPECT_TRUE(sb.exists("in/" + packet_name(pair.final_number))) << pair.final_number;
      }
      // The recovery's own line says "3 packets." and not "packets unpacked", so this text can
      // come only from a bundle that was unpacked again.
      EXPECT_FALSE(contains(run.log, "packets unpacked")) << run.log;
    } else {
      EXPECT_TRUE(contains(run.log, bundle_line("6B28A913.SU0", "ZIP", bundle.size(), 3)))
          << run.log;
    }
    expect_each_message_once(sb, packets);
  }
}

// Here the first temporary still exists and another file already has its final name, unlike the
// half-renamed case above, where the temporary is gone. The recovery must not take the name as
// proof that its rename was done.
TEST(UnpackRun, APacketNameTakenMeanwhileIsNeverReplaced) {
  std::vector<std::string> packets = sample_packets(2);
  Sandbox sb;
  install(sb);
  sb.write_file("in/6B28A913.SU0", zip_of_packets(packets));
  struct stat identity;
  ASSERT_EQ(stat(sb.path("in/6B28A913.SU0").c_str(), &identity), 0);
  sb.write_file("in/" + temp_name(0x10000000), packets[0]);
  sb.write_file("in/" + temp_name(0x10000001), packets[1]);
  write_journal(sb, "6B28A913.SU0", identity, {{0x10000000, 0x20000000}, {0x10000001, 0x20000001}});
  // A packet the mailer received under the chosen name, from another link.
  std::string foreign = sample_packets(1, 77)[0];
  sb.write_file("in/" + packet_name(0x20000000), foreign);

  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 2) << run.result.err;
  std::vector<std::string> unpacked = names_where(sb, is_unpacked_name);
  // The three are the foreign packet, the one that got its planned name, and the one that had to
  // be given another.
  EXPECT_EQ(unpacked.size(), 3u);
  std::vector<std::string> everything = packets;
  everything.push_back(foreign);
  // The foreign packet's messages start at 77, so they cannot be confused with numbers 1 to 4 of
  // the bundle; losing either the foreign packet or the displaced one would leave a gap here.
  expect_each_message_once(sb, everything);
  for (const std::string& name : sb.list("in")) EXPECT_NE(name.rfind(".QEB-", 0), 0u) << name;
}

TEST(UnpackRun, ANewFileUnderTheBundlesNameIsNotTakenForTheOldOne) {
  std::vector<std::string> old_packets = sample_packets(2);
  // The new bundle has messages 40 to 43 and the old one 1 to 4, so the comparison at the end can
  // tell which bundle a message came from.
  std::vector<std::string> new_packets = sample_packets(2, 40);
  Sandbox sb;
  install(sb);
  sb.write_file("in/6B28A913.SU0", zip_of_packets(old_packets));
  struct stat identity;
  ASSERT_EQ(stat(sb.path("in/6B28A913.SU0").c_str(), &identity), 0);
  sb.write_file("in/" + packet_name(0x20000000), old_packets[0]);
  sb.write_file("in/" + packet_name(0x20000001), old_packets[1]);
  // The journal records the old file's identity. That, and not the name, has to show that the
  // bundle found by the run is a different one which must be unpacked and not just deleted.
  write_journal(sb, "6B28A913.SU0", identity, {{0x10000000, 0x20000000}, {0x10000001, 0x20000001}});
  // The old bundle was deleted before the kill; the mailer has received a
  // new bundle of the same name since.
  unlink(sb.path("in/6B28A913.SU0").c_str());
  std::string new_bundle = zip_of_packets(new_packets) + "";
  sb.write_file("in/6B28A913.SU0", new_bundle);

  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 2) << run.result.err;
  EXPECT_TRUE(contains(run.log, bundle_line("6B28A913.SU0", "ZIP", new_bundle.size(), 2)))
      << run.log;
  std::vector<std::string> everything = old_packets;
  everything.insert(everything.end(), new_packets.begin(), new_packets.end());
  // Eight messages less the two from the bad sender, numbers 4 and 43, leave six, each of which
  // must be there once.
  expect_each_message_once(sb, everything);
}

// The bundle itself is intact and holds a message that would make the exit code 2, so the
// unreadable journal alone is what keeps it from being unpacked.
TEST(UnpackRun, AnUnreadableJournalLeavesItsBundleAndTheTemporariesAlone) {
  Sandbox sb;
  install(sb);
  std::string bundle = zip_of_packets(sample_packets(2));
  sb.write_file("in/6B28A913.SU0", bundle);
  sb.write_file("in/.QEB-6B28A913.SU0.jnl", "not a journal");
  sb.write_file("in/" + temp_name(0x10000000), sample_packets(1)[0]);
  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  EXPECT_EQ(sb.read_file("in/6B28A913.SU0"), bundle);
  EXPECT_TRUE(sb.exists("in/.QEB-6B28A913.SU0.jnl"));
  // A temporary without any journal would be deleted; here it stays, since the journal that cannot
  // be read may be the one that lists it.
  EXPECT_TRUE(sb.exists("in/" + temp_name(0x10000000)));
  EXPECT_TRUE(contains(run.log,
                       "! hh:mm:ss  Could not read journal \"in/.QEB-6B28A913.SU0.jnl\"; "
                       "it, its bundle and the unpacked files are left as they are.\n"))
      << run.log;
}

}  // namespace
}  // namespace qeb::test
