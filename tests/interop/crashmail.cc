// crashmail, crashwrite and the *.msg areas, for the interoperability tests.
#include "tests/interop/crashmail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "common/le.h"
#include "tests/interop/programs.h"

namespace qeb::test {

namespace fs = std::filesystem;

namespace {

// The value ends at its first NUL; a field filled to the last byte has none, so find gives npos
// and the whole width is kept. `at` must not lie beyond the end of `bytes`, or substr throws;
// read_area checks the size first.
std::string field(const std::string& bytes, std::size_t at, std::size_t width) {
  std::string value = bytes.substr(at, width);
  return value.substr(0, value.find('\0'));
}

}  // namespace

// Sorting pairs puts the number before the name, so "2.msg" comes before "10.msg", which sorting
// by name alone would reverse.
std::vector<StoredMessage> read_area(const Sandbox& box, const std::string& dir) {
  std::vector<std::pair<long, std::string>> numbered;
  if (!box.exists(dir)) return {};
  for (const auto& name : box.list(dir)) {
    // A bare ".msg" is passed over, since std::stol throws when a name does not begin with a
    // number.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".msg") {
      numbered.emplace_back(std::stol(name), name);
    }
  }
  std::sort(numbered.begin(), numbered.end());
  std::vector<StoredMessage> messages;
  for (const auto& [number, name] : numbered) {
    std::string bytes = box.read_file(dir + "/" + name);
    // The fixed offsets below need the full header: the last word read takes bytes 186 and 187,
    // and substr(190) throws on anything shorter. Exactly 190 bytes pass and give an empty text. A
    // short file fails the test, but the remaining messages are still read.
    if (bytes.size() < 190) {
      ADD_FAILURE() << dir << "/" << name << " is shorter than a message header";
      continue;
    }
    const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
    StoredMessage message;
    message.file = dir + "/" + name;
    message.from = field(bytes, 0, 36);
    message.to = field(bytes, 36, 36);
    message.subject = field(bytes, 72, 72);
    message.date = field(bytes, 144, 20);
    // The order is not symmetric: the destination node comes before the origin node, but the
    // origin net before the destination net.
    message.dest_node = get_u16(raw, 166);
    message.orig_node = get_u16(raw, 168);
    message.orig_net = get_u16(raw, 172);
    message.dest_net = get_u16(raw, 174);
    message.dest_point = get_u16(raw, 180);
    message.attribute = get_u16(raw, 186);
    message.text = bytes.substr(190);
    message.text = message.text.substr(0, message.text.find('\0'));
    messages.push_back(message);
  }
  return messages;
}

std::vector<StoredMessage> with_subject(const std::vector<StoredMessage>& area,
                                        const std::string& subject) {
  std::vector<StoredMessage> found;
  for (const auto& message : area) {
    if (message.subject == subject) found.push_back(message);
  }
  return found;
}

