// The text scan against a model that walks the text line by line the
// plain way: line feeds skipped at a line's start, a NUL there ending the
// text, a line ended by its CR with the line feeds just before it left out,
// bytes after the last CR no line, the lines before the first ORIGIN line
// tested for the report kludge and (kludge lines not) for the body
// alphabet, trailing NULs but one not tested.  Random texts full of the
// bytes that matter, with every kind of body alphabet; the scan must report
// the same first illegal byte at the same offset, find the same control
// area and count the same lines.
#include <gtest/gtest.h>
#include <strings.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "checker/checks/body.h"
#include "checker/config/settings.h"
#include "tests/checker/checks/check_fixture.h"

namespace qeb::test {
namespace {

using Random = std::mt19937;

int pick(Random& random, int n) {
  return std::uniform_int_distribution<int>(0, n - 1)(random);
}

struct Outcome {
  std::vector<std::string> failures;
  bool kludge = false;
  bool found = false;
  std::uint16_t offset = 0;
  std::array<std::uint16_t, 5> counts = {};
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "{failures";
  for (const std::string& f : o.failures) out << " \"" << f << "\"";
  out << ", kludge " << o.kludge << ", found " << o.found << " at " << o.offset << ", counts";
  for (std::uint16_t c : o.counts) out << " " << c;
  return out << "}";
}

std::string with_commas(unsigned n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

bool starts(const std::string& line, const std::string& tag) {
  return line.compare(0, tag.size(), tag) == 0;
}

// The model's walk.  members is null when the body alphabet is not checked.
Outcome model(const std::string& text, const std::uint8_t* members) {
  Outcome o;
  std::size_t end = text.size();
  if (end != 0 && text[end - 1] == '\0') --end;  // the text's own NUL is not searched
  bool failed = false;
  std::size_t pos = 0;
  for (;;) {
    while (pos < end && text[pos] == '\n') ++pos;
    if (pos >= end || text[pos] == '\0') break;
    const std::size_t cr = text.find('\r', pos);
    if (cr == std::string::npos || cr >= end) break;
    std::size_t content_end = cr;
    while (content_end > pos && text[content_end - 1] == '\n') --content_end;
    const std::string line = text.substr(pos, content_end - pos);
    const bool gated = starts(line, " # Origin:");
    const bool origin = starts(line, " * Origin:");
    if ((gated || origin) && !o.found) {
      o.found = true;
      o.offset = static_cast<std::uint16_t>(pos);
    }
    int type = text_line;
    if (o.found) {
      if (gated) {
        type = gated_origin_line;
      } else if (origin) {
        type = origin_line;
      } else if (starts(line, "SEEN-BY:") || starts(line, "\x01SEEN-BY:")) {
        type = seen_by_line;
      } else if (starts(line, "\x01PATH:")) {
        type = path_line;
      }
    }
    ++o.counts[static_cast<std::size_t>(type)];
    const bool kludge = !line.empty() && line[0] == '\x01';
    if (!o.found) {
      if (kludge && line.size() >= 6 && strncasecmp(line.c_str() + 1, "QEB: ", 5) == 0)
        o.kludge = true;
      if (members != nullptr && !failed && !kludge) {
        std::size_t tested = line.size();
        while (tested > 1 && line[tested - 1] == '\0') --tested;
        for (std::size_t i = 0; i < tested; ++i) {
          const auto c = static_cast<std::uint8_t>(line[i]);
          if (c != 0 && members[c]) continue;
          const unsigned at = static_cast<unsigned>(pos + i);
          char failure[100];
          std::snprintf(failure, sizeof failure,
                        "Illegal character 0x%02X found at offset %s (0x%04X) in message text.", c,
                        with_commas(at).c_str(), at);
          o.failures.emplace_back(failure);
          failed = true;
          break;
        }
      }
    }
    pos = cr + 1;
  }
  // Once the control area has begun, the end of the lines is counted as a
  // text line too.
  if (o.found) ++o.counts[text_line];
  return o;
}

const char* const pieces[] = {
    "AREA:TEST",
    "\x01QEB: 1:2/3",
    "\x01qEb: x",
    "\x01QEB:",
    "\x01MSGID: 1:2/3 1",
    " * Origin: x (1:2/3)",
    " # Origin: gate",
    "SEEN-BY: 2/3",
    "\x01SEEN-BY: 4",
    "\x01PATH: 2/3",
    " * origin: small",
    "Hello, world",
    "",
    "\t\x8D tab",
    "0123456789abcdef",
};

// Lines that end in NULs, which the alphabet test leaves out but one.
const std::string nul_ended[] = {
    std::string("one NUL\0", 8), std::string("two NULs\0\0", 10), std::string("a\0\0\0\n", 6),
    std::string("\0\0", 2),      std::string("\x80\0", 2),
};

std::string random_line(Random& random) {
  if (pick(random, 3) == 0) return pieces[pick(random, sizeof pieces / sizeof *pieces)];
  if (pick(random, 8) == 0) return nul_ended[pick(random, sizeof nul_ended / sizeof *nul_ended)];
  static const char odd[] = {'\n',   '\0',   '\x01', '\t',   '\x7F',
                             '\x80', '\x8D', '\xA0', '\xE5', '\xFF'};
  std::string line;
  const int length = pick(random, 71);
  const int odd_weight = 3 + pick(random, 60);
  for (int i = 0; i < length; ++i) {
    if (pick(random, odd_weight) == 0) {
      line += odd[pick(random, sizeof odd)];
    } else {
      line += static_cast<char>(' ' + pick(random, 95));
    }
  }
  return line;
}

std::string random_text(Random& random) {
  static const char* const ends[] = {"\r", "\r", "\r", "\n\r", "\r\n", "\n\n\r", "\r\n\n"};
  std::string text;
  const int lines = pick(random, 14);
  for (int i = 0; i < lines; ++i) {
    if (pick(random, 10) == 0) text += '\n';
    text += random_line(random);
    text += ends[pick(random, sizeof ends / sizeof *ends)];
  }
  switch (pick(random, 5)) {
    case 0:
      break;  // no NUL of its own: the last line ends at the text's last byte
    case 1:
      text += random_line(random);  // bytes after the last CR
      break;
    case 2:
      text += random_line(random);
      text += '\0';
      break;
    default:
      text += '\0';
  }
  return text;
}

// Each way the scan can look along its lines: sixteen bytes at a time and,
// where the processor has it, thirty-two.
class BodyScanModel : public CheckTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    CheckTest::SetUp();
    if (GetParam() && !wide_line_search_available()) GTEST_SKIP() << "no AVX2 here";
    ctx.checks.line_search = {true, GetParam()};
  }
  void TearDown() override {
    ctx.checks.line_search = {};
    CheckTest::TearDown();
  }
};

INSTANTIATE_TEST_SUITE_P(Widths, BodyScanModel, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ThirtyTwoBytes" : "SixteenBytes";
                         });

