// Safe replacement of a file: the new contents go into a temporary file in
// the same directory, which is flushed, synced and renamed over the old
// file only when all of it was written.  Until then, and after any failure,
// the old file stays as it was and the temporary file is removed.
#pragma once
#include <cstddef>
#include <string>

namespace qeb {

class file_replacement {
 public:
  file_replacement() = default;
  ~file_replacement() { abandon(); }
  file_replacement(const file_replacement&) = delete;
  file_replacement& operator=(const file_replacement&) = delete;

  // Creates the temporary file for the file at path, with a 65,500-byte
  // write buffer; false when it cannot be created.
  bool open(const std::string& path);

  // Appends bytes; a failure is remembered and reported by commit().
  void write(const void* data, std::size_t size);

  // Flushes, syncs and renames the temporary file over the old one, then
  // syncs the directory; false (and the old file untouched) on any failure.
  bool commit();

  // Drops the temporary file; the old file stays as it was.
  void abandon();

  // The errno of the failure that made open() or commit() false, for the
  // line that gives the reason.
  int error() const { return error_; }

 private:
  // Writes out what the buffer holds; a failure is remembered.
  void flush();

  std::string path_;
  std::string temp_path_;
  int fd_ = -1;             // the temporary file, or -1
  bool failed_ = false;     // a write or the permissions failed
  int error_ = 0;           // errno of the first failure
  char* buffer_ = nullptr;  // write_buffer_size bytes
  std::size_t buffered_ = 0;
};

}  // namespace qeb
