// The base configuration for tests and its overrides.
#include "tests/support/config_writer.h"

#include <strings.h>

#include <algorithm>

namespace qeb::test {

namespace {

// The lengths are compared first, so strncasecmp reads exactly a.size() characters of both. That
// matters because a string_view need not end in a null byte. "log.level" matches "Log.Level",
// while "Log" does not.
bool same_key(const std::string& a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Consulted by set() just for a key that has no row yet. Besides keys the base leaves out, such as
// Stat.File, it lists the general: keys of the base, so that one taken out with remove() and set
// again returns to general: and not to default:.
const char* const general_keys[] = {
    "Info_Message.Kill_Sent", "Log.Level",       "Log.File",
    "Log.Screen_Level",       "Log.Error_Stats", "Mail.Error_Stats",
    "Mail.Inbound",           "Mail.Bad_Area",   "Stat.Max_Nr_To_Node",
    "Max_Nr_Per_Packet",      "Stat.File",       "Ignore_Illegal_Packet_Ending",
    "Ignore_Pkt_To",          "Ignore_Pkt_From", "Ignore_Echo_List",
    "Mail.Unpack",            "Mail.Unpack_Max_Members",
    "Mail.Unpack_Max_Ratio",  "Mail.Unpack_Reserve",
    "Stat.Max_Nr_Per_Run",    "Mail.Keep_Originals",     "Mail.Keep_Days",
};

}  // namespace

// The rows keep the order given here, and text() writes them in that order. Values are plain text,
// quotes and action letters included, and are not checked.
ConfigWriter::ConfigWriter() {
  general_ = {
      {"Info_Message.Kill_Sent", "n"}, {"Log.Level", "5"},
      {"Log.File", "QEB.Log"},         {"Log.Screen_Level", "5"},
      {"Log.Error_Stats", "y"},        {"Mail.Error_Stats", "n"},
      {"Mail.Inbound", "in/"},         {"Mail.Bad_Area", "BAD_MSGS"},
      {"Stat.Max_Nr_To_Node", "10"},   {"Max_Nr_Per_Packet", "100"},
  };
  // The alphabet and zone rows of default_ refer to Latin and Zones by name. set() and remove() do
  // not reach this list.
  sets_ = {
      {"Plain", "0"},
      {"Latin", "128 to 255"},
      {"Zones", "1 to 6"},
  };
  // The two template names here and Mail.Inbound above are the names install() creates in the
  // sandbox, so they have to change together.
  default_ = {
      {"System.Domain", "fidonet"},
      {"System.Zone", "2"},
      {"System.Net", "250"},
      {"System.Node", "10"},
      {"System.Point", "0"},
      {"System.Sysop", "\"Joe Sysop\""},
      {"Info_Message.Pass_File", "pass.tpl"},
      {"Info_Message.Pass_Subject", "\"Your message was passed on\""},
      {"Info_Message.Delete_File", "delete.tpl"},
      {"Info_Message.Delete_Subject", "\"Your message was deleted\""},
      {"Message.Length", "16384 IS"},
      {"From.Alphabet", "Latin IS"},
      {"From.Empty", "y IS"},
      {"From.Length", "y IS"},
      {"To.Alphabet", "Latin IS"},
      {"To.Empty", "y IS"},
      {"To.Length", "y IS"},
      {"Subject.Alphabet", "Latin IS"},
      {"Subject.Empty", "n IS"},
      {"Subject.Length", "y IS"},
      {"Date.Bad", "y IS"},
      {"Date.One_Space_OK", "y"},
      {"Date.Old", "0 IS"},
      {"Date.New", "n IS"},
      {"Body.Alphabet", "Latin IS"},
      {"Gated_Origin.Sequence", "y IS"},
      {"Gated_Origin.Max_Len", "255 IS"},
      {"Gated_Origin.Alphabet", "Latin IS"},
      {"Origin.Exist", "y IS"},
      {"Origin.Sequence", "y IS"},
      {"Origin.Max_Nr", "1 IS"},
      {"Origin.Max_Len", "79 IS"},
      {"Origin.Alphabet", "Latin IS"},
      {"Origin.Node", "y IS"},
      {"Origin.Default_Zone", "n"},
      {"Origin.Ending", "y IS"},
      {"Origin.Zones", "Zones IS"},
      {"Seen_By.Exist", "y IS"},
      {"Seen_By.Sequence", "y IS"},
      {"Seen_By.Max_Len", "255 IS"},
      {"Seen_By.Node", "y IS"},
      {"Seen_By.Node_Dupes_OK", "n"},
      {"Seen_By.Node_Sort_OK", "n"},
      {"Seen_By.Max_Nodes", "2000 IS"},
      {"Seen_By.Empty", "y IS"},
      {"Path.Exist", "y IS"},
      {"Path.Sequence", "y IS"},
      {"Path.Max_Len", "255 IS"},
      {"Path.Node", "y IS"},
      {"Path.Node_4D_OK", "y"},
      {"Path.Max_Nodes", "200 IS"},
      {"Path.Empty", "y IS"},
      {"End.Sequence", "y IS"},
  };
}

// An existing row keeps its place and the spelling of its key; its value is replaced whole.
// set("date.old", "30 IS") turns "Date.Old = 0 IS" into "Date.Old = 30 IS".
ConfigWriter& ConfigWriter::set(std::string_view key, std::string_view value) {
  for (auto* rows : {&general_, &default_}) {
    for (auto& row : *rows) {
      if (same_key(row.key, key)) {
        row.value = value;
        return *this;
      }
    }
  }
  // Reached when neither section has the key, so a key never gets a second row.
  bool general = std::any_of(std::begin(general_keys), std::end(general_keys),
                             [&](const char* name) { return same_key(name, key); });
  (general ? general_ : default_).push_back({std::string(key), std::string(value)});
  return *this;
}

// Searches both sections and does nothing for an absent key. A later set() of the key adds it at
// the end of its section, not at its old place.
ConfigWriter& ConfigWriter::remove(std::string_view key) {
  for (auto* rows : {&general_, &default_}) {
    rows->erase(std::remove_if(rows->begin(), rows->end(),
                               [&](const Row& row) { return same_key(row.key, key); }),
                rows->end());
  }
  return *this;
}

// Names are not compared with those present: adding "Latin" again writes a second line for it and
// leaves the first.
ConfigWriter& ConfigWriter::add_set(std::string_view name, std::string_view elements) {
  sets_.emplace_back(std::string(name), std::string(elements));
  return *this;
}

// text() indents just the first line of the body, so further lines must bring their own
// indentation.
ConfigWriter& ConfigWriter::add_area(std::string_view body) {
  areas_.emplace_back(body);
  return *this;
}

// Successive pieces are joined with nothing between them; the caller supplies the newlines.
ConfigWriter& ConfigWriter::append(std::string_view raw) {
  tail_ += raw;
  return *this;
}

// Builds the text anew from the current rows, so it can be called between changes. A row comes out
// as "  Log.Level = 5"; the raw tail follows the last area unchanged.
std::string ConfigWriter::text() const {
  std::string text = "; written by the test support\ngeneral:\n";
  for (const auto& row : general_) text += "  " + row.key + " = " + row.value + "\n";
  text += "sets:\n";
  for (const auto& [name, elements] : sets_) text += "  " + name + " = " + elements + "\n";
  text += "default:\n";
  for (const auto& row : default_) text += "  " + row.key + " = " + row.value + "\n";
  for (const auto& area : areas_) text += "area:\n  " + area + "\n";
  text += tail_;
  return text;
}

// No newline stands between "&why." and "It was passed on.", so both are on one line of the
// template.
const char* ConfigWriter::pass_template() {
  return "Hello &from.,\n"
         "\n"
         "your message in &area. had these problems:\n"
         "&why."
         "It was passed on.\n"
         "&SysOp.\n";
}

const char* ConfigWriter::delete_template() {
  return "Hello &from.,\n"
         "\n"
         "your message in &area. was deleted because:\n"
         "&why."
         "&SysOp.\n";
}

// The name parameter changes the configuration file's name alone. The other names are fixed, so a
// test that sets Mail.Inbound or a template key to something else must create that itself.
void ConfigWriter::install(const Sandbox& sandbox, std::string_view name) const {
  sandbox.write_file(name, text());
  sandbox.write_file("pass.tpl", pass_template());
  sandbox.write_file("delete.tpl", delete_template());
  sandbox.make_dir("in");
}

}  // namespace qeb::test
