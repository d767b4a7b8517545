// The sections and value parsers in-process: what each kind of value
// stores, the action letters and test mode, sets, node and echo lists, area
// sections and the end of the reading.
#include "checker/config/sections.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "checker/config/keys.h"
#include "checker/config/settings.h"
#include "tests/checker/config/config_helpers.h"

namespace qeb::test {
namespace {

// Reads configurations inside the test process and checks what the parser has stored. The
// fixture's read fills one configuration object, and the tests look at its general settings, its
// defaults, its sets and its areas. Settings refer to sets by address, so the lookup below returns
// a pointer into the configuration that can be compared with them directly; it wants the exact
// spelling of the definition and gives null if there is none. The other helpers turn member
// tables, linked lists and whole records into vectors or text, so that a test compares them in one
// step and a failure prints them readably.
set_entry* set_named(configuration& config, const char* name) {
  for (set_entry& set : config.sets) {
    if (std::strcmp(set.name, name) == 0) return &set;
  }
  return nullptr;
}

// The set must not be null. Codes come out in ascending order, whatever the order of the elements
// in the file, so expected lists have to be sorted.
std::vector<int> members_of(const set_entry* set) {
  std::vector<int> codes;
  for (int c = 0; c < 256; ++c) {
    if (set->members[c] != 0) codes.push_back(c);
  }
  return codes;
}

// Both ends are included: range('A', 'C') gives 65, 66 and 67.
std::vector<int> range(int first, int last) {
  std::vector<int> codes;
  for (int c = first; c <= last; ++c) codes.push_back(c);
  return codes;
}

// Writes each node in full as zone:net/node.point from the head of the list on, so parts that were
// inherited or left at 0 become visible. A null list gives an empty string.
std::string node_text(const node_entry* list) {
  std::string text;
  for (const node_entry* node = list; node != nullptr; node = node->next) {
    if (!text.empty()) text += ' ';
    text += std::to_string(node->zone) + ":" + std::to_string(node->net) + "/" +
            std::to_string(node->node) + "." + std::to_string(node->point);
  }
  return text;
}

// Joins the names with bare commas from the head on; the expected texts therefore show the order
// of the list, not that of the file.
std::string name_text(const name_entry* list) {
  std::string text;
  for (const name_entry* name = list; name != nullptr; name = name->next) {
    if (!text.empty()) text += ',';
    text += name->name;
  }
  return text;
}

// The keys of a check-settings record that differ between two records,
// each value and action compared through the key table.
std::vector<std::string> differing_keys(const message_info_record& a,
                                        const message_info_record& b) {
  std::vector<std::string> keys;
  // The table ends with an entry whose name is null. Keys are collected in table order, which can
  // differ from the order in which a file sets them.
  for (const auto* entry = default_info_table; entry->name != nullptr; ++entry) {
    bool same = true;
    // The target of a key is a variant of pointers to members, so one generic lambda serves the
    // different field types. Pointer fields are compared by address, not by the text or set behind
    // them.
    std::visit(
        [&](auto target) {
          // An alternative that does not point to a data member has nothing to compare in the
          // record, so the key counts as equal.
          if constexpr (std::is_member_object_pointer_v<decltype(target)>) {
            same = a.*target == b.*target;
          }
        },
        entry->target);
    // Keys without action letters have a null pointer here, which must not be applied to a record.
    // A key also counts as different if only its letters differ.
    if (entry->action != nullptr) same = same && a.*entry->action == b.*entry->action;
    if (!same) keys.push_back(entry->name);
  }
  return keys;
}

// The area names, in the order of the file.
std::vector<std::string> echo_names(const configuration& config) {
  std::vector<std::string> names;
  for (const echo_entry& echo : config.echoes) names.push_back(echo.name);
  return names;
}

// Holds one configuration that each read overwrites, so a test can try many texts in a loop and
// look at the results through the same names.
class ConfigSections : public ::testing::Test {
 protected:
  // The second argument turns on test mode, the -t of the messages below. Pointers to sets, echoes
  // or areas taken before a call must be fetched again afterwards, as the contents are replaced.
  void read(const std::string& text, bool test = false) {
    config = read_config(sandbox_, text, test);
  }
  // This member hides the free function of the same name, hence the qualified call.
  set_entry* set_named(const char* name) { return test::set_named(config, name); }
  Sandbox sandbox_;
  configuration config;
  // These references stay good across reads because read assigns into the same configuration
  // object instead of creating another.
  const general_info_record& general_info = config.general_info;
  const message_info_record& def = config.def;
};

TEST_F(ConfigSections, BaseConfiguration) {
  // Stat.File is optional and not part of the base, so it is added here to have each kind of
  // general value present.
  read(ConfigWriter().set("Stat.File", "QEB.Sta").text());
  EXPECT_EQ(general_info.info_message_kill_sent, 0);
  EXPECT_EQ(general_info.log_level, 5);
  EXPECT_STREQ(general_info.log_file_name, "QEB.Log");
  EXPECT_EQ(general_info.log_screen_level, 5);
  EXPECT_EQ(general_info.log_error_stats, 1);
  EXPECT_EQ(general_info.mail_error_stats, 0);
  EXPECT_STREQ(general_info.mail_inbound, "in/");
  EXPECT_STREQ(general_info.mail_bad_area, "BAD_MSGS");
  EXPECT_EQ(general_info.stat_max_nr_to_node, 10);
  EXPECT_EQ(general_info.max_nr_per_packet_value, 100);
  EXPECT_STREQ(general_info.stat_file_name, "QEB.Sta");
  EXPECT_STREQ(def.system_domain, "fidonet");
  EXPECT_EQ(def.system_zone, 2);
  EXPECT_EQ(def.system_net, 250);
  EXPECT_EQ(def.system_node, 10);
  EXPECT_STREQ(def.system_sysop, "Joe Sysop");
  EXPECT_STREQ(def.info_message_pass_subject, "Your message was passed on");
  EXPECT_EQ(def.message_length, 16384);
  EXPECT_EQ(def.message_length_action, 9);
  // Compares addresses: the setting points at the entry in config.sets itself.
  EXPECT_EQ(def.from_alphabet, set_named("Latin"));
  EXPECT_EQ(def.origin_zones, set_named("Zones"));
  EXPECT_EQ(def.subject_empty, 0);
  EXPECT_EQ(def.subject_empty_action, 9);
  EXPECT_EQ(def.date_one_space_ok, 1);
  EXPECT_EQ(def.path_node_4d_ok, 1);
  EXPECT_EQ(def.end_sequence_action, 9);
  EXPECT_TRUE(config.echoes.empty());
  EXPECT_TRUE(config.areas.empty());
}

// The default: section is read into the parser's work record and copied
// whole into def.
TEST_F(ConfigSections, TheDefaultSectionIsCopiedWhole) {
  configuration read_value;
  // Built by hand instead of through read_config, because the parser's work record has to be
  // looked at after the parsing. The result goes straight into read_value.
  config_parser parser{read_value, false, {}, {}, {}};
  const std::string path = point_at_config(sandbox_, ConfigWriter().text());
  open_config_file(parser.lexer, path.c_str(), "QEB");
  parse_config_file(parser);
  // The base has no area, so nothing is read into the work record after the default section and it
  // still holds what def was copied from.
  EXPECT_TRUE(differing_keys(read_value.def, parser.message_info).empty());
  // Two records that were never filled would be equal too; this value shows that the section was
  // really read.
  EXPECT_EQ(read_value.def.message_length, 16384);
}

// Texts and lists that are left out are null and flags are 0, so users of these fields have to
// expect null.
TEST_F(ConfigSections, OptionalKeysLeftOut) {
  read(ConfigWriter().text());
  EXPECT_EQ(general_info.stat_file_name, nullptr);
  EXPECT_EQ(general_info.ignore_illegal_packet_ending, 0);
  EXPECT_EQ(general_info.ignore_pkt_to, nullptr);
  EXPECT_EQ(general_info.ignore_pkt_from, nullptr);
  EXPECT_EQ(general_info.ignore_echo_list, nullptr);
  EXPECT_EQ(def.system_private_net, 0);
  // The bounds of a bundle have defaults of their own.
  EXPECT_EQ(general_info.mail_unpack_max_members, 1000);
  EXPECT_EQ(general_info.mail_unpack_max_ratio, 100);
  EXPECT_EQ(general_info.mail_unpack_reserve, 64);
}

TEST_F(ConfigSections, LayoutDoesNotMatter) {
  std::string text = ConfigWriter().set("log.level", "3").set("SYSTEM.NET", "251").text();
  // The comment has to go first: on a single line it would run to the end and swallow the whole
  // configuration.
  std::string one_line = text.substr(text.find('\n') + 1);  // past the comment line
  for (char& c : one_line) {
    if (c == '\n') c = ' ';
  }
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The text is read as written, on a single line and with CR LF line ends. The last of the three
  // checks is on End.Sequence, the final key, so it also shows that reading got to the end.
  for (const std::string& variant : {text, one_line, crlf}) {
    read(variant);
    EXPECT_EQ(general_info.log_level, 3);
    EXPECT_EQ(def.system_net, 251);
    EXPECT_EQ(def.end_sequence_action, 9);
  }
}

TEST_F(ConfigSections, YesNo) {
  const std::pair<const char*, std::uint8_t> cases[] = {{"y", 1}, {"Y", 1}, {"n", 0}, {"N", 0}};
  for (const auto& [value, expected] : cases) {
    // One key of the default section and one of the general section are set together, so both
    // records are covered in one read.
    read(ConfigWriter()
             .set("Origin.Default_Zone", value)
             .set("Ignore_Illegal_Packet_Ending", value)
             .text());
    EXPECT_EQ(def.origin_default_zone, expected) << value;
    EXPECT_EQ(general_info.ignore_illegal_packet_ending, expected) << value;
  }
}

TEST_F(ConfigSections, Numbers) {
  struct Case {
    const char* key;
    const char* value;
    // Points into the fixture's configuration; this works before the first read because later
    // reads fill the same object.
    const std::uint16_t* field;
    std::uint16_t expected;
  };
  // Leading zeros do not make a number octal here: 00042 is stored as 42, not 34. In a set, by
  // contrast, 0200 means 128. The other values are mainly those at the edges of the allowed
  // ranges, the counterpart to the refused ones in the error tests.
  const Case cases[] = {
      {"System.Node", "65535", &def.system_node, 65535},
      {"System.Node", "0", &def.system_node, 0},
      {"System.Point", "00042", &def.system_point, 42},
      {"System.Private_Net", "65535", &def.system_private_net, 65535},
      {"Date.Old", "0 IS", &def.date_old, 0},
      {"Date.Old", "000 IS", &def.date_old, 0},
      {"Date.Old", "20 IS", &def.date_old, 20},
      {"Date.Old", "255 IS", &def.date_old, 255},
      {"Log.Level", "0", &general_info.log_level, 0},
      {"Log.Level", "005", &general_info.log_level, 5},
      {"Message.Length", "8192 IS", &def.message_length, 8192},
      {"Message.Length", "60000 IS", &def.message_length, 60000},
      {"Seen_By.Max_Nodes", "300 IS", &def.seen_by_max_nodes, 300},
      {"Seen_By.Max_Nodes", "2000 IS", &def.seen_by_max_nodes, 2000},
      {"System.Net", "65535", &def.system_net, 65535},
      {"System.Zone", "255", &def.system_zone, 255},
      {"Mail.Unpack_Max_Members", "1", &general_info.mail_unpack_max_members, 1},
      {"Mail.Unpack_Max_Ratio", "65535", &general_info.mail_unpack_max_ratio, 65535},
      {"Mail.Unpack_Reserve", "0", &general_info.mail_unpack_reserve, 0},
  };
  for (const auto& c : cases) {
    read(ConfigWriter().set(c.key, c.value).text());
    EXPECT_EQ(*c.field, c.expected) << c.key << " = " << c.value;
  }
}

TEST_F(ConfigSections, Strings) {
  // 35 characters are the most a sysop name may have, and the quotes around them do not count.
  const std::string sysop_35(35, 's');
  // A backquote before a quote keeps it in the text, and a semicolon within quotes starts no
  // comment. A lone comma is a legal value where a string is read. An empty string is fine for
  // Log.File, although some other keys refuse it.
  read(ConfigWriter()
           .set("System.Sysop", "\"" + sysop_35 + "\"")
           .set("Info_Message.Delete_Subject", "X")
           .set("Log.File", "\"\"")
           .set("System.Domain", ",")
           .set("Mail.Bad_Area", "\"a `\"b`\" ; c\"")
           .text());
  EXPECT_EQ(def.system_sysop, sysop_35);
  EXPECT_STREQ(def.info_message_delete_subject, "X");
  EXPECT_STREQ(general_info.log_file_name, "");
  EXPECT_STREQ(def.system_domain, ",");
  EXPECT_STREQ(general_info.mail_bad_area, "a \"b\" ; c");
}

// The inbound is a directory: the names of packets are its text followed by
// the file name, so the text always ends with "/".
TEST_F(ConfigSections, InboundDirectory) {
  struct Case {
    const char* value;
    const char* expected;
  };
  // A slash is added only if the text does not end with one, so "in//" stays as it is. The empty
  // text becomes "./", since a slash alone would mean the root directory.
  const Case cases[] = {
      {"inbound", "inbound/"},
      {"inbound/", "inbound/"},
      {"/var/spool/fido/inbound", "/var/spool/fido/inbound/"},
      {"/var/spool/fido/inbound/", "/var/spool/fido/inbound/"},
      {"/", "/"},
      {"in//", "in//"},
      {"\"\"", "./"},  // empty: the current directory
      {"\"my inbound\"", "my inbound/"},
  };
  for (const auto& c : cases) {
    read(ConfigWriter().set("Mail.Inbound", c.value).text());
    EXPECT_STREQ(general_info.mail_inbound, c.expected) << "Mail.Inbound = " << c.value;
  }
  // With the slash added, the stored text is one character longer than the longest token, so room
  // for a bare token would not be enough for it.
  const std::string longest(max_token_length, 'd');
  read(ConfigWriter().set("Mail.Inbound", "\"" + longest + "\"").text());
  EXPECT_EQ(general_info.mail_inbound, longest + "/");
}
TEST_F(ConfigSections, ActionLetters) {
  struct Case {
    const char* value;  // From.Length's value and letters; the next line is another key
    bool test_mode;
    std::uint8_t action;
  };
  // IDS is 8 + 2 + 1 = 11. A letter given twice counts once, so IIS is 9 and not 17. Order and
  // case are ignored. In test mode the result is 1 whatever the letters are, even if there are
  // none.
  const Case cases[] = {
      {"y IDS", false, 11}, {"y ids", false, 11}, {"y SdI", false, 11}, {"y IIS", false, 9},
      {"y D", false, 2},    {"n S", false, 1},    {"y", false, 0},      {"y D", true, 1},
      {"y", true, 1},       {"y IDS", true, 1},
  };
  for (const auto& c : cases) {
    read(ConfigWriter().set("From.Length", c.value).text(), c.test_mode);
    EXPECT_EQ(def.from_length_action, c.action) << c.value << (c.test_mode ? " (-t)" : "");
    EXPECT_EQ(def.from_length, c.value[0] == 'y') << c.value;
    // Without letters the parser has already looked at the next key, To.Alphabet, which must not
    // get lost.
    EXPECT_EQ(def.to_alphabet_action, c.test_mode ? 1 : 9) << "the next key is read as usual";
  }
}

// Letters are absent when a section header follows the value: the action
// keeps what it had, in test mode too; at the end of input they are
// absent as after a key.
TEST_F(ConfigSections, ActionLettersBeforeAHeaderOrTheEnd) {
  for (bool test : {false, true}) {
    // End.Sequence is the last key of default: and has no letters, so the area: header follows its
    // value and the action stays at its initial 0. In the first area Path.Empty stands before the
    // next header and keeps the letters copied from the defaults. In the second it is the last
    // thing in the file, so its action is set anew: 0 normally, 1 in test mode.
    read(ConfigWriter()
             .set("End.Sequence", "y")
             .add_area("Echoes = A\n  End.Sequence = n IS\n  Path.Empty = n")
             .add_area("Echoes = B\n  Path.Empty = n")
             .text(),
         test);
    EXPECT_EQ(def.end_sequence_action, 0) << test;
    // Each area has a single echo, so the index of the echo is also that of the area.
    const message_info_record* a = config.echoes[0].settings;
    const message_info_record* b = config.echoes[1].settings;
    EXPECT_EQ(a->end_sequence_action, test ? 1 : 9) << test;
    EXPECT_EQ(a->path_empty, 0);
    EXPECT_EQ(a->path_empty_action, def.path_empty_action) << "kept the default's letters";
    EXPECT_EQ(b->path_empty_action, test ? 1 : 0) << "the end of input is no header";
  }
}

TEST_F(ConfigSections, Sets) {
  struct Case {
    const char* elements;
    // In ascending order, as members_of returns them.
    std::vector<int> members;
  };
  std::vector<int> mixed = {5, 7, 8, 9};
  // Numbers may be decimal, hexadecimal or octal: 0200 to 0377 is 128 to 255. Of 12abc only the
  // leading digits count, while a single character that is no digit stands for itself. Elements
  // may overlap and come in any order: 0x41 to 'C' already contains 'B', and the result is still
  // A, B, C. The quoted separators and the ''' show that quoting takes away their special meaning.
  const Case cases[] = {
      {"'A' to 'Z'", range('A', 'Z')},
      {"128 to 255", range(128, 255)},
      {"0x80 to 0xFF", range(128, 255)},
      {"0200 TO 0377", range(128, 255)},
      {"'\xE9'", {0xE9}},
      {"'\xFF' to '\xFF'", {255}},
      {"0", {0}},
      {"9", {9}},
      {"12abc", {12}},
      {"5, 7 to 9", mixed},
      {"a", {'a'}},
      {"=", {'='}},
      {"',' , ';' , '\"' , ' ' , '''", {' ', '"', '\'', ',', ';'}},
      {"\"x\" to '{'", {'x', 'y', 'z', '{'}},
      {"'@'", {'@'}},
      {"255 to 255, 0 to 0", {0, 255}},
      {"0x41 to 'C', 'B'", range('A', 'C')},
  };
  for (const auto& c : cases) {
    read(ConfigWriter().add_set("Test", c.elements).text());
    set_entry* set = set_named("Test");
    ASSERT_NE(set, nullptr) << c.elements;
    EXPECT_EQ(members_of(set), c.members) << c.elements;
    EXPECT_EQ(&config.sets.back(), set) << "the newest set is last";
  }
}

// The lookup in the test is exact, so finding "Latin" also shows that an entry keeps the spelling
// of its definition and not that of its use.
TEST_F(ConfigSections, SetNamesIgnoreCase) {
  read(ConfigWriter().set("Body.Alphabet", "lAtIn IS").set("From.Alphabet", "PLAIN IDS").text());
  EXPECT_EQ(def.body_alphabet, set_named("Latin"));
  EXPECT_EQ(def.from_alphabet, set_named("Plain"));
  EXPECT_EQ(def.from_alphabet_action, 11);
}

// A shortened address takes the missing zone and net from the one before it; without any zone so
// far it is 0, and a missing point is 0 too. New nodes go to the head of the list, so the expected
// text runs backwards.
TEST_F(ConfigSections, NodeLists) {
  // In "2:250/10 10 10.0 11 10" the second, third and fifth entries all mean 2:250/10.0 and are
  // dropped, which leaves 11 in front of 10. In "2:250/10 1:2/3 4" the 4 belongs to 1:2, the
  // latest full address.
  const std::pair<const char*, const char*> cases[] = {
      {"2:250/10 11 12.1 3:300/4", "3:300/4.0 2:250/12.1 2:250/11.0 2:250/10.0"},
      {"250/10 11", "0:250/11.0 0:250/10.0"},
      {"1:2/3.4 5.6", "1:2/5.6 1:2/3.4"},
      {"2:250/10 10 10.0 11 10", "2:250/11.0 2:250/10.0"},
      {"2:250/10 2:250/10", "2:250/10.0"},
      {"65535:65535/65535.65535", "65535:65535/65535.65535"},
      {"0:0/0", "0:0/0.0"},
      {"2:250/10 1:2/3 4", "1:2/4.0 1:2/3.0 2:250/10.0"},
  };
  for (const auto& [value, expected] : cases) {
    read(ConfigWriter().set("Ignore_Pkt_To", value).set("Ignore_Pkt_From", value).text());
    EXPECT_EQ(node_text(general_info.ignore_pkt_to), expected) << value;
    EXPECT_EQ(node_text(general_info.ignore_pkt_from), expected) << value;
  }
}

// As with nodes the newest name comes first, but duplicates stay: "A,a" gives both. Blanks around
// a comma do not matter, and a name with a blank in it needs quotes.
TEST_F(ConfigSections, EchoLists) {
  const std::pair<const char*, const char*> cases[] = {
      {"A", "A"},
      {"A, b ,C", "C,b,A"},
      {"A,a", "a,A"},
      {"\"WITH BLANK\", X", "X,WITH BLANK"},
  };
  for (const auto& [value, expected] : cases) {
    read(ConfigWriter().set("Ignore_Echo_List", value).text());
    EXPECT_EQ(name_text(general_info.ignore_echo_list), expected) << value;
  }
}

TEST_F(ConfigSections, Areas) {
  // The first area changes nothing, the second changes four keys and the third just one, so both
  // the copying of the defaults and the independence of the areas can be seen.
  read(ConfigWriter()
           .add_area("Echoes = FOO, BAR")
           .add_area("Echoes = Baz\n"
                     "  Date.Old = 30 ID\n"
                     "  Info_Message.Pass_Subject = \"Other\"\n"
                     "  From.Alphabet = Plain S\n"
                     "  Message.Length = 20000 IS\n")
           .add_area("Echoes = Last\n  Date.Old = 40 IS")
           .text());
  EXPECT_EQ(echo_names(config), (std::vector<std::string>{"FOO", "BAR", "Baz", "Last"}));
  // Four echoes but three records: FOO and BAR come from the same section.
  EXPECT_EQ(config.areas.size(), 3u);

  const echo_entry* foo = &config.echoes[0];
  const echo_entry* bar = &config.echoes[1];
  const echo_entry* baz = &config.echoes[2];
  const echo_entry* last = &config.echoes[3];
  EXPECT_EQ(foo->settings, bar->settings) << "one record per section";
  EXPECT_NE(foo->settings, &def);
  EXPECT_TRUE(differing_keys(*foo->settings, def).empty()) << "an exact copy of the defaults";

  // The names come in the order of the key table, so Date.Old is last although the area sets it
  // first.
  EXPECT_EQ(differing_keys(*baz->settings, def),
            (std::vector<std::string>{"Info_Message.Pass_Subject", "Message.Length",
                                      "From.Alphabet", "Date.Old"}));
  EXPECT_EQ(baz->settings->date_old, 30);
  // ID is 8 + 2.
  EXPECT_EQ(baz->settings->date_old_action, 10);
  EXPECT_STREQ(baz->settings->info_message_pass_subject, "Other");
  // The area's text must replace the pointer in its own copy only and leave the defaults
  // untouched.
  EXPECT_STREQ(def.info_message_pass_subject, "Your message was passed on");
  EXPECT_EQ(baz->settings->from_alphabet, set_named("Plain"));
  EXPECT_EQ(baz->settings->from_alphabet_action, 1);
  EXPECT_EQ(baz->settings->message_length, 20000);

  // Each area starts from the defaults, not from the area before it.
  EXPECT_EQ(differing_keys(*last->settings, def), (std::vector<std::string>{"Date.Old"}));
  EXPECT_EQ(last->settings->date_old, 40);
}

// Words ending in a colon that stand where a value is read are values:
// only one where a key or a section is expected is a section header.
TEST_F(ConfigSections, ValuesEndingInAColonAreNoSectionHeaders) {
  // The colons stand in different kinds of value: strings, a quoted text, an echo list, set
  // elements and, with "area:" as the sysop, the exact word that would otherwise open a new
  // section.
  read(ConfigWriter()
           .set("Mail.Inbound", "in:")
           .set("System.Sysop", "\"Joe: the sysop\"")
           .set("Mail.Bad_Area", "BAD:")
           .set("Ignore_Echo_List", "LOCAL:, OTHER")
           .add_set("Colons", "':', ':' to ':'")
           .add_area("Echoes = A:, B\n  System.Sysop = area:")
           .text());
  EXPECT_STREQ(general_info.mail_inbound, "in:/");
  EXPECT_STREQ(general_info.mail_bad_area, "BAD:");
  EXPECT_STREQ(config.def.system_sysop, "Joe: the sysop");
  EXPECT_EQ(echo_names(config), (std::vector<std::string>{"A:", "B"}));
  EXPECT_STREQ(config.areas.back().system_sysop, "area:");
}

TEST_F(ConfigSections, IndirectFileInsideAKey) {
  sandbox_.write_file("level.cfg", "3");
  // The working directory belongs to the whole process, so it is saved here and restored before
  // the checks; otherwise later tests would run inside the sandbox.
  std::string cwd = std::filesystem::current_path();
  // The name after the @ is relative, so the file is found only from within the sandbox directory.
  std::filesystem::current_path(sandbox_.dir());
  read(ConfigWriter().set("Log.Level", "@level.cfg").text());
  std::filesystem::current_path(cwd);
  EXPECT_EQ(general_info.log_level, 3);
  EXPECT_EQ(general_info.log_screen_level, 5) << "reading went on after the file";
}

TEST_F(ConfigSections, ExampleConfiguration) {
  // Binary mode hands the bytes over unchanged, line ends included.
  std::ifstream in(std::string(source_dir) + "/examples/QEB.Cfg", std::ios::binary);
  ASSERT_TRUE(in) << "examples/QEB.Cfg is missing";
  std::ostringstream text;
  text << in.rdbuf();
  read(text.str());
  EXPECT_STREQ(general_info.mail_inbound, "inbound/");
  EXPECT_STREQ(general_info.log_file_name, "QEB.Log");
  EXPECT_STREQ(general_info.stat_file_name, "QEB.Sta");
  EXPECT_STREQ(general_info.mail_bad_area, "BAD_MSGS");
  EXPECT_EQ(def.system_zone, 2);
  EXPECT_EQ(def.system_net, 250);
  EXPECT_EQ(def.system_node, 10);
  EXPECT_EQ(def.system_point, 0);
  EXPECT_STREQ(def.info_message_pass_file_name, "pass.tpl");
  EXPECT_STREQ(def.info_message_delete_file_name, "delete.tpl");
  // Has to stop the test, because back() on an empty vector is undefined behaviour.
  ASSERT_FALSE(config.echoes.empty());
  EXPECT_NE(config.echoes.back().settings, &def);
  // The last area of the example is expected to change at least one default, so that it really
  // shows what an area is for.
  EXPECT_FALSE(differing_keys(*config.echoes.back().settings, def).empty());
}

}  // namespace
}  // namespace qeb::test
