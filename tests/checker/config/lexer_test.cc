// The configuration lexer in-process: how text is cut into tokens, indirect
// files, text reading with CR LF line ends and the small helpers.
#include "checker/config/lexer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/checker/config/config_helpers.h"

namespace qeb::test {
namespace {

using Tokens = std::vector<std::string>;

// One input and the tokens it must be cut into, in order. Double quotes and escaping backquotes
// are gone from the expected tokens, while a character constant keeps its single quotes.
struct TokenCase {
  const char* what;
  std::string text;
  Tokens tokens;
};

// Whole lists are compared, so a token too many or too few fails like a wrong one. A word can end
// without a blank: a"b c"d gives a, then b c, then d. A single quote is special at the start of a
// token but not inside a word, so it's stays whole.
TEST(Lexer, CutsTokens) {
  // The longest token accepted. The x after it in the row shows that reading goes on normally at
  // the limit.
  const std::string long_word(256, 'w');
  const TokenCase cases[] = {
      {"no blanks around = and ,", "a=b,c", {"a", "=", "b", ",", "c"}},
      {"blanks of every kind", " \t\v\f\r a \r\n\tb ", {"a", "b"}},
      {"a comment runs to the line end",
       "key = value ; = , \"x\nnext",
       {"key", "=", "value", "next"}},
      {"a semicolon ends a word", "word;comment\nnext", {"word", "next"}},
      {"a comment at the end of input", "a ;c", {"a"}},
      {"last word without a line end", "Mail.Bad_Area = BAD", {"Mail.Bad_Area", "=", "BAD"}},
      {"quotes keep blanks, ; = , and line ends", "\"a;b = c,\nd\"", {"a;b = c,\nd"}},
      {"backquote escapes", "\"x``y`\"z\"", {"x`y\"z"}},
      {"a backquote takes any character", "\"`a`;\"", {"a;"}},
      {"empty quoted string is a token", "\"\" x", {"", "x"}},
      {"a quote ends a word and starts a string", "a\"b c\"d", {"a", "b c", "d"}},
      {"character constant", "'x' y", {"'x'", "y"}},
      {"three single quotes", "'''", {"'''"}},
      {"character constant of a special character", "';''\"'' '", {"';'", "'\"'", "' '"}},
      {"a single quote inside a word", "it's", {"it's"}},
      {"high bytes are word characters", "\xE9t\xE9=\xFF", {"\xE9t\xE9", "=", "\xFF"}},
      {"256 characters are one token", long_word + " x", {long_word, "x"}},
      {"nothing but blanks and comments", "  ; only a comment\n\n", {}},
      {"empty input", "", {}},
  };
  // One sandbox serves all rows, as none of them names an indirect file.
  Sandbox sandbox;
  for (const auto& c : cases) {
    EXPECT_EQ(tokens_of(sandbox, c.text), c.tokens) << c.what;
  }
}

// Reading "last" already takes the look-ahead to the end of input, yet the word must still be
// delivered. After that, asking again has to give the same answer each time.
TEST(Lexer, EndOfInputIsSticky) {
  Sandbox sandbox;
  lexer_state lexer;
  open_config_text(lexer, sandbox, "last");
  ASSERT_NE(get_token(lexer), nullptr);
  EXPECT_EQ(get_token(lexer), nullptr);
  // After the end the state describes an empty token and not the leftover "last".
  EXPECT_EQ(lexer.token_length, 0);
  // Points at the start and not one before it, so that a caller can read the character without
  // first testing for an empty token.
  EXPECT_EQ(lexer.token_last_char, lexer.token);
  EXPECT_EQ(get_token(lexer), nullptr);
  EXPECT_EQ(get_next_char(lexer), -1);
  close_config_files(lexer);
}

TEST(Lexer, TokenLastChar) {
  Sandbox sandbox;
  lexer_state lexer;
  open_config_text(lexer, sandbox, "general: \"\" ab");
  get_token(lexer);
  EXPECT_EQ(*lexer.token_last_char, ':');
  get_token(lexer);
  EXPECT_EQ(lexer.token_last_char, lexer.token);  // empty token: its terminator
  get_token(lexer);
  // Two characters put the last one at offset 1; the pointer has moved on from the empty token
  // before.
  EXPECT_EQ(lexer.token_last_char, lexer.token + 1);
  close_config_files(lexer);
}

// Line and column follow the one character of look-ahead.
TEST(Lexer, LineAndColumn) {
  Sandbox sandbox;
  lexer_state lexer;
  // The three lines stop in three ways: at LF, at CR LF and at the end of input.
  open_config_text(lexer, sandbox, "ab\ncd\r\nefg");
  // Can be kept for the whole test because the text names no indirect file that would become the
  // current one.
  config_file* file = lexer.file;
  EXPECT_EQ(file->line, 1);
  EXPECT_EQ(file->column, 1);  // the first character has been read
  get_token(lexer);            // "ab": the look-ahead is the line end
  EXPECT_EQ(file->line, 2);
  EXPECT_EQ(file->column, 0);
  // The column is back at 0, so the length of the finished line is kept here for error positions.
  EXPECT_EQ(file->previous_column, 2);
  get_token(lexer);  // "cd": the CR LF pair counts as one line end
  EXPECT_EQ(file->line, 3);
  EXPECT_EQ(file->column, 0);
  // 2 and not 3: the CR of the pair takes up no column.
  EXPECT_EQ(file->previous_column, 2);
  get_token(lexer);  // "efg": the end of input does not count as a character
  EXPECT_EQ(file->line, 3);
  EXPECT_EQ(file->column, 3);
  EXPECT_EQ(file->current_char, -1);
  close_config_files(lexer);
}

// An indirect file is read in place of its @ token, but the texts are not simply joined. The end
// of the file ends a word, so ab does not grow into what follows, while an open quoted string runs
// on: "ab in the file and cd" after the token make ab cd.
TEST(Lexer, IndirectFiles) {
  struct Case {
    const char* what;
    std::string main;
    std::vector<std::pair<std::string, std::string>> files;
    Tokens tokens;
  };
  const Case cases[] = {
      {"the file takes the place of the token",
       "a @inc.cfg b",
       {{"inc.cfg", "x\ny\n"}},
       {"a", "x", "y", "b"}},
      {"reading goes on with the character after the token",
       "@inc.cfg=b",
       {{"inc.cfg", "x"}},
       {"x", "=", "b"}},
      {"a word does not go on into the file that named it",
       "@inc.cfg,c",
       {{"inc.cfg", "ab"}},
       {"ab", ",", "c"}},
      {"a quoted string goes on into the file that named it",
       "@inc.cfg cd\" e",
       {{"inc.cfg", "\"ab"}},
       {"ab cd", "e"}},
      {"nesting, a file beginning with a further @",
       "a @one.cfg b",
       {{"one.cfg", "@two.cfg c"}, {"two.cfg", "d @three.cfg"}, {"three.cfg", "e"}},
       {"a", "d", "e", "c", "b"}},
      {"an empty file", "a @empty.cfg b", {{"empty.cfg", ""}}, {"a", "b"}},
      {"a file at the end of the main file", "a @inc.cfg", {{"inc.cfg", "x ; c"}}, {"a", "x"}},
      {"a quoted name", "\"@my inc.cfg\" z", {{"my inc.cfg", "y"}}, {"y", "z"}},
      {"the same file twice in a row is read twice", "@a.cfg @a.cfg", {{"a.cfg", "x"}}, {"x", "x"}},
  };
  // A new sandbox for each case, as names such as inc.cfg come back with other contents.
  for (const auto& c : cases) {
    Sandbox sandbox;
    for (const auto& [name, text] : c.files) sandbox.write_file(name, text);
    // Indirect names are relative to the current directory.
    std::string cwd = std::filesystem::current_path();
    // Undone before the sandbox goes out of scope at the end of the round. The check in between is
    // an EXPECT, which does not leave the test with the wrong directory set.
    std::filesystem::current_path(sandbox.dir());
    EXPECT_EQ(tokens_of(sandbox, c.main), c.tokens) << c.what;
    std::filesystem::current_path(cwd);
  }
}

// A CR is dropped just when LF comes next. In CR CR LF the first CR is followed by another CR and
// stays, the second goes, and CR LF is left. A CR at the end of the file stays.
TEST(Lexer, ReadTextCharDropsCrBeforeLf) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\nb", "a\nb"}, {"a\rb", "a\rb"},       {"a\r", "a\r"},
      {"\r\r\n", "\r\n"}, {"\n\r\n\r", "\n\n\r"}, {"", ""},
  };
  Sandbox sandbox;
  for (const auto& [bytes, text] : cases) {
    sandbox.write_file("f", bytes);
    std::FILE* file = std::fopen(sandbox.path("f").c_str(), "r");
    ASSERT_NE(file, nullptr);
    std::string read;
    // c is an int so that EOF stays distinct from every byte value; the cast to char comes after
    // that comparison.
    for (int c; (c = read_text_char(file)) != EOF;) read += static_cast<char>(c);
    std::fclose(file);
    EXPECT_EQ(read, text);
  }
}

