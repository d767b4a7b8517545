// Configuration files for tests: a complete, valid base configuration
// (the one a careful sysop would start from) with per-case overrides.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/sandbox.h"

namespace qeb::test {

class ConfigWriter {
 public:
  // The base: every key of general: and default: with a valid value; every
  // check on; the inbound directory "in/", the log "QEB.Log", no Stat.File,
  // the templates "pass.tpl" and "delete.tpl".
  ConfigWriter();

  // Gives a key of general: or default: this value text (action letters
  // included, e.g. "y IDS"); a key not in the base is added to general:
  // when its name is a general key, else to default:.
  ConfigWriter& set(std::string_view key, std::string_view value);

  // Leaves a key out.
  ConfigWriter& remove(std::string_view key);

  // Adds a set definition to sets:, e.g. ("Upper", "'A' to 'Z'").
  ConfigWriter& add_set(std::string_view name, std::string_view elements);

  // Appends an area: section; the text follows the header, e.g.
  // "Echoes = FOO, BAR\n  Date.Old = 30 IS\n".
  ConfigWriter& add_area(std::string_view body);

  // Appends raw text after everything else.
  ConfigWriter& append(std::string_view raw);

  // The configuration file's text.
  std::string text() const;

  // Writes the configuration as QEB.Cfg (or the name given), the two
  // template files and the inbound directory into the sandbox.
  void install(const Sandbox& sandbox, std::string_view name = "QEB.Cfg") const;

  // The texts of the two template files install() writes.
  static const char* pass_template();
  static const char* delete_template();

 private:
  struct Row {
    std::string key;
    std::string value;
  };
  std::vector<Row> general_;
  std::vector<std::pair<std::string, std::string>> sets_;
  std::vector<Row> default_;
  std::vector<std::string> areas_;
  std::string tail_;
};

}  // namespace qeb::test
