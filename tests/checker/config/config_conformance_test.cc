// A second look at the configuration reader, end to end: the real checker
// runs on configuration files in a sandbox, and its error stream must be
// exactly the position line, the message and an empty line; the run stops
// with code 3 and writes no file.  The expected position of each case is
// marked in the configuration text with "{^}" in front of the character the
// reader is looking at when it finds the error.  Valid configurations are
// checked for their effect, in-process or through the files the run writes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "checker/config/settings.h"
#include "tests/checker/config/config_helpers.h"

namespace qeb::test {
namespace {

// Each text may hold it once: only the first one is taken out before a file is written, so a
// second would reach the reader as ordinary characters.
constexpr const char* marker = "{^}";

// The line and column an error reports when the reader's current character
// is the one at index `at` (at == size: the input is exhausted): every
// character up to and including that one has been read; a line end there
// (or an exhausted input right after one) gives the last character of the
// line before it.
std::pair<unsigned, unsigned> position_at(const std::string& text, std::size_t at) {
  unsigned line = 1, column = 0, previous_column = 0;
  // The bound takes in the marked character itself, because the reader has already read it when it
  // reports. With `at` equal to the size there is no such character, and the second condition ends
  // the loop.
  for (std::size_t i = 0; i <= at && i < text.size(); ++i) {
    // The CR of a CR LF pair takes no column, so an error at such a line end has the same position
    // as at a plain LF. A CR without an LF after it is counted like any other character.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n') {
      ++line;
      previous_column = column;
      column = 0;
    } else {
      ++column;
    }
  }
  if (column == 0) return {line - 1, previous_column};
  return {line, column};
}

// One file of a case, named relative to the sandbox. In the error cases the marker also chooses
// the file that the position line must name, which is how a case tells an error inside an indirect
// file from one noticed back in the main file.
struct File {
  std::string name;
  std::string text;  // may hold the marker
};

// One faulty configuration with the error it must give. Exactly one of the files carries the
// marker; the other files only support it.
struct ErrorCase {
  // Becomes part of the test's name through label_of, so it must stay unique within its suite
  // after punctuation and blanks have turned into underscores.
  const char* label;
  std::vector<File> files;  // the first is QEB.Cfg
  // May hold line ends inside, as the messages with a system error text on a second line do; only
  // the last line end is added by run_error_case.
  std::string message;      // without its line end
  // The empty default lets most cases leave the arguments out; those that need -t or -c give them
  // as the last member.
  std::vector<std::string> args = {};
};

// Takes its own copy to edit. A text without the marker comes back unchanged, which is what the
// supporting files of a case rely on.
std::string without_marker(std::string text) {
  std::size_t at = text.find(marker);
  if (at != std::string::npos) text.erase(at, std::strlen(marker));
  return text;
}

// The base configuration with the marker put right after the first
// occurrence of the needle.
std::string mark_after(const std::string& text, const std::string& needle) {
  // Only the first occurrence counts, so the needle has to be long enough to name the wanted
  // place: "Date.Old = 19" is used and not just "19", which might also occur earlier in the base
  // text.
  std::size_t at = text.find(needle);
  // EXPECT and not ASSERT, since ASSERT may only be used in a function that returns nothing. It
  // records the failure with the needle, and the function goes on.
  EXPECT_NE(at, std::string::npos) << needle;
  std::string marked = text;
  // The marker goes behind the needle because the reader looks one character ahead to see where a
  // word ends. After `  "Bad Key"` (11 characters) the character looked at is the blank, so the
  // expected column is 12.
  marked.insert(at + needle.size(), marker);
  return marked;
}

// The text up to and including the needle, with the marker at its end.
std::string cut_after(const std::string& text, const std::string& needle) {
  // Used for input that stops early: once the marker is removed, its index equals the size of the
  // text, which position_at takes as exhausted input. With the needle "sets:\n" the position is
  // the last character of that line, column 5.
  std::size_t at = text.find(needle);
  EXPECT_NE(at, std::string::npos) << needle;
  return text.substr(0, at + needle.size()) + marker;
}

// A configuration that the reader accepts, as the ValidConfigs case "base" checks. Error cases
// change one thing in it, so that the first error met is the one under test and not a missing
// mandatory key.
std::string base() {
  return ConfigWriter().text();
}

// The text up to and including the needle.
std::string upto(const std::string& text, const std::string& needle) {
  // Unlike cut_after it adds no marker, so a case can append further text that holds its own. The
  // needle must occur in the text; this is not checked here.
  return text.substr(0, text.find(needle) + needle.size());
}

// The text up to the needle, without it.
std::string before(const std::string& text, const std::string& needle) {
  // Serves to put another section header in the place of the one named by the needle. When the
  // needle is absent the whole text comes back.
  return text.substr(0, text.find(needle));
}

// The text with more text put right after the first occurrence of the needle.
std::string insert_after(std::string text, const std::string& needle, const std::string& more) {
  // The text is put in directly, without a line end of its own. The caller gives one where the
  // following line has to stay separate, as in "  Log.File = x\n".
  text.insert(text.find(needle) + needle.size(), more);
  return text;
}

// A configuration of the base whose general: section is replaced by the text.
std::string with_general(const std::string& general) {
  // Relies on the order of the base text, in which general: comes before sets:. Passing
  // general_keys() gives the base text again, so a case can add a key simply by appending to it.
  std::string text = base();
  std::size_t from = text.find("general:\n");
  std::size_t to = text.find("sets:\n");
  // The text given is followed at once by the sets: header. If it has no line end of its own, the
  // header lands on the same line as the last key.
  return text.substr(0, from) + "general:\n" + general + text.substr(to);
}

// The lines between the general: header and the sets: header, without either. Cases take parts of
// them by searching for a key name, so the order of the keys in the base text matters to those
// cases.
std::string general_keys() {
  std::string text = base();
  // 9 is the length of "general:\n", eight characters and the line end, so the result starts at
  // the first key line.
  std::size_t from = text.find("general:\n") + 9;
  return text.substr(from, text.find("sets:\n") - from);
}

// Works out the expected position line from the marked text, runs the real program on the text
// without the marker, and compares the exit code, the whole error stream and the file listings.
void run_error_case(const ErrorCase& c) {
  SCOPED_TRACE(c.label);
  Sandbox sandbox;
  // Done before the case's own files are written, so that those have the last word on any name
  // both use.
  ConfigWriter().install(sandbox);
  std::string expected;
  for (const File& file : c.files) {
    // The reader must never see the marker, and the position has to be counted in the text that
    // the reader does see.
    std::string plain = without_marker(file.text);
    sandbox.write_file(file.name, plain);
    // This index was found in the marked text but holds for the plain one too: everything in front
    // of the marker is the same in both, and the character after it moves up to this index.
    std::size_t at = file.text.find(marker);
    if (at != std::string::npos) {
      auto [line, column] = position_at(plain, at);
      // Set only for the file with the marker. If two files had one, the later would replace the
      // earlier expectation, so a case marks a single file.
      expected = config_error(file.name, line, column, c.message + "\n");
    }
  }
  // Without a marker there is nothing to compare with, and a forgotten one would otherwise show as
  // a confusing difference in the error stream. ASSERT leaves this function before the program is
  // run.
  ASSERT_FALSE(expected.empty()) << "no marker";
  // Taken after the case's files are written and just before the run, so any name that is added or
  // missing afterwards comes from the program.
  std::vector<std::string> before = sandbox.list();
  RunResult result = sandbox.run(qeb_program, c.args);
  EXPECT_EQ(result.exit_code, 3);
  // Compares the stream as a whole, so a second message or any stray output fails the case as well
  // as a wrong position does.
  EXPECT_EQ(result.err, expected);
  // Catches files created before the error was found. The case "no statistics file after an error
  // in default" depends on this: it names a Stat.File ahead of the faulty key, and that file must
  // not appear.
  EXPECT_EQ(sandbox.list(), before);
  // The directory `in` has to stay empty too. It exists before the run, which is why one case can
  // use it as an indirect file that turns out to be a directory.
  EXPECT_TRUE(sandbox.list("in").empty());
}

// GoogleTest finds this function through the namespace of the type, so it must stay beside
// ErrorCase. Without it a failing test would show the raw bytes of the structure instead of the
// label.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.label;
}

