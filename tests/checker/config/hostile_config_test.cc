// Random configuration files through the real checker: the example node's
// QEB.Cfg mutated line by line and character by character (lines lost,
// doubled and swapped, quotes left open, numbers out of range, stray
// colons, equals signs and commas, indirect files that are missing, empty
// or the configuration itself, huge tokens, bytes that are not text).  With
// an empty inbound directory the checker must end with 0 or 3, never crash
// or hang, and a configuration error must leave every file as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

using Rng = std::mt19937;

std::size_t pick(Rng& rng, std::size_t n) {
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size() - 1;
    lines.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  return lines;
}

std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

const std::string pieces[] = {
    "\"",
    "`",
    "'",
    ";",
    "=",
    ",",
    ":",
    "@",
    "\n",
    std::string("\0", 1),
    "\xff",
    " to ",
    "'\\'",
    "''",
    "area:",
    "general:",
    "sets:",
    "default:",
    "Echoes =",
    "@QEB.Cfg",
    "@missing.cfg",
    "@",
    "@inbound",
    "@empty.cfg",
    "@pass.tpl",
    "99999999999",
    "-1",
    "0x",
    "0xFFFFF",
    "0377",
    "65536",
    "256",
    "0",
    "IDSIDS",
    "x",
    "`\"",
    " y IS ",
    "Latin",
    "1 to",
    "to 2",
    "255 to 0",
    "2:250/",
    ":/.",
    "65535:65535/65535.65535",
    "Zones",
    "System.Zone",
};

std::string piece(Rng& rng) {
  return pieces[pick(rng, std::size(pieces))];
}

std::string mutate(Rng& rng, const std::string& text) {
  std::vector<std::string> lines = split_lines(text);
  std::size_t n = 1 + pick(rng, 4);
  for (std::size_t m = 0; m < n && !lines.empty(); ++m) {
    std::size_t at = pick(rng, lines.size());
    std::string& line = lines[at];
    switch (pick(rng, 10)) {
      case 0:
        lines.erase(lines.begin() + static_cast<long>(at));
        break;
      case 1:
        lines.insert(lines.begin() + static_cast<long>(pick(rng, lines.size())), std::string(line));
        break;
      case 2:
        std::swap(line, lines[pick(rng, lines.size())]);
        break;
      case 3:  // a piece put in anywhere
        line.insert(pick(rng, line.size() + 1), piece(rng));
        break;
      case 4:  // a value replaced
        if (std::size_t eq = line.find('='); eq != std::string::npos) {
          line = line.substr(0, eq + 1) + " " + piece(rng) + " " + piece(rng) + "\n";
        }
        break;
      case 5:  // characters taken out
        if (!line.empty()) line.erase(pick(rng, line.size()), 1 + pick(rng, 12));
        break;
      case 6:  // a byte changed
        if (!line.empty()) line[pick(rng, line.size())] = static_cast<char>(pick(rng, 256));
        break;
      case 7:  // a huge token
        line.insert(pick(rng, line.size() + 1), std::string(1 + pick(rng, 9000), 'T'));
        break;
      case 8: {  // the file cut short
        std::string kept = line.substr(0, line.empty() ? 0 : pick(rng, line.size()));
        lines.resize(at);
        lines.push_back(kept);
        break;
      }
      default:  // a quote opened
        line.insert(pick(rng, line.size() + 1), "\"");
        break;
    }
  }
  return join(lines);
}

std::map<std::string, std::string> files_of(const Sandbox& sb) {
  std::map<std::string, std::string> files;
  for (const std::string& name : sb.list(".")) {
    if (name == "inbound") {
      for (const std::string& inner : sb.list("inbound")) files["inbound/" + inner] = "";
      continue;
    }
    files[name] = sb.read_file(name);
  }
  return files;
}

TEST(HostileConfig, MutatedExampleConfigurationsEndWithZeroOrThree) {
  const Sandbox source;
  const std::string examples = std::string(source_dir) + "/examples/";
  auto read = [&](const std::string& name) {
    FILE* f = std::fopen((examples + name).c_str(), "rb");
    std::string bytes;
    if (f == nullptr) return bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
  };
  const std::string config = read("QEB.Cfg");
  const std::string pass = read("pass.tpl");
  const std::string del = read("delete.tpl");
  ASSERT_FALSE(config.empty());

  int errors = 0, runs = 0;
  // QEB_HOSTILE_SEED and QEB_HOSTILE_BATCHES run other or more cases.
  const char* first_text = std::getenv("QEB_HOSTILE_SEED");
  const char* count_text = std::getenv("QEB_HOSTILE_BATCHES");
  const std::uint32_t first =
      first_text != nullptr ? static_cast<std::uint32_t>(std::strtoul(first_text, nullptr, 10)) : 1;
  const std::uint32_t count =
      count_text != nullptr ? static_cast<std::uint32_t>(std::strtoul(count_text, nullptr, 10))
                            : 300;
  for (std::uint32_t seed = first; seed < first + count && !testing::Test::HasFailure(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(seed);
    Sandbox sb;
    const std::string text = seed == 1 ? config : mutate(rng, config);
    sb.write_file("QEB.Cfg", text);
    sb.write_file("pass.tpl", pass);
    sb.write_file("delete.tpl", del);
    sb.write_file("empty.cfg", "");
    sb.make_dir("inbound");
    const auto before = files_of(sb);

    RunResult result = sb.run(qeb_program, pick(rng, 4) == 0 ? std::vector<std::string>{"-t"}
                                                             : std::vector<std::string>{});
    ++runs;
    EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 3)
        << "exit " << result.exit_code << "\n"
        << result.err << "\nconfiguration:\n"
        << text;
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("runtime error:"), std::string::npos) << result.err;
    if (result.exit_code != 3) continue;
    ++errors;
    // A statistics file named by the mutated configuration may be one of
    // the files there, found malformed after the log was opened.
    if (result.err.find("Incorrect format for stat file") != std::string::npos) continue;
    // A template or an inbound that cannot be used is found once the log
    // is open: the log may have its lines, nothing else may change.
    const bool after_log = result.err.find(" template file \"") != std::string::npos ||
                           result.err.find("Could not open inbound \"") != std::string::npos;
    if (after_log) {
      const auto after = files_of(sb);
      for (const auto& [name, bytes] : before) {
        EXPECT_TRUE(after.count(name) == 1) << name << " is gone\n" << result.err;
      }
      for (const auto& [name, bytes] : after) {
        const auto was = before.find(name);
        if (was != before.end() && was->second == bytes) continue;
        EXPECT_NE(bytes.find("QEB 3.10 for Linux."), std::string::npos)
            << "a stop at start wrote " << name << ", which is no log\n"
            << result.err;
      }
      continue;
    }
    EXPECT_TRUE(files_of(sb) == before) << "a configuration error wrote a file\n"
                                        << result.err << "\nconfiguration:\n"
                                        << text;
  }
  // Most mutations break the configuration, some leave it valid.
  EXPECT_GT(errors, runs / 4);
  EXPECT_LT(errors, runs);
}

}  // namespace
}  // namespace qeb::test
