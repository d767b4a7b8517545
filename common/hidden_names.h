// The names the programs give their own files while these are not complete
// or not yet in place: hidden (a leading dot) and marked ".QEB-", so that
// no tosser's "*.pkt" scan takes them and a later run knows them for its
// own (the checker's packet temporaries and second names, the unpacker's
// temporaries and journals, the statistics file's rewrites).
#pragma once
#include <cstddef>
#include <cstdint>

namespace qeb {

// What every such name begins with (after a directory or a file's own name).
inline constexpr const char* hidden_prefix = ".QEB-";

// Forms "<lead><prefix><number><suffix>", the number as eight hexadecimal
// digits, upper case when `upper` (lower case otherwise).
void form_numbered_name(char* target, std::size_t size, const char* lead, const char* prefix,
                        std::uint32_t number, bool upper, const char* suffix);

// True for a bare name that is "<prefix><eight digits><suffix>" exactly, the
// digits hexadecimal of the case `upper` says.
bool is_numbered_name(const char* name, const char* prefix, bool upper, const char* suffix);

// True for a bare name that begins with `prefix` and ends with `suffix`,
// with at least one byte between them.
bool has_prefix_suffix(const char* name, const char* prefix, const char* suffix);

}  // namespace qeb
