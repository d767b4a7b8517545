// The configuration file's characters turned into tokens: finding and
// opening the file, comments, quoted strings with backquote escapes,
// character constants, indirect "@file" inclusion, and the line and column
// of the reading position for error messages.  The lexer's state is the
// configuration parser's own.
#pragma once
#include <cstdint>
#include <cstdio>

namespace qeb {

// One open configuration file; the open files form a stack.
struct config_file {
  config_file* previous;          // the file that named this one, or null for the main file
  std::FILE* stream;              // the open file
  char* name;                     // as opened, for error messages
  std::uint16_t line;             // line of the current character, from 1
  std::uint16_t column;           // characters of the current line read, the current one included
  std::uint16_t previous_column;  // column when the last line end was read
  std::int16_t current_char;      // 0..255, or -1 once the input is exhausted
};

// Longest token the lexer accepts.
constexpr std::uint16_t max_token_length = 256;

// The reading position and the current token.
struct lexer_state {
  config_file* file = nullptr;            // the file being read (top of the stack), or null
  char token[max_token_length + 1] = {};  // the current token, at most 256 characters
  std::uint16_t token_length = 0;         // the current token's length
  char* token_last_char = nullptr;        // last character of the token, or its terminator
                                          // when empty; null before the first get_token
  bool input_ended = false;               // the last get_token found no token: the end of
                                          // all input

  // Closes the files still open: a reading that ends by an exception (a
  // harness's fatal end) leaves none behind.
  ~lexer_state();
};

// Opens the configuration file for the lexer: `command_line_name` (-c's
// name) when given, else "QEB.Cfg" here, else next to the program.
// Returns only on success.
void open_config_file(lexer_state& lexer, const char* command_line_name, const char* program_path);

// Consumes the current character and returns the next (or -1).
int get_next_char(lexer_state& lexer);

// Reads the next token, following indirect files; null at the end of input.
char* get_token(lexer_state& lexer);

// Closes every configuration file still open (the reading is over).
void close_config_files(lexer_state& lexer);

// Reports a configuration error with the lexer's position and ends the run.
[[noreturn]] void log_config_error(const lexer_state& lexer, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// True when the current token equals the text without regard to case.
bool token_is(const lexer_state& lexer, const char* text);

// One character of a file read as text: a CR directly before an LF is
// dropped, so files written with CR LF line ends read like LF files.
int read_text_char(std::FILE* file);

// True when the text is not empty and holds decimal digits only.
bool string_is_numeric(const char* text);

// The unsigned number at the start of the text: 0x/0X hexadecimal, a
// leading 0 octal, else decimal; the rest is ignored.  Saturates at
// 0xFFFFFFFF instead of wrapping.
std::uint32_t get_numeric(const char* text);

// The text's last character, or its terminator when it is empty.
char* last_char(char* text);
const char* last_char(const char* text);

}  // namespace qeb
