// The SEEN-BY and 2D PATH lists have two readers: one that classifies the
// list 64 bytes at a time into digit, blank and slash masks (the one the
// checker uses where SSE2 is) and a plain one that reads a byte at a time.
// Both must give the same verdict, the same count and leave the same last
// net/node behind, with and without the order test and under every order
// option, on any list: random bytes from the lists' own alphabet and a few
// others, lists like real ones with faults put in, every prefix of such
// lists, and digit runs, "/" and blanks at every place around the 64-byte
// window ends.  Each list is read from an exact-size heap block, so that
// the sanitizers see a read past its end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "checker/checks/control_lines.h"
#include "tests/checker/checks/check_fixture.h"

namespace qeb::test {
namespace {

using namespace std::string_literals;

struct Outcome {
  bool valid;
  std::uint16_t count;
  std::uint16_t last_net;
  std::uint16_t last_node;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << (o.valid ? "valid" : "invalid") << " count " << o.count << " last " << o.last_net
             << '/' << o.last_node;
}

// Where a reading starts: the counter and the last net/node carried from a
// SEEN-BY line before.
struct Start {
  std::uint16_t count;
  std::uint16_t net;
  std::uint16_t node;
};

using Reader = bool (*)(message_context&, const std::uint8_t*, const std::uint8_t*, std::uint16_t*,
                        bool);

Outcome read_with(message_context& ctx, Reader reader, const std::string& list, bool check_order,
                  Start start) {
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[list.size()]);
  std::memcpy(copy.get(), list.data(), list.size());
  const std::uint8_t* begin = copy.get();
  ctx.control_area = {};
  ctx.control_area.last_seen_by_net = start.net;
  ctx.control_area.last_seen_by_node = start.node;
  std::uint16_t count = start.count;
  bool valid = reader(ctx, begin, begin + list.size(), &count, check_order);
  return {valid, count, ctx.control_area.last_seen_by_net, ctx.control_area.last_seen_by_node};
}

// Printable: bytes outside space to "~" as \xNN.
std::string shown(const std::string& list) {
  std::string out = "\"";
  for (unsigned char c : list) {
    if (c >= ' ' && c <= '~') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

class NodeListReaders : public CheckTest {
 protected:
  // Both readers on the list, for PATH (no order) and for SEEN-BY under
  // the four order options, from two starting points.
  void expect_same(const std::string& list) {
    const Start starts[] = {{0, 0, 0}, {65534, 300, 65535}};
    for (const Start& start : starts) {
      const Outcome plain = read_with(ctx, read_2d_list_plain, list, false, start);
      const Outcome masks = read_with(ctx, read_2d_list_masks, list, false, start);
      ASSERT_EQ(masks, plain) << "without order " << shown(list);
      for (int options = 0; options < 4; ++options) {
        settings.seen_by_node_dupes_ok = options & 1;
        settings.seen_by_node_sort_ok = (options >> 1) & 1;
        const Outcome plain_ordered = read_with(ctx, read_2d_list_plain, list, true, start);
        const Outcome masks_ordered = read_with(ctx, read_2d_list_masks, list, true, start);
        ASSERT_EQ(masks_ordered, plain_ordered) << "options " << options << ' ' << shown(list);
      }
      settings.seen_by_node_dupes_ok = settings.seen_by_node_sort_ok = 0;
    }
  }
};

struct Random {
  std::uint64_t state;
  unsigned next(unsigned bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<unsigned>(state >> 33) % bound;
  }
  bool one_in(unsigned n) { return next(n) == 0; }
};

// A number of 1 to 5 digits, sometimes with leading zeros, sometimes above
// 65535, seldom of 6 or more digits.
std::string number(Random& r) {
  unsigned digits = 1 + r.next(5);
  if (r.one_in(40)) digits = 6 + r.next(4);
  std::string out;
  for (unsigned i = 0; i < digits; ++i) {
    out += static_cast<char>('0' + ((i == 0 && !r.one_in(15)) ? 1 + r.next(9) : r.next(10)));
  }
  return out;
}

std::string blanks(Random& r) {
  if (r.next(4) != 0) return " ";
  std::string out;
  for (unsigned i = 1 + r.next(3); i > 0; --i) out += r.one_in(2) ? '\t' : ' ';
  return out;
}

// A list as mailers write them: nets and nodes, mostly in rising order,
// a new net now and then, seldom a "/" chain.
std::string real_list(Random& r, std::size_t length) {
  std::string out = r.one_in(3) ? "" : " ";
  unsigned net = r.next(6000);
  unsigned node = r.next(100);
  out += std::to_string(net) + "/" + std::to_string(node);
  while (out.size() < length) {
    if (r.one_in(4)) {
      net += r.one_in(10) ? 0 : 1 + r.next(50);
      node = r.next(50);
      out += blanks(r) + std::to_string(net) + "/" + std::to_string(node);
    } else if (r.one_in(30)) {
      out += "/" + number(r);
    } else if (r.one_in(25)) {
      out += blanks(r) + number(r);
    } else {
      node += r.one_in(12) ? 0 : 1 + r.next(300);
      out += blanks(r) + std::to_string(node % 70000);
    }
  }
  if (r.one_in(4)) out += blanks(r);
  return out;
}

// One fault put into a list: a byte replaced, put in or taken out.
std::string mutated(Random& r, std::string list) {
  static const std::string bytes = "0123456789/ \t:.x@\r\n\x01\x80\x89\xB9\xFF"s + '\0';
  if (list.empty()) return list;
  const std::size_t at = r.next(static_cast<unsigned>(list.size()));
  const char c = r.one_in(4) ? static_cast<char>(r.next(256)) : bytes[r.next(bytes.size())];
  switch (r.next(3)) {
    case 0:
      list[at] = c;
      break;
    case 1:
      list.insert(at, 1, c);
      break;
    default:
      list.erase(at, 1);
      break;
  }
  return list;
}

TEST_F(NodeListReaders, HandPickedLists) {
  const std::string lists[] = {"",
                               " ",
                               "\t\t",
                               "x",
                               "/",
                               " 1",
                               " 1/",
                               "1/2",
                               " 10/1 2 3 11/5",
                               " 10/2 1",
                               " 10/1 1",
                               " 10/1/5",
                               " 10/1/5/7 8",
                               " 10/ 1",
                               " 10/\t 1 2",
                               " 10 /1",
                               " 10/1 /2",
                               " 10//1",
                               " 10/1 2x",
                               " 10/1 2 ",
                               " 10/1 3/",
                               " 10/1 3/ ",
                               " 10/65535 65536",
                               " 65535/65535 0/0",
                               " 99999/99999",
                               " 123456/1",
                               " 10/123456",
                               " 10/1 1234567 8",
                               " 10/00001 002 03",
                               " 1:10/1",
                               " 10/1.5",
                               " 10/1\r",
                               " 10/1 2\x80",
                               " 10/1 2\xB9",
                               "\x89/1",
                               " 0/0 0"};
  for (const std::string& list : lists) {
    expect_same(list);
  }
  expect_same(" 10/1\0 2"s);
}

TEST_F(NodeListReaders, RandomBytesOfTheListAlphabet) {
  static const std::string common = "0123456789 /";
  static const std::string rare = "\t:.x\r\x80\x89\xFF"s + '\0';
  Random r{1};
  for (int i = 0; i < 20000; ++i) {
    const std::size_t length = r.next(i % 10 == 0 ? 300 : 90);
    const bool no_others = r.one_in(2);
    std::string list = r.one_in(2) ? " " : "";
    while (list.size() < length) {
      if (!no_others && r.one_in(40)) {
        list += r.one_in(3) ? static_cast<char>(r.next(256)) : rare[r.next(rare.size())];
      } else if (r.one_in(3)) {
        list += common[r.next(10)];  // more digits
      } else {
        list += common[r.next(common.size())];
      }
    }
    expect_same(list);
  }
}

TEST_F(NodeListReaders, RealListsWithAndWithoutFaults) {
  Random r{2};
  for (int i = 0; i < 20000; ++i) {
    std::string list = real_list(r, r.next(i % 8 == 0 ? 500 : 120));
    for (unsigned faults = r.next(3); faults > 0; --faults) list = mutated(r, list);
    expect_same(list);
  }
}

TEST_F(NodeListReaders, EveryPrefixOfALongList) {
  Random r{3};
  for (int i = 0; i < 12; ++i) {
    const std::string list = real_list(r, 260);
    for (std::size_t length = 0; length <= list.size(); ++length) {
      expect_same(list.substr(0, length));
    }
  }
}

// Runs, "/" and blanks at every place around the ends of the first windows:
// the pattern moved along by blanks before it, after the first net or
// inside the list.
TEST_F(NodeListReaders, PatternsAtEveryPlaceAroundTheWindowEnds) {
  const std::string patterns[] = {" 33333 4/5", " 123456",    " 12345/6",   "/7 8",   " 99/",
                                  " 1/ 2",      " 65536/0 1", " 1 /2",      " 2x",    " 3\t\t4",
                                  "/12345/1",   " 123456/1",  " 4/5/6/7 8", " 7 6 5", "",
                                  " 00000 0",   " 9",         " 5/"};
  for (std::size_t shift = 0; shift <= 140; ++shift) {
    const std::string pad(shift, ' ');
    for (const std::string& pattern : patterns) {
      expect_same(pad + "1/2" + pattern);
      expect_same(" 1/" + pad + "2" + pattern);
      expect_same(" 10/1" + pad + pattern);
      expect_same(" 10/1 " + std::string(shift, '7').substr(0, shift % 7) + pad + pattern);
    }
  }
}

TEST_F(NodeListReaders, LongRunsOfOneKindOfByte) {
  for (std::size_t n = 0; n <= 200; n += (n < 80 ? 1 : 13)) {
    for (char c : {'0', '9', ' ', '\t', '/'}) {
      const std::string run(n, c);
      expect_same(run);
      expect_same("1/" + run);
      expect_same("1/2 " + run);
      expect_same("1/2" + run + " 3");
      expect_same("1/2 " + run + "4/5");
    }
  }
}

TEST_F(NodeListReaders, ListsOfTheLengthsOfTheLoads) {
  Random r{4};
  for (std::size_t length : {15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 71u, 72u, 73u, 127u, 128u,
                             129u, 135u, 136u, 137u}) {
    for (int i = 0; i < 300; ++i) {
      std::string list = real_list(r, length).substr(0, length);
      expect_same(list);
      expect_same(mutated(r, list));
    }
  }
}

}  // namespace
}  // namespace qeb::test