TEST_P(BodyScanModel, RandomTextsGiveTheModelsOutcome) {
  Random random(20261221);
  set_entry high = make_set(
      "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E\x8F\x90\x91\x92\x93\x94\x95\x96\x97"
      "\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F\xA0\xE5\xFF");
  set_entry controls = make_set("\x01\x02\x03\x04\x05\x06\x07\x08\x0B\x0C\x0D\x0E\x0F\x7F");
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_text(random);
    const int alphabet = pick(random, 4);
    settings.body_alphabet_action = alphabet == 0 ? 0 : action_D;
    settings.body_alphabet = alphabet == 2 ? &high : alphabet == 3 ? &controls : nullptr;
    std::uint8_t members[256];
    for (int c = 0; c < 256; ++c) {
      members[c] =
          static_cast<std::uint8_t>(basic_set_2[c] || (settings.body_alphabet != nullptr &&
                                                       settings.body_alphabet->members[c]));
    }
    const Outcome want = model(text, alphabet == 0 ? nullptr : members);

    ctx.message_failures = {};
    scan(text);
    Outcome got;
    got.failures = failures();
    got.kludge = ctx.control_area.qeb_kludge_found;
    got.found = ctx.control_area.found;
    got.offset = ctx.control_area.offset;
    for (int type = 0; type < 5; ++type)
      got.counts[static_cast<std::size_t>(type)] = ctx.control_area.line_type_counts[type];
    ASSERT_EQ(got, want) << "round " << round << ", alphabet " << alphabet << ", text \""
                         << ::testing::PrintToString(text) << "\"";
  }
}

}  // namespace
}  // namespace qeb::test