// Holds nothing itself. Each of the suites instantiated for it below supplies a group of cases to
// the one test body.
class ConfigErrors : public ::testing::TestWithParam<ErrorCase> {};

// The body is in a plain function so that the SCOPED_TRACE there puts the label on each failure it
// records.
TEST_P(ConfigErrors, ReportsPositionAndMessageAndWritesNothing) {
  run_error_case(GetParam());
}

// Turns a label into a name that GoogleTest accepts, which allows letters, digits and underscores
// and wants each name once in an instantiation. "set value 0x100" becomes "set_value_0x100".
std::string label_of(const ::testing::TestParamInfo<ErrorCase>& info) {
  std::string name;
  for (const char* p = info.param.label; *p != '\0'; ++p) {
    // The cast matters because isalnum is defined only for values of an unsigned char and EOF, and
    // a plain char can be negative.
    name += (std::isalnum(static_cast<unsigned char>(*p)) != 0) ? *p : '_';
  }
  return name;
}

// The structure of the file and every place where the input may not end.
INSTANTIATE_TEST_SUITE_P(
    Structure, ConfigErrors,
    ::testing::Values(
        ErrorCase{"empty file", {{"QEB.Cfg", "{^}"}}, "Unexpected EOF."},
        ErrorCase{"only a comment", {{"QEB.Cfg", "; nothing here{^}"}}, "Unexpected EOF."},
        ErrorCase{"blank lines at the end", {{"QEB.Cfg", "; c\n\n{^}"}}, "Unexpected EOF."},
        ErrorCase{"sets first",
                  {{"QEB.Cfg", "sets:{^}\ngeneral:\n"}},
                  "General section missing from config file."},
        ErrorCase{"a key before general",
                  {{"QEB.Cfg", "  Log.Level{^} = 5\ngeneral:\n"}},
                  "General section missing from config file."},
        ErrorCase{
            "general alone", {{"QEB.Cfg", "general:{^}"}}, "Set section missing from config file."},
        ErrorCase{"general and empty lines",
                  {{"QEB.Cfg", "GENERAL:\n\n{^}"}},
                  "Set section missing from config file."},
        ErrorCase{"general without keys",
                  {{"QEB.Cfg", "general:\nsets:{^}\n"}},
                  "Field \"Info_Message.Kill_Sent\" must be specified."},
        ErrorCase{
            "default header in place of sets",
            {{"QEB.Cfg",
              with_general(general_keys()).substr(0, with_general(general_keys()).find("sets:")) +
                  "default:{^}\n"}},
            "Set section missing from config file."},
        ErrorCase{"unknown header in place of default",
                  {{"QEB.Cfg", before(base(), "default:") + "area:{^}\n"}},
                  "Default section missing from config file."},
        ErrorCase{"end after sets header",
                  {{"QEB.Cfg", cut_after(base(), "sets:\n")}},
                  "Unexpected EOF."},
        ErrorCase{
            "end after set name", {{"QEB.Cfg", cut_after(base(), "Plain")}}, "Unexpected EOF."},
        ErrorCase{
            "end after set equals", {{"QEB.Cfg", cut_after(base(), "Plain =")}}, "Unexpected EOF."},
        ErrorCase{"end after set value",
                  {{"QEB.Cfg", cut_after(base(), "Plain = 0")}},
                  "Unexpected EOF."},
        ErrorCase{
            "end after to", {{"QEB.Cfg", cut_after(base(), "Latin = 128 to")}}, "Unexpected EOF."},
        ErrorCase{"end after range",
                  {{"QEB.Cfg", cut_after(base(), "Latin = 128 to 255\n")}},
                  "Unexpected EOF."},
        ErrorCase{"end after set comma",
                  {{"QEB.Cfg", upto(base(), "sets:\n") + "  X = 1 ,{^}"}},
                  "Unexpected EOF."},
        ErrorCase{"end after default header",
                  {{"QEB.Cfg", cut_after(base(), "default:\n")}},
                  "Field \"System.Domain\" must be specified."},
        ErrorCase{"end after general key",
                  {{"QEB.Cfg", cut_after(base(), "Log.Level")}},
                  "Unexpected EOF."},
        ErrorCase{"end after general equals",
                  {{"QEB.Cfg", cut_after(base(), "Log.Level =")}},
                  "Unexpected EOF."},
        ErrorCase{"end after default key",
                  {{"QEB.Cfg", cut_after(base(), "End.Sequence")}},
                  "Unexpected EOF."},
        ErrorCase{"end after default equals",
                  {{"QEB.Cfg", cut_after(base(), "End.Sequence =")}},
                  "Unexpected EOF."},
        ErrorCase{"end after area header", {{"QEB.Cfg", base() + "area:\n{^}"}}, "Unexpected EOF."},
        ErrorCase{
            "end after Echoes", {{"QEB.Cfg", base() + "area:\n  Echoes{^}"}}, "Unexpected EOF."},
        ErrorCase{"end after Echoes equals",
                  {{"QEB.Cfg", base() + "area: Echoes =\n{^}"}},
                  "Unexpected EOF."},
        ErrorCase{"end after area name comma",
                  {{"QEB.Cfg", base() + "area: Echoes = A,{^}"}},
                  "Unexpected EOF."},
        ErrorCase{"end after echo list comma",
                  {{"QEB.Cfg",
                    cut_after(with_general(general_keys() + "  Ignore_Echo_List = A, B,"), "B,")}},
                  "Unexpected EOF."},
        ErrorCase{"Echoes missing",
                  {{"QEB.Cfg", base() + "area:\n  Echo{^} = A\n"}},
                  "Expected \"Echoes\"."},
        ErrorCase{"equals missing after Echoes",
                  {{"QEB.Cfg", base() + "area: echoes A{^}\n"}},
                  "Expected \"=\"."},
        ErrorCase{"equals missing after a key",
                  {{"QEB.Cfg", with_general("  Log.Level 5{^}\n")}},
                  "Expected \"=\"."},
        ErrorCase{"an empty quoted token ends the general keys",
                  {{"QEB.Cfg", "general:\n" + general_keys() + "  \"\"{^} Bogus = 1\nsets:\n"}},
                  "Set section missing from config file."},
        ErrorCase{
            "area header after general",
            {{"QEB.Cfg",
              with_general(general_keys()).substr(0, with_general(general_keys()).find("sets:")) +
                  "area:{^}\n"}},
            "Set section missing from config file."}),
    label_of);

