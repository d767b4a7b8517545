// Bad input at the edges: files that are directories, devices or FIFOs
// where the checker expects a text file, huge and binary templates, inbound
// entries that are no regular files, packets of 0 bytes and of 2 GiB and
// more (sparse), and packet names of odd characters.  Each run ends in
// time with a clear message or its normal result, and no mail is lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/stat_records.h"
#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/packet_reader.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

constexpr std::uint64_t gib = std::uint64_t{1} << 30;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A packet with one clean message and one whose From name fails its
// alphabet (informed and saved by the base configuration, and kept).
std::string packet_with_a_bad_message() {
  PacketBuilder builder;
  builder.add(clean_echomail("A good message.\r"));
  PackedMessage bad = clean_echomail("A message from a name with a high letter.\r");
  bad.fromUserName = "Jos\xE9";
  builder.add(bad);
  return builder.bytes();
}

ConfigWriter strict_names() {
  ConfigWriter config;
  config.set("From.Alphabet", "Plain IS");
  return config;
}

// Makes a file `size` bytes long without writing its bytes (a hole).
void extend_sparse(const Sandbox& sandbox, const std::string& name, std::uint64_t size) {
  ASSERT_EQ(truncate(sandbox.path(name).c_str(), static_cast<off_t>(size)), 0);
}

