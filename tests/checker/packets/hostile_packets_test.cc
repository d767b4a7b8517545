// Hostile inbound packets through the real checker.  A seeded generator
// builds realistic packets (echomail with control lines, net mail, long
// texts, kludges, texts filling the 65,500-byte window) and mutates them:
// flipped, inserted and deleted bytes, cuts at every kind of boundary, wrong
// message types, missing NULs, junk after the end.  Each batch runs through
// QEB under a randomly varied configuration, and the run must keep the
// checker's promises: a normal exit code, no sanitizer report, every packet
// left either untouched, renamed to ".Bad" byte for byte, or replaced by a
// well-formed packet holding a subset of its messages, no temporary file,
// and a second run that changes nothing.  QEB_HOSTILE_SEED and
// QEB_HOSTILE_BATCHES in the environment run other or more batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/packet_reader.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

using Rng = std::mt19937;

std::size_t pick(Rng& rng, std::size_t n) {
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

bool chance(Rng& rng, int percent) {
  return static_cast<int>(pick(rng, 100)) < percent;
}

template <typename T, std::size_t N>
const T& one_of(Rng& rng, const T (&items)[N]) {
  return items[pick(rng, N)];
}

// A line of text: mostly printable, sometimes high or control characters.
std::string random_line(Rng& rng, std::size_t max_length) {
  std::string line;
  std::size_t length = pick(rng, max_length + 1);
  for (std::size_t i = 0; i < length; ++i) {
    int kind = static_cast<int>(pick(rng, 40));
    if (kind == 0) {
      line += static_cast<char>(128 + pick(rng, 128));
    } else if (kind == 1) {
      line += static_cast<char>(1 + pick(rng, 31));
    } else {
      line += static_cast<char>(' ' + pick(rng, 95));
    }
  }
  return line;
}

std::string random_nodes(Rng& rng, std::size_t count) {
  std::string nodes;
  for (std::size_t i = 0; i < count; ++i) {
    if (chance(rng, 30)) nodes += " " + std::to_string(pick(rng, 1000)) + "/";
    nodes += " " + std::to_string(pick(rng, 70000));
    if (chance(rng, 10)) nodes += "." + std::to_string(pick(rng, 5));
  }
  return nodes;
}

// The text of an echomail message with a body and a control area in some
// realistic or damaged shape.
std::string random_echomail_text(Rng& rng) {
  static const char* const areas[] = {
      "TEST",       "NETMAIL", "BAD_MSGS",
      "FIDO_SYSOP", "",        "A_VERY_LONG_AREA_NAME_THAT_GOES_ON_AND_ON_FOREVER"};
  std::string text = chance(rng, 10) ? "area:" : "AREA:";
  text += one_of(rng, areas);
  if (chance(rng, 3)) text += std::string(300, 'X');
  if (!chance(rng, 5)) text += "\r";
  if (chance(rng, 30)) text += "\x01MSGID: 2:250/100 1234abcd\r";
  if (chance(rng, 10)) text += "\x01QEB: 2:250/1\r";
  std::size_t lines = pick(rng, 12);
  for (std::size_t i = 0; i < lines; ++i) text += random_line(rng, 90) + "\r";
  if (chance(rng, 5)) text += std::string(1000 + pick(rng, 20000), 'b') + "\r";
  if (chance(rng, 80)) text += "--- Editor 1.0\r";
  static const char* const origins[] = {
      " * Origin: A node (2:250/100)",          " * Origin: Zero zone (0:250/100)",
      " * Origin: No zone (250/100)",           " * Origin: No address",
      " * Origin: Point (2:250/100.7@fidonet)", " # Origin: Gated (1:1/1)",
      " * Origin: (99:65535/65535.65535)",      " * Origin: Broken (2:250/"};
  std::size_t n_origins = chance(rng, 80) ? 1 : pick(rng, 4);
  for (std::size_t i = 0; i < n_origins; ++i) {
    if (chance(rng, 5)) {
      // A domain far longer than any field it is copied into.
      text +=
          " * Origin: Long domain (2:250/100.1@" + std::string(300 + pick(rng, 300), 'd') + ")\r";
      continue;
    }
    text += one_of(rng, origins);
    if (chance(rng, 5)) text += std::string(200, 'o');
    text += "\r";
  }
  std::size_t n_seen_by = pick(rng, 4);
  for (std::size_t i = 0; i < n_seen_by; ++i) {
    text += "SEEN-BY:" + random_nodes(rng, chance(rng, 5) ? 400 : pick(rng, 12)) + "\r";
  }
  if (chance(rng, 10)) text += "Text after the seen-by lines\r";
  std::size_t n_path = pick(rng, 3);
  for (std::size_t i = 0; i < n_path; ++i) {
    text += "\x01PATH:" + random_nodes(rng, chance(rng, 5) ? 300 : pick(rng, 8)) + "\r";
  }
  if (chance(rng, 5)) text += "\n\n";
  return text;
}

PackedMessage random_message(Rng& rng) {
  PackedMessage m;
  m.message_type = chance(rng, 3) ? static_cast<std::uint16_t>(pick(rng, 4)) : 2;
  m.orig_node = static_cast<std::uint16_t>(pick(rng, 3) == 0 ? 0 : 100 + pick(rng, 5));
  m.orig_net = static_cast<std::uint16_t>(chance(rng, 10) ? 0 : 250);
  m.attribute = static_cast<std::uint16_t>(pick(rng, 65536));
  static const char* const dates[] = {"31 Jan 91  12:00:00",
                                      "01 Feb 26  23:59:59",
                                      "31 Jan 91 12:00:00",
                                      "Mon  1 Jan 90 00:00",
                                      "99 Xyz 99  99:99:99",
                                      "",
                                      "31 Jan 91  12:00:00 and then some more text"};
  m.dateTime = one_of(rng, dates);
  static const char* const names[] = {"All", "Joe Sysop", "", "J\x81rgen M\x94ller",
                                      "A name that is far too long for its field of thirty-six"};
  m.toUserName = one_of(rng, names);
  m.fromUserName = one_of(rng, names);
  m.subject = chance(rng, 5) ? std::string(100, 's') : random_line(rng, 40);
  if (chance(rng, 3)) m.fromUserName = std::string(pick(rng, 2000), 'F');
  if (chance(rng, 20)) {
    m.text = "A private note.\r" + random_line(rng, 60) + "\r";  // net mail
  } else {
    m.text = random_echomail_text(rng);
  }
  m.text_nul = !chance(rng, 5);
  return m;
}

// A message whose packed form is exactly `size` bytes (at least 200), so that
// a packet can end exactly at, just before or just after the read window.
PackedMessage message_of_size(std::size_t size) {
  PackedMessage m;
  m.text = echomail_text("TEST", "");
  std::size_t fixed = encode_message(m).size();
  std::string body(size > fixed ? size - fixed : 0, 'w');
  for (std::size_t i = 70; i < body.size(); i += 71) body[i] = '\r';
  if (!body.empty()) body.back() = '\r';
  m.text = echomail_text("TEST", body);
  return m;
}

// A packet as a tosser upstream might have written it, with the offsets of
// its items for cuts at their boundaries.
struct BuiltPacket {
  std::string bytes;
  std::vector<std::size_t> boundaries;
};

BuiltPacket random_packet(Rng& rng) {
  PacketBuilder builder;
  builder.header.orig_zone = static_cast<std::uint16_t>(pick(rng, 3));
  builder.header.dest_zone = static_cast<std::uint16_t>(pick(rng, 3));
  builder.header.orig_node = static_cast<std::uint16_t>(pick(rng, 200));
  builder.header.dest_node = static_cast<std::uint16_t>(chance(rng, 10) ? 11 : 10);
  builder.header.packet_type = static_cast<std::uint16_t>(chance(rng, 5) ? pick(rng, 5) : 2);
  static const std::uint8_t codes[] = {0, 0, 0, 0x1A, 0xFF, 163};
  builder.header.prodCode = one_of(rng, codes);
  std::size_t items = 0;
  if (chance(rng, 8)) {
    // The last message fills the 65,500-byte window to within a few bytes.
    static const int deltas[] = {-3, -2, -1, 0, 1, 2, 3};
    std::size_t first = chance(rng, 50) ? 0 : 200 + pick(rng, 2000);
    if (first > 0) {
      builder.add(message_of_size(first));
      ++items;
    }
    long size = 65500 - 58 - 2 - static_cast<long>(first) + one_of(rng, deltas);
    builder.add(message_of_size(static_cast<std::size_t>(size)));
    ++items;
  } else {
    // Sometimes more bad messages than one packet may answer with info
    // messages, and more saved copies than one write buffer holds.
    std::size_t n = chance(rng, 5) ? 26 + pick(rng, 40) : pick(rng, 7);
    for (std::size_t i = 0; i < n; ++i, ++items) builder.add(random_message(rng));
  }
  if (chance(rng, 10)) {
    static const std::string ends[] = {"", std::string(1, '\0'), "\x1a", std::string("\0\0\x1a", 3),
                                       std::string(4, '\0')};
    builder.set_end(one_of(rng, ends));
  }
  BuiltPacket packet;
  packet.bytes = builder.bytes();
  packet.boundaries = {0, 57, 58, 59, 60};
  for (std::size_t i = 0; i < items; ++i) {
    std::size_t at = builder.offset_of(i);
    for (std::size_t d = 0; d < 4; ++d) packet.boundaries.push_back(at + d);
    if (at > 0) packet.boundaries.push_back(at - 1);
    packet.boundaries.push_back(at + 14);
    packet.boundaries.push_back(at + 15);
  }
  for (std::size_t d = 1; d <= 3; ++d)
    if (packet.bytes.size() >= d) packet.boundaries.push_back(packet.bytes.size() - d);
  return packet;
}

// Damages a packet in one of many ways.
void mutate(Rng& rng, BuiltPacket& packet) {
  std::string& b = packet.bytes;
  auto position = [&] { return b.empty() ? 0 : pick(rng, b.size()); };
  switch (pick(rng, 11)) {
    case 0:  // flip bits of a byte
      if (!b.empty()) b[position()] ^= static_cast<char>(1 + pick(rng, 255));
      break;
    case 1: {  // a byte set to one of the bytes that matter to the structure
      static const char specials[] = {'\0', '\x02', '\x01', '\r', '\x1a', '\xff'};
      if (!b.empty()) b[position()] = one_of(rng, specials);
      break;
    }
    case 2:  // insert bytes
      b.insert(position(), random_line(rng, 8));
      break;
    case 3: {  // delete bytes
      std::size_t at = position();
      b.erase(at, 1 + pick(rng, 16));
      break;
    }
    case 4: {  // cut at a boundary
      std::size_t at = packet.boundaries[pick(rng, packet.boundaries.size())];
      if (at < b.size()) b.resize(at);
      break;
    }
    case 5:  // cut anywhere
      b.resize(position());
      break;
    case 6: {  // a NUL replaced by a letter
      std::vector<std::size_t> nuls;
      for (std::size_t i = 58; i < b.size(); ++i)
        if (b[i] == '\0') nuls.push_back(i);
      if (!nuls.empty()) b[nuls[pick(rng, nuls.size())]] = 'n';
      break;
    }
    case 7:  // junk after the end
      b += random_line(rng, 40);
      break;
    case 8: {  // a message type word changed
      std::size_t at = packet.boundaries[pick(rng, packet.boundaries.size())];
      if (at + 1 < b.size()) {
        b[at] = static_cast<char>(pick(rng, 4));
        b[at + 1] = static_cast<char>(chance(rng, 80) ? 0 : pick(rng, 3));
      }
      break;
    }
    case 9: {  // a range duplicated
      std::size_t at = position();
      std::string part = b.substr(at, 1 + pick(rng, 200));
      b.insert(position(), part);
      break;
    }
    default:  // zero zones and product codes in the header
      if (b.size() >= 58) {
        b[34] = b[35] = b[36] = b[37] = '\0';
        b[24] = static_cast<char>(chance(rng, 30) ? 163 : pick(rng, 256));
      }
      break;
  }
}

struct CheckKey {
  const char* key;
  const char* value;
  bool may_delete;  // accepts D besides I and S
};

const CheckKey check_keys[] = {
    {"From.Alphabet", "Latin", true},
    {"From.Empty", "y", false},
    {"From.Length", "y", true},
    {"To.Alphabet", "Latin", true},
    {"To.Empty", "y", false},
    {"To.Length", "y", true},
    {"Subject.Alphabet", "Plain", true},
    {"Subject.Empty", "y", false},
    {"Subject.Length", "y", true},
    {"Date.Bad", "y", true},
    {"Date.Old", "30", true},
    {"Date.New", "y", true},
    {"Body.Alphabet", "Latin", false},
    {"Gated_Origin.Sequence", "y", false},
    {"Gated_Origin.Max_Len", "79", false},
    {"Gated_Origin.Alphabet", "Latin", false},
    {"Origin.Exist", "y", false},
    {"Origin.Sequence", "y", false},
    {"Origin.Max_Nr", "1", true},
    {"Origin.Max_Len", "79", false},
    {"Origin.Alphabet", "Latin", true},
    {"Origin.Node", "y", true},
    {"Origin.Ending", "y", true},
    {"Origin.Zones", "Zones", false},
    {"Seen_By.Exist", "y", true},
    {"Seen_By.Sequence", "y", false},
    {"Seen_By.Max_Len", "80", false},
    {"Seen_By.Node", "y", true},
    {"Seen_By.Max_Nodes", "300", true},
    {"Seen_By.Empty", "y", false},
    {"Path.Exist", "y", false},
    {"Path.Sequence", "y", false},
    {"Path.Max_Len", "80", false},
    {"Path.Node", "y", true},
    {"Path.Max_Nodes", "100", true},
    {"Path.Empty", "y", false},
    {"End.Sequence", "y", false},
};

std::string random_letters(Rng& rng, bool may_delete) {
  std::string letters;
  if (chance(rng, 60)) letters += 'I';
  if (may_delete && chance(rng, 40)) letters += 'D';
  if (letters.empty() || chance(rng, 50)) letters += 'S';
  return letters;
}

ConfigWriter random_config(Rng& rng, bool lenient) {
  ConfigWriter config;
  auto yes_no = [&] { return chance(rng, 50) ? "y" : "n"; };
  config.set("Ignore_Illegal_Packet_Ending", lenient ? "y" : "n");
  config.set("Path.Node_4D_OK", yes_no());
  config.set("Seen_By.Node_Sort_OK", yes_no());
  config.set("Seen_By.Node_Dupes_OK", yes_no());
  config.set("Origin.Default_Zone", yes_no());
  config.set("Date.One_Space_OK", yes_no());
  config.set("Info_Message.Kill_Sent", yes_no());
  config.set("Mail.Error_Stats", "y");
  config.set("Stat.File", "QEB.Sta");
  config.set("Log.Level", "5");
  config.set("Log.Screen_Level", chance(rng, 50) ? "5" : "0");
  config.set("Stat.Max_Nr_To_Node", chance(rng, 50) ? "1" : "10");
  config.set("Max_Nr_Per_Packet", chance(rng, 50) ? "25" : "100");
  static const char* const lengths[] = {"8192", "16384", "60000"};
  config.set("Message.Length", std::string(one_of(rng, lengths)) + " IS");
  for (const CheckKey& check : check_keys) {
    config.set(check.key, std::string(check.value) + " " + random_letters(rng, check.may_delete));
  }
  if (chance(rng, 30)) config.set("Ignore_Pkt_To", "2:250/11");
  if (chance(rng, 30)) config.set("Ignore_Pkt_From", "2:250/100 101");
  if (chance(rng, 30)) config.add_area("Echoes = FIDO_SYSOP\n  Message.Length = 32000 IS\n");
  return config;
}

bool has_sanitizer_report(const std::string& err) {
  return err.find("AddressSanitizer") != std::string::npos ||
         err.find("LeakSanitizer") != std::string::npos ||
         err.find("runtime error:") != std::string::npos;
}

bool is_generated_name(const std::string& name) {
  if (name.size() != 12 || name.substr(8) != ".Pkt") return false;
  return std::all_of(name.begin(), name.begin() + 8,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

std::string input_name(std::size_t i) {
  return "up" + std::to_string(100 + i) + ".Pkt";
}

std::string bad_name(std::size_t i) {
  return "up" + std::to_string(100 + i) + ".Bad";
}

const std::string report_kludge = "\x01QEB: 2:250/10\r";

// Every message of the replacement, the report kludge taken out, must be a
// piece of the input after the previous one's place.
void expect_messages_from_input(const ReadPacket& out, const std::string& input) {
  std::size_t cursor = 58;
  for (const ReadMessage& message : out.messages) {
    std::string bytes = message.bytes;
    std::size_t found = input.find(bytes, cursor);
    if (found == std::string::npos) {
      std::size_t kludge = bytes.find(report_kludge);
      if (kludge != std::string::npos) {
        bytes.erase(kludge, report_kludge.size());
        found = input.find(bytes, cursor);
      }
    }
    if (found == std::string::npos && !bytes.empty() && bytes.back() == '\0') {
      // A message without a NUL of its own is written with one.
      bytes.pop_back();
      found = input.find(bytes, cursor);
      if (found != std::string::npos) {
        std::size_t after = found + bytes.size();
        EXPECT_TRUE(after == input.size() || input[after] == '\x02' || input[after] == '\0')
            << "message given a NUL it had at offset " << after;
      }
    }
    ASSERT_NE(found, std::string::npos) << "a replacement message is not in the input";
    cursor = found + bytes.size();
  }
}

std::map<std::string, std::string> snapshot(const Sandbox& sb) {
  std::map<std::string, std::string> files;
  for (const std::string& name : sb.list("in")) files[name] = sb.read_file("in/" + name);
  return files;
}

void expect_normal_run(const RunResult& result) {
  EXPECT_GE(result.exit_code, 0) << "killed by a signal or the time limit";
  EXPECT_LE(result.exit_code, 2) << result.err;
  EXPECT_FALSE(has_sanitizer_report(result.err)) << result.err;
}

void run_and_check(const Sandbox& sb, const std::vector<std::string>& inputs);

// One batch: a few packets in one inbound directory, one configuration.
void run_batch(std::uint32_t seed) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  Rng rng(seed);
  Sandbox sb;
  bool lenient = chance(rng, 50);
  random_config(rng, lenient).install(sb);
  std::vector<std::string> inputs(1 + pick(rng, 6));
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    BuiltPacket packet = random_packet(rng);
    std::size_t mutations = pick(rng, 4);
    for (std::size_t m = 0; m < mutations; ++m) mutate(rng, packet);
    inputs[i] = packet.bytes;
    sb.write_file("in/" + input_name(i), inputs[i]);
  }

  if (chance(rng, 30)) {
    // A statistics file from earlier runs: records of the senders seen here
    // among others, counters near their wrap.
    std::string stats(56 + 40 * pick(rng, 40), '\0');
    for (std::size_t at = 0; at < stats.size(); ++at) {
      stats[at] = static_cast<char>(chance(rng, 50) ? 0xFF : pick(rng, 256));
    }
    // Its dates as a file not yet given them has them (random ones would
    // make it no statistics file at all); its totals stay near their wrap.
    std::fill_n(stats.begin(), 36, '\0');
    for (std::size_t at = 56; at < stats.size(); at += 40) {
      std::uint16_t address[4] = {2, 250, static_cast<std::uint16_t>(100 + pick(rng, 6)), 0};
      for (int w = 0; w < 4; ++w) {
        stats[at + 2 * w] = static_cast<char>(address[w] & 0xFF);
        stats[at + 2 * w + 1] = static_cast<char>(address[w] >> 8);
      }
    }
    sb.write_file("QEB.Sta", stats);
  }
  run_and_check(sb, inputs);
}

// Runs the checker twice over the inputs, written as up100.Pkt and on in
// the sandbox's in/, and checks what the runs leave.
void run_and_check(const Sandbox& sb, const std::vector<std::string>& inputs) {
  RunResult first = sb.run(qeb_program, {});
  expect_normal_run(first);

  if (sb.exists("QEB.Sta")) {
    std::size_t size = sb.read_file("QEB.Sta").size();
    EXPECT_TRUE(size >= 56 && (size - 56) % 40 == 0) << "statistics file of " << size << " bytes";
  } else {
    ADD_FAILURE() << "no statistics file written";
  }
  std::map<std::string, std::string> after = snapshot(sb);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(input_name(i));
    auto bad = after.find(bad_name(i));
    auto kept = after.find(input_name(i));
    if (bad != after.end()) {
      EXPECT_EQ(bad->second, inputs[i]) << "a .Bad packet differs from its input";
      EXPECT_EQ(kept, after.end());
      after.erase(bad);
      continue;
    }
    if (kept == after.end()) continue;  // nothing of it was kept
    if (kept->second != inputs[i]) {
      ReadPacket packet = read_packet(kept->second);
      EXPECT_TRUE(packet.well_formed);
      EXPECT_EQ(packet.prodCode, 163);
      expect_messages_from_input(packet, inputs[i]);
    }
    after.erase(kept);
  }
  for (const auto& [name, bytes] : after) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_generated_name(name)) << "unexpected file left in the inbound directory";
    ReadPacket packet = read_packet(bytes);
    EXPECT_TRUE(packet.well_formed);
    EXPECT_EQ(packet.prodCode, 163);
  }

  // The checker's own packets are skipped: a second run changes nothing.
  std::map<std::string, std::string> before_second = snapshot(sb);
  RunResult second = sb.run(qeb_program, {});
  expect_normal_run(second);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_TRUE(snapshot(sb) == before_second) << "the second run changed the inbound directory";
}