// Needs at least one character and nothing but decimal digits: 0x2 is refused here although
// get_numeric() reads such prefixes.
TEST(LexerHelpers, StringIsNumeric) {
  const std::pair<const char*, bool> cases[] = {
      {"0", true},   {"0123456789", true}, {"", false},    {"-1", false},  {"+1", false},
      {" 1", false}, {"1 ", false},        {"0x2", false}, {"12a", false},
  };
  for (const auto& [text, numeric] : cases) EXPECT_EQ(string_is_numeric(text), numeric) << text;
}

// The prefix picks the base: 0x gives 16, another leading 0 gives 8, otherwise 10. So 0377 is 3*64
// + 7*8 + 7 = 255. Reading stops at the first character that is no digit of the base: 08 gives 0,
// 12abc gives 12. Values beyond 32 bits come out as the largest one, 4294967295.
TEST(LexerHelpers, GetNumericUsesAutomaticBase) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"255", 255},
      {"0x80", 128},
      {"0XfF", 255},
      {"0377", 255},
      {"0", 0},
      {"08", 0},
      {"0x", 0},
      {"12abc", 12},
      {"0x1g", 1},
      {"4294967295", 4294967295u},
      {"99999999999999999999", 4294967295u},
      {"0x100000000", 4294967295u},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(get_numeric(text), value) << text;
}

TEST(LexerHelpers, LastCharAndTokenIs) {
  char empty[] = "";
  char word[] = "abc:";
  // An empty string gives its own start, the same rule token_last_char follows.
  EXPECT_EQ(last_char(empty), empty);
  EXPECT_EQ(last_char(word), word + 3);

  Sandbox sandbox;
  lexer_state lexer;
  open_config_text(lexer, sandbox, "GeNeRaL:");
  get_token(lexer);
  // Letter case is ignored, but the whole token has to match: without the colon the comparison
  // fails.
  EXPECT_TRUE(token_is(lexer, "general:"));
  EXPECT_TRUE(token_is(lexer, "GENERAL:"));
  EXPECT_FALSE(token_is(lexer, "general"));
  close_config_files(lexer);
}

}  // namespace
}  // namespace qeb::test
