// Shared helpers of the configuration tests: reading a configuration
// in-process, running the checker on one in a sandbox, and the exact text
// of a configuration error.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "checker/config/lexer.h"
#include "checker/config/sections.h"
#include "tests/support/config_writer.h"
#include "tests/support/sandbox.h"

namespace qeb::test {

// Writes the text as the sandbox's QEB.Cfg (or `name`) and gives its path,
// for -c.
inline std::string point_at_config(const Sandbox& sandbox, const std::string& text,
                                   const std::string& name = "QEB.Cfg") {
  sandbox.write_file(name, text);
  return sandbox.path(name);
}

// Reads a configuration in-process into a value (it must be valid).
inline configuration read_config(const Sandbox& sandbox, const std::string& text,
                                 bool test = false) {
  const std::string path = point_at_config(sandbox, text);
  configuration config;
  read_configuration(config, path.c_str(), "QEB", test);
  return config;
}

// Opens the text as the lexer's configuration file.
inline void open_config_text(lexer_state& lexer, const Sandbox& sandbox, const std::string& text) {
  const std::string path = point_at_config(sandbox, text);
  open_config_file(lexer, path.c_str(), "QEB");
}

// The tokens of a text, read in-process until the end of input.
inline std::vector<std::string> tokens_of(const Sandbox& sandbox, const std::string& text) {
  lexer_state lexer;
  open_config_text(lexer, sandbox, text);
  std::vector<std::string> tokens;
  while (get_token(lexer) != nullptr) tokens.emplace_back(lexer.token, lexer.token_length);
  close_config_files(lexer);
  return tokens;
}

// What the checker writes to the error stream for a configuration error.
inline std::string config_error(const std::string& file, unsigned line, unsigned column,
                                const std::string& message) {
  return "Error in config file \"" + file + "\" at or near line " + std::to_string(line) +
         ", column " + std::to_string(column) + ".\n" + message + "\n";
}

// Line and column of the character after the first occurrence of the
// needle, as an error found right after the needle reports it: a line end
// there gives the needle's own last character instead.
inline std::pair<unsigned, unsigned> position_after(const std::string& text,
                                                    const std::string& needle) {
  std::size_t end = text.find(needle);
  if (end == std::string::npos) return {0, 0};
  end += needle.size();  // index of the character after the needle
  std::size_t at = (end >= text.size() || text[end] == '\n') ? end - 1 : end;
  unsigned line = 1;
  unsigned column = 0;
  for (std::size_t i = 0; i <= at; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') {
      ++column;
    }
  }
  return {line, column};
}

// Runs the checker in a fresh sandbox holding the configuration (and the
// templates and in/ of ConfigWriter::install).
inline RunResult run_with_config(const Sandbox& sandbox, const std::string& text,
                                 const std::vector<std::string>& args = {}) {
  ConfigWriter().install(sandbox);
  sandbox.write_file("QEB.Cfg", text);
  return sandbox.run(qeb_program, args);
}

}  // namespace qeb::test
