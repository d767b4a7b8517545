// The checker's one output routine and the size of an open file.
// Every line is stamped with a type character and the time of day and goes
// to the screen (standard output, or the error stream for level 0) and to the
// log file, each filtered by its own threshold.  The log is a service of
// the whole process, as the error stream is: its open file and thresholds
// are log.cc's own.
//
// Levels and types in use:
//   0 '!' errors            0 'x' lines without prefix (the start-up banner)
//   1 '*' run summaries     2 '+' packets           3 ':' bad messages
//   4 '#' their details     5 '-' every message
#pragma once
#include <cstdint>
#include <cstdio>

namespace qeb {

// Sets where the lines go: a line of a level above a threshold goes
// nowhere there.  Both thresholds are 0 (errors only) until the driver
// takes Log.Screen_Level and Log.Level from the configuration.
void set_log_levels(std::uint16_t screen_level, std::uint16_t file_level);

// Writes "T HH:MM:SS  text" (just "text" for type 'x'); the text brings its
// own line end.  Level 0 always reaches the error stream and the log file.
void log_message(int level, char type, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Whether a line of that level goes anywhere (the screen or the log file):
// a line that costs work to prepare is prepared only then.
bool log_wanted(int level);

// The bytes that the checker shows by a caret and a sign where it writes
// an outside text: those below 0x20, and 0x7F.
inline bool is_control_byte(std::uint8_t c) {
  return c < 0x20 || c == 0x7F;
}

// The sign after the caret: the lower-case letter for 0x01 to 0x1A (^a as
// kludge lines are shown, ^j for LF, ^m for CR), else the byte plus 0x40
// (^@, ^[ for ESC, ^\, ^], ^^, ^_), and ^? for 0x7F.
inline char caret_sign(std::uint8_t c) {
  if (c == 0x7F) return '?';
  return static_cast<char>(c >= 0x01 && c <= 0x1A ? c + 0x60 : c + 0x40);
}

// An outside text as a log line shows it: a name, subject, date or area of
// a message, a file name from the inbound or from a bundle.  Each control
// byte is shown by its caret sign, so that no byte of the text can end the
// line or reach the terminal as a control sequence; bytes 0x80 to 0xFF are
// letters of the mail's character set and stay.  A text without control
// bytes is itself the shown form, at the cost of one look at its bytes.
// The copy of another needs no allocate_memory, so that the commit thread
// may show names too; without memory a long one is shown cut.
//   log_message(3, ':', "From: %s\n", log_shown(name).text());
class log_shown {
 public:
  explicit log_shown(const char* text);
  ~log_shown();
  log_shown(const log_shown&) = delete;
  log_shown& operator=(const log_shown&) = delete;

  const char* text() const { return text_; }

 private:
  const char* text_;      // the shown form
  char* copy_ = nullptr;  // the shown form of a text too long for room_
  char room_[128];        // the shown form of a short text
};

// The line that follows a "Could not open ..." line: the system's reason,
// "No such file or directory.", at level 0 with type '!'.
void log_reason(int error);
void log_reason(const char* reason);

// Opens the log for appending; false (the failure and its reason logged to
// the error stream) when it cannot be opened.
bool open_log_file(const char* name);

// For a harness that runs the checker many times in one process: closes
// the log file, so that the next run opens it anew, and puts both
// thresholds back to 0.
void close_log_file();

// The size of an open file (0 for none or on a failing seek); the file
// position is left where it was.
std::uint32_t get_file_size(std::FILE* file);

}  // namespace qeb
