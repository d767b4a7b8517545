// The character set a message declares and what the checks make of it
// (with Message.Charset y): the kludges that name it (^ACHRS: UTF-8 4,
// ^ACHARSET: ..., ^ACODEPAGE: 866) among the kludge lines that follow the
// AREA line; the set's form for it (Names.CP866 for Names); and for UTF-8
// the reading of characters: the alphabet tests take a character at a
// time and fail at a malformed sequence, and the ORIGIN lengths count
// characters.
#pragma once
#include <cstdint>

#include "checker/checks/header_fields.h"
#include "checker/config/charset.h"
#include "checker/config/settings.h"

namespace qeb {

// What a message declares of its character set, read by
// read_message_charset; all clear (judged by bytes, as without a kludge)
// when the key is off, when no kludge names one and when two name
// different ones.  The message context's charset.
struct message_charset {
  bool declared = false;                 // one character set is declared
  bool utf8 = false;                     // it is UTF-8
  bool has_forms = false;                // some set has a form for it
  char name[max_charset_name + 1] = {};  // its one spelling (canonical_charset)
};

struct message_context;

// Reads the character set that the kludge lines right after the AREA line
// declare into m.charset: a CHRS or CHARSET kludge names it ("IBMPC" is
// the code page a CODEPAGE kludge gives, else CP437), a CODEPAGE kludge
// alone names its code page.  Kludges that name two different sets, or a
// name that cannot be read, leave m.charset clear.
void read_message_charset(message_context& m);

// The set the alphabet checks take for `set` (may be null): its form for
// the message's character set when there is one, else the set itself.
const set_entry* charset_form(const message_context& m, const set_entry* set);

// One character read from UTF-8 bytes: its code point and its length in
// bytes, 0 for a malformed sequence (a continuation byte where a character
// should start, a sequence cut short, over-long, a surrogate, above
// U+10FFFF, or a byte that never stands in UTF-8).
struct utf8_char {
  std::uint32_t code = 0;
  std::uint8_t size = 0;
};

// Reads the character that starts at p, looking at no byte from end on;
// p < end.
utf8_char read_utf8(const std::uint8_t* p, const std::uint8_t* end);

// The set holds the character beyond ASCII (its U+ elements and Letters).
bool set_has_character(const set_entry* set, std::uint32_t code);

// The alphabet test of count bytes of UTF-8 text: an ASCII byte passes when
// ascii_allowed (256 flags, of which 0..127 are read) has it and it is not
// NUL, a character beyond ASCII when `set` (may be null) has it; trailing
// NULs (all but one) are not tested.  On false sets `failure`: the offset
// of the byte where the illegal character or malformed sequence starts,
// that byte, and the code point of a well-formed character (0 for a byte).
bool edit_utf8_ok(const std::uint8_t* bytes, std::uint16_t count, const std::uint8_t* ascii_allowed,
                  const set_entry* set, alphabet_test_failure& failure);

// edit_set_ok for a message in UTF-8: ASCII against the configured set's
// flags and the fixed set, characters beyond ASCII against the configured
// set's characters.
bool edit_set_ok_utf8(const std::uint8_t* bytes, std::uint16_t count, const set_entry* configured,
                      const std::uint8_t* fixed, alphabet_test_failure& failure);

// The characters of count bytes of UTF-8 text, each byte of a malformed
// sequence counted as one.
std::uint16_t utf8_length(const std::uint8_t* bytes, std::uint16_t count);

}  // namespace qeb
