// The checks that read a message's character set, in-process on built
// messages: the reading of UTF-8 (every malformed class), the kludges that
// declare the set, and the alphabet and length checks of the header fields,
// the text and the ORIGIN lines with Message.Charset on and off, each
// compared by its exact failure texts.
#include "checker/checks/charset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "checker/checks/message_level.h"
#include "tests/checker/checks/check_fixture.h"

namespace qeb::test {
namespace {

using Texts = std::vector<std::string>;

const std::uint8_t* bytes_of(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// --- Reading UTF-8 ----------------------------------------------------------

TEST(Utf8Reading, WellFormedCharactersAndEveryMalformedClass) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint8_t size;  // 0: malformed
    std::uint32_t code;
  };
  const Case cases[] = {
      {"ASCII", "A", 1, 0x41},
      {"two bytes, the lowest", "\xC2\x80", 2, 0x80},
      {"two bytes", "\xC3\xA9", 2, 0xE9},
      {"three bytes", "\xE2\x82\xAC", 3, 0x20AC},
      {"three bytes, the lowest", "\xE0\xA0\x80", 3, 0x800},
      {"the last before the surrogates", "\xED\x9F\xBF", 3, 0xD7FF},
      {"four bytes", "\xF0\x9F\x98\x80", 4, 0x1F600},
      {"the highest code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"a continuation byte alone", "\x80", 0, 0},
      {"the last continuation byte alone", "\xBF", 0, 0},
      {"over-long in two bytes (C0)", "\xC0\xAF", 0, 0},
      {"over-long in two bytes (C1)", "\xC1\xBF", 0, 0},
      {"over-long in three bytes", "\xE0\x80\xAF", 0, 0},
      {"over-long in four bytes", "\xF0\x80\x80\xAF", 0, 0},
      {"the first surrogate", "\xED\xA0\x80", 0, 0},
      {"the last surrogate", "\xED\xBF\xBF", 0, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"a lead byte beyond F4", "\xF5\x80\x80\x80", 0, 0},
      {"the byte FF", "\xFF", 0, 0},
      {"two bytes cut by the end", "\xC3", 0, 0},
      {"three bytes cut by the end", "\xE2\x82", 0, 0},
      {"four bytes cut by the end", "\xF0\x9F\x98", 0, 0},
      {"cut by an ASCII byte",
       "\xC3"
       "A",
       0, 0},
      {"cut by a new lead byte", "\xE2\xC3\xA9", 0, 0},
  };
  for (const Case& c : cases) {
    const utf8_char read = read_utf8(bytes_of(c.bytes), bytes_of(c.bytes) + c.bytes.size());
    EXPECT_EQ(read.size, c.size) << c.name;
    EXPECT_EQ(read.code, c.code) << c.name;
  }
}

TEST(Utf8Reading, LengthCountsCharactersAndEachMalformedByteAsOne) {
  const std::pair<std::string, std::uint16_t> cases[] = {
      {"", 0},
      {"Origin", 6},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 6},  // Привет
      {"a\xE2\x82\xAC"
       "b\xF0\x9F\x98\x80",
       4},
      {"\x80\x80"
       "A",
       3},
      {"\xE2\x82"
       "A",
       3},  // a cut sequence: its two bytes count
  };
  for (const auto& [text, length] : cases) {
    EXPECT_EQ(utf8_length(bytes_of(text), static_cast<std::uint16_t>(text.size())), length) << text;
  }
}

// --- The message checks -------------------------------------------------------

// Cyrillic and other names in the bytes of their character sets.
const std::string ivan_utf8 =
    "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2";  // Иван
                                                                                          // Петров
const std::string ivan_cp866 = "\x88\xA2\xA0\xAD \x8F\xA5\xE2\xE0\xAE\xA2";  // Иван Петров
const std::string pyotr_cp866 = "\x8F\xF1\xE2\xE0";                          // Пётр
const std::string jose_latin1 =
    "Jos\xE9 Garc\xED"
    "a";  // José García
const std::string jose_utf8 =
    "Jos\xC3\xA9 Garc\xC3\xAD"
    "a";

// A context whose configuration has the sets of a node that carries mail in
// several character sets: Names (code page 437's letters, and every letter
// of UTF-8) with its forms for CP866 and LATIN-1, Text (any character) and
// None; the alphabet checks of all fields and lines on with S, the ORIGIN
// limits at 79, and Message.Charset on.
class CharsetCheckTest : public CheckTest {
 protected:
  void SetUp() override {
    configuration& config = test_.config;
    names_ = &add_set("Names", 0x80, 0xA5);
    names_->members[0xE1] = 1;
    names_->characters.assign(letter_ranges, letter_ranges + n_letter_ranges);
    set_entry& cp866 = add_set("Names.CP866", 0x80, 0xAF);
    for (int c = 0xE0; c <= 0xF7; ++c) cp866.members[c] = 1;
    set_entry& latin1 = add_set("Names.LATIN-1", 0xC0, 0xFF);
    text_ = &add_set("Text", 0x80, 0xFF);
    text_->characters.push_back({0x80, max_code_point});
    none_ = &add_set("None", 0, 0);
    config.set_forms.push_back(form_of(names_, "CP866", &cp866));
    config.set_forms.push_back(form_of(names_, "LATIN-1", &latin1));

    message_info_record& s = config.def;
    s.message_charset = true;
    s.from_alphabet = s.to_alphabet = s.subject_alphabet = names_;
    s.from_alphabet_action = s.to_alphabet_action = s.subject_alphabet_action = action_S;
    s.body_alphabet = text_;
    s.body_alphabet_action = action_S;
    s.origin_alphabet = s.gated_origin_alphabet = text_;
    s.origin_alphabet_action = s.gated_origin_alphabet_action = action_S;
    s.origin_max_len = s.gated_origin_max_len = 79;
    s.origin_max_len_action = s.gated_origin_max_len_action = action_S;
  }

