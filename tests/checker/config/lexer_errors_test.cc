// Lexical errors and error positions, run through the real checker: a
// configuration error writes exactly its lines to the error stream, ends
// with code 3 and leaves no file behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/checker/config/config_helpers.h"

namespace qeb::test {
namespace {

// Feeds broken configurations to the checker program and compares everything it writes to the
// error stream with the expected text. Each ErrorCase becomes one run in a sandbox of its own
// through expect_config_error(), which also checks the exit code and the names in the directory.
// The expected positions follow from the lexer's one character of look-ahead: an error is reported
// where reading has got to, often one character past the token. When the look-ahead is itself a
// line end, the last column of the line just finished is given instead.
struct ErrorCase {
  const char* what;
  std::string config;
  std::vector<std::pair<std::string, std::string>> files;  // further files in the directory
  std::string err;                                         // the whole error stream
};

// The names are listed after the case's own files are in place and before the run, so those files
// do not count as left behind. QEB.Cfg gets the case's text last.
void expect_config_error(const ErrorCase& c) {
  Sandbox sandbox;
  ConfigWriter().install(sandbox);
  for (const auto& [name, text] : c.files) sandbox.write_file(name, text);
  std::vector<std::string> before = sandbox.list();
  sandbox.write_file("QEB.Cfg", c.config);
  RunResult result = sandbox.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 3) << c.what;
  // Clock times differ from run to run, so they are masked to hh:mm:ss first. The whole stream is
  // compared, so one extra line of output fails too.
  EXPECT_EQ(mask_times(result.err), c.err) << c.what;
  EXPECT_EQ(sandbox.list(), before) << c.what << ": a file was left behind";
}

// As long as a token may be: 256 characters. One more w makes the 257 that the lexer refuses, and
// the message then shows the first 256.
const std::string bad_word(256, 'w');

// In "  Foo = y" the token ends in column 5 and the look-ahead stands on 6, which is reported. "
// Log.Leveling_Field" fills 20 columns and the look-ahead is the line end, so the position is 2,
// 20 and not 3, 0. A lone CR takes up a column: in the one-line case Foo ends in 14 and the CR
// after it is 15.
TEST(ConfigLexerErrors, PositionsAndMessages) {
  // Errors for an unfinished quoted string or an over-long token are written out in full, as they
  // show the text read so far instead of a position. With the unmatched quote the token is cut at
  // 256 characters: QEB.Log and the line end make 8, so 248 of the 300 blanks remain.
  const ErrorCase cases[] = {
      {"error at the character after the token",
       "general:\n  Foo = y\n",
       {},
       config_error("QEB.Cfg", 2, 6, "Invalid field name: \"Foo\".\n")},
      {"error when the current character is the line end: previous line's last column",
       "general:\n  Log.Leveling_Field\n",
       {},
       config_error("QEB.Cfg", 2, 20, "Invalid field name: \"Log.Leveling_Field\".\n")},
      {"the same with CR LF line ends",
       "general:\r\n  Log.Leveling_Field\r\n",
       {},
       config_error("QEB.Cfg", 2, 20, "Invalid field name: \"Log.Leveling_Field\".\n")},
      {"a lone CR is a blank and a character of the line",
       "general:\r  Foo\rx",
       {},
       config_error("QEB.Cfg", 1, 15, "Invalid field name: \"Foo\".\n")},
      {"error in the first character of a line",
       "general:\n\n\n  'a\nb\n",
       {},
       config_error("QEB.Cfg", 5, 1, "Illegal character constant.\n")},
      {"a one-character token at the start of a line",
       "general:\n  Log.Level\nX\n",
       {},
       config_error("QEB.Cfg", 3, 1, "Expected \"=\".\n")},
      {"error at the end of input without a line end",
       "general:\n  Foo",
       {},
       config_error("QEB.Cfg", 2, 5, "Invalid field name: \"Foo\".\n")},
      {"empty file", "", {}, config_error("QEB.Cfg", 0, 0, "Unexpected EOF.\n")},
      {"only a comment", "; nothing\n", {}, config_error("QEB.Cfg", 1, 9, "Unexpected EOF.\n")},
      {"character constant of two characters",
       "general:\n  'ab'\n",
       {},
       config_error("QEB.Cfg", 2, 6, "Illegal character constant.\n")},
      {"character constant cut by the end of input",
       "general: '",
       {},
       config_error("QEB.Cfg", 1, 10, "Illegal character constant.\n")},
      {"end of input in a quoted string",
       "general:\n  Log.File = \"QEB.Log\n",
       {},
       "! hh:mm:ss  End of input in quoted string.\n! hh:mm:ss  Token:  \"QEB.Log\n\"\n"},
      {"end of input right after a backquote",
       "general: \"ab`",
       {},
       "! hh:mm:ss  End of input in quoted string.\n! hh:mm:ss  Token:  \"ab\"\n"},
      {"a word of 257 characters",
       "general:\n" + bad_word + "w\n",
       {},
       "! hh:mm:ss  Token too long.  (Possible unmatched quotes.)\n! hh:mm:ss  Token:  \"" +
           bad_word + "\"\n"},
      {"an unmatched quote",
       "general:\n  Log.File = \"QEB.Log\n" + std::string(300, ' '),
       {},
       "! hh:mm:ss  Token too long.  (Possible unmatched quotes.)\n! hh:mm:ss  Token:  "
       "\"QEB.Log\n" +
           std::string(248, ' ') + "\"\n"},
      {"a missing indirect file: the position is the one of the @ token",
       "general:\n  @missing.cfg\n",
       {},
       config_error("QEB.Cfg", 2, 14,
                    "Could not open indirect file \"missing.cfg\".\nNo such file or directory.\n")},
      {"a missing indirect file named in an indirect file",
       "general: @inc.cfg\n",
       {{"inc.cfg", "\n  @sub/none.cfg x"}},
       config_error(
           "inc.cfg", 2, 16,
           "Could not open indirect file \"sub/none.cfg\".\nNo such file or directory.\n")},
      {"an empty indirect file name",
       "general: @ ",
       {},
       config_error("QEB.Cfg", 1, 11,
                    "Could not open indirect file \"\".\nNo such file or directory.\n")},
      {"a directory is no indirect file",
       "general: @in\n",
       {},
       config_error("QEB.Cfg", 1, 12, "Could not open indirect file \"in\".\nIs a directory.\n")},
      {"a file that names itself",
       "general: @loop.cfg\n",
       {{"loop.cfg", "; again\n@loop.cfg\n"}},
       config_error("loop.cfg", 2, 9,
                    "Could not open indirect file \"loop.cfg\".\n"
                    "It is being read already: it names itself, directly or "
                    "through others.\n")},
      {"an error inside an indirect file is reported there",
       "general:\n  @inc.cfg\n",
       {{"inc.cfg", "Log.Level = 6\n"}},
       config_error("inc.cfg", 1, 13, "Field \"Log.Level\" must be numeric between 0 and 5.\n")},
      {"after an indirect file the position is back in the file that named it",
       "general:\n  @inc.cfg Foo = y\n",
       {{"inc.cfg", "Log.Level = 5"}},
       config_error("QEB.Cfg", 2, 15, "Invalid field name: \"Foo\".\n")},
  };
  // The helper uses EXPECT checks, so the remaining cases still run after a failure.
  for (const auto& c : cases) expect_config_error(c);
}

}  // namespace
}  // namespace qeb::test
