// The declared character set of a message and the reading of UTF-8.
#include "checker/checks/charset.h"

#include <strings.h>

#include <cstring>

#include "checker/checks/context.h"
#include "checker/message/parse.h"
#include "common/ascii.h"

namespace qeb {

namespace {

constexpr std::uint8_t kludge_char = 0x01;

// The kludges that name a character set, and what each names.
enum class charset_kludge { none, chrs, codepage };

// The kind of kludge the line [p, end) (after its ^A) is, and where its
// value starts.
charset_kludge kludge_kind(const std::uint8_t* p, const std::uint8_t* end,
                           const std::uint8_t** value) {
  struct tag {
    const char* text;
    std::size_t length;
    charset_kludge kind;
  };
  static constexpr tag tags[] = {{"CHRS:", 5, charset_kludge::chrs},
                                 {"CHARSET:", 8, charset_kludge::chrs},
                                 {"CODEPAGE:", 9, charset_kludge::codepage}};
  for (const tag& t : tags) {
    if (static_cast<std::size_t>(end - p) >= t.length &&
        strncasecmp(reinterpret_cast<const char*>(p), t.text, t.length) == 0) {
      *value = p + t.length;
      return t.kind;
    }
  }
  return charset_kludge::none;
}

// One name a kludge gives, kept until all of them are read.
struct declared_name {
  bool given = false;
  bool conflict = false;  // two different ones, or one that cannot be read
  char name[max_charset_name + 1] = {};

  void take(const std::uint8_t* value, const std::uint8_t* end) {
    while (value < end && is_blank(*value)) ++value;
    const std::uint8_t* word_end = value;
    while (word_end < end && !is_white(*word_end)) ++word_end;
    char spelled[max_charset_name + 1];
    if (!canonical_charset(reinterpret_cast<const char*>(value),
                           static_cast<std::size_t>(word_end - value), spelled)) {
      conflict = true;
      return;
    }
    if (given && std::strcmp(name, spelled) != 0) conflict = true;
    given = true;
    std::strcpy(name, spelled);
  }
};

}  // namespace

void read_message_charset(message_context& m) {
  m.charset = {};
  const std::uint8_t* p = m.incoming_msg.text + m.checked_message.qeb_kludge_offset;
  const std::uint8_t* const end = m.incoming_msg.text + m.incoming_msg.text_len;
  declared_name chrs, codepage;
  // The kludge lines that follow the AREA line, up to the first other line.
  for (;;) {
    while (p < end && *p == '\n') ++p;
    if (p >= end || *p != kludge_char) break;
    const auto* cr =
        static_cast<const std::uint8_t*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
    if (cr == nullptr) break;  // bytes after the last CR are no line
    const std::uint8_t* value = nullptr;
    switch (kludge_kind(p + 1, cr, &value)) {
      case charset_kludge::chrs:
        chrs.take(value, cr);
        break;
      case charset_kludge::codepage:
        codepage.take(value, cr);
        break;
      case charset_kludge::none:
        break;
    }
    p = cr + 1;
  }
  if (chrs.conflict || codepage.conflict || (!chrs.given && !codepage.given)) return;
  const char* name;
  if (chrs.given && std::strcmp(chrs.name, "IBMPC") == 0) {
    // The PC's own code page: the one CODEPAGE names, else 437.
    name = codepage.given ? codepage.name : "CP437";
  } else if (chrs.given) {
    if (codepage.given && std::strcmp(codepage.name, chrs.name) != 0) return;
    name = chrs.name;
  } else {
    name = codepage.name;
  }
  m.charset.declared = true;
  std::strcpy(m.charset.name, name);
  m.charset.utf8 = std::strcmp(name, "UTF-8") == 0;
  for (const set_form& form : m.config.set_forms) {
    if (std::strcmp(form.charset, name) == 0) m.charset.has_forms = true;
  }
}

const set_entry* charset_form(const message_context& m, const set_entry* set) {
  if (!m.charset.has_forms || set == nullptr) return set;
  for (const set_form& form : m.config.set_forms) {
    if (form.base == set && std::strcmp(form.charset, m.charset.name) == 0) return form.form;
  }
  return set;
}

utf8_char read_utf8(const std::uint8_t* p, const std::uint8_t* end) {
  const std::uint8_t lead = p[0];
  if (lead < 0x80) return {lead, 1};
  // The continuation bytes a lead byte needs, and the range the first of
  // them must lie in (which rules out over-long forms, surrogates and code
  // points above U+10FFFF).
  int more;
  std::uint8_t low = 0x80, high = 0xBF;
  std::uint32_t code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    code = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    code = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};  // a continuation byte, C0, C1 or F5..FF
  }
  if (end - p <= more) return {};
  for (int k = 1; k <= more; ++k) {
    const std::uint8_t c = p[k];
    if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return {};
    code = code << 6 | (c & 0x3Fu);
  }
  return {code, static_cast<std::uint8_t>(more + 1)};
}

bool set_has_character(const set_entry* set, std::uint32_t code) {
  if (set == nullptr) return false;
  // Few ranges: a binary search over them.
  const std::vector<code_range>& ranges = set->characters;
  std::size_t low = 0, high = ranges.size();
  while (low < high) {
    std::size_t mid = (low + high) / 2;
    if (code < ranges[mid].first) {
      high = mid;
    } else if (code > ranges[mid].last) {
      low = mid + 1;
    } else {
      return true;
    }
  }
  return false;
}

bool edit_utf8_ok(const std::uint8_t* bytes, std::uint16_t count, const std::uint8_t* ascii_allowed,
                  const set_entry* set, alphabet_test_failure& failure) {
  while (count > 1 && bytes[count - 1] == 0) --count;
  const std::uint8_t* const end = bytes + count;
  for (const std::uint8_t* p = bytes; p < end;) {
    if (*p < 0x80) {
      if (*p == 0 || !ascii_allowed[*p]) {
        failure = {*p, static_cast<std::uint16_t>(p - bytes), 0};
        return false;
      }
      ++p;
      continue;
    }
    const utf8_char c = read_utf8(p, end);
    if (c.size == 0 || !set_has_character(set, c.code)) {
      failure = {*p, static_cast<std::uint16_t>(p - bytes), c.size == 0 ? 0 : c.code};
      return false;
    }
    p += c.size;
  }
  return true;
}

bool edit_set_ok_utf8(const std::uint8_t* bytes, std::uint16_t count, const set_entry* configured,
                      const std::uint8_t* fixed, alphabet_test_failure& failure) {
  std::uint8_t ascii[256] = {};
  for (int c = 1; c < 0x80; ++c) {
    ascii[c] =
        static_cast<std::uint8_t>(fixed[c] | (configured != nullptr ? configured->members[c] : 0));
  }
  return edit_utf8_ok(bytes, count, ascii, configured, failure);
}

std::uint16_t utf8_length(const std::uint8_t* bytes, std::uint16_t count) {
  std::uint16_t characters = 0;
  const std::uint8_t* const end = bytes + count;
  for (const std::uint8_t* p = bytes; p < end; ++characters) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const utf8_char c = read_utf8(p, end);
    p += c.size == 0 ? 1 : c.size;
  }
  return characters;
}

}  // namespace qeb
