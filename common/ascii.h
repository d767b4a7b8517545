// The classes of ASCII bytes that the readers of configuration files,
// message fields and control lines go by, independent of any locale.  Each
// takes a byte (a char, an unsigned byte, or a character read as an int,
// -1 at the end of input, which is in no class).
#pragma once
#include <strings.h>

namespace qeb {

// '0' to '9'.
constexpr bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// A space or a tab.
constexpr bool is_blank(int c) {
  return c == ' ' || c == '\t';
}

// White space as the C locale has it: space, tab, line feed, vertical tab,
// form feed and carriage return.
constexpr bool is_white(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Two names equal without regard to the case of their ASCII letters (as
// strcasecmp), the first bytes compared first: bytes that are equal
// without regard to case are equal once 0x20 is set in both, and most
// names that differ differ there.
inline bool same_name(const char* a, const char* b) {
  return (static_cast<unsigned char>(a[0]) | 0x20) == (static_cast<unsigned char>(b[0]) | 0x20) &&
         strcasecmp(a, b) == 0;
}

}  // namespace qeb