// Duplicates stay in the list, so comparing it with the expected subjects also shows a message
// that was filed twice.
std::vector<std::string> subjects(const std::vector<StoredMessage>& area) {
  std::vector<std::string> all;
  for (const auto& message : area) all.push_back(message.subject);
  std::sort(all.begin(), all.end());
  return all;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// compare clamps to the length of the text, so a text shorter than the part is simply unequal.
bool starts_with(const std::string& text, const std::string& part) {
  return text.compare(0, part.size(), part) == 0;
}

// The search resumes one character after each hit, so overlapping hits count: "aa" occurs twice in
// "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

std::vector<std::string> problem_lines(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    // A last line without a newline still counts; start then passes the end of the log and the
    // loop stops.
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    if (!line.empty() && (line[0] == '!' || line[0] == '%')) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

CrashmailTools CrashmailTools::find() {
  // The order must follow the members of CrashmailTools; all are strings, so a swap would still
  // compile.
  return {find_program("crashmail"), find_program("crashwrite"), find_program("timeout")};
}

// The inbound is relative to the sandbox, not to the node, so it can lie outside the node's
// directory. `rest` is appended as it is and must bring its own line ends.
std::string crashmail_prefs(const Sandbox& box, const std::string& node, const std::string& inbound,
                            const std::string& sysop, const std::string& rest) {
  std::string root = box.path(node);
  std::string text;
  for (const std::string& line : {
           "SYSOP \"" + sysop + "\"",
           "LOGFILE \"" + root + "/crashmail.log\"",
           std::string("LOGLEVEL 6"),
           "DUPEFILE \"" + root + "/dupes\" 200",
           std::string("DUPEMODE BAD"),
           std::string("DEFAULTZONE 2"),
           "INBOUND \"" + box.path(inbound) + "\"",
           "OUTBOUND \"" + root + "/out\"",
           "TEMPDIR \"" + root + "/tmp\"",
           "CREATEPKTDIR \"" + root + "/tmp\"",
           "PACKETDIR \"" + root + "/pkt\"",
           "STATSFILE \"" + root + "/stats\"",
           std::string("IMPORTSEENBY"),
       }) {
    text += line + "\n";
  }
  return text + rest;
}

std::string crashmail_area(const Sandbox& box, const std::string& node, const std::string& keyword,
                           const std::string& tag, const std::string& aka) {
  std::string dir = tag;
  // Only the directory is lowered, the tag keeps its case: "BAD_MSGS" is stored in msg/bad_msgs.
  // The cast is needed because tolower is undefined for negative char values.
  for (char& c : dir) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return keyword + " \"" + tag + "\" " + aka + " MSG \"" + box.path(node + "/msg/" + dir) + "\"\n";
}

void make_crashmail_dirs(const Sandbox& box, const std::string& node) {
  for (const char* dir : {"out", "tmp", "pkt", "msg"}) box.make_dir(node + "/" + dir);
}

RunResult run_with_timeout(const Sandbox& box, const CrashmailTools& tools, int seconds,
                           const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all = {std::to_string(seconds), program};
  all.insert(all.end(), args.begin(), args.end());
  return box.run(tools.timeout, all);
}

RunResult run_crashmail(const Sandbox& box, const CrashmailTools& tools, const std::string& node,
                        const std::vector<std::string>& args) {
  std::string settings = box.path(node + "/crashmail.prefs");
  // Removing a file that does not exist is no error. No other crashmail may be running on this
  // configuration, as its lock would go too.
  fs::remove(settings + ".busy");
  std::vector<std::string> all = {"SETTINGS", settings};
  all.insert(all.end(), args.begin(), args.end());
  return run_with_timeout(box, tools, 30, tools.crashmail, all);
}

// A failed ASSERT returns only from this function, so callers that must stop wrap the call in
// ASSERT_NO_FATAL_FAILURE. The new packet is found by comparing the directory's listings from
// before and after the run.
void crashwrite_message(const Sandbox& box, const CrashmailTools& tools, const std::string& dir,
                        const std::vector<std::string>& keys, const std::string& text,
                        std::string* packet) {
  auto before = box.list(dir);
  // The counter is shared by all calls in the process, whatever their sandbox; the loop skips
  // numbers whose file already exists in this one.
  static int n = 0;
  std::string text_file;
  do {
    text_file = "texts/" + std::to_string(++n) + ".txt";
  } while (box.exists(text_file));
  box.write_file(text_file, text);
  std::vector<std::string> args = {"DIR", box.path(dir), "TEXT", box.path(text_file)};
  args.insert(args.end(), keys.begin(), keys.end());
  RunResult result = run_with_timeout(box, tools, 30, tools.crashwrite, args);
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  if (packet) {
    // Without this, a name left from an earlier call would satisfy the check below even when no
    // packet appeared.
    packet->clear();
    for (const auto& name : box.list(dir)) {
      if (std::find(before.begin(), before.end(), name) == before.end()) *packet = name;
    }
    ASSERT_FALSE(packet->empty());
  }
}

}  // namespace qeb::test
