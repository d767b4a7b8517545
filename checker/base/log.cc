// log_message and get_file_size.
#include "checker/base/log.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/file_system.h"

namespace qeb {

namespace {

// Where the lines go.  A line of a level above a threshold goes nowhere
// there.
struct log_record {
  std::uint16_t screen_level = 0;  // threshold of standard output
  std::uint16_t file_level = 0;    // threshold of the log file
  std::FILE* file =
      nullptr;  // the open log file; null before it is opened and when it could not be
};
log_record log_output;

// Printing uses up a va_list, and log_message may pass the same one twice, for the screen and the
// log file; hence the copy.
void write_line(std::FILE* stream, const char* prefix, const char* format, std::va_list args) {
  std::va_list copy;
  va_copy(copy, args);
  std::fputs(prefix, stream);
  std::vfprintf(stream, format, copy);
  va_end(copy);
  // Flushed after every line, so that a crash keeps the log up to it.
  std::fflush(stream);
}

}  // namespace

void log_message(int level, char type, const char* format, ...) {
  // A line that goes nowhere costs no time stamp.
  const bool to_screen = level == 0 || level <= log_output.screen_level;
  // The null test comes first, so that even level 0 skips the file while none is open.
  const bool to_file = log_output.file != nullptr && (level == 0 || level <= log_output.file_level);
  if (!to_screen && !to_file) return;
  char prefix[32] = "";
  if (type != 'x') {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::snprintf(prefix, sizeof prefix, "%c %s  ", type, stamp);
  }

  std::va_list args;
  va_start(args, format);
  if (level == 0) {
    write_line(stderr, prefix, format, args);
  } else if (to_screen) {
    write_line(stdout, prefix, format, args);
  }
  if (to_file) write_line(log_output.file, prefix, format, args);
  va_end(args);
}

// Must keep the same conditions as log_message, or callers would skip preparing lines that are
// shown.
bool log_wanted(int level) {
  return level == 0 || level <= log_output.screen_level ||
         (log_output.file != nullptr && level <= log_output.file_level);
}

// Counts first and converts only if needed. Without control bytes text_ stays the caller's
// pointer, so that text must outlive this object.
log_shown::log_shown(const char* text) : text_(text != nullptr ? text : "") {
  std::size_t length = 0, controls = 0;
  for (const char* p = text_; *p != '\0'; ++p) {
    ++length;
    if (is_control_byte(static_cast<std::uint8_t>(*p))) ++controls;
  }
  if (controls == 0) return;

  // A control byte takes two places and the terminator one: "a" and a line feed need 2 + 1 + 1 =
  // 4, for "a^j".
  std::size_t size = length + controls + 1;
  char* out = room_;
  if (size > sizeof room_) {
    copy_ = static_cast<char*>(std::malloc(size));
    if (copy_ != nullptr) {
      out = copy_;
    } else {
      size = sizeof room_;
    }
  }
  std::size_t n = 0;
  for (const char* p = text_; *p != '\0'; ++p) {
    auto c = static_cast<std::uint8_t>(*p);
    const bool control = is_control_byte(c);
    // Keeps a byte for the terminator and never splits a caret from its sign. In the 128-byte room
    // with 126 bytes used, a plain byte still fits, but a control byte ends the text.
    if (n + (control ? 2 : 1) >= size) break;
    if (control) {
      out[n++] = '^';
      out[n++] = caret_sign(c);
    } else {
      out[n++] = *p;
    }
  }
  out[n] = '\0';
  text_ = out;
}

log_shown::~log_shown() {
  // Still null when the text was shown as it is or fitted room_, and freeing null does nothing.
  std::free(copy_);
}

void set_log_levels(std::uint16_t screen_level, std::uint16_t file_level) {
  log_output.screen_level = screen_level;
  log_output.file_level = file_level;
}

void log_reason(int error) {
  log_reason(std::strerror(error));
}

void log_reason(const char* reason) {
  log_message(0, '!', "%s.\n", reason);
}

bool open_log_file(const char* name) {
  // Gives a null name a reason to report, since no system call sets one then.
  errno = ENOENT;
  log_output.file = nullptr;
  if (name != nullptr) {
    int fd = fs().open_at(AT_FDCWD, name, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd >= 0) {
      log_output.file = fs().open_stream(fd, "a+");
      if (log_output.file == nullptr) {
        // The descriptor still belongs to this function when no stream took it over; closing it
        // may change errno, so the reason is kept across the call.
        int error = errno;
        fs().close(fd);
        errno = error;
      }
    }
  }
  if (log_output.file == nullptr) {
    // Saved before logging, whose own calls may overwrite errno.
    int error = errno;
    log_message(0, '!', "Could not open log file \"%s\".\n", name != nullptr ? name : "");
    log_reason(error);
    return false;
  }
  return true;
}

void close_log_file() {
  if (log_output.file != nullptr) std::fclose(log_output.file);
  log_output = {};
}

std::uint32_t get_file_size(std::FILE* file) {
  if (file == nullptr) return 0;
  // Remembered so that the caller's next read or write continues where it was after the seek to
  // the end.
  long position = std::ftell(file);
  if (position < 0) return 0;
  if (std::fseek(file, 0, SEEK_END) != 0) return 0;
  long size = std::ftell(file);
  std::fseek(file, position, SEEK_SET);
  return size < 0 ? 0 : static_cast<std::uint32_t>(size);
}

}  // namespace qeb