// Lexical matters: quoted strings, character constants, comments, the
// column of an error found at a line end.
INSTANTIATE_TEST_SUITE_P(
    Lexer, ConfigErrors,
    ::testing::Values(
        ErrorCase{"quoted key",
                  {{"QEB.Cfg", "general:\n  \"Bad Key\"{^} = 1\n"}},
                  "Invalid field name: \"Bad Key\"."},
        ErrorCase{"quoted key with blanks after",
                  {{"QEB.Cfg", "general:\n\"Bad\"{^}  = 1\n"}},
                  "Invalid field name: \"Bad\"."},
        ErrorCase{
            "quoted sysop too long at a line end",
            {{"QEB.Cfg",
              mark_after(
                  ConfigWriter().set("System.Sysop", "\"" + std::string(36, 'x') + "\"").text(),
                  std::string(36, 'x') + "\"")}},
            "Field \"System.Sysop\" must be a string between 1 and 35 bytes."},
        ErrorCase{"character constant of two characters",
                  {{"QEB.Cfg", upto(base(), "sets:\n") + "  Bad = 'ab{^}' \n"}},
                  "Illegal character constant."},
        ErrorCase{"character constant cut by a line end",
                  {{"QEB.Cfg", upto(base(), "sets:\n") + "  Bad = 'a\n{^}  x\n"}},
                  "Illegal character constant."},
        ErrorCase{"error after a character constant",
                  {{"QEB.Cfg", upto(base(), "sets:\n") + "  'x' = 1\n  'x'{^} = 2\n"}},
                  "Set \"'x'\" already defined."},
        ErrorCase{"word ended by a comment",
                  {{"QEB.Cfg", "general:\n  Bogus{^};comment\n"}},
                  "Invalid field name: \"Bogus\"."},
        ErrorCase{"word ended by a quote",
                  {{"QEB.Cfg", "general:\n  Bogus{^}\"x\"\n"}},
                  "Invalid field name: \"Bogus\"."},
        ErrorCase{"first character of a line",
                  {{"QEB.Cfg", "general:\nX{^}\n"}},
                  "Invalid field name: \"X\"."},
        ErrorCase{"crlf line ends",
                  {{"QEB.Cfg", "general:\r\n  Nope{^}\r\n"}},
                  "Invalid field name: \"Nope\"."}),
    label_of);

// Keys, their values and the mandatory check.
INSTANTIATE_TEST_SUITE_P(
    Keys, ConfigErrors,
    ::testing::Values(
        ErrorCase{"default key in general",
                  {{"QEB.Cfg", mark_after(with_general("  System.Zone = 2\n"), "System.Zone")}},
                  "Invalid field name: \"System.Zone\"."},
        ErrorCase{"general key in default",
                  {{"QEB.Cfg", mark_after(insert_after(base(), "default:\n", "  Log.File = x\n"),
                                          "default:\n  Log.File")}},
                  "Invalid field name: \"Log.File\"."},
        ErrorCase{"general key twice",
                  {{"QEB.Cfg",
                    mark_after(ConfigWriter()
                                   .set("Info_Message.Kill_Sent", "n\n  INFO_MESSAGE.KILL_SENT = n")
                                   .text(),
                               "INFO_MESSAGE.KILL_SENT")}},
                  "\"Info_Message.Kill_Sent\" already defined."},
        ErrorCase{"default key twice",
                  {{"QEB.Cfg",
                    mark_after(ConfigWriter().set("From.Length", "y IS from.length = y").text(),
                               "from.length")}},
                  "\"From.Length\" already defined."},
        ErrorCase{
            "area key twice",
            {{"QEB.Cfg", base() + "area: Echoes = A\n  Date.Old = 30 IS\n  DATE.OLD{^} = 40\n"}},
            "\"Date.Old\" already defined."},
        ErrorCase{"area name twice in a section",
                  {{"QEB.Cfg", base() + "area: Echoes = Foo, FOO{^}\n"}},
                  "\"FOO\" already defined."},
        ErrorCase{"area name in two sections",
                  {{"QEB.Cfg", base() + "area: Echoes = Foo\narea: Echoes = bar, foo{^}\n"}},
                  "\"foo\" already defined."},
        ErrorCase{"first missing general key in table order",
                  {{"QEB.Cfg",
                    mark_after(ConfigWriter().remove("Log.Screen_Level").remove("Log.Level").text(),
                               "sets:")}},
                  "Field \"Log.Level\" must be specified."},
        ErrorCase{"first missing default key in table order",
                  {{"QEB.Cfg", mark_after(ConfigWriter()
                                              .remove("Path.Empty")
                                              .remove("System.Domain")
                                              .add_area("Echoes = A")
                                              .text(),
                                          "area:")}},
                  "Field \"System.Domain\" must be specified."},
        ErrorCase{"last default key missing at the end",
                  {{"QEB.Cfg", ConfigWriter().remove("End.Sequence").text() + "{^}"}},
                  "Field \"End.Sequence\" must be specified."},
        ErrorCase{
            "general key not given in the last general position",
            {{"QEB.Cfg", mark_after(ConfigWriter().remove("Max_Nr_Per_Packet").text(), "sets:")}},
            "Field \"Max_Nr_Per_Packet\" must be specified."},
        ErrorCase{
            "yes or no",
            {{"QEB.Cfg", mark_after(ConfigWriter().set("Log.Error_Stats", "yes").text(), "= yes")}},
            "\"Log.Error_Stats\" must be \"y\" or \"n\"."},
        ErrorCase{
            "yes or no empty",
            {{"QEB.Cfg", mark_after(ConfigWriter().set("From.Length", "\"\" IS").text(), "\"\"")}},
            "\"From.Length\" must be \"y\" or \"n\"."},
        ErrorCase{"bounded above",
                  {{"QEB.Cfg", mark_after(ConfigWriter().set("Log.Level", "6").text(), "= 6")}},
                  "Field \"Log.Level\" must be numeric between 0 and 5."},
        ErrorCase{"bounded negative",
                  {{"QEB.Cfg", mark_after(ConfigWriter().set("Log.Level", "-1").text(), "-1")}},
                  "Field \"Log.Level\" must be numeric."},
        ErrorCase{"bounded hexadecimal",
                  {{"QEB.Cfg", mark_after(ConfigWriter().set("Log.Level", "0x2").text(), "0x2")}},
                  "Field \"Log.Level\" must be numeric."},
        ErrorCase{"bounded empty",
                  {{"QEB.Cfg",
                    mark_after(ConfigWriter().set("Log.Screen_Level", "\"\"").text(), "\"\"")}},
                  "Field \"Log.Screen_Level\" must be numeric."},
        ErrorCase{
            "bounded beyond 16 bits",
            {{"QEB.Cfg",
              mark_after(ConfigWriter().set("Stat.Max_Nr_To_Node", "99999999999999999999").text(),
                         "99999999999999999999")}},
            "Field \"Stat.Max_Nr_To_Node\" must be numeric between 1 and 10."},
        ErrorCase{
            "bounded 65536",
            {{"QEB.Cfg", mark_after(ConfigWriter().set("System.Net", "65536").text(), "65536")}},
            "Field \"System.Net\" must be numeric between 1 and 65535."},
        ErrorCase{"bounded zero",
                  {{"QEB.Cfg",
                    mark_after(ConfigWriter().set("System.Zone", "0").text(), "System.Zone = 0")}},
                  "Field \"System.Zone\" must be numeric between 1 and 255."},
        ErrorCase{"seen-by nodes below",
                  {{"QEB.Cfg",
                    mark_after(ConfigWriter().set("Seen_By.Max_Nodes", "299 IS").text(), "= 299")}},
                  "Field \"Seen_By.Max_Nodes\" must be numeric between 300 and 2000."},
        ErrorCase{"seen-by nodes above",
                  {{"QEB.Cfg",
                    mark_after(ConfigWriter().set("Seen_By.Max_Nodes", "2001").text(), "2001")}},
                  "Field \"Seen_By.Max_Nodes\" must be numeric between 300 and 2000."},
        ErrorCase{"number not numeric",
                  {{"QEB.Cfg", mark_after(ConfigWriter().set("System.Node", "1x").text(),
                                          "System.Node = 1x")}},
                  "Field \"System.Node\" must be numeric."},
        ErrorCase{
            "node above 16 bits",
            {{"QEB.Cfg", mark_after(ConfigWriter().set("System.Point", "65536").text(), "65536")}},
            "Field \"System.Point\" must be numeric between 0 and 65535."},
        ErrorCase{"date old 19",
                  {{"QEB.Cfg",
                    mark_after(ConfigWriter().set("Date.Old", "19 IS").text(), "Date.Old = 19")}},
                  "Field \"Date.Old\" must be zero or between 20 and 255."},
        ErrorCase{
            "date old 70000",
            {{"QEB.Cfg", mark_after(ConfigWriter().set("Date.Old", "70000").text(), "70000")}},
            "Field \"Date.Old\" must be zero or between 20 and 255."},
        ErrorCase{"date old not numeric",
                  {{"QEB.Cfg", mark_after(ConfigWriter().set("Date.Old", "x").text(), "= x")}},
                  "Field \"Date.Old\" must be numeric."},
        ErrorCase{
            "sysop empty",
            {{"QEB.Cfg", mark_after(ConfigWriter().set("System.Sysop", "\"\"").text(), "\"\"")}},
            "Field \"System.Sysop\" must be a string between 1 and 35 bytes."},
        ErrorCase{"subject of 72",
                  {{"QEB.Cfg",
                    mark_after(ConfigWriter()
                                   .set("Info_Message.Delete_Subject", std::string(72, 's') + " ;")
                                   .text(),
                               std::string(72, 's'))}},
                  "Field \"Info_Message.Delete_Subject\" must be a string between 1 and 71 bytes."},
        ErrorCase{
            "set not defined",
            {{"QEB.Cfg", mark_after(ConfigWriter().set("To.Alphabet", "Nope IS").text(), "Nope")}},
            "Set \"Nope\" not defined."},
        ErrorCase{
            "no statistics file after an error in default",
            {{"QEB.Cfg",
              mark_after(ConfigWriter().set("Stat.File", "QEB.Sta").set("Date.Old", "19 IS").text(),
                         "Date.Old = 19")}},
            "Field \"Date.Old\" must be zero or between 20 and 255."},
        ErrorCase{"area names without a comma",
                  {{"QEB.Cfg", base() + "AREA: Echoes = A B{^}\n"}},
                  "Invalid field name: \"B\"."},
        ErrorCase{"unknown key in an area",
                  {{"QEB.Cfg", base() + "area: Echoes = A\n  Date.Older{^} = 30\n"}},
                  "Invalid field name: \"Date.Older\"."}),
    label_of);