std::uint32_t base_seed() {
  const char* text = std::getenv("QEB_HOSTILE_SEED");
  return text != nullptr ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)) : 1991;
}

int batch_count(int normal) {
  const char* text = std::getenv("QEB_HOSTILE_BATCHES");
  return text != nullptr ? std::atoi(text) : normal;
}

TEST(HostilePackets, RandomAndMutatedPacketsKeepTheInvariants) {
  const std::uint32_t seed = base_seed();
  const int batches = batch_count(300);
  for (int i = 0; i < batches && !testing::Test::HasFatalFailure(); ++i) {
    run_batch(seed + static_cast<std::uint32_t>(i));
    if (testing::Test::HasFailure()) break;  // one seed to reproduce is enough
  }
}

// Packets of 65,497 to 65,503 bytes, just inside and outside the read
// window, whose last message ends in every way: with or without its NUL,
// followed by nothing, one, two or three zero bytes.
TEST(HostilePackets, PacketsAtTheEdgeOfTheReadWindow) {
  for (bool lenient : {false, true}) {
    for (std::size_t first : {std::size_t{0}, std::size_t{300}}) {
      SCOPED_TRACE(std::string(lenient ? "lenient" : "strict") + ", first message of " +
                   std::to_string(first));
      Sandbox sb;
      ConfigWriter config;
      config.set("Ignore_Illegal_Packet_Ending", lenient ? "y" : "n")
          .set("Mail.Error_Stats", "y")
          .set("Stat.File", "QEB.Sta");
      config.install(sb);
      std::vector<std::string> inputs;
      for (std::size_t total = 65497; total <= 65503; ++total) {
        struct Ending {
          bool nul;
          std::size_t zeros;
        };
        for (Ending ending : {Ending{false, 0}, Ending{true, 0}, Ending{true, 1}, Ending{true, 2},
                              Ending{false, 2}, Ending{true, 3}}) {
          PacketBuilder builder;
          if (first > 0) builder.add(message_of_size(first));
          // Without its NUL the message is one byte shorter than its size.
          PackedMessage last =
              message_of_size(total - 58 - first - ending.zeros + (ending.nul ? 0 : 1));
          last.text_nul = ending.nul;
          builder.add(last).set_end(std::string(ending.zeros, '\0'));
          inputs.push_back(builder.bytes());
          ASSERT_EQ(inputs.back().size(), total);
          sb.write_file("in/" + input_name(inputs.size() - 1), inputs.back());
        }
      }
      run_and_check(sb, inputs);
    }
  }
}

