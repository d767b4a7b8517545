// What the bundle tests share: the checker run in a sandbox on an inbound
// of bundles, the packets they hold, the log lines of bundles and what the
// inbound holds afterwards.
#pragma once
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/bundle_builder.h"
#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/packet_reader.h"
#include "tests/support/sandbox.h"

namespace qeb::test {

struct CheckerRun {
  RunResult result;
  std::string log;  // the log file with its times masked
};

inline CheckerRun run_checker(const Sandbox& sb) {
  CheckerRun run;
  run.result = sb.run(qeb_program, {}, "", ".");
  if (sb.exists("QEB.Log")) run.log = mask_times(sb.read_file("QEB.Log"));
  return run;
}

inline bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

inline void install(const Sandbox& sb, bool unpack = true) {
  ConfigWriter config;
  config.set("From.Alphabet", "Plain IDS");
  if (unpack) config.set("Mail.Unpack", "y");
  config.install(sb);
}

inline bool is_unpacked_name(const std::string& name) {
  static const std::regex pattern("[0-9a-f]{8}\\.pkt");
  return std::regex_match(name, pattern);
}

inline bool is_info_name(const std::string& name) {
  static const std::regex pattern("[0-9A-F]{8}\\.Pkt");
  return std::regex_match(name, pattern);
}

inline std::vector<std::string> names_where(const Sandbox& sb, bool (*keep)(const std::string&)) {
  std::vector<std::string> names;
  for (const std::string& name : sb.list("in")) {
    if (keep(name)) names.push_back(name);
  }
  return names;
}

// The packets a test bundles: clean ones and one with a message that is
// deleted and whose sender is informed; every message has its own body.
inline std::vector<std::string> sample_packets(int n, int first_id = 1) {
  std::vector<std::string> packets;
  int id = first_id;
  for (int p = 0; p < n; ++p) {
    PacketBuilder builder;
    builder.header.dest_node = 10;
    builder.add(clean_echomail("Message " + std::to_string(id++) + ".\r"));
    PackedMessage bad = clean_echomail("Message " + std::to_string(id++) + ".\r");
    if (p == 1) bad.fromUserName = "Jos\xE9 Doe";
    builder.add(bad);
    packets.push_back(builder.bytes());
  }
  return packets;
}

// The bodies of the kept messages of every packet in the inbound, sorted.
inline std::vector<std::string> kept_messages(const Sandbox& sb) {
  std::vector<std::string> bodies;
  for (const std::string& name : sb.list("in")) {
    if (name.size() < 4 || strcasecmp(name.c_str() + name.size() - 4, ".pkt") != 0) continue;
    ReadPacket packet = read_packet(sb.read_file("in/" + name));
    for (const ReadMessage& message : packet.messages) {
      if (contains(message.text, "Message ")) bodies.push_back(message.bytes);
    }
  }
  std::sort(bodies.begin(), bodies.end());
  return bodies;
}

// The log with the packet names replaced by "NAME", so that a run on a
// bundle and one on the same packets plain can be compared line by line.
inline std::string without_packet_names(const std::string& log) {
  static const std::regex name("[0-9A-Fa-f]{8}\\.[Pp]kt|[Pp][0-9]\\.pkt");
  return std::regex_replace(log, name, "NAME");
}

inline std::string packet_lines(const std::string& log) {
  std::string lines;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at + 1);
    if (line.rfind("+ ", 0) == 0 || line.rfind(": ", 0) == 0 || line.rfind("* ", 0) == 0) {
      if (!contains(line, "unpacked")) lines += line;
    }
    at = end + 1;
  }
  return lines;
}

// A size with a comma every three digits, as the log shows it.
inline std::string with_commas(std::size_t size) {
  std::string digits = std::to_string(size);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

inline std::string bundle_line(const std::string& name, const char* format, std::size_t size,
                               int n) {
  char line[160];
  std::snprintf(line, sizeof line, "+ hh:mm:ss  %s (%s, %sb): %d packet%s unpacked\n", name.c_str(),
                format, with_commas(size).c_str(), n, n == 1 ? "" : "s");
  return line;
}

// Runs the checker of later runs at the moment the file's status last
// changed and `seconds` more (faketime; file times stay real): a damaged
// bundle that changed under a minute before the run may still be arriving.
inline void clock_after_change(Sandbox& sb, const std::string& path, int seconds) {
  struct stat info;
  ASSERT_EQ(stat(sb.path(path).c_str(), &info), 0);
  std::time_t at = info.st_ctim.tv_sec + seconds;
  std::tm local{};
  localtime_r(&at, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  sb.set_clock(text);
}

// The error line of a bundle that is not checked, as the log has it: its
// start, and the whole line.
inline std::string not_checked_start(const std::string& name, const char* format,
                                     std::size_t size) {
  return "! hh:mm:ss  Could not unpack bundle \"in/" + name + "\" (" + format + ", " +
         with_commas(size) + "b): ";
}

inline std::string not_checked_line(const std::string& name, const char* format, std::size_t size,
                                    const std::string& why_and_outcome) {
  return not_checked_start(name, format, size) + why_and_outcome + "\n";
}

// The texts of the messages in the checker's own packets (info netmails,
// saved copies, the error report), with CR as line end.
inline std::string own_packet_texts(const Sandbox& sb) {
  std::string texts;
  for (const std::string& name : sb.list("in")) {
    if (!is_info_name(name)) continue;
    for (const ReadMessage& message : read_packet(sb.read_file("in/" + name)).messages) {
      texts += message.text;
    }
  }
  return texts;
}

// Each message of the packets exactly once in the inbound's packets (those
// deleted by the checker excepted).
inline void expect_each_message_once(const Sandbox& sb, const std::vector<std::string>& packets) {
  std::vector<std::string> expected;
  for (const std::string& packet : packets) {
    for (const ReadMessage& message : read_packet(packet).messages) {
      if (message.fromUserName != "Jos\xE9 Doe") expected.push_back(message.text);
    }
  }
  std::vector<std::string> found;
  for (const std::string& name : sb.list("in")) {
    if (!is_unpacked_name(name)) continue;
    for (const ReadMessage& message : read_packet(sb.read_file("in/" + name)).messages) {
      found.push_back(message.text);
    }
  }
  std::sort(expected.begin(), expected.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected);
}

inline std::string temp_name(std::uint32_t number) {
  char name[32];
  std::snprintf(name, sizeof name, ".QEB-%08x.unp", number);
  return name;
}

inline std::string packet_name(std::uint32_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "%08x.pkt", number);
  return name;
}

}  // namespace qeb::test
