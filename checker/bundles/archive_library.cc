// Loading libarchive by its shared-object name, found where the system's
// loader finds libraries.
#include "checker/bundles/archive_library.h"

#include <dlfcn.h>

namespace qeb {

namespace {

// The library of the process: loaded once, kept until the process ends.
archive_library_record loaded_library;

// Looks up one function; false when it is missing.
template <typename Function>
bool take(void* handle, const char* name, Function& function) {
  // The caller's variable gives the type to cast to, so a name paired with the wrong field
  // compiles all the same: the name in each call must be the one its field is declared from.
  function = reinterpret_cast<Function>(dlsym(handle, name));
  return function != nullptr;
}

}  // namespace

const archive_library_record& archive_library() {
  return loaded_library;
}

bool load_archive_library() {
  archive_library_record& a = loaded_library;
  // A failed load is final too: tried stays true with a null handle, so later calls answer false
  // without going to the loader again.
  if (a.tried) return a.handle != nullptr;
  a.tried = true;
  void* handle = dlopen(QEB_LIBARCHIVE_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    a.error = error != nullptr ? error : "it cannot be loaded";
    return false;
  }
  // The first missing name ends the chain, which leaves the fields before it set and those after
  // it null.
  bool found = take(handle, "archive_read_new", a.read_new) &&
               take(handle, "archive_read_free", a.read_free) &&
               take(handle, "archive_read_support_format_zip", a.support_zip) &&
               take(handle, "archive_read_support_format_lha", a.support_lha) &&
               take(handle, "archive_read_support_format_rar", a.support_rar) &&
               take(handle, "archive_read_support_format_rar5", a.support_rar5) &&
               take(handle, "archive_read_support_format_7zip", a.support_7zip) &&
               take(handle, "archive_read_open_fd", a.open_fd) &&
               take(handle, "archive_read_next_header", a.next_header) &&
               take(handle, "archive_read_data", a.read_data) &&
               take(handle, "archive_error_string", a.error_string) &&
               take(handle, "archive_entry_filetype", a.entry_filetype) &&
               take(handle, "archive_entry_hardlink", a.entry_hardlink) &&
               take(handle, "archive_entry_mtime_is_set", a.entry_mtime_is_set) &&
               take(handle, "archive_entry_mtime", a.entry_mtime) &&
               take(handle, "archive_entry_mtime_nsec", a.entry_mtime_nsec) &&
               take(handle, "archive_entry_size_is_set", a.entry_size_is_set) &&
               take(handle, "archive_entry_size", a.entry_size) &&
               take(handle, "archive_entry_is_encrypted", a.entry_is_encrypted);
  if (!found) {
    // The record is emptied before the library is closed, so no pointer into it is kept; that
    // clears tried as well, which is therefore set again.
    a = archive_library_record{};
    a.tried = true;
    a.error = "a function it should have is missing";
    dlclose(handle);
    return false;
  }
  // Stored only once every function was found, so a handle that is not null means a full set of
  // functions.
  a.handle = handle;
  return true;
}

}  // namespace qeb