// Sets and node lists.
INSTANTIATE_TEST_SUITE_P(
    SetsAndNodes, ConfigErrors,
    ::testing::Values(
        ErrorCase{"set defined twice",
                  {{"QEB.Cfg", mark_after(ConfigWriter().add_set("PLAIN", "1").text(), "PLAIN")}},
                  "Set \"PLAIN\" already defined."},
        ErrorCase{"set without equals",
                  {{"QEB.Cfg", upto(base(), "sets:\n") + "  X 1{^}\n"}},
                  "Expected \"=\"."},
        ErrorCase{"set word element",
                  {{"QEB.Cfg", mark_after(ConfigWriter().add_set("Bad", "ab").text(), "= ab")}},
                  "Illegal syntax in set \"Bad\"."},
        ErrorCase{"set negative element",
                  {{"QEB.Cfg", mark_after(ConfigWriter().add_set("Bad", "-1").text(), "-1")}},
                  "Illegal syntax in set \"Bad\"."},
        ErrorCase{
            "set empty string element",
            {{"QEB.Cfg", mark_after(ConfigWriter().add_set("Bad", "1, \"\"").text(), "1, \"\"")}},
            "Illegal syntax in set \"Bad\"."},
        ErrorCase{
            "set word after to",
            {{"QEB.Cfg", mark_after(ConfigWriter().add_set("Bad", "1 TO ab").text(), "TO ab")}},
            "Illegal syntax in set \"Bad\"."},
        ErrorCase{"set header after a comma",
                  {{"QEB.Cfg", mark_after(ConfigWriter().add_set("Bad", "1,").text(), "default:")}},
                  "Illegal syntax in set \"Bad\"."},
        ErrorCase{"set range backwards",
                  {{"QEB.Cfg", mark_after(ConfigWriter().add_set("Bad", "'z' to 'a' ,").text(),
                                          "'z' to 'a' ,")}},
                  "Illegal value in set \"Bad\"."},
        ErrorCase{"set range to 256",
                  {{"QEB.Cfg",
                    mark_after(ConfigWriter().add_set("Bad", "250 To 256 ,").text(), "256 ,")}},
                  "Illegal value in set \"Bad\"."},
        ErrorCase{
            "set value 0x100",
            {{"QEB.Cfg", mark_after(ConfigWriter().add_set("Bad", "0x100 ,").text(), "0x100 ,")}},
            "Illegal value in set \"Bad\"."},
        ErrorCase{"node list without slash",
                  {{"QEB.Cfg",
                    mark_after(ConfigWriter().set("Ignore_Pkt_To", "10").text(), "Pkt_To = 10")}},
                  "\"Ignore_Pkt_To\" contains invalid node list."},
        ErrorCase{"node list bad node",
                  {{"QEB.Cfg",
                    mark_after(ConfigWriter().set("Ignore_Pkt_To", "2:250/x").text(), "250/x")}},
                  "\"Ignore_Pkt_To\" contains invalid node list."},
        ErrorCase{"node list empty point",
                  {{"QEB.Cfg",
                    mark_after(ConfigWriter().set("Ignore_Pkt_To", "2:250/10.").text(), "/10.")}},
                  "\"Ignore_Pkt_To\" contains invalid node list."},
        ErrorCase{"node list empty zone",
                  {{"QEB.Cfg",
                    mark_after(ConfigWriter().set("Ignore_Pkt_To", ":250/10").text(), ":250/10")}},
                  "\"Ignore_Pkt_To\" contains invalid node list."},
        ErrorCase{
            "node list empty net",
            {{"QEB.Cfg", mark_after(ConfigWriter().set("Ignore_Pkt_To", "2:/10").text(), "2:/10")}},
            "\"Ignore_Pkt_To\" contains invalid node list."},
        ErrorCase{"node list later point address",
                  {{"QEB.Cfg",
                    mark_after(ConfigWriter().set("Ignore_Pkt_From", "2:250/10 3:300/4.1").text(),
                               "3:300/4.1")}},
                  "\"Ignore_Pkt_From\" contains invalid node list."},
        ErrorCase{"node list digit word",
                  {{"QEB.Cfg",
                    mark_after(ConfigWriter().set("Ignore_Pkt_From", "2:250/10 1a").text(), "1a")}},
                  "\"Ignore_Pkt_From\" contains invalid node list."},
        ErrorCase{
            "node list short form above 16 bits",
            {{"QEB.Cfg",
              mark_after(ConfigWriter().set("Ignore_Pkt_From", "2:250/10 70000").text(), "70000")}},
            "\"Ignore_Pkt_From\" contains invalid node list."},
        ErrorCase{
            "node list short point bad",
            {{"QEB.Cfg",
              mark_after(ConfigWriter().set("Ignore_Pkt_From", "2:250/10 11.x").text(), "11.x")}},
            "\"Ignore_Pkt_From\" contains invalid node list."},
        ErrorCase{
            "node list with comma",
            {{"QEB.Cfg", mark_after(ConfigWriter().set("Ignore_Pkt_From", "2:250/10, 11").text(),
                                    "2:250/10,")}},
            "Invalid field name: \",\"."},
        ErrorCase{
            "echo list swallowing the sets header",
            {{"QEB.Cfg", mark_after(with_general(general_keys() + "  Ignore_Echo_List = A,\n"),
                                    "sets:\n  Plain")}},
            "Invalid field name: \"Plain\"."}),
    label_of);

