// Errors of the sections and value parsers, run through the real checker.
// Each case names the text right after which the error is reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/checker/config/config_helpers.h"

namespace qeb::test {
namespace {

// Runs the checker on configurations that are wrong in one chosen way and compares the outcome
// with an expected error. The small builders below edit a valid base text, so that apart from the
// planned mistake a case stays readable up to the error. Each test fills a table of cases and
// hands them one by one to expect_section_error, which runs the program in a fresh sandbox.
// Positions are computed from the configuration text itself, so a change of the base text does not
// mean counting lines again. What matters in a case is therefore that its marker text first occurs
// exactly where the error belongs.
struct SectionErrorCase {
  const char* what;
  std::string config;
  std::string after;  // the error is reported right after the first occurrence of this text
  // Ends with its newline; the file name, line and column are added by config_error, so they must
  // not be repeated here.
  std::string message;
};

// The value goes into the text as it stands, so it may carry action letters or even a line break
// with a further assignment: "5\n  System.Zone = 2" puts a second key right behind Log.Level. A
// key that the base does not have ends up in the text too, which is how unknown keys are tested.
std::string with(const char* key, const char* value) {
  return ConfigWriter().set(key, value).text();
}

std::string without(const char* key) {
  return ConfigWriter().remove(key).text();
}

// The new set stands last in its section, directly before default:. That is why errors found one
// token late, after the last element, are expected right after "default:".
std::string with_set(const char* name, const char* elements) {
  return ConfigWriter().add_set(name, elements).text();
}

// The body is what follows the area: header. It has to begin with the Echoes line unless the lack
// of that line is what the case is about.
std::string with_area(const char* body) {
  return ConfigWriter().add_area(body).text();
}

// The base configuration up to and including its sets: header.
std::string up_to_sets() {
  std::string text = ConfigWriter().text();
  // The 6 covers the five characters of "sets:" and the one behind them, so that a set definition
  // can be appended directly.
  return text.substr(0, text.find("sets:") + 6);
}

// Changes the first occurrence only and works on its own copy. The text to replace must be
// present: otherwise find gives npos and replace throws std::out_of_range, so a stale case fails
// loudly instead of running the unchanged configuration.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

void expect_section_error(const SectionErrorCase& c) {
  Sandbox sandbox;
  RunResult result = run_with_config(sandbox, c.config);
  // Taken from the same string that the checker has read, so both sides count lines and columns
  // over identical text.
  auto [line, column] = position_after(c.config, c.after);
  ASSERT_NE(line, 0u) << c.what << ": no \"" << c.after << "\" in the configuration";
  EXPECT_EQ(result.exit_code, 3) << c.what;
  // The whole error output is compared, so a second message or a stray line fails the case as
  // well.
  EXPECT_EQ(result.err, config_error("QEB.Cfg", line, column, c.message)) << c.what;
  // QEB.Log is the log file named in the base configuration. A configuration that is refused must
  // end the run before that file is created.
  EXPECT_FALSE(sandbox.exists("QEB.Log")) << c.what;
}

// A section ends at a word with a colon where a key is expected, even a misspelled one: "set:"
// gives the missing set section, not an invalid field name. Mandatory keys are checked at that
// same token, which is why a key missing from general: is reported after "sets:".
TEST(ConfigSectionErrors, FileStructure) {
  const std::string base = ConfigWriter().text();
  // A missing "=" is reported after the token found in its place: in "Log.Screen_Level 5" that is
  // the 5. For a repeated key the marker has to pick the second occurrence, hence the other case
  // in "LOG.LEVEL" and the leading "IS" before "Date.Old". The message names the key as the key
  // table spells it, not as the file does. The 9 in the substr call is the eight characters of
  // "default:" plus one.
  const SectionErrorCase cases[] = {
      {"general: is not the first token", "sets:\ngeneral:\n",
       "sets:", "General section missing from config file.\n"},
      {"the input ends right after general:", "general:\n",
       "general:", "Set section missing from config file.\n"},
      {"no sets: section", replaced(base, "sets:", "set:"),
       "set:", "Set section missing from config file.\n"},
      {"the input ends right after sets:", up_to_sets(), "sets:", "Unexpected EOF.\n"},
      {"no default: section", replaced(base, "default:", "defaults:"),
       "defaults:", "Default section missing from config file.\n"},
      {"the input ends right after default:", base.substr(0, base.find("default:") + 9),
       "default:", "Field \"System.Domain\" must be specified.\n"},
      {"a key without =", with("Log.Level", "5\n  Log.Screen_Level 5"), "Log.Screen_Level 5",
       "Expected \"=\".\n"},
      {"the input ends after =", "general: Log.Level =", "Log.Level =", "Unexpected EOF.\n"},
      {"an unknown key", with("Log.Levels", "5"), "Log.Levels",
       "Invalid field name: \"Log.Levels\".\n"},
      {"a key of the other section", with("Log.Level", "5\n  System.Zone = 2"), "System.Zone",
       "Invalid field name: \"System.Zone\".\n"},
      {"a general key given twice, in another case", with("Log.Level", "5\n  LOG.LEVEL = 4"),
       "LOG.LEVEL", "\"Log.Level\" already defined.\n"},
      {"a default key given twice", with("Date.Old", "0 IS\n  Date.Old = 0 IS"), "IS\n  Date.Old",
       "\"Date.Old\" already defined.\n"},
      {"a mandatory general key missing", without("Log.File"),
       "sets:", "Field \"Log.File\" must be specified.\n"},
      {"the first missing key of the table is named", without("Max_Nr_Per_Packet"),
       "sets:", "Field \"Max_Nr_Per_Packet\" must be specified.\n"},
      {"a mandatory default key missing", without("Path.Empty"), "End.Sequence = y IS",
       "Field \"Path.Empty\" must be specified.\n"},
      {"a mandatory default key missing before an area",
       ConfigWriter().remove("System.Sysop").add_area("Echoes = A\n").text(),
       "area:", "Field \"System.Sysop\" must be specified.\n"},
  };
  for (const auto& c : cases) expect_section_error(c);
}

// Two kinds of error differ in position. An element that cannot be read is a syntax error,
// reported right at the offending token. A readable element with a bad number or a backwards range
// is an illegal value, reported only after the next token has been read: "default:" if the element
// is the last one, or the comma in "300 , 1".
TEST(ConfigSectionErrors, Sets) {
  // 0x100 and the end of "250 to 256" are both 256, which would become 0 if it were cut to a byte.
  // U+0000041 is refused for its seven digits although its value is small. Bytes and code points
  // cannot be mixed in one range, in either order. Names.IBM866 and Names.cp866 pass the sets:
  // section, and the clash shows up only once an area with Message.Charset = y has been read to
  // its end.
  const SectionErrorCase cases[] = {
      {"a set defined twice (any case)", with_set("plain", "1"), "plain",
       "Set \"plain\" already defined.\n"},
      {"a set without =", replaced(ConfigWriter().text(), "Zones = ", "Zones "), "Zones 1",
       "Expected \"=\".\n"},
      {"a word as an element", with_set("Bad", "ab"), "Bad = ab",
       "Illegal syntax in set \"Bad\".\n"},
      {"a word after to", with_set("Bad", "1 to zz"), "1 to zz",
       "Illegal syntax in set \"Bad\".\n"},
      {"an empty quoted element", with_set("Bad", "\"\""), "Bad = \"\"",
       "Illegal syntax in set \"Bad\".\n"},
      {"a range backwards", with_set("Bad", "'z' to 'a'"),
       "default:", "Illegal value in set \"Bad\".\n"},
      {"a range beyond 255", with_set("Bad", "250 to 256"),
       "default:", "Illegal value in set \"Bad\".\n"},
      {"a single value beyond 255", with_set("Bad", "0x100"),
       "default:", "Illegal value in set \"Bad\".\n"},
      {"a huge value", with_set("Bad", "1, 99999999999999999999"),
       "default:", "Illegal value in set \"Bad\".\n"},
      {"the error comes after the token following the value", with_set("Bad", "300 , 1"), "300 ,",
       "Illegal value in set \"Bad\".\n"},
      {"a code point beyond U+10FFFF", with_set("Bad", "U+110000"),
       "default:", "Illegal value in set \"Bad\".\n"},
      {"code points backwards", with_set("Bad", "U+04FF to U+0400"),
       "default:", "Illegal value in set \"Bad\".\n"},
      {"a code point of seven digits", with_set("Bad", "U+0000041"), "Bad = U+0000041",
       "Illegal syntax in set \"Bad\".\n"},
      {"a byte after a code point's to", with_set("Bad", "U+0400 to 0x4FF"), "U+0400 to 0x4FF",
       "Illegal syntax in set \"Bad\".\n"},
      {"a range from Letters", with_set("Bad", "Letters to U+0500"), "Bad = Letters to",
       "Illegal syntax in set \"Bad\".\n"},
      {"a code point after a byte's to", with_set("Bad", "1 to U+0400"), "1 to U+0400",
       "Illegal syntax in set \"Bad\".\n"},
      {"two forms of one set for one character set (two spellings), read by an area",
       ConfigWriter()
           .add_set("Names", "1")
           .add_set("Names.IBM866", "2")
           .add_set("Names.cp866", "3")
           .add_area("Echoes = RU.GENERAL\n  Message.Charset = y")
           .text(),
       "Message.Charset = y", "Set \"Names.cp866\" already defined.\n"},
      {"a set name that is not defined", with("From.Alphabet", "Nope IS"), "Nope",
       "Set \"Nope\" not defined.\n"},
      {"the input ends after an element", up_to_sets() + "  A = 1", "A = 1", "Unexpected EOF.\n"},
      {"the input ends after a comma", up_to_sets() + "  A = 1,", "A = 1,", "Unexpected EOF.\n"},
  };
  for (const auto& c : cases) expect_section_error(c);
}

TEST(ConfigSectionErrors, Values) {
  // One character more than the 35 allowed. The quotes are not part of the length.
  const std::string long_name = "\"" + std::string(36, 'n') + "\"";
  // Several numbers are picked to catch a value cut to fewer bits before the bounds are checked.
  // 65786 is 65536 + 250 and would turn into the valid net 250; 65536 would become node 0 and
  // 4294967296, which is 2 to the power of 32, point 0. A sign, a hexadecimal prefix or a letter
  // gives "must be numeric" without bounds, while digits that are far too large still give the
  // message with the bounds. In a node list the first address needs a slash and later ones may be
  // shortened. A comma does not belong to such a list, so it ends the list and is then read as a
  // key.
  const SectionErrorCase cases[] = {
      {"yes/no: a longer word", with("From.Empty", "yes IS"), "yes",
       "\"From.Empty\" must be \"y\" or \"n\".\n"},
      {"yes/no: a number", with("Info_Message.Kill_Sent", "1"), "Kill_Sent = 1",
       "\"Info_Message.Kill_Sent\" must be \"y\" or \"n\".\n"},
      {"bounded: above", with("Log.Level", "6"), "Log.Level = 6",
       "Field \"Log.Level\" must be numeric between 0 and 5.\n"},
      {"bounded: negative", with("Log.Level", "-1"), "Log.Level = -1",
       "Field \"Log.Level\" must be numeric.\n"},
      {"bounded: hexadecimal", with("Log.Level", "0x2"), "Log.Level = 0x2",
       "Field \"Log.Level\" must be numeric.\n"},
      {"bounded: too large for 16 bits", with("System.Net", "65786"), "System.Net = 65786",
       "Field \"System.Net\" must be numeric between 1 and 65535.\n"},
      {"bounded: a bundle of no entries", with("Mail.Unpack_Max_Members", "0"),
       "Mail.Unpack_Max_Members = 0",
       "Field \"Mail.Unpack_Max_Members\" must be numeric between 1 and 65535.\n"},
      {"bounded: far too large", with("System.Zone", "99999999999999999999"),
       "99999999999999999999", "Field \"System.Zone\" must be numeric between 1 and 255.\n"},
      {"numeric: not digits", with("System.Node", "10a"), "System.Node = 10a",
       "Field \"System.Node\" must be numeric.\n"},
      {"numeric: node above 65535", with("System.Node", "65536"), "System.Node = 65536",
       "Field \"System.Node\" must be numeric between 0 and 65535.\n"},
      {"numeric: point far above 65535", with("System.Point", "4294967296"), "4294967296",
       "Field \"System.Point\" must be numeric between 0 and 65535.\n"},
      {"zero or bounded: below", with("Date.Old", "19 IS"), "Date.Old = 19",
       "Field \"Date.Old\" must be zero or between 20 and 255.\n"},
      {"zero or bounded: above 16 bits", with("Date.Old", "70000 IS"), "Date.Old = 70000",
       "Field \"Date.Old\" must be zero or between 20 and 255.\n"},
      {"zero or bounded: not numeric", with("Date.Old", "off IS"), "Date.Old = off",
       "Field \"Date.Old\" must be numeric.\n"},
      {"string: 36 characters for the sysop", with("System.Sysop", long_name.c_str()), long_name,
       "Field \"System.Sysop\" must be a string between 1 and 35 bytes.\n"},
      {"string: an empty subject", with("Info_Message.Pass_Subject", "\"\""), "Pass_Subject = \"\"",
       "Field \"Info_Message.Pass_Subject\" must be a string between 1 and 71 bytes.\n"},
      {"node list: a later full address with a point",
       with("Ignore_Pkt_From", "2:250/10 3:300/4.1"), "3:300/4.1",
       "\"Ignore_Pkt_From\" contains invalid node list.\n"},
      {"node list: no slash", with("Ignore_Pkt_To", "250"), "Ignore_Pkt_To = 250",
       "\"Ignore_Pkt_To\" contains invalid node list.\n"},
      {"node list: a later token with neither dot nor slash", with("Ignore_Pkt_To", "2:250/10 3:4"),
       "3:4", "\"Ignore_Pkt_To\" contains invalid node list.\n"},
      {"node list: not numeric", with("Ignore_Pkt_To", "2:25x/10"), "2:25x/10",
       "\"Ignore_Pkt_To\" contains invalid node list.\n"},
      {"node list: empty field", with("Ignore_Pkt_To", "2:/10"), "2:/10",
       "\"Ignore_Pkt_To\" contains invalid node list.\n"},
      {"node list: two points", with("Ignore_Pkt_To", "2:250/10.1.2"), "2:250/10.1.2",
       "\"Ignore_Pkt_To\" contains invalid node list.\n"},
      {"node list: a net above 65535", with("Ignore_Pkt_To", "2:65536/1"), "2:65536/1",
       "\"Ignore_Pkt_To\" contains invalid node list.\n"},
      {"node list: a short form above 65535", with("Ignore_Pkt_To", "2:250/1 70000"), "70000",
       "\"Ignore_Pkt_To\" contains invalid node list.\n"},
      {"node list: a comma is the next key", with("Ignore_Pkt_From", "2:250/10, 11"), "2:250/10,",
       "Invalid field name: \",\".\n"},
      {"echo list: nothing after a comma", "general:\n  Ignore_Echo_List = A,\n",
       "Ignore_Echo_List = A,", "Unexpected EOF.\n"},
  };
  for (const auto& c : cases) expect_section_error(c);
}

// The letters allowed depend on the key: From.Empty, To.Empty and Message.Length refuse D, and one
// bad letter spoils the whole word.
TEST(ConfigSectionErrors, ActionLetters) {
  // After a value, a word is taken for the next key if it contains a dot and for action letters if
  // it does not. Date.One_Space_OK would thus be a key, but Date_One_Space_OK is read as letters
  // and refused as such.
  const SectionErrorCase cases[] = {
      {"a letter that is no action", with("From.Length", "y X"), "From.Length = y X",
       "Illegal IDS.\n"},
      {"a bad letter among good ones", with("From.Length", "y IqS"), "From.Length = y IqS",
       "Illegal IDS.\n"},
      {"D where only I and S are allowed", with("From.Empty", "y IDS"), "From.Empty = y IDS",
       "Illegal IDS.\n"},
      {"D alone on Message.Length", with("Message.Length", "20000 D"), "Message.Length = 20000 D",
       "Illegal IDS.\n"},
      {"in an area too", with_area("Echoes = A\n  To.Empty = y d"), "To.Empty = y d",
       "Illegal IDS.\n"},
      {"a word without a dot after a value is taken for letters",
       with("Date.Bad", "y\n  Date_One_Space_OK = y"), "Date_One_Space_OK", "Illegal IDS.\n"},
  };
  for (const auto& c : cases) expect_section_error(c);
}

// The first token of an area must be Echoes. Echo names are compared without regard to case, both
// within an area and across areas, and the message shows the second spelling: FOO followed by foo
// names "foo". Keys inside an area follow the same rules for bounds and duplicates as those in
// default:.
TEST(ConfigSectionErrors, Areas) {
  // The cases that stop early use append, since add_area is for complete bodies. Markers such as
  // "B, a" and "area:\n  Date.Old" carry some text in front because the bare word occurs earlier
  // in the file.
  const SectionErrorCase cases[] = {
      {"no Echoes line", with_area("Date.Old = 30 IS"), "area:\n  Date.Old",
       "Expected \"Echoes\".\n"},
      {"Echoes without =", with_area("Echoes A"), "Echoes A", "Expected \"=\".\n"},
      {"the input ends after area:", ConfigWriter().append("area:\n").text(),
       "area:", "Unexpected EOF.\n"},
      {"the input ends after Echoes =", ConfigWriter().append("area: Echoes =").text(),
       "Echoes =", "Unexpected EOF.\n"},
      {"the input ends after a comma", ConfigWriter().append("area: Echoes = A,").text(),
       "Echoes = A,", "Unexpected EOF.\n"},
      {"the same echo in two areas, any case",
       ConfigWriter().add_area("Echoes = FOO, BAR\n").add_area("Echoes = Baz, foo\n").text(),
       "Baz, foo", "\"foo\" already defined.\n"},
      {"the same echo twice in one area", with_area("Echoes = A, B, a"), "B, a",
       "\"a\" already defined.\n"},
      {"a key twice in one area", with_area("Echoes = A\n  Date.Old = 30 IS\n  Date.Old = 40 IS"),
       "IS\n  Date.Old", "\"Date.Old\" already defined.\n"},
      {"an unknown key in an area", with_area("Echoes = A\n  Date.Older = 30 IS"), "Date.Older",
       "Invalid field name: \"Date.Older\".\n"},
      {"a bad value in an area", with_area("Echoes = A\n  Path.Max_Nodes = 99 IS"),
       "Path.Max_Nodes = 99", "Field \"Path.Max_Nodes\" must be numeric between 100 and 200.\n"},
  };
  for (const auto& c : cases) expect_section_error(c);
}

// Every mandatory key, left out, is named; the position is that of the
// token that ended its section.
TEST(ConfigSectionErrors, EveryMandatoryKey) {
  // Optional keys such as Stat.File and the Ignore lists are not in this table, as leaving them
  // out is no error. A key that becomes mandatory needs an entry here.
  const char* const general_keys[] = {
      "Info_Message.Kill_Sent", "Log.Level",         "Log.File",     "Log.Screen_Level",
      "Log.Error_Stats",        "Mail.Error_Stats",  "Mail.Inbound", "Mail.Bad_Area",
      "Stat.Max_Nr_To_Node",    "Max_Nr_Per_Packet",
  };
  for (const char* key : general_keys) {
    // One key is removed at a time, so the key named in the message can only be the one left out.
    expect_section_error(
        {key, without(key), "sets:", std::string("Field \"") + key + "\" must be specified.\n"});
  }
  // The same for default:. System.Private_Net is absent because it is optional.
  const char* const default_keys[] = {
      "System.Domain",
      "System.Zone",
      "System.Net",
      "System.Node",
      "System.Point",
      "System.Sysop",
      "Info_Message.Pass_File",
      "Info_Message.Pass_Subject",
      "Info_Message.Delete_File",
      "Info_Message.Delete_Subject",
      "Message.Length",
      "From.Alphabet",
      "From.Empty",
      "From.Length",
      "To.Alphabet",
      "To.Empty",
      "To.Length",
      "Subject.Alphabet",
      "Subject.Empty",
      "Subject.Length",
      "Date.Bad",
      "Date.One_Space_OK",
      "Date.Old",
      "Date.New",
      "Body.Alphabet",
      "Gated_Origin.Sequence",
      "Gated_Origin.Max_Len",
      "Gated_Origin.Alphabet",
      "Origin.Exist",
      "Origin.Sequence",
      "Origin.Max_Nr",
      "Origin.Max_Len",
      "Origin.Alphabet",
      "Origin.Node",
      "Origin.Default_Zone",
      "Origin.Ending",
      "Origin.Zones",
      "Seen_By.Exist",
      "Seen_By.Sequence",
      "Seen_By.Max_Len",
      "Seen_By.Node",
      "Seen_By.Node_Dupes_OK",
      "Seen_By.Node_Sort_OK",
      "Seen_By.Max_Nodes",
      "Seen_By.Empty",
      "Path.Exist",
      "Path.Sequence",
      "Path.Max_Len",
      "Path.Node",
      "Path.Node_4D_OK",
      "Path.Max_Nodes",
      "Path.Empty",
      "End.Sequence",
  };
  for (const char* key : default_keys) {
    // The appended area gives each case the same token at the end of the default section. Without
    // it the section would end with the input, and the position would depend on the last line,
    // which is itself gone when End.Sequence is the key removed. The area's own content is not
    // reached.
    std::string text = ConfigWriter().remove(key).append("area: Echoes = A\n").text();
    expect_section_error(
        {key, text, "area:", std::string("Field \"") + key + "\" must be specified.\n"});
  }
}

// Numbers at the edges of every bound: one below and one above are refused.
TEST(ConfigSectionErrors, EveryBound) {
  struct Bound {
    const char* key;
    // Both limits are themselves allowed values.
    unsigned low, high;
    // Action letters to put behind the number, with a leading blank; empty for keys that take
    // none.
    const char* letters;
    // Zero is accepted besides the range, and the message is worded differently.
    bool zero_ok;
  };
  const Bound bounds[] = {
      {"Log.Level", 0, 5, "", false},
      {"Log.Screen_Level", 0, 5, "", false},
      {"Stat.Max_Nr_To_Node", 1, 10, "", false},
      {"Max_Nr_Per_Packet", 25, 100, "", false},
      {"System.Zone", 1, 255, "", false},
      {"System.Net", 1, 65535, "", false},
      {"System.Private_Net", 1, 65535, "", false},
      {"Message.Length", 8192, 60000, " IS", false},
      {"Date.Old", 20, 255, " IS", true},
      {"Gated_Origin.Max_Len", 79, 255, " IS", false},
      {"Origin.Max_Nr", 1, 10, " IS", false},
      {"Origin.Max_Len", 79, 255, " IS", false},
      {"Seen_By.Max_Len", 80, 255, " IS", false},
      {"Seen_By.Max_Nodes", 300, 2000, " IS", false},
      {"Path.Max_Len", 80, 255, " IS", false},
      {"Path.Max_Nodes", 100, 200, " IS", false},
  };
  for (const auto& b : bounds) {
    std::string message = std::string("Field \"") + b.key + "\" must be " +
                          (b.zero_ok ? "zero or between " : "numeric between ") +
                          std::to_string(b.low) + " and " + std::to_string(b.high) + ".\n";
    // Computed as unsigned, so 65535 + 1 is really 65536 here and is written to the file as such.
    std::vector<unsigned> refused = {b.high + 1};
    // The value below is left out where it would not be an error or would not exist. Log.Level
    // starts at 0, and 0 - 1 would wrap to a huge unsigned number. With zero_ok a lower limit of 1
    // would yield 0, which is allowed. System.Zone gives 0 and 256, Date.Old 19 and 256.
    if (b.low > (b.zero_ok ? 1u : 0u)) refused.push_back(b.low - 1);
    for (unsigned value : refused) {
      // Stops before the letters, because the error is reported directly after the number: the
      // file has "Date.Old = 19 IS", the marker is "Date.Old = 19".
      std::string assignment = std::string(b.key) + " = " + std::to_string(value);
      std::string text = with(b.key, (std::to_string(value) + b.letters).c_str());
      expect_section_error({b.key, text, assignment, message});
    }
  }
}

}  // namespace
}  // namespace qeb::test