std::uint64_t size_of(const Sandbox& sandbox, const std::string& name) {
  struct stat info;
  if (stat(sandbox.path(name).c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

void make_fifo(const Sandbox& sandbox, const std::string& name) {
  ASSERT_EQ(mkfifo(sandbox.path(name).c_str(), 0600), 0);
}

// --- Files of the configuration ---------------------------------------------

// An indirect file or the configuration file itself that is not a regular
// file: a directory, a device that is empty or endless, a FIFO without a
// writer.  None of them is read; the run stops at once with the message.
TEST(EdgeInput, ConfigurationFilesThatAreNoRegularFilesAreNotOpened) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* indirect;  // Ignore_Echo_List = @<this>, or null
    const char* message;
  };
  const Case cases[] = {
      {"indirect directory", {}, "in", "Could not open indirect file \"in\".\n"},
      {"indirect /dev/null", {}, "/dev/null", "Could not open indirect file \"/dev/null\".\n"},
      {"indirect /dev/zero", {}, "/dev/zero", "Could not open indirect file \"/dev/zero\".\n"},
      {"indirect FIFO", {}, "echoes.fifo", "Could not open indirect file \"echoes.fifo\".\n"},
      {"configuration /dev/zero",
       {"-c/dev/zero"},
       nullptr,
       "! hh:mm:ss  Could not open the configuration file \"/dev/zero\".\n"},
      {"configuration FIFO",
       {"-cQEB.fifo"},
       nullptr,
       "! hh:mm:ss  Could not open the configuration file \"QEB.fifo\".\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    ConfigWriter config;
    config.set("Stat.File", "QEB.Sta");
    if (c.indirect != nullptr) config.set("Ignore_Echo_List", std::string("@") + c.indirect);
    config.install(sandbox);
    make_fifo(sandbox, "echoes.fifo");
    make_fifo(sandbox, "QEB.fifo");
    std::string packet = packet_with_a_bad_message();
    sandbox.write_file("in/00000001.pkt", packet);

    RunResult result = sandbox.run(qeb_program, c.args);
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_TRUE(contains(mask_times(result.err), c.message)) << result.err;
    EXPECT_EQ(sandbox.read_file("in/00000001.pkt"), packet);
    EXPECT_EQ(sandbox.list("in"), std::vector<std::string>{"00000001.pkt"});
    EXPECT_FALSE(sandbox.exists("QEB.Sta"));
  }
}

// A template that is not a regular file cannot be opened: the run stops
// at its start with the file's path and why, before the packet is touched,
// and nothing partial is left.
TEST(EdgeInput, TemplatesThatAreNoRegularFilesAreMissing) {
  struct Case {
    const char* what;
    const char* name;
    const char* reason;
  };
  const Case cases[] = {
      {"directory", "in", "Is a directory"},
      {"/dev/zero", "/dev/zero", "Not a regular file"},
      {"/dev/null", "/dev/null", "Not a regular file"},
      {"FIFO", "pass.fifo", "Not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    strict_names().set("Info_Message.Pass_File", c.name).install(sandbox);
    make_fifo(sandbox, "pass.fifo");
    std::string packet = packet_with_a_bad_message();
    sandbox.write_file("in/00000001.pkt", packet);

    RunResult result = sandbox.run(qeb_program, {});
    EXPECT_EQ(result.exit_code, 3);
    std::string path = c.name[0] == '/' ? std::string(c.name) : sandbox.path(c.name);
    EXPECT_TRUE(contains(mask_times(result.err),
                         "! hh:mm:ss  Could not open template file \"" + path +
                             "\" (Info_Message.Pass_File).\n! hh:mm:ss  " + c.reason + ".\n"))
        << result.err;
    EXPECT_EQ(sandbox.list("in"), std::vector<std::string>{"00000001.pkt"});
    EXPECT_EQ(sandbox.read_file("in/00000001.pkt"), packet);
  }
}

// Huge and binary templates give whole info netmails: the text stops where
// the work buffer is full, and no zero byte of the template reaches the
// packet.  The huge one is not read to its end for every message.
TEST(EdgeInput, HugeAndBinaryTemplatesGiveWholeInfoMessages) {
  std::string huge;
  const std::string line = "Hello &from., this is one line of a very long template: &why.\n";
  while (huge.size() < 40 * 1000 * 1000) huge += line;
  std::string binary(300000, '\0');
  std::mt19937 random(8);
  for (char& c : binary) c = static_cast<char>(random() % 256);

  struct Case {
    const char* what;
    const std::string* text;
  };
  const Case cases[] = {{"huge", &huge}, {"binary", &binary}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    strict_names().set("Max_Nr_Per_Packet", "100").install(sandbox);
    sandbox.write_file("pass.tpl", *c.text);
    PacketBuilder builder;
    for (int k = 0; k < 20; ++k) {
      PackedMessage bad = clean_echomail("Message " + std::to_string(k) + ".\r");
      bad.fromUserName = "Jos\xE9";
      bad.orig_node = static_cast<std::uint16_t>(100 + k);  // one info each
      builder.add(bad);
    }
    sandbox.write_file("in/00000001.pkt", builder.bytes());

    auto start = std::chrono::steady_clock::now();
    RunResult result = sandbox.run(qeb_program, {});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_LT(took, std::chrono::seconds(20));

    std::size_t info_messages = 0;
    for (const std::string& name : sandbox.list("in")) {
      ReadPacket packet = read_packet(sandbox.read_file("in/" + name));
      for (const ReadMessage& message : packet.messages) {
        if (message.text.rfind("AREA:", 0) != 0) ++info_messages;
      }
    }
    // At least one netmail per bad message (a long one is continued in more).
    EXPECT_GE(info_messages, 20u);
  }
}

// A statistics file that is a directory is no statistics file: the run
// stops before any packet, and the directory stays.
TEST(EdgeInput, AStatisticsFileThatIsADirectoryStopsTheRun) {
  Sandbox sandbox;
  ConfigWriter().set("Stat.File", "QEB.Sta").install(sandbox);
  sandbox.make_dir("QEB.Sta");
  std::string packet = packet_with_a_bad_message();
  sandbox.write_file("in/00000001.pkt", packet);

  RunResult result = sandbox.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_TRUE(
      contains(mask_times(result.err), "! hh:mm:ss  Incorrect format for stat file \"QEB.Sta\".\n"))
      << result.err;
  EXPECT_EQ(sandbox.read_file("in/00000001.pkt"), packet);
  EXPECT_EQ(sandbox.list("QEB.Sta"), std::vector<std::string>{});
}

// --- Inbound entries ----------------------------------------------------------

// Only regular files are packets.  A directory, a FIFO and symbolic links
// with packet names are left alone and not counted; a link to a packet is
// not followed, so the packet it names (wherever it is) stays as it is and
// a link is never replaced by a regular file.
TEST(EdgeInput, InboundEntriesThatAreNoRegularFilesAreLeftAlone) {
  Sandbox sandbox;
  ConfigWriter().install(sandbox);
  std::string packet = packet_with_a_bad_message();
  sandbox.write_file("elsewhere/real.pkt", packet);
  sandbox.make_dir("in/x.pkt");
  sandbox.write_file("in/x.pkt/inside.pkt", packet);
  make_fifo(sandbox, "in/fifo.pkt");
  ASSERT_EQ(symlink("missing.pkt", sandbox.path("in/dangling.pkt").c_str()), 0);
  ASSERT_EQ(symlink("../elsewhere/real.pkt", sandbox.path("in/link.pkt").c_str()), 0);

  RunResult result = sandbox.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(contains(mask_times(result.out + result.err),
                       "* hh:mm:ss  0 Packets (0b), 0 msgs (0 bad), Time: 0:00\n"))
      << result.out;
  EXPECT_EQ(sandbox.list("in"),
            (std::vector<std::string>{"dangling.pkt", "fifo.pkt", "link.pkt", "x.pkt"}));
  struct stat info;
  ASSERT_EQ(lstat(sandbox.path("in/link.pkt").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(lstat(sandbox.path("in/dangling.pkt").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(sandbox.read_file("elsewhere/real.pkt"), packet);
  EXPECT_EQ(sandbox.read_file("in/x.pkt/inside.pkt"), packet);
}

// --- Packet sizes ----------------------------------------------------------------

TEST(EdgeInput, APacketOfNoBytesIsSetAside) {
  Sandbox sandbox;
  ConfigWriter().set("Stat.File", "QEB.Sta").install(sandbox);
  sandbox.write_file("in/empty.pkt", "");
  RunResult result = sandbox.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 0);
  std::string log = mask_times(sandbox.read_file("QEB.Log"));
  EXPECT_TRUE(contains(log,
                       "+ hh:mm:ss  Packet is grunged at offset 0 (0x0).\n"
                       "+ hh:mm:ss  Renamed to \"in/empty.Bad\".\n"))
      << log;
  EXPECT_TRUE(contains(log, "* hh:mm:ss  1 Packet (0b), 0 msgs (0 bad), Time: 0:00\n")) << log;
  EXPECT_EQ(sandbox.list("in"), std::vector<std::string>{"empty.Bad"});
  EXPECT_EQ(sandbox.read_file("in/empty.Bad"), "");
}

// Sparse packets of 2 GiB and more: a header and then zeros, and messages
// followed by zeros.  The size is shown without a sign wrap, the packet is
// judged by its first bytes (no 2 GiB are read), set aside whole, or, when
// wrong endings are allowed, replaced by its messages alone.
TEST(EdgeInput, SparsePacketsOfTwoGigabytesAndMore) {
  struct Case {
    const char* what;
    bool with_messages;
    std::uint64_t size;
    bool ignore_ending;
    const char* packet_line;
    const char* outcome;
  };
  const Case cases[] = {
      {"header and zeros, 2 GiB", false, 2 * gib, false,
       "+ hh:mm:ss  big.pkt (ID=00, 2,147,483,648b) from 2:250/100 to 2:250/1\n",
       "+ hh:mm:ss  Packet is grunged at offset 58 (0x3A).\n"
       "+ hh:mm:ss  Renamed to \"in/big.Bad\".\n"},
      {"messages and zeros, 3 GiB", true, 3 * gib, false,
       "+ hh:mm:ss  big.pkt (ID=00, 3,221,225,472b) from 2:250/100 to 2:250/1\n",
       "+ hh:mm:ss  Packet is grunged at offset "},
      {"messages and zeros, 2 GiB, wrong endings allowed", true, 2 * gib, true,
       "+ hh:mm:ss  big.pkt (ID=00, 2,147,483,648b) from 2:250/100 to 2:250/1\n",
       "+ hh:mm:ss  Packet does not end as specified in FTS-0001.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    strict_names()
        .set("Stat.File", "QEB.Sta")
        .set("Ignore_Illegal_Packet_Ending", c.ignore_ending ? "y" : "n")
        .install(sandbox);
    std::string start = c.with_messages ? packet_with_a_bad_message() : PacketBuilder().bytes();
    start.resize(start.size() - 2);  // zeros follow anyway
    sandbox.write_file("in/big.pkt", start);
    extend_sparse(sandbox, "in/big.pkt", c.size);

    RunResult result = sandbox.run(qeb_program, {});
    EXPECT_EQ(result.exit_code, c.with_messages && c.ignore_ending ? 1 : 0) << result.err;
    std::string log = mask_times(sandbox.read_file("QEB.Log"));
    EXPECT_TRUE(contains(log, c.packet_line)) << log;
    EXPECT_TRUE(contains(log, c.outcome)) << log;

    // The statistics header adds the size as the 32-bit total it is.
    std::string stats = sandbox.read_file("QEB.Sta");
    ASSERT_GE(stats.size(), stat_header_size);
    stat_header header{};
    get_stat_header(reinterpret_cast<const std::uint8_t*>(stats.data()), header);
    EXPECT_EQ(header.total_bytes, static_cast<std::uint32_t>(c.size));

    if (c.ignore_ending) {
      // The messages were kept; the zeros are not carried over.
      ReadPacket replaced = read_packet(sandbox.read_file("in/big.pkt"));
      EXPECT_EQ(replaced.messages.size(), 2u);
      EXPECT_LT(size_of(sandbox, "in/big.pkt"), 1000u);
    } else {
      EXPECT_FALSE(sandbox.exists("in/big.pkt"));
      EXPECT_EQ(size_of(sandbox, "in/big.Bad"), c.size);
      // Nothing written for the broken packet survives.
      for (const std::string& name : sandbox.list("in")) EXPECT_EQ(name, "big.Bad");
    }
  }
}

// --- Packet names -----------------------------------------------------------------

// Names of odd characters are only data: each packet is checked and
// replaced under its own name, a broken one set aside under its own name
// with ".Bad", and the names are logged as they are, a control byte shown
// by its caret sign.
TEST(EdgeInput, PacketNamesOfOddCharacters) {
  const std::vector<std::string> names = {
      "with blanks in it.pkt", "\xC3\xBCml\xC3\xA4ut \xE2\x82\xAC.pkt",
      "new\nline.pkt",         "-starts-with-a-dash.pkt",
      "%s%n%x%%.pkt",          "UPPER CASE.PKT",
      "two.dots.pkt",
  };
  Sandbox sandbox;
  strict_names().set("Stat.File", "QEB.Sta").install(sandbox);
  std::string packet = packet_with_a_bad_message();
  for (const std::string& name : names) sandbox.write_file("in/" + name, packet);
  std::string broken = packet.substr(0, packet.size() - 30);
  sandbox.write_file("in/%s broken.pkt", broken);

  RunResult result = sandbox.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  std::string log = mask_times(sandbox.read_file("QEB.Log"));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string shown = name == "new\nline.pkt" ? "new^jline.pkt" : name;
    EXPECT_TRUE(contains(log, "+ hh:mm:ss  " + shown + " (ID=00, ")) << log;
    ReadPacket replaced = read_packet(sandbox.read_file("in/" + name));
    EXPECT_EQ(replaced.prodCode, 0xA3);
    ASSERT_EQ(replaced.messages.size(), 2u);
    EXPECT_EQ(replaced.messages[0].text, clean_echomail("A good message.\r").text);
  }
  EXPECT_TRUE(contains(log, "+ hh:mm:ss  Renamed to \"in/%s broken.Bad\".\n")) << log;
  EXPECT_EQ(sandbox.read_file("in/%s broken.Bad"), broken);
  EXPECT_TRUE(contains(log, "* hh:mm:ss  8 Packets (")) << log;
}

}  // namespace
}  // namespace qeb::test
