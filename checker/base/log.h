// The checker's one output routine and the size of an open file.
// Every line is stamped with a type character and the time of day and goes
// to the screen (standard output, or the error stream for level 0) and to the
// log file, each filtered by its own threshold (log_output).
//
// Levels and types in use:
//   0 '!' errors            0 'x' lines without prefix (the start-up banner)
//   1 '*' run summaries     2 '+' packets           3 ':' bad messages
//   4 '#' their details     5 '-' every message
#pragma once
#include <cstdint>
#include <cstdio>

namespace qeb {

// Where the lines go.  A line of a level above a threshold goes nowhere
// there.  Both thresholds are 0 (errors only) until the driver copies in
// Log.Screen_Level and Log.Level from the configuration.
struct log_record {
  std::uint16_t screen_level = 0;  // threshold of standard output
  std::uint16_t file_level = 0;    // threshold of the log file
  std::FILE* file =
      nullptr;  // the open log file; null before it is opened and when it could not be
};
extern log_record log_output;

// Writes "T HH:MM:SS  text" (just "text" for type 'x'); the text brings its
// own line end.  Level 0 always reaches the error stream and the log file.
void log_message(int level, char type, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Opens the log for appending; logs the failure and carries on without one.
void open_log_file(const char* name);

// For a harness that runs the checker many times in one process: closes
// the log file, so that the next run opens it anew, and puts both
// thresholds back to 0.
void close_log_file();

// The size of an open file (0 for none or on a failing seek); the file
// position is left where it was.
std::uint32_t get_file_size(std::FILE* file);

}  // namespace qeb