// Action letters and keys that take none.
INSTANTIATE_TEST_SUITE_P(
    Letters, ConfigErrors,
    ::testing::Values(
        ErrorCase{"unknown letter",
                  {{"QEB.Cfg", mark_after(ConfigWriter().set("From.Length", "y X").text(), "y X")}},
                  "Illegal IDS."},
        ErrorCase{
            "unknown letter among good ones",
            {{"QEB.Cfg", mark_after(ConfigWriter().set("From.Length", "y iXs").text(), "y iXs")}},
            "Illegal IDS."},
        ErrorCase{
            "D not allowed",
            {{"QEB.Cfg", mark_after(ConfigWriter().set("From.Empty", "y IDS").text(), "y IDS")}},
            "Illegal IDS."},
        ErrorCase{"D alone not allowed",
                  {{"QEB.Cfg",
                    mark_after(ConfigWriter().set("Message.Length", "20000 D").text(), "20000 D")}},
                  "Illegal IDS."},
        ErrorCase{"D not allowed in test mode",
                  {{"QEB.Cfg", mark_after(ConfigWriter().set("From.Empty", "y d").text(), "y d")}},
                  "Illegal IDS.",
                  {"-t"}},
        ErrorCase{"equals as letters",
                  {{"QEB.Cfg",
                    mark_after(ConfigWriter().set("From.Length", "y =").text(), "Length = y =")}},
                  "Illegal IDS."},
        ErrorCase{"letters in an area",
                  {{"QEB.Cfg", base() + "area: Echoes = A\n  Path.Empty = y ID{^}\n"}},
                  "Illegal IDS."},
        ErrorCase{"letters on a key without letters",
                  {{"QEB.Cfg", mark_after(ConfigWriter().set("Date.One_Space_OK", "y IS").text(),
                                          "OK = y IS")}},
                  "Invalid field name: \"IS\"."},
        ErrorCase{"letters on a general key",
                  {{"QEB.Cfg", mark_after(ConfigWriter().set("Log.Level", "5 IS").text(), "5 IS")}},
                  "Invalid field name: \"IS\"."},
        ErrorCase{
            "letters with a dot",
            {{"QEB.Cfg", mark_after(ConfigWriter().set("From.Length", "y I.S").text(), "y I.S")}},
            "Invalid field name: \"I.S\"."},
        ErrorCase{
            "a second letters token",
            {{"QEB.Cfg", mark_after(ConfigWriter().set("From.Length", "y IS DS").text(), "IS DS")}},
            "Invalid field name: \"DS\"."}),
    label_of);

// What follows the last section: only the end of the input.  A section
// header that is no section (a misspelt area:), one of the first three
// again, or an empty quoted text where a key is expected would hide the
// rest of the file.
const std::string sections_are = " (the sections are general:, sets:, default: and area:).";
// The text behind each marker must never be reached. In the first case the stray signs, the
// repeated area A and the open quote would each bring a message of their own, yet only the unknown
// header may be reported. The header is repeated as it was spelled, so "SETS:" stays in upper case
// although it is recognised as sets:.
INSTANTIATE_TEST_SUITE_P(
    AfterTheSections, ConfigErrors,
    ::testing::Values(
        ErrorCase{"unknown section at the end",
                  {{"QEB.Cfg", base() + "area: Echoes = A\nother:{^}\n  garbage = = ,\n"
                                        "area: Echoes = A\n\"unterminated"}},
                  "Unknown section header \"other:\"" + sections_are},
        ErrorCase{"unknown section after default",
                  {{"QEB.Cfg", base() + "extra:{^}\n  ' '' ''\n"}},
                  "Unknown section header \"extra:\"" + sections_are},
        ErrorCase{
            "misspelt area header between areas",
            {{"QEB.Cfg", base() + "area: Echoes = A\naera:{^} Echoes = B\narea: Echoes = C\n"}},
            "Unknown section header \"aera:\"" + sections_are},
        ErrorCase{"header word after the action letters",
                  {{"QEB.Cfg", base() + "area: Echoes = A\n  From.Length = y IS Areas:{^}\n"}},
                  "Unknown section header \"Areas:\"" + sections_are},
        ErrorCase{"default: again after an area",
                  {{"QEB.Cfg", base() + "area: Echoes = A\ndefault:{^}\n"}},
                  "\"default:\" already defined."},
        ErrorCase{"sets: again after default",
                  {{"QEB.Cfg", base() + "SETS:{^}\n"}},
                  "\"SETS:\" already defined."},
        ErrorCase{"an empty quoted text where a key is expected",
                  {{"QEB.Cfg", base() + "area: Echoes = A\n  \"\"{^}\n  garbage\n"}},
                  "Invalid field name: \"\"."}),
    label_of);

// All general keys of the base text without their header, ready to stand in an indirect file that
// the main file includes after its own general: line.
const std::string general_text = general_keys();

