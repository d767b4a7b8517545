// Placeholder until the configuration lexer arrives.
#include "checker/config/lexer.h"

#include <cstdarg>
#include <cstdlib>

#include "checker/driver/run.h"

namespace qeb {

config_file* current_file;
char token[257];
std::uint16_t token_length;
char* token_last_char = token;

void open_config_file(const char*) {}
int get_next_char() { return -1; }
char* get_token() { return nullptr; }
void log_config_error(const char*, ...) { shutdown(3); }
bool token_is(const char*) { return false; }
int read_text_char(std::FILE* file) { return std::fgetc(file); }

}  // namespace qeb
