// The configuration lexer: one character of look-ahead over a stack of open
// files.  `current_char` is always the first character not yet consumed, so
// an error found after a token points at the character that follows it.
#include "checker/config/lexer.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstring>

#include "checker/base/log.h"
#include "checker/base/memory.h"
#include "checker/base/stop.h"
#include "common/ascii.h"
#include "common/regular_file.h"

namespace qeb {

namespace {

constexpr const char* default_config_name = "QEB.Cfg";

// Opens a file for reading as text.  Only a regular file counts as
// openable: a directory cannot be read, a FIFO would stop the open until a
// writer came, and a device such as /dev/zero would feed bytes for ever.
std::FILE* open_text_file(const char* name) {
  bool not_regular;
  return open_regular_file(name, not_regular);
}

// True when the stream is the same file as one already on the stack: an
// indirect file that names itself, directly or through others, would
// otherwise be opened again and again.
bool already_open(const lexer_state& lexer, std::FILE* stream) {
  struct stat info;
  if (fstat(fileno(stream), &info) != 0) return false;
  for (config_file* file = lexer.file; file != nullptr; file = file->previous) {
    struct stat open_info;
    if (fstat(fileno(file->stream), &open_info) == 0 && open_info.st_dev == info.st_dev &&
        open_info.st_ino == info.st_ino) {
      return true;
    }
  }
  return false;
}

// Makes the stream the file being read and reads its first character.
void push_config_file(lexer_state& lexer, std::FILE* stream, const char* name) {
  auto* file = static_cast<config_file*>(allocate_memory(sizeof(config_file)));
  file->previous = lexer.file;
  file->stream = stream;
  file->name = string_duplicate(name);
  file->line = 1;
  file->column = 0;
  file->previous_column = 0;
  file->current_char = 0;
  lexer.file = file;
  get_next_char(lexer);
}

// Closes the file on top of the stack and makes the one below it current.
void pop_config_file(lexer_state& lexer) {
  config_file* file = lexer.file;
  lexer.file = file->previous;
  std::fclose(file->stream);
  free_memory(file->name);
  free_memory(file);
}

int current(const lexer_state& lexer) {
  return lexer.file != nullptr ? lexer.file->current_char : -1;
}

void clear_token(lexer_state& lexer) {
  lexer.token_length = 0;
  lexer.token[0] = '\0';
}

[[noreturn]] void token_error(const lexer_state& lexer, const char* message) {
  log_message(0, '!', "%s", message);
  log_message(0, '!', "Token:  \"%s\"\n", lexer.token);
  shutdown(3);
}

void append(lexer_state& lexer, int c) {
  if (lexer.token_length >= max_token_length)
    token_error(lexer, "Token too long.  (Possible unmatched quotes.)\n");
  lexer.token[lexer.token_length++] = static_cast<char>(c);
  lexer.token[lexer.token_length] = '\0';
}

bool ends_word(int c) {
  return c == -1 || is_white(c) || c == '=' || c == ',' || c == ';' || c == '"';
}

// Cuts one token from the input into `lexer.token`; false at the end of input.
bool cut_token(lexer_state& lexer) {
  clear_token(lexer);
  for (;;) {
    int c = current(lexer);
    if (c == -1) return false;
    if (is_white(c)) {
      get_next_char(lexer);
    } else if (c == ';') {
      while (c != -1 && c != '\n') c = get_next_char(lexer);
    } else {
      break;
    }
  }

  int c = current(lexer);
  if (c == '"') {
    c = get_next_char(lexer);
    for (;;) {
      if (c == -1) token_error(lexer, "End of input in quoted string.\n");
      if (c == '"') break;
      if (c == '`') {
        c = get_next_char(lexer);
        if (c == -1) token_error(lexer, "End of input in quoted string.\n");
      }
      append(lexer, c);
      c = get_next_char(lexer);
    }
    get_next_char(lexer);
  } else if (c == '=' || c == ',') {
    append(lexer, c);
    get_next_char(lexer);
  } else if (c == '\'') {
    append(lexer, c);
    c = get_next_char(lexer);
    if (c == -1) log_config_error(lexer, "Illegal character constant.\n");
    append(lexer, c);
    // The third character is taken into the token before it is looked at,
    // so an error points at the character after it.
    c = get_next_char(lexer);
    if (c != -1) {
      append(lexer, c);
      get_next_char(lexer);
    }
    if (c != '\'') log_config_error(lexer, "Illegal character constant.\n");
  } else {
    while (!ends_word(c)) {
      append(lexer, c);
      c = get_next_char(lexer);
    }
  }
  return true;
}

}  // namespace

int read_text_char(std::FILE* file) {
  int c = std::fgetc(file);
  if (c == '\r') {
    int next = std::fgetc(file);
    if (next == '\n') return next;
    if (next != EOF) std::ungetc(next, file);
  }
  return c;
}

void open_config_file(lexer_state& lexer, const char* command_line_name, const char* program_path) {
  std::FILE* stream = nullptr;
  const char* name = nullptr;
  char* program_dir_name = nullptr;
  if (command_line_name != nullptr) {
    name = command_line_name;
    stream = open_text_file(name);
    if (stream == nullptr) {
      log_message(0, '!', "Could not open the configuration file \"%s\".\n", name);
      shutdown(3);
    }
  } else {
    name = default_config_name;
    stream = open_text_file(name);
    const char* slash = program_path != nullptr ? std::strrchr(program_path, '/') : nullptr;
    if (stream == nullptr && slash != nullptr) {
      std::size_t dir_length = static_cast<std::size_t>(slash - program_path) + 1;
      program_dir_name =
          static_cast<char*>(allocate_memory(dir_length + std::strlen(default_config_name) + 1));
      std::memcpy(program_dir_name, program_path, dir_length);
      std::strcpy(program_dir_name + dir_length, default_config_name);
      name = program_dir_name;
      stream = open_text_file(name);
    }
    if (stream == nullptr) {
      log_message(0, '!', "Could not open the configuration file.\n");
      shutdown(3);
    }
  }
  push_config_file(lexer, stream, name);
  free_memory(program_dir_name);
}

int get_next_char(lexer_state& lexer) {
  config_file* file = lexer.file;
  if (file == nullptr || file->current_char == -1) return -1;
  int c = read_text_char(file->stream);
  if (c == EOF) {
    file->current_char = -1;
  } else {
    file->current_char = static_cast<std::int16_t>(c);
    if (c == '\n') {
      ++file->line;
      file->previous_column = file->column;
      file->column = 0;
    } else {
      ++file->column;
    }
  }
  // An exhausted indirect file gives way to the file that named it; reading
  // goes on with the character that followed the indirect-file token there.
  while (lexer.file->current_char == -1 && lexer.file->previous != nullptr) pop_config_file(lexer);
  return lexer.file->current_char;
}

char* get_token(lexer_state& lexer) {
  bool found = cut_token(lexer);
  while (found && lexer.token[0] == '@') {
    const char* name = lexer.token + 1;
    std::FILE* stream = open_text_file(name);
    if (stream != nullptr && already_open(lexer, stream)) {
      std::fclose(stream);
      stream = nullptr;
    }
    if (stream == nullptr) log_config_error(lexer, "Could not open indirect file \"%s\".\n", name);
    push_config_file(lexer, stream, name);
    found = cut_token(lexer);
  }
  lexer.token_last_char =
      lexer.token_length != 0 ? lexer.token + lexer.token_length - 1 : lexer.token;
  return found ? lexer.token : nullptr;
}

void close_config_files(lexer_state& lexer) {
  while (lexer.file != nullptr) pop_config_file(lexer);
}

lexer_state::~lexer_state() {
  close_config_files(*this);
}

void log_config_error(const lexer_state& lexer, const char* format, ...) {
  const char* name = "";
  unsigned line = 0;
  unsigned column = 0;
  if (lexer.file != nullptr) {
    name = lexer.file->name;
    if (lexer.file->column != 0) {
      line = lexer.file->line;
      column = lexer.file->column;
    } else {
      // The current character is a line end: the position given is the
      // last character of the line before it.
      line = lexer.file->line - 1u;
      column = lexer.file->previous_column;
    }
  }
  std::fprintf(stderr, "Error in config file \"%s\" at or near line %u, column %u.\n", name, line,
               column);
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputs("\n", stderr);
  std::fflush(stderr);
  shutdown(3);
}

bool token_is(const lexer_state& lexer, const char* text) {
  return strcasecmp(lexer.token, text) == 0;
}

bool string_is_numeric(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

std::uint32_t get_numeric(const char* text) {
  unsigned base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  } else if (text[0] == '0') {
    base = 8;
  }
  std::uint64_t value = 0;
  for (;; ++text) {
    unsigned digit;
    char c = *text;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
    if (digit >= base) break;
    value = value * base + digit;
    if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return static_cast<std::uint32_t>(value);
}

char* last_char(char* text) {
  std::size_t length = std::strlen(text);
  return length != 0 ? text + length - 1 : text;
}

const char* last_char(const char* text) {
  std::size_t length = std::strlen(text);
  return length != 0 ? text + length - 1 : text;
}

}  // namespace qeb