// Indirect files: errors inside them, right after them, and at the end of
// all input when the main file ends with one.
INSTANTIATE_TEST_SUITE_P(
    Indirect, ConfigErrors,
    ::testing::Values(
        ErrorCase{"missing indirect file",
                  {{"QEB.Cfg", "general:\n  @nofile.inc{^}  ; here\n"}},
                  "Could not open indirect file \"nofile.inc\".\nNo such file or directory."},
        ErrorCase{"missing indirect file at a line end",
                  {{"QEB.Cfg", "general:\n  @nofile.inc{^}\n"}},
                  "Could not open indirect file \"nofile.inc\".\nNo such file or directory."},
        ErrorCase{"empty indirect name",
                  {{"QEB.Cfg", "general: @{^}\n"}},
                  "Could not open indirect file \"\".\nNo such file or directory."},
        ErrorCase{"quoted indirect name",
                  {{"QEB.Cfg", "general: \"@my file\"{^} \n"}},
                  "Could not open indirect file \"my file\".\nNo such file or directory."},
        ErrorCase{"directory as indirect file",
                  {{"QEB.Cfg", "general: @in{^},\n"}},
                  "Could not open indirect file \"in\".\nIs a directory."},
        ErrorCase{
            "error inside an indirect file",
            {{"QEB.Cfg", "general:\n  @gen.inc\nsets:\n"}, {"gen.inc", "  Log.Level = 7{^}\n"}},
            "Field \"Log.Level\" must be numeric between 0 and 5."},
        ErrorCase{"error on the last word of an indirect file",
                  {{"QEB.Cfg", "general:\n  @gen.inc{^}\nsets:\n"}, {"gen.inc", "Log.Level = 7"}},
                  "Field \"Log.Level\" must be numeric between 0 and 5."},
        ErrorCase{
            "error on the last word, same line continues",
            {{"QEB.Cfg", "general:\n  @gen.inc{^} ; x\nsets:\n"}, {"gen.inc", "Log.Level = 7"}},
            "Field \"Log.Level\" must be numeric between 0 and 5."},
        ErrorCase{
            "error right after returning",
            {{"QEB.Cfg", "general:\n  @gen.inc Bogus{^}\nsets:\n"}, {"gen.inc", general_text}},
            "Invalid field name: \"Bogus\"."},
        ErrorCase{"mandatory check after returning",
                  {{"QEB.Cfg", "general: @gen.inc\n  sets:{^}\n"}, {"gen.inc", "Log.Level = 5\n"}},
                  "Field \"Info_Message.Kill_Sent\" must be specified."},
        ErrorCase{"end of input inside the last indirect file",
                  {{"QEB.Cfg", upto(base(), "sets:\n") + "  @sets.inc{^}"}, {"sets.inc", "X =\n"}},
                  "Unexpected EOF."},
        ErrorCase{
            "end of input inside the last indirect file with a line end",
            {{"QEB.Cfg", upto(base(), "sets:\n") + "  @sets.inc\n{^}"}, {"sets.inc", "X = 1 to"}},
            "Unexpected EOF."},
        ErrorCase{
            "nested indirect files",
            {{"QEB.Cfg", "general: @a.inc\n"}, {"a.inc", "@b.inc\n"}, {"b.inc", "\n Nope{^}\n"}},
            "Invalid field name: \"Nope\"."},
        ErrorCase{"missing file named in an indirect file",
                  {{"QEB.Cfg", "general: @a.inc\n"}, {"a.inc", "  Log.Level = 1 @b.inc{^}\n"}},
                  "Could not open indirect file \"b.inc\".\nNo such file or directory."},
        ErrorCase{"error in the file named with -c",
                  {{"my.cfg", "general:\n  Nope{^}\n"}},
                  "Invalid field name: \"Nope\".",
                  {"-cmy.cfg"}},
        ErrorCase{"empty indirect file",
                  {{"QEB.Cfg", "general: @empty.inc Nope{^}\n"}, {"empty.inc", ""}},
                  "Invalid field name: \"Nope\"."}),
    label_of);

// Errors that go through the log routine rather than the position line:
// they carry the type and the time stamp.
struct LoggedCase {
  // Used for the test name and in failure output, so it has to be unique among these cases once
  // its punctuation is replaced.
  const char* label;
  // Written to QEB.Cfg as it stands; there is no marker here. The cases with -c put the invalid
  // key "Nope" into it, so that falling back to this file would give a different error and fail
  // the comparison.
  std::string config;
  // The complete error stream and not a part of it. Only the times are replaced, as they change
  // from run to run.
  std::string err;  // with time stamps masked
  std::vector<std::string> args = {};
};

// A separate overload is needed for this type, since the one for ErrorCase does not apply to it.
void PrintTo(const LoggedCase& c, std::ostream* os) {
  *os << c.label;
}

// A fixture of its own because the parameter type of TestWithParam is fixed for a class; these
// cases expect literal text where ConfigErrors computes a position.
class LoggedErrors : public ::testing::TestWithParam<LoggedCase> {};

// Shares the exit code and the unchanged file listing with run_error_case. The difference is the
// error stream, which is given literally because these messages carry no line and column.
TEST_P(LoggedErrors, StopWithTheLoggedLines) {
  const LoggedCase& c = GetParam();
  Sandbox sandbox;
  ConfigWriter().install(sandbox);
  sandbox.write_file("QEB.Cfg", c.config);
  std::vector<std::string> before = sandbox.list();
  RunResult result = sandbox.run(qeb_program, c.args);
  EXPECT_EQ(result.exit_code, 3);
  // The mask gives every time stamp the form that logged() writes, so that the two texts can be
  // compared exactly.
  EXPECT_EQ(mask_times(result.err), c.err);
  EXPECT_EQ(sandbox.list(), before);
}

// One call stands for one log entry, and the caller supplies its line end. An entry may span
// lines: the token of the unterminated string holds a line end, and only its first line has the
// prefix.
std::string logged(const std::string& text) {
  return "! hh:mm:ss  " + text;
}

// These cases fix the longest token at 256 characters: 257 are refused and shown cut to 256, while
// a quoted text of exactly 256 is accepted in ValidConfigs. The open quote over 300 characters
// gives the length error because the limit is met before the end of the input. In the backquote
// case two backquotes give one, and the lone one at the end is dropped, which leaves a`b as the
// token.
INSTANTIATE_TEST_SUITE_P(
    Lexer, LoggedErrors,
    ::testing::Values(
        LoggedCase{"unterminated string", "general:\n  Log.File = \"abc\n",
                   logged("End of input in quoted string.\n") + logged("Token:  \"abc\n\"\n")},
        LoggedCase{"string ends after a backquote", "general:\n  Log.File = \"a``b`",
                   logged("End of input in quoted string.\n") + logged("Token:  \"a`b\"\n")},
        LoggedCase{"file named with -c missing",
                   "general: Nope\n",
                   logged("Could not open the configuration file \"nothere.cfg\".\n") +
                       logged("No such file or directory.\n"),
                   {"-cnothere.cfg"}},
        LoggedCase{
            "file named with -c a directory",
            "general: Nope\n",
            logged("Could not open the configuration file \"in\".\n") + logged("Is a directory.\n"),
            {"-cin"}},
        LoggedCase{"word of 257", "general:\n" + std::string(257, 'w') + "\n",
                   logged("Token too long.  (Possible unmatched quotes.)\n") +
                       logged("Token:  \"" + std::string(256, 'w') + "\"\n")},
        LoggedCase{"unmatched quote over a long text",
                   "general:\n  Log.File = \"" + std::string(300, 'q'),
                   logged("Token too long.  (Possible unmatched quotes.)\n") +
                       logged("Token:  \"" + std::string(256, 'q') + "\"\n")}),
    [](const ::testing::TestParamInfo<LoggedCase>& info) {
      // The same replacement as in label_of, which cannot be passed here because it takes the
      // parameter info of an ErrorCase. Each replaced character gives one underscore, so "with -c
      // missing" becomes "with__c_missing".
      std::string name;
      for (const char* p = info.param.label; *p != '\0'; ++p) name += std::isalnum(*p) ? *p : '_';
      return name;
    });

// Valid configurations, run end to end: the run ends normally.
struct ValidCase {
  const char* label;
  // Written without any change, so these texts must not contain the position marker. The files
  // after the first are the indirect files that it names.
  std::vector<File> files;  // the first is QEB.Cfg
  // The log that the base text configures. A case that sets another Log.File must give the
  // resulting name here, after quotes and backquotes have been resolved.
  std::string log_name = "QEB.Log";
};

void PrintTo(const ValidCase& c, std::ostream* os) {
  *os << c.label;
}

// Looks at the reader from outside, by exit code and created files. What is stored in memory is
// the business of ConformanceSettings.
class ValidConfigs : public ::testing::TestWithParam<ValidCase> {};

// The name of the log file is the evidence that a value was read correctly: a Log.File that was
// cut short or unquoted wrongly would make the run open a file of another name.
TEST_P(ValidConfigs, RunNormallyAndOpenTheConfiguredLog) {
  const ValidCase& c = GetParam();
  Sandbox sandbox;
  ConfigWriter().install(sandbox);
  // Follows the install for the same reason as in run_error_case: the case's QEB.Cfg must be the
  // one in place when the program starts.
  for (const File& file : c.files) sandbox.write_file(file.name, file.text);
  RunResult result = sandbox.run(qeb_program, {});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // Looks only for the start of a configuration error. Other output on the error stream is allowed
  // here and is printed when the check fails.
  EXPECT_EQ(result.err.find("Error in config"), std::string::npos) << result.err;
  // Holds for Log.Level 0 as well, which the case "limits accepted" sets: the log is still
  // created.
  EXPECT_TRUE(sandbox.exists(c.log_name));
}

