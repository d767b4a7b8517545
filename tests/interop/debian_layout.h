// The Debian package's node layout in the tests: the shipped files of
// packaging/debian read from the source tree, their absolute paths taken
// into a directory of a sandbox as though it were the root, the blocks of
// README.Debian (the crashmail settings file it gives) and the paths that
// the installed QEB.Cfg gets.
#pragma once
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/config_writer.h"
#include "tests/support/sandbox.h"

namespace qeb::test {

// A file of the source tree, whole ("" when it cannot be read).
inline std::string source_text(const std::string& relative) {
  std::ifstream in(std::string(source_dir) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The shipped batch job.
inline std::string batch_job() {
  return std::string(source_dir) + "/packaging/debian/process-mail";
}

// The text with every absolute path of the layout (below /etc/, /var/,
// /lib/systemd/ and /usr/lib/qeb/) put below `root`: "/var/lib/qeb" becomes
// root + "/var/lib/qeb".  A path is taken where it begins a word, a quoted
// string or a value after "=", each once.
inline std::string in_root(const std::string& text, const std::string& root) {
  static const char* const prefixes[] = {"/etc/", "/var/", "/lib/systemd/", "/usr/lib/qeb/"};
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    char before = at == 0 ? '\n' : text[at - 1];
    bool starts_word = before == '\n' || before == ' ' || before == '\t' || before == '"' ||
                       before == '=' || before == '\'';
    if (starts_word && text[at] == '/') {
      for (const char* prefix : prefixes) {
        if (text.compare(at, std::char_traits<char>::length(prefix), prefix) == 0) {
          out += root;
          break;
        }
      }
    }
    out += text[at];
  }
  return out;
}

// The lines between "-- NAME --" and "-- end --" in README.Debian, "" when
// there is no such block.
inline std::string readme_debian_block(const std::string& name) {
  std::string text = source_text("packaging/debian/README.Debian");
  std::string start = "\n-- " + name + " --\n";
  std::size_t begin = text.find(start);
  if (begin == std::string::npos) return "";
  begin += start.size();
  std::size_t end = text.find("\n-- end --\n", begin);
  if (end == std::string::npos) return "";
  return text.substr(begin, end + 1 - begin);
}

// The keys of the installed QEB.Cfg that differ from the example, with
// their values (packaging/debian/QEB.Cfg.paths).
inline std::vector<std::pair<std::string, std::string>> installed_config_paths() {
  std::vector<std::pair<std::string, std::string>> paths;
  std::string text = source_text("packaging/debian/QEB.Cfg.paths");
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    std::size_t equals = line.find('=');
    if (line.empty() || line[0] == ';' || equals == std::string::npos) continue;
    std::string key = line.substr(0, line.find_first_of(" \t="));
    std::string value = line.substr(line.find_first_not_of(" \t", equals + 1));
    paths.emplace_back(key, value);
  }
  return paths;
}

// A configuration of the tests' own with the installed file's paths, below
// `root`.
inline ConfigWriter with_installed_paths(ConfigWriter config, const std::string& root) {
  for (const auto& [key, value] : installed_config_paths()) config.set(key, root + value);
  return config;
}

}  // namespace qeb::test
