// File-system helpers shared by the programs: the directory part of a
// path, and a rename that never replaces a file already there.
#pragma once
#include <cstddef>
#include <string_view>

namespace qeb {

// The directory part of a path: "." for a bare name, "/" for a name in the
// root, else everything before the last "/".
std::string_view directory_part(std::string_view path);

// Moves `source` to `target` (both relative to `directory_fd`, or to the
// working directory for AT_FDCWD) unless a file of that name is there:
// 0 on success, else the error (EEXIST when the name is taken).  Where the
// file system cannot rename without replacing, rename_no_replace_fallback
// does it.
int rename_no_replace(int directory_fd, const char* source, const char* target);

// The same without the kernel's no-replace rename: a hard link and the
// removal of the old name; where there are no hard links either, a look
// for the target before a plain rename.
int rename_no_replace_fallback(int directory_fd, const char* source, const char* target);

// Moves `source` (relative to `directory_fd`) to "<stem><suffix>" or, when
// that name is taken, to the first free "<stem>.<n><suffix>" (n from 1 to
// 999), never replacing a file: 0, or the error (EEXIST when every name is
// taken).  The name it got, or the last one tried, is left in `target`.
int rename_to_free_name(int directory_fd, const char* source, const char* stem,
                        const char* suffix, char* target, std::size_t size);

}  // namespace qeb
