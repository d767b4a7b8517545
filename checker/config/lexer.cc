// The configuration lexer: one character of look-ahead over a stack of open
// files.  `current_char` is always the first character not yet consumed, so
// an error found after a token points at the character that follows it.
#include "checker/config/lexer.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "checker/base/log.h"
#include "checker/base/memory.h"
#include "checker/base/stop.h"
#include "common/ascii.h"
#include "common/file_system.h"
#include "common/regular_file.h"

namespace qeb {

namespace {

constexpr const char* default_config_name = "QEB.Cfg";
// Where a system keeps its configuration, when there is none here.
constexpr const char* system_config_name = "/etc/qeb/QEB.Cfg";

// The directory of the program as it was started, with its "/": the
// directory part of its path, or for a bare name the first directory of
// PATH that holds an executable of that name, as the shell found it; ""
// when there is none.
std::string program_directory(const char* program_path) {
  if (program_path == nullptr || *program_path == '\0') return "";
  if (const char* slash = std::strrchr(program_path, '/'); slash != nullptr) {
    return std::string(program_path, static_cast<std::size_t>(slash - program_path) + 1);
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  for (const char* at = path;;) {
    const char* end = std::strchr(at, ':');
    std::string dir(at, end != nullptr ? static_cast<std::size_t>(end - at) : std::strlen(at));
    // An empty entry is the current directory.
    if (dir.empty()) dir = ".";
    if (dir.back() != '/') dir += '/';
    struct stat info;
    std::string candidate = dir + program_path;
    if (fs().stat_at(AT_FDCWD, candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        fs().access_at(AT_FDCWD, candidate.c_str(), X_OK) == 0) {
      return dir;
    }
    if (end == nullptr) return "";
    at = end + 1;
  }
}

// A name as an absolute path, for a line that says where a file was
// looked for.
std::string absolute_path(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  char here[4096];
  if (fs().getcwd(here, sizeof here) == nullptr) return name;
  std::string path = here;
  if (path.back() != '/') path += '/';
  if (name.rfind("./", 0) == 0) return path + name.substr(2);
  return path + name;
}

// Opens a file for reading as text.  Only a regular file counts as
// openable: a directory cannot be read, a FIFO would stop the open until a
// writer came, and a device such as /dev/zero would feed bytes for ever.
std::FILE* open_text_file(const char* name, bool& not_regular) {
  return open_regular_file(name, not_regular);
}

// True when the stream is the same file as one already on the stack: an
// indirect file that names itself, directly or through others, would
// otherwise be opened again and again.
bool already_open(const lexer_state& lexer, std::FILE* stream) {
  struct stat info;
  if (fs().fstat(fs().stream_fd(stream), &info) != 0) return false;
  for (config_file* file = lexer.file; file != nullptr; file = file->previous) {
    struct stat open_info;
    if (fs().fstat(fs().stream_fd(file->stream), &open_info) == 0 &&
        open_info.st_dev == info.st_dev && open_info.st_ino == info.st_ino) {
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
  if (command_line_name != nullptr) {
    bool not_regular;
    std::FILE* stream = open_regular_file(command_line_name, not_regular);
    if (stream == nullptr) {
      int error = errno;
      log_message(0, '!', "Could not open the configuration file \"%s\".\n", command_line_name);
      log_reason(regular_file_failure(not_regular, error));
      shutdown(3);
    }
    push_config_file(lexer, stream, command_line_name);
    return;
  }

  // The places in their order: the current directory, the system's
  // configuration, the directory of the program.
  std::vector<std::string> places = {default_config_name, system_config_name};
  std::string program_dir = program_directory(program_path);
  if (!program_dir.empty()) places.push_back(program_dir + default_config_name);
  struct failure {
    std::string shown;  // the place as an absolute path
    std::string reason;
  };
  std::vector<failure> failures;
  for (const std::string& place : places) {
    std::string shown = absolute_path(place);
    bool tried = false;
    for (const failure& f : failures) tried = tried || f.shown == shown;
    if (tried) continue;
    bool not_regular;
    std::FILE* stream = open_regular_file(place.c_str(), not_regular);
    if (stream != nullptr) {
      push_config_file(lexer, stream, place.c_str());
      return;
    }
    int error = errno;
    failures.push_back({shown, regular_file_failure(not_regular, error)});
  }
  log_message(0, '!', "Could not open the configuration file.\n");
  for (const failure& f : failures) {
    log_message(0, '!', "Tried \"%s\": %s.\n", f.shown.c_str(), f.reason.c_str());
  }
  shutdown(3);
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
    bool not_regular;
    std::FILE* stream = open_text_file(name, not_regular);
    const char* reason = nullptr;
    if (stream == nullptr) {
      reason = regular_file_failure(not_regular, errno);
    } else if (already_open(lexer, stream)) {
      std::fclose(stream);
      stream = nullptr;
      reason = "It is being read already: it names itself, directly or through others";
    }
    if (stream == nullptr) {
      log_config_error(lexer, "Could not open indirect file \"%s\".\n%s.\n", name, reason);
    }
    push_config_file(lexer, stream, name);
    found = cut_token(lexer);
  }
  lexer.token_last_char =
      lexer.token_length != 0 ? lexer.token + lexer.token_length - 1 : lexer.token;
  lexer.input_ended = !found;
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