// The accepted side of limits whose refused side is in ConfigErrors: Seen_By.Max_Nodes 300 against
// 299, and a sysop name of 35 bytes against 36. Cases that rebuild the general section give the
// first keys themselves and take the rest from general_keys(), cut at a key name, so that no key
// is missing and none is given twice.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, ValidConfigs,
    ::testing::Values(
        ValidCase{"base", {{"QEB.Cfg", base()}}},
        ValidCase{"last word without a line end", {{"QEB.Cfg", base() + "area: Echoes = LAST"}}},
        ValidCase{
            "no blanks around equals",
            {{"QEB.Cfg",
              with_general("Info_Message.Kill_Sent=n Log.Level=5\n"
                           "Log.File=QEB.Log;comment\n" +
                           general_keys().substr(general_keys().find("  Log.Screen_Level")))}}},
        ValidCase{"backquotes in a file name",
                  {{"QEB.Cfg", ConfigWriter().set("Log.File", "\"my`\"log``;x\"").text()}},
                  "my\"log`;x"},
        ValidCase{"upper case headers and keys",
                  {{"QEB.Cfg",
                    [] {
                      // Changes the three headers only; the keys in between keep their case, apart
                      // from the LOG.FILE given to the writer. The log name "up.log" then shows
                      // that this key was recognised too.
                      std::string text = ConfigWriter().set("LOG.FILE", "up.log").text();
                      for (const char* header : {"general:", "sets:", "default:"}) {
                        std::size_t at = text.find(header);
                        // Each header in the list ends with a colon, so the loop stops at the end
                        // of the header it has just found.
                        for (std::size_t i = at; text[i] != ':'; ++i)
                          text[i] = std::toupper(text[i]);
                      }
                      return text;
                    }()}},
                  "up.log"},
        ValidCase{
            "quoted text of 256 characters",
            {{"QEB.Cfg",
              ConfigWriter().set("Mail.Bad_Area", "\"" + std::string(256, 'b') + "\"").text()}}},
        ValidCase{"an area with only its Echoes line",
                  {{"QEB.Cfg", base() + "area: Echoes = A, B\narea: ECHOES = C\n"}}},
        ValidCase{"a key split over files",
                  {{"QEB.Cfg",
                    with_general("@a.inc 5\n  Log.File = @b.inc\n" +
                                 general_keys().substr(general_keys().find("  Log.Screen_Level")))},
                   {"a.inc", "  Info_Message.Kill_Sent = n Log.Level ="},
                   {"b.inc", "split.log"}},
                  "split.log"},
        ValidCase{"indirect file starting with an indirect file",
                  {{"QEB.Cfg", with_general("@a.inc\n")},
                   {"a.inc", "@b.inc Log.Level = 5"},
                   {"b.inc", general_keys().substr(0, general_keys().find("  Log.Level")) +
                                 general_keys().substr(general_keys().find("  Log.File"))}}},
        ValidCase{"sets in every form",
                  {{"QEB.Cfg", ConfigWriter()
                                   .add_set("Forms",
                                            "0x41, 0101, 65abc, 'A', A, = , , , ''', "
                                            "'\n', 'a' TO 'z', 0 tO 0xff, \";\"")
                                   .add_set("Odd", "'\"' to '`'")
                                   .text()}}},
        ValidCase{"node lists in every form",
                  {{"QEB.Cfg", ConfigWriter()
                                   .set("Ignore_Pkt_From", "2:250/10 11 12.1 3:300/4 250/7 9.9")
                                   .set("Ignore_Pkt_To", "1:2/3.4 65535")
                                   .text()}}},
        ValidCase{"limits accepted",
                  {{"QEB.Cfg", ConfigWriter()
                                   .set("Seen_By.Max_Nodes", "300")
                                   .set("Path.Max_Nodes", "200 IS")
                                   .set("System.Node", "65535")
                                   .set("System.Sysop", std::string(35, 'n'))
                                   .set("Date.Old", "0 IDS")
                                   .set("Log.Level", "0")
                                   .text()}}}),
    [](const ::testing::TestParamInfo<ValidCase>& info) {
      // Written out again because the parameter type differs from that of label_of; labels must
      // stay distinct after the replacement here too.
      std::string name;
      for (const char* p = info.param.label; *p != '\0'; ++p) name += std::isalnum(*p) ? *p : '_';
      return name;
    });

// In-process checks of what valid configurations store.
class ConformanceSettings : public ::testing::Test {
 protected:
  // Reads the configuration into `config`.
  void read(const std::string& text, bool test = false) {
    // Assigns into the existing object instead of making a new one, which keeps the two references
    // below valid. Pointers obtained from an earlier read must not be used after another.
    config = read_config(sandbox, text, test);
  }
  // Compares names exactly, although the reader itself treats "PLAIN" and "Plain" as the same set,
  // so a test asks for the spelling it wrote. The pointer leads into config.sets and is null for
  // an unknown name.
  const set_entry* find_set(const char* name) const {
    for (const set_entry& set : config.sets) {
      if (std::strcmp(set.name, name) == 0) return &set;
    }
    return nullptr;
  }

  Sandbox sandbox;
  // Must stay above the two references: members are constructed in the order of their declaration,
  // and these bind to parts of this one.
  configuration config;
  // Short names for the parts that the tests look at most. As references they show the result of
  // each read without being set again.
  const general_info_record& general_info = config.general_info;
  const message_info_record& def = config.def;
};

// Turns the table of 256 flags into a list, so that a failure shows the codes that differ. The
// codes come out in ascending order whatever the order in the configuration, and expected lists
// are written that way. The set must not be null.
std::vector<int> members(const set_entry* set) {
  std::vector<int> codes;
  for (int c = 0; c < 256; ++c) {
    if (set->members[c] != 0) codes.push_back(c);
  }
  return codes;
}

// Covers the notations that an element may have, the ranges between two of them, and characters
// that mean something else outside quotes.
TEST_F(ConformanceSettings, SetElementsInEveryForm) {
  read(ConfigWriter()
           .add_set("Forms", "0x41, 0102, 67abc, 'D', E, = , , , ''', '\n', 0")
           .add_set("Range", "'a' TO 'c', 0x80 tO 0x81, 200 To 200")
           .add_set("Quoted", "\";\", '@', '\"'")
           .text());
  // Stops the test before the null pointer of a missing set would be used by members().
  ASSERT_NE(find_set("Forms"), nullptr);
  // Traced in order: 0x41 is 65, A; 0102 is octal, 64 + 2 = 66, B; 67abc counts as 67, C, its
  // letters being ignored; 'D' and a bare E stand for themselves. Of the three commas after the
  // equals sign the middle one is an element and the others separate. Then come the quote (39), a
  // real line end inside quotes (10) and 0.
  EXPECT_EQ(members(find_set("Forms")),
            (std::vector<int>{0, 10, '\'', ',', '=', 'A', 'B', 'C', 'D', 'E'}));
  // The word "to" is taken in any case, and the two ends may be written in different notations.
  // Both ends belong to the range, so 0x80 to 0x81 gives 128 and 129, and 200 to 200 gives the
  // single code 200.
  EXPECT_EQ(members(find_set("Range")), (std::vector<int>{'a', 'b', 'c', 128, 129, 200}));
  // Inside quotes the semicolon starts no comment and '@' names no indirect file. The double quote
  // can be written as a character constant between single quotes.
  EXPECT_EQ(members(find_set("Quoted")), (std::vector<int>{'"', ';', '@'}));
}

