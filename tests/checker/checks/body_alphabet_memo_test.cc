// The text scan keeps the last few merged body alphabets and reuses one
// when the next text's area has the same members.  A kept alphabet must
// never answer for another: areas with more alphabets than are kept, taken
// in turns, a set whose members change in place, and no set at all, each
// give the verdict of their own members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checker/checks/body.h"
#include "tests/checker/checks/check_fixture.h"

namespace qeb::test {
namespace {

using namespace std::string_literals;

class BodyAlphabetMemo : public CheckTest {
 protected:
  // Scans a text holding byte `odd` in its body; true when that passed.
  bool passes(int odd) {
    ctx.message_failures = {};
    scan("AREA:T\rab"s + static_cast<char>(odd) + "cd\r\0"s);
    return failures().empty();
  }
};

TEST_F(BodyAlphabetMemo, EachAreaIsTestedWithItsOwnMembers) {
  settings.body_alphabet_action = action_D;
  // Seven sets, more than are kept; set k admits 0x80 + k only.
  std::vector<set_entry> sets;
  for (int k = 0; k < 7; ++k) sets.push_back(make_set(std::string(1, static_cast<char>(0x80 + k))));
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 7; ++k) {
      // Forwards, then backwards, then skipping: each order reuses and evicts differently.
      int area = round == 1 ? 6 - k : round == 2 ? (k * 3) % 7 : k;
      settings.body_alphabet = &sets[static_cast<std::size_t>(area)];
      for (int odd = 0x80; odd < 0x87; ++odd) {
        EXPECT_EQ(passes(odd), odd == 0x80 + area) << "area " << area << ", byte " << odd;
      }
    }
  }
}

TEST_F(BodyAlphabetMemo, ASetChangedInPlaceAndNoSetAreNotConfused) {
  settings.body_alphabet_action = action_D;
  set_entry set = make_set("\x90");
  settings.body_alphabet = &set;
  EXPECT_TRUE(passes(0x90));
  EXPECT_FALSE(passes(0x91));
  set.members[0x90] = 0;
  set.members[0x91] = 1;
  EXPECT_FALSE(passes(0x90));
  EXPECT_TRUE(passes(0x91));
  settings.body_alphabet = nullptr;
  EXPECT_FALSE(passes(0x91));
  EXPECT_TRUE(passes('q'));
  // An empty set admits what no set admits.
  set_entry empty{};
  settings.body_alphabet = &empty;
  EXPECT_FALSE(passes(0x91));
  EXPECT_TRUE(passes('q'));
}

}  // namespace
}  // namespace qeb::test
