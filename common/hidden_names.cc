// Forming and telling the programs' hidden names.
#include "common/hidden_names.h"

#include <cstdio>
#include <cstring>

namespace qeb {

// Builds names from a lead, a prefix, eight hexadecimal digits and a suffix, and tests bare names
// for that shape or for the prefix and suffix alone. The digits are zero-padded, so number 26
// gives 0000001a.
void form_numbered_name(char* target, std::size_t size, const char* lead, const char* prefix,
                        std::uint32_t number, bool upper, const char* suffix) {
  std::snprintf(target, size, upper ? "%s%s%08lX%s" : "%s%s%08lx%s", lead, prefix,
                static_cast<unsigned long>(number), suffix);
}

bool is_numbered_name(const char* name, const char* prefix, bool upper, const char* suffix) {
  std::size_t lead = std::strlen(prefix);
  // An exact length keeps the digit loop inside the name.
  if (std::strlen(name) != lead + 8 + std::strlen(suffix)) return false;
  if (std::strncmp(name, prefix, lead) != 0) return false;
  for (std::size_t k = lead; k < lead + 8; ++k) {
    char c = name[k];
    bool digit = c >= '0' && c <= '9';
    bool letter = upper ? c >= 'A' && c <= 'F' : c >= 'a' && c <= 'f';
    if (!digit && !letter) return false;
  }
  return std::strcmp(name + lead + 8, suffix) == 0;
}

bool has_prefix_suffix(const char* name, const char* prefix, const char* suffix) {
  std::size_t length = std::strlen(name), p = std::strlen(prefix), s = std::strlen(suffix);
  // The strict comparison leaves a byte in between, so prefix and suffix cannot overlap and name +
  // length - s stays inside the string.
  return length > p + s && std::strncmp(name, prefix, p) == 0 &&
         std::strcmp(name + length - s, suffix) == 0;
}

}  // namespace qeb