// Keeps the order of the list, so a test can check the order as well as the addresses. Each row is
// zone, net, node and point, and a null list gives no rows.
std::vector<std::vector<unsigned>> nodes(const node_entry* list) {
  std::vector<std::vector<unsigned>> out;
  for (; list != nullptr; list = list->next) {
    out.push_back({list->zone, list->net, list->node, list->point});
  }
  return out;
}

// Short forms take what they lack from the address before them: 11 becomes 2:250/11, 12.1 becomes
// 2:250/12.1, and 5 after 3:300/4 becomes 3:300/5. A form with a net but no zone gets zone 0, so
// 250/11 is a different entry from 2:250/11 and is stored too. Seven addresses are written and six
// are kept.
TEST_F(ConformanceSettings, NodeListsShortFormsAndRepeats) {
  read(ConfigWriter()
           .set("Ignore_Pkt_From", "2:250/10 11 12.1 3:300/4 5 2:250/10 250/11")
           .set("Ignore_Pkt_To", "1:2/3.4")
           .text());
  // Newest first; the repeated 2:250/10 is stored once.
  EXPECT_EQ(nodes(general_info.ignore_pkt_from),
            (std::vector<std::vector<unsigned>>{{0, 250, 11, 0},
                                                {3, 300, 5, 0},
                                                {3, 300, 4, 0},
                                                {2, 250, 12, 1},
                                                {2, 250, 11, 0},
                                                {2, 250, 10, 0}}));
  // A full address with a point is accepted here as the first of the list. The SetsAndNodes case
  // "node list later point address" expects the same form to be refused further on.
  EXPECT_EQ(nodes(general_info.ignore_pkt_to), (std::vector<std::vector<unsigned>>{{1, 2, 3, 4}}));
}

TEST_F(ConformanceSettings, ActionLettersInDefaultAndAreas) {
  read(ConfigWriter()
           .set("From.Length", "y ids")
           .set("To.Length", "y")
           .set("Subject.Length", "y \"SI\"")
           .remove("End.Sequence")
           .append("  End.Sequence = y\n"
                   "area: Echoes = A\n  From.Length = n\n  To.Length = y IIDD\n"
                   "  Path.Empty = n\n"
                   "area: Echoes = B\n  Path.Empty = y IS\n  End.Sequence = n")
           .text());
  // I, D and S together, 8 + 2 + 1; lower case letters count the same.
  EXPECT_EQ(def.from_length_action, 11);
  // The next key follows the value directly. It is not taken for letters, and the action is then
  // none at all.
  EXPECT_EQ(def.to_length_action, 0);
  // 8 + 1. Neither the order of the letters nor the quotes around them make a difference.
  EXPECT_EQ(def.subject_length_action, 9);
  EXPECT_EQ(def.end_sequence_action, 0);  // the last key, at the end of the default section
  EXPECT_EQ(def.path_empty_action, 9);
  const message_info_record* a = nullptr;
  const message_info_record* b = nullptr;
  // Looks the areas up by name and not by position, so the test does not depend on the order in
  // which the reader stores them.
  for (const echo_entry& e : config.echoes) {
    if (std::strcmp(e.name, "A") == 0) a = e.settings;
    if (std::strcmp(e.name, "B") == 0) b = e.settings;
  }
  // The checks below follow both pointers, so the test has to stop here if an area is missing.
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->from_length, 0);
  EXPECT_EQ(a->from_length_action, 0);  // followed by the next key
  // 8 + 2: a letter given twice counts once.
  EXPECT_EQ(a->to_length_action, 10);
  EXPECT_EQ(a->path_empty, 0);
  EXPECT_EQ(a->path_empty_action, 9);  // followed by the next area: header
  // Area A does not name this key, so the action of the default section holds for it.
  EXPECT_EQ(a->subject_length_action, 9);
  // Here the area gives the letters itself, 8 + 1.
  EXPECT_EQ(b->path_empty_action, 9);
  // The value is the area's own n, although the default section has y for this key.
  EXPECT_EQ(b->end_sequence, 0);
  EXPECT_EQ(b->end_sequence_action, 0);  // at the end of the input: no letters
}

// In test mode a key whose letters are looked for ends with action 1, that of S alone, whatever
// the configuration asks for. Area B is there only to put a section header right after the last
// value of area A.
TEST_F(ConformanceSettings, TestModeSavesOnly) {
  read(ConfigWriter()
           .set("From.Length", "y ID")
           .set("To.Length", "y")
           .remove("End.Sequence")
           .append("  End.Sequence = y\n"
                   "area: Echoes = A\n  Date.Old = 30 I\n  Path.Empty = n\narea: Echoes = B")
           .text(),
       true);
  // Letters not read (a section header follows the value) leave the default
  // section's action at 0, also in test mode.
  EXPECT_EQ(def.end_sequence_action, 0);
  EXPECT_EQ(def.from_length_action, 1);
  // Even a key without letters gets the saving action here; the same line gives 0 in the test
  // before this one.
  EXPECT_EQ(def.to_length_action, 1);
  // Not set by this test, so the rule is seen to hold for a key of the base text as well.
  EXPECT_EQ(def.message_length_action, 1);
  const message_info_record* a = nullptr;
  for (const echo_entry& e : config.echoes) {
    if (std::strcmp(e.name, "A") == 0) a = e.settings;
  }
  ASSERT_NE(a, nullptr);
  // Test mode changes the action alone; the limit keeps its configured value.
  EXPECT_EQ(a->date_old, 30);
  EXPECT_EQ(a->date_old_action, 1);
  // The header of area B follows the value, so no letters are looked for and the action of the
  // default section stays, which in test mode is 1.
  EXPECT_EQ(a->path_empty_action, 1);
}

// Covers values that could be mistaken for something else: a number with leading zeros, an equals
// sign as text, an empty string, and list names with blanks.
TEST_F(ConformanceSettings, NumbersAndStrings) {
  read(ConfigWriter()
           .set("System.Node", "00012")
           .set("System.Sysop", "=")
           .set("Ignore_Echo_List", "a , \"b c\",C")
           .set("Log.File", "\"\"")
           .text());
  // Numbers of keys are decimal in spite of leading zeros; read as octal this would be 10. Set
  // elements differ, where 0102 is octal.
  EXPECT_EQ(def.system_node, 12);
  // Directly after the key's own equals sign a second one is an ordinary text of one byte, which
  // is within the 1 to 35 that this key allows.
  EXPECT_STREQ(def.system_sysop, "=");
  // An empty text is accepted for this key, whereas System.Sysop refuses one because it needs at
  // least one byte.
  EXPECT_STREQ(general_info.log_file_name, "");
  std::vector<std::string> names;
  for (name_entry* n = general_info.ignore_echo_list; n != nullptr; n = n->next) {
    names.emplace_back(n->name);
  }
  // The newest name comes first, as in the node lists. Blanks around the commas are not part of a
  // name, the blank inside the quotes is, and C keeps its upper case.
  EXPECT_EQ(names, (std::vector<std::string>{"C", "b c", "a"}));
}

}  // namespace
}  // namespace qeb::test