  set_entry& add_set(const char* name, int first, int last) {
    set_entry& set = test_.config.sets.emplace_back();
    set.name = const_cast<char*>(name);
    for (int c = first; c <= last && c != 0; ++c) set.members[c] = 1;
    return set;
  }

  static set_form form_of(const set_entry* base, const char* charset, const set_entry* form) {
    set_form f{};
    f.base = base;
    std::strcpy(f.charset, charset);
    f.form = form;
    return f;
  }

  // Checks a message of the area TEST: its kludge lines (each ended by a
  // CR), its From name, its text lines and its ORIGIN line.
  Texts check(const std::string& kludges, const std::string& from, const std::string& body,
              const std::string& origin = " * Origin: A node (2:250/100)") {
    MessageParts parts;
    parts.from = from;
    parts.text = "AREA:TEST\r" + kludges + body + origin + "\rSEEN-BY: 250/10\r";
    parts.text.push_back('\0');
    message_ = std::make_unique<TestMessage>(ctx, parts);
    ctx.message_failures = {};
    edit_message(ctx);
    return failures();
  }

  set_entry* names_ = nullptr;
  set_entry* text_ = nullptr;
  set_entry* none_ = nullptr;
};

TEST_F(CharsetCheckTest, TheKludgesThatDeclareTheCharacterSet) {
  struct Case {
    const char* name;
    std::string kludges;  // the lines after the AREA line
    bool declared;
    const char* charset;
  };
  const Case cases[] = {
      {"none", "", false, ""},
      {"CHRS with its level",
       "\x01"
       "CHRS: UTF-8 4\r",
       true, "UTF-8"},
      {"CHRS in small letters",
       "\x01"
       "CHRS: utf-8 4\r",
       true, "UTF-8"},
      {"CHRS without a blank",
       "\x01"
       "CHRS:CP866 2\r",
       true, "CP866"},
      {"CHRS among other kludges, CR LF ends",
       "\x01MSGID: 2:250/100 5f3a0001\r\n\x01"
       "CHRS: LATIN-1 2\r\n\x01TZUTC: 0100\r",
       true, "LATIN-1"},
      {"an alias",
       "\x01"
       "CHRS: +7_FIDO 2\r",
       true, "CP866"},
      {"CHARSET",
       "\x01"
       "CHARSET: KOI8-R\r",
       true, "KOI8-R"},
      {"CODEPAGE alone",
       "\x01"
       "CODEPAGE: 866\r",
       true, "CP866"},
      {"IBMPC alone",
       "\x01"
       "CHRS: IBMPC 2\r",
       true, "CP437"},
      {"IBMPC with CODEPAGE",
       "\x01"
       "CHRS: IBMPC 2\r\x01"
       "CODEPAGE: 866\r",
       true, "CP866"},
      {"the same set twice",
       "\x01"
       "CHRS: CP866 2\r\x01"
       "CHRS: IBM866 2\r",
       true, "CP866"},
      {"CHRS and CODEPAGE agree",
       "\x01"
       "CHRS: CP866 2\r\x01"
       "CODEPAGE: 866\r",
       true, "CP866"},
      {"an unknown set",
       "\x01"
       "CHRS: MAC 2\r",
       true, "MAC"},
      {"two different CHRS lines",
       "\x01"
       "CHRS: CP866 2\r\x01"
       "CHRS: UTF-8 4\r",
       false, ""},
      {"CHRS and CODEPAGE disagree",
       "\x01"
       "CHRS: LATIN-1 2\r\x01"
       "CODEPAGE: 866\r",
       false, ""},
      {"an empty name",
       "\x01"
       "CHRS: \r",
       false, ""},
      {"a name too long",
       "\x01"
       "CHRS: " +
           std::string(32, 'X') + " 2\r",
       false, ""},
      {"after a text line",
       "Hello.\r\x01"
       "CHRS: UTF-8 4\r",
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c.kludges, "Joe Sysop", "Hello.\r");
    EXPECT_EQ(ctx.charset.declared, c.declared);
    EXPECT_STREQ(ctx.charset.name, c.charset);
    EXPECT_EQ(ctx.charset.utf8, std::strcmp(c.charset, "UTF-8") == 0);
  }
  // A text that ends within its first kludge line.
  MessageParts parts;
  parts.text =
      "AREA:TEST\r\x01"
      "CHRS: UTF-8 4";
  message_ = std::make_unique<TestMessage>(ctx, parts);
  edit_message(ctx);
  EXPECT_FALSE(ctx.charset.declared);
}

TEST_F(CharsetCheckTest, FromNamesInTheirCharacterSets) {
  const std::string utf8 =
      "\x01"
      "CHRS: UTF-8 4\r";
  const std::string cp866 =
      "\x01"
      "CHRS: CP866 2\r";
  const std::string latin1 =
      "\x01"
      "CHRS: LATIN-1 2\r";
  auto illegal = [](const char* what, unsigned offset) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "Illegal character %s found at offset %u (0x%02X) in 'From' name field.", what,
                  offset, offset);
    return std::string(text);
  };
  struct Case {
    const char* name;
    bool key;  // Message.Charset
    std::string kludges;
    std::string from;
    Texts expected;
  };
  const Case cases[] = {
      // Without the key, or without a kludge, bytes against the set as given.
      {"UTF-8 without a kludge", true, "", ivan_utf8, {illegal("0xD0", 0)}},
      {"UTF-8 with the key off", false, utf8, ivan_utf8, {illegal("0xD0", 0)}},
      {"CP866 with the key off", false, cp866, pyotr_cp866, {illegal("0xF1", 1)}},
      {"code page 437 without a kludge", true, "", "Fran\x87ois", {}},
      // UTF-8 read as characters.
      {"Cyrillic in UTF-8", true, utf8, ivan_utf8, {}},
      {"Latin in UTF-8", true, utf8, jose_utf8, {}},
      {"a snowman in UTF-8", true, utf8, "Joe \xE2\x98\x83", {illegal("U+2603", 4)}},
      {"Latin-1 bytes declared UTF-8", true, utf8, jose_latin1, {illegal("0xE9", 3)}},
      {"a stray continuation byte",
       true,
       utf8,
       "Jo\x80"
       "e",
       {illegal("0x80", 2)}},
      {"an over-long sequence",
       true,
       utf8,
       "Jo\xC0\xAF"
       "e",
       {illegal("0xC0", 2)}},
      {"a surrogate",
       true,
       utf8,
       "Jo\xED\xA0\x80"
       "e",
       {illegal("0xED", 2)}},
      {"beyond U+10FFFF", true, utf8, "Jo\xF4\x90\x80\x80", {illegal("0xF4", 2)}},
      {"a cut sequence", true, utf8, "Jo\xD0", {illegal("0xD0", 2)}},
      {"an ASCII control byte",
       true,
       utf8,
       "Jo\x01"
       "e",
       {illegal("0x01", 2)}},
      // 8-bit sets through their forms.
      {"CP866 through its form", true, cp866, ivan_cp866, {}},
      {"CP866 with a yo", true, cp866, pyotr_cp866, {}},
      {"CP866 with box drawing", true, cp866, "\x8F\xB3\xE2", {illegal("0xB3", 1)}},
      {"CP866 by CODEPAGE",
       true,
       "\x01"
       "CODEPAGE: 866\r",
       pyotr_cp866,
       {}},
      {"Latin-1 through its form", true, latin1, jose_latin1, {}},
      {"Latin-1 without a kludge", true, "", jose_latin1, {illegal("0xE9", 3)}},
      {"a set without a form",
       true,
       "\x01"
       "CHRS: KOI8-R 2\r",
       pyotr_cp866,
       {illegal("0xF1", 1)}},
      {"two different declarations", true, cp866 + utf8, pyotr_cp866, {illegal("0xF1", 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_.config.def.message_charset = c.key;
    EXPECT_EQ(check(c.kludges, c.from, "Hello.\r"), c.expected);
  }
}

TEST_F(CharsetCheckTest, ASetWithoutCharactersForbidsAllBeyondAsciiInUtf8) {
  test_.config.def.from_alphabet = none_;
  EXPECT_EQ(check("\x01"
                  "CHRS: UTF-8 4\r",
                  jose_utf8, "Hello.\r"),
            (Texts{"Illegal character U+00E9 found at offset 3 (0x03) in 'From' name field."}));
  // Its bytes 128 to 255 are no characters of UTF-8.
  test_.config.def.from_alphabet = text_;
  text_->characters.clear();
  EXPECT_EQ(check("\x01"
                  "CHRS: UTF-8 4\r",
                  jose_utf8, "Hello.\r"),
            (Texts{"Illegal character U+00E9 found at offset 3 (0x03) in 'From' name field."}));
}

TEST_F(CharsetCheckTest, TheTextInUtf8) {
  const std::string utf8 =
      "\x01"
      "CHRS: UTF-8 4\r";
  // "AREA:TEST\r" and the kludge take 10 + 15 bytes.
  struct Case {
    const char* name;
    std::string kludges;
    std::string body;
    Texts expected;
  };
  const Case cases[] = {
      {"Cyrillic, Latin and symbols",
       utf8,
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, J\xC3\xA9r\xC3\xB4me! \xE2\x80\x94 "
       "\xE2\x98\x83\r",
       {}},
      {"a long ASCII line, then a malformed one",
       utf8,
       std::string(100, 'a') + "\r" + "ok \xC3\xA9 then \xC3(\r",
       {"Illegal character 0xC3 found at offset 137 (0x0089) in message text."}},
      {"a control byte after a character",
       utf8,
       "\xC3\xA9 and a BEL\x07\r",
       {"Illegal character 0x07 found at offset 37 (0x0025) in message text."}},
      {"a BEL before any character",
       utf8,
       "BEL\x07 \xC3\xA9\r",
       {"Illegal character 0x07 found at offset 28 (0x001C) in message text."}},
      {"the soft CR 0x8D is no UTF-8",
       utf8,
       "soft\x8D"
       "CR\r",
       {"Illegal character 0x8D found at offset 29 (0x001D) in message text."}},
      {"the soft CR in an 8-bit text",
       "",
       "soft\x8D"
       "CR\r",
       {}},
      {"a kludge line is not read", utf8 + "\x01PID: \xFF\r", "ok\r", {}},
      {"only the first failure",
       utf8,
       "\x80\r\xFF\r",
       {"Illegal character 0x80 found at offset 25 (0x0019) in message text."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.kludges, "Joe Sysop", c.body), c.expected);
  }
  // A character the set lacks.
  test_.config.def.body_alphabet = none_;
  EXPECT_EQ(check(utf8, "Joe Sysop", "ok \xD0\x96\r"),
            (Texts{"Illegal character U+0416 found at offset 28 (0x001C) in message text."}));
}

TEST_F(CharsetCheckTest, TheOriginLimitsCountCharactersInUtf8) {
  const std::string utf8 =
      "\x01"
      "CHRS: UTF-8 4\r";
  // " * Origin: " and " (2:250/100)": 23 characters; the name fills the rest
  // with two-byte Cyrillic letters.
  auto origin = [](const char* tag, int letters) {
    std::string line = tag;
    for (int i = 0; i < letters; ++i) line += "\xD0\x96";
    return line + " (2:250/100)";
  };
  const std::uint16_t at = static_cast<std::uint16_t>(10 + utf8.size() + 7);  // after "Hello.\r"
  char offset[32];
  std::snprintf(offset, sizeof offset, "%u (0x%04X)", at, at);
  struct Case {
    const char* name;
    std::string kludges;
    std::string origin;
    Texts expected;
  };
  const Case cases[] = {
      {"79 characters of 135 bytes", utf8, origin(" * Origin: ", 56), {}},
      {"80 characters",
       utf8,
       origin(" * Origin: ", 57),
       {std::string("ORIGIN line (80 chars) at offset ") + offset + " exceeds max of 79 chars."}},
      {"79 bytes without a kludge", "", " * Origin: " + std::string(56, 'x') + " (2:250/100)", {}},
      {"the same line without a kludge",
       "",
       origin(" * Origin: ", 56),
       {std::string("ORIGIN line (135 bytes) at offset ") + offset + " exceeds max of 79 bytes."}},
      {"a gated line of 79 characters", utf8, origin(" # Origin: ", 56), {}},
      {"a gated line of 80 characters",
       utf8,
       origin(" # Origin: ", 57),
       {std::string("Gated ORIGIN line (80 chars) at offset ") + offset +
        " exceeds max of 79 chars."}},
      {"a malformed byte",
       utf8,
       " * Origin: Caf\xE9 (2:250/100)",
       {std::string("ORIGIN line at offset ") + offset + " has illegal character 0xE9."}},
  };
  test_.config.def.origin_alphabet = test_.config.def.gated_origin_alphabet = text_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string kludges = c.kludges.empty() ? std::string(utf8.size(), '\n') : c.kludges;
    EXPECT_EQ(check(kludges, "Joe Sysop", "Hello.\r", c.origin), c.expected);
  }
  // A character the ORIGIN line's set lacks.
  test_.config.def.origin_alphabet = none_;
  EXPECT_EQ(
      check(utf8, "Joe Sysop", "Hello.\r", " * Origin: Snow \xE2\x98\x83 (2:250/100)"),
      (Texts{std::string("ORIGIN line at offset ") + offset + " has illegal character U+2603."}));
}

// The text scan of UTF-8 messages against a model that reads every line of
// the text before the control area, character by character: random lines
// of ASCII, well-formed characters, malformed bytes and control bytes, with
// both widths of the line search.  Seeded, so a failure repeats.
TEST_F(CharsetCheckTest, TheTextScanInUtf8AgreesWithAModel) {
  std::mt19937 random(24);
  auto pick = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  const char* const pieces[] = {
      "a",    "Hello, world. ", "\xD0\x96",     "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
      "\x80", "\xC3",           "\xED\xA0\x80", "\xC0\xAF",     "\x07",
      "\x10", "\x7F",           "\x8D",         "\xFF",         "\t",
      "\n"};
  // The model: the text offset of the first byte that fails, or -1.
  auto model = [](const std::string& text, const set_entry* set) {
    std::size_t line = text.find('\r') + 1;  // after the AREA line
    while (line < text.size()) {
      std::size_t cr = text.find('\r', line);
      if (cr == std::string::npos) break;
      std::size_t begin = line;
      while (begin < cr && text[begin] == '\n') ++begin;
      std::size_t end = cr;
      while (end > begin && text[end - 1] == '\n') --end;
      if (text.compare(begin, 10, " * Origin:") == 0) break;
      if (begin < end && text[begin] != '\x01') {
        const auto* p = bytes_of(text) + begin;
        const auto* e = bytes_of(text) + end;
        while (p < e) {
          if (*p < 0x80) {
            bool ok = *p == '\t' || *p == '\n' || (*p >= 0x20 && *p < 0x7F) ||
                      (*p != 0 && set->members[*p]);
            if (!ok) return static_cast<long>(p - bytes_of(text));
            ++p;
            continue;
          }
          utf8_char c = read_utf8(p, e);
          if (c.size == 0 || !set_has_character(set, c.code))
            return static_cast<long>(p - bytes_of(text));
          p += c.size;
        }
      }
      line = cr + 1;
    }
    return -1L;
  };
  set_entry& glyphs = add_set("Glyphs", 0x10, 0x10);
  glyphs.members[0x7F] = 1;
  glyphs.characters.push_back({0x400, 0x4FF});
  test_.config.def.body_alphabet = &glyphs;
  for (int round = 0; round < 400; ++round) {
    std::string body;
    const int lines = 1 + pick(6);
    for (int l = 0; l < lines; ++l) {
      const int n = pick(40);
      for (int k = 0; k < n; ++k) {
        // Mostly good pieces, so that failures come late in the text.
        body += pieces[pick(10) < 8 ? pick(5) : pick(16)];
      }
      body += pick(8) == 0 ? "\r\n" : "\r";
    }
    for (bool wide : {false, true}) {
      test_.checks.line_search = {true, wide && wide_line_search_available()};
      const Texts found = check(
          "\x01"
          "CHRS: UTF-8 4\r",
          "Joe", body);
      const std::string text =
          "AREA:TEST\r\x01"
          "CHRS: UTF-8 4\r" +
          body;
      const long at = model(text, &glyphs);
      ASSERT_EQ(found.empty(), at < 0) << round << ": " << (found.empty() ? "" : found[0]);
      if (at >= 0) {
        char where[40];
        std::snprintf(where, sizeof where, " (0x%04lX) in message text.", at);
        ASSERT_NE(found[0].find(where), std::string::npos) << round << ": " << found[0];
      }
    }
  }
}

}  // namespace
}  // namespace qeb::test
