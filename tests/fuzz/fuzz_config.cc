// Fuzz target: the configuration reader.  An input is a configuration file,
// read by the lexer (comments, quotes, escapes, character constants,
// indirect files) and the section parser (general:, sets:, default:,
// area:, every value parser and its bounds).  A few indirect files are
// there for the input to name: node and area lists, a set, a section, an
// empty file, a file that names itself, one that names the main file, and
// a directory.  An input whose first line is the comment ";t" is read in
// test mode.  A configuration error ends the input through the exit hook.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "checker/config/lexer.h"
#include "checker/config/sections.h"
#include "checker/config/settings.h"
#include "tests/fuzz/harness.h"

namespace {

void write_indirect_files() {
  using qeb::fuzz::write_file;
  write_file("nodes.lst", "2:250/11 12 1:105/42.1\n13.4 ; a point\n");
  write_file("areas.lst", "FIDO_SYSOP, R25_SYSOP,\n\"LOCAL CHAT\"\n");
  write_file("set.inc", "0x80 to 0xA5, 'x', 0377, ';'\n");
  write_file("section.inc", "area:\n  Echoes = INC_AREA\n  Date.Old = 60 IS\n");
  write_file("value.inc", "y IDS");
  write_file("empty.inc", "");
  write_file("self.inc", "@self.inc\n");
  write_file("main.inc", "@QEB.Cfg\n");
  write_file("crlf.inc", "Log.Level = 3\r\nLog.File = QEB.Log\r\n");
  write_file("pass.tpl", "Hello &from.,\n&why.\n&SysOp.\n");
  write_file("delete.tpl", "Deleted: &subject.\n&body.\n");
  mkdir("dir.inc", 0755);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qeb::fuzz::set_up(argc, argv, "config");
  qeb::fuzz::in_work_dir inside;
  write_indirect_files();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qeb::fuzz;
  in_work_dir inside;
  const std::uint64_t descriptors = open_descriptors();
  if (size > 65536) return -1;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  reset_checker();
  write_file("QEB.Cfg", text);
  {
    // The reading's own objects end here, before its memory is freed: the
    // lexer closes the files a reading that ended by an error left open.
    qeb::configuration config;
    qeb::config_parser parser{config, text.substr(0, 3) == ";t\n", {}, {}, {}};
    try {
      qeb::open_config_file(parser.lexer, "QEB.Cfg", "QEB");
      qeb::parse_config_file(parser);
      // A configuration read whole leaves every file closed and the settings
      // of every area reachable.
      if (parser.lexer.file != nullptr) finding("a configuration file was left open");
      for (const qeb::echo_entry& echo : config.echoes) {
        if (echo.settings == nullptr || echo.name == nullptr) finding("an area without settings");
      }
    } catch (const program_ended& end) {
      if (end.exit_code != 3) finding("a configuration error that does not end with 3");
    }
  }
  reset_checker();
  check_descriptors(descriptors, "the configuration reader");
  return 0;
}
