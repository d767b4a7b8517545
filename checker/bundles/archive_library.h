// libarchive, loaded when the first bundle is to be read, so that a run
// without bundles does not pay for loading it and the many libraries it
// needs (a good part of the checker's start-up otherwise).  Loaded once in
// a process, as the system's loader keeps a library; the unpacker calls
// libarchive through the functions kept here.
#pragma once
#include <archive.h>
#include <archive_entry.h>

namespace qeb {

struct archive_library_record {
  void* handle = nullptr;  // the loaded library; null before it is loaded, or when it cannot be
  bool tried = false;      // loading was tried in this process
  const char* error = "";  // why it could not be loaded

  decltype(&::archive_read_new) read_new = nullptr;
  decltype(&::archive_read_free) read_free = nullptr;
  decltype(&::archive_read_support_format_zip) support_zip = nullptr;
  decltype(&::archive_read_support_format_lha) support_lha = nullptr;
  decltype(&::archive_read_support_format_rar) support_rar = nullptr;
  decltype(&::archive_read_support_format_rar5) support_rar5 = nullptr;
  decltype(&::archive_read_support_format_7zip) support_7zip = nullptr;
  decltype(&::archive_read_open_fd) open_fd = nullptr;
  decltype(&::archive_read_next_header) next_header = nullptr;
  decltype(&::archive_read_data) read_data = nullptr;
  decltype(&::archive_error_string) error_string = nullptr;
  decltype(&::archive_entry_filetype) entry_filetype = nullptr;
  decltype(&::archive_entry_hardlink) entry_hardlink = nullptr;
  decltype(&::archive_entry_mtime_is_set) entry_mtime_is_set = nullptr;
  decltype(&::archive_entry_mtime) entry_mtime = nullptr;
  decltype(&::archive_entry_mtime_nsec) entry_mtime_nsec = nullptr;
  decltype(&::archive_entry_size_is_set) entry_size_is_set = nullptr;
  decltype(&::archive_entry_size) entry_size = nullptr;
  decltype(&::archive_entry_is_encrypted) entry_is_encrypted = nullptr;
};
// The functions of libarchive as loaded (all null before it is loaded, or
// when it cannot be).
const archive_library_record& archive_library();

// Loads libarchive once in a process (later calls answer at once): true
// when its functions are there; otherwise archive_library().error says why.
bool load_archive_library();

}  // namespace qeb