// The log with its times, banner date and run time masked.
std::string masked_log(const Sandbox& sb) {
  if (!sb.exists("QEB.Log")) return "";
  std::string log = mask_times(sb.read_file("QEB.Log"));
  log = std::regex_replace(log, std::regex("----------  [^,]*,"), "----------  DATE,");
  return std::regex_replace(log, std::regex("Time: [0-9]+:[0-9]{2}"), "Time: m:ss");
}

// What a run leaves apart from the names and dates of the info packets: the
// replacement and .Bad packets byte for byte, and the info packets' sizes.
std::map<std::string, std::string> comparable_files(const Sandbox& sb) {
  std::map<std::string, std::string> files;
  std::vector<std::size_t> info_sizes;
  for (const std::string& name : sb.list("in")) {
    std::string bytes = sb.read_file("in/" + name);
    if (is_generated_name(name)) {
      info_sizes.push_back(bytes.size());
    } else {
      files[name] = bytes;
    }
  }
  std::sort(info_sizes.begin(), info_sizes.end());
  std::string sizes;
  for (std::size_t size : info_sizes) sizes += std::to_string(size) + " ";
  files["info packet sizes"] = sizes;
  return files;
}

TEST(HostilePackets, TwoRunsOnCopiesGiveTheSameLogAndBytes) {
  const std::uint32_t seed = base_seed() + 100000;
  const int batches = std::max(1, batch_count(300) / 5);
  for (int i = 0; i < batches && !testing::Test::HasFailure(); ++i) {
    SCOPED_TRACE("seed " + std::to_string(seed + i));
    std::string log[2];
    std::map<std::string, std::string> files[2];
    int exit_code[2];
    for (int copy = 0; copy < 2; ++copy) {
      Rng rng(seed + static_cast<std::uint32_t>(i));
      Sandbox sb;
      bool lenient = chance(rng, 50);
      random_config(rng, lenient).install(sb);
      std::size_t n = 1 + pick(rng, 5);
      for (std::size_t p = 0; p < n; ++p) {
        BuiltPacket packet = random_packet(rng);
        std::size_t mutations = pick(rng, 3);
        for (std::size_t m = 0; m < mutations; ++m) mutate(rng, packet);
        sb.write_file("in/" + input_name(p), packet.bytes);
      }
      RunResult result = sb.run(qeb_program, {});
      expect_normal_run(result);
      exit_code[copy] = result.exit_code;
      log[copy] = masked_log(sb);
      files[copy] = comparable_files(sb);
    }
    EXPECT_EQ(exit_code[0], exit_code[1]);
    EXPECT_EQ(log[0], log[1]);
    EXPECT_TRUE(files[0] == files[1]) << "the two runs left different files";
  }
}

}  // namespace
}  // namespace qeb::test
