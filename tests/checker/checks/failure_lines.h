// The failure texts of a message as the checker logs them at level 4
// ("#n, k) <text>"), for tests that compare them with what a check must say.
#pragma once
#include <string>
#include <vector>

namespace qeb::test {

// The failure texts of message 1 in the log, in their order.
inline std::vector<std::string> failure_lines(const std::string& log) {
  std::vector<std::string> texts;
  std::size_t at = 0;
  for (int k = 1;; ++k) {
    std::string tag = "  #1, " + std::to_string(k) + ") ";
    std::size_t found = log.find(tag, at);
    if (found == std::string::npos) return texts;
    std::size_t begin = found + tag.size();
    std::size_t end = log.find('\n', begin);
    texts.push_back(log.substr(begin, end - begin));
    at = end;
  }
}

}  // namespace qeb::test
