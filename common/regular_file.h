// Opening a file for reading without waiting on it (the statistics file,
// the configuration and its indirect files, the templates).  A FIFO named
// as the file would block the open until some writer came, and a device
// could feed bytes for ever; only a regular file is read.
#pragma once
#include <cstdio>

namespace qeb {

// Opens a regular file for binary reading; nullptr when it cannot be opened
// or is not a regular file, with not_regular telling the second case (and
// errno EISDIR for a directory, 0 for another kind of file).
std::FILE* open_regular_file(const char* name, bool& not_regular);

// The reason a failed open_regular_file gives, for the line after the
// failure: the system's text for `error`, or "Not a regular file".
const char* regular_file_failure(bool not_regular, int error);

}  // namespace qeb
