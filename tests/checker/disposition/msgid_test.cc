// The MSGID serials of the info netmails: where their state is kept, how
// blocks are reserved from it, and what a lost, damaged or unwritable
// state file gives.
#include "checker/disposition/msgid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <set>
#include <string>

#include "checker/config/settings.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/sandbox.h"

namespace qeb {
namespace {

using test::Sandbox;

TEST(MsgidSerialFile, LiesBesideTheStatisticsFile) {
  struct Case {
    const char* stat_file;  // null: none
    const char* serials;
  };
  const Case cases[] = {
      {"/var/lib/qeb/QEB.Sta", "/var/lib/qeb/QEB.Ser"},
      {"QEB.Sta", "QEB.Ser"},
      {"stats/node.sta", "stats/QEB.Ser"},
      {"/QEB.Sta", "/QEB.Ser"},
      // A statistics file of that very name keeps its serials beside it.
      {"/var/lib/qeb/QEB.Ser", "/var/lib/qeb/QEB.Ser.Ser"},
      {"", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    general_info_record general_info{};
    std::string stat_file = c.stat_file != nullptr ? c.stat_file : "";
    general_info.stat_file_name = c.stat_file != nullptr ? stat_file.data() : nullptr;
    EXPECT_EQ(msgid_serial_file(general_info), c.serials) << (c.stat_file ? c.stat_file : "none");
  }
}

class MsgidSerials : public ::testing::Test {
 protected:
  void SetUp() override {
    stat_file_ = sandbox_.path("QEB.Sta");
    general_info_.stat_file_name = stat_file_.data();
  }

  std::string state() const { return sandbox_.read_file("QEB.Ser"); }
  void set_state(const std::string& text) const { sandbox_.write_file("QEB.Ser", text); }

  static std::uint64_t now() { return static_cast<std::uint64_t>(std::time(nullptr)); }
  // The count behind the serial a run gave last (the serial is its low 32
  // bits: from 7 February 2106 on the time of day no longer fits).
  static std::uint64_t last_count(const msgid_serial_state& run) { return run.next - 1; }

  Sandbox sandbox_;
  std::string stat_file_;
  general_info_record general_info_{};
};

TEST_F(MsgidSerials, ANewFileStartsAtTheTimeOfDayAndReservesDoublingBlocks) {
  std::uint64_t before = now();
  msgid_serial_state run;
  const std::uint32_t serial = next_msgid_serial(run, general_info_);
  const std::uint64_t first = last_count(run);
  EXPECT_EQ(serial, static_cast<std::uint32_t>(first));
  EXPECT_GE(first, before);
  EXPECT_LE(first, now());
  // The first block is reserved before it is used.
  EXPECT_EQ(state(), std::to_string(first + first_msgid_block) + "\n");
  for (std::uint32_t i = 1; i < first_msgid_block; ++i) {
    EXPECT_EQ(next_msgid_serial(run, general_info_), static_cast<std::uint32_t>(first + i));
  }
  EXPECT_EQ(state(), std::to_string(first + first_msgid_block) + "\n");
  // The next block is twice as large, and follows on.
  EXPECT_EQ(next_msgid_serial(run, general_info_),
            static_cast<std::uint32_t>(first + first_msgid_block));
  EXPECT_EQ(state(), std::to_string(first + 3 * first_msgid_block) + "\n");
  // The blocks stop growing at the largest.
  std::uint64_t block = 2 * first_msgid_block;
  std::uint64_t end = first + 3 * first_msgid_block;
  while (block < largest_msgid_block) {
    for (std::uint64_t i = run.next; i < run.end; ++i) next_msgid_serial(run, general_info_);
    next_msgid_serial(run, general_info_);
    block = std::min(2 * block, largest_msgid_block);
    end += block;
    EXPECT_EQ(state(), std::to_string(end) + "\n");
  }
  EXPECT_EQ(run.block, largest_msgid_block);
}

TEST_F(MsgidSerials, TheNextRunGoesOnWhereTheFileSaysAndNeverBelowIt) {
  // A file far ahead of the clock (many info netmails before): followed.
  std::uint64_t ahead = now() + 1000000;
  set_state(std::to_string(ahead) + "\n");
  msgid_serial_state one;
  EXPECT_EQ(next_msgid_serial(one, general_info_), static_cast<std::uint32_t>(ahead));
  // A second run while the first holds its block: the block after it.
  msgid_serial_state two;
  EXPECT_EQ(next_msgid_serial(two, general_info_),
            static_cast<std::uint32_t>(ahead + first_msgid_block));
  // A run killed after its reservation leaves the rest of its block
  // unused: the next run starts behind it, not in it.
  msgid_serial_state three;
  EXPECT_EQ(next_msgid_serial(three, general_info_),
            static_cast<std::uint32_t>(ahead + 2 * first_msgid_block));
  // A file behind the clock (kept from long ago): the clock.
  set_state("12\n");
  msgid_serial_state four;
  next_msgid_serial(four, general_info_);
  EXPECT_GE(last_count(four), now() - 1);
}

TEST_F(MsgidSerials, TheSerialIsTheLowThirtyTwoBitsOfACountThatOnlyGrows) {
  // Past 32 bits and ahead of the clock, whatever the date of the run.
  const std::uint64_t past_32_bits = (((now() >> 32) + 1) << 32) + 7;
  set_state(std::to_string(past_32_bits));  // without its line feed: read all the same
  msgid_serial_state run;
  EXPECT_EQ(next_msgid_serial(run, general_info_), 7u);
  EXPECT_EQ(state(), std::to_string(past_32_bits + first_msgid_block) + "\n");
}

TEST_F(MsgidSerials, ADamagedFileIsLoggedAndStartsAgainFromTheTimeOfDay) {
  for (const char* damaged : {"garbage\n", "12 34\n", "99999999999999999999\n", "-5\n",
                              "0x1F\n", "123456789012345678901234567890123456\n"}) {
    SCOPED_TRACE(damaged);
    set_state(damaged);
    msgid_serial_state run;
    testing::internal::CaptureStderr();
    const std::uint32_t serial = next_msgid_serial(run, general_info_);
    const std::uint64_t first = last_count(run);
    EXPECT_EQ(serial, static_cast<std::uint32_t>(first));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("MSGID serial file \"" + sandbox_.path("QEB.Ser") +
                       "\" is damaged; its serials go on from the time of day.\n"),
              std::string::npos)
        << err;
    EXPECT_GE(first, now() - 1);
    EXPECT_EQ(state(), std::to_string(first + first_msgid_block) + "\n");
  }
}

TEST_F(MsgidSerials, WithoutAStatisticsFileTheSerialsComeFromTheClock) {
  general_info_.stat_file_name = nullptr;
  std::uint64_t before = now();
  msgid_serial_state run;
  next_msgid_serial(run, general_info_);
  const std::uint64_t first = last_count(run);
  EXPECT_GE(first, before);
  for (std::uint32_t i = 1; i < 100; ++i) {
    EXPECT_EQ(next_msgid_serial(run, general_info_), static_cast<std::uint32_t>(first + i));
  }
  EXPECT_EQ(sandbox_.list(), std::vector<std::string>{});
}

// A state file that cannot be written: logged once, and the run goes on
// from the clock without trying the file again; the file is as it was and
// no temporary is left.
TEST_F(MsgidSerials, AFileThatCannotBeWrittenIsLoggedOnceAndLeftAsItWas) {
  test::fault_file_system faults;
  test::scoped_file_system seam(faults);
  for (test::fs_call call : {test::fs_call::create, test::fs_call::write, test::fs_call::fsync,
                             test::fs_call::rename}) {
    SCOPED_TRACE(test::fs_call_name(call));
    const std::uint64_t ahead = now() + 500;
    std::string before = std::to_string(ahead) + "\n";
    set_state(before);
    faults.arm({false, call, 1, 28, false});  // ENOSPC
    msgid_serial_state run;
    testing::internal::CaptureStderr();
    std::uint32_t first = next_msgid_serial(run, general_info_);
    std::set<std::uint32_t> seen{first};
    for (int i = 0; i < 200; ++i) seen.insert(next_msgid_serial(run, general_info_));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(faults.hit());
    EXPECT_EQ(seen.size(), 201u);
    const std::string line = "Could not write MSGID serial file \"" + sandbox_.path("QEB.Ser") +
                             "\"; this run's serials are taken from the time of day.\n";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line), err.rfind(line)) << "logged more than once: " << err;
    EXPECT_EQ(state(), before);
    EXPECT_EQ(sandbox_.list(), std::vector<std::string>{"QEB.Ser"});
    // It went on from what it had read of the file, not below it.
    EXPECT_EQ(first, static_cast<std::uint32_t>(ahead));
  }
}

}  // namespace
}  // namespace qeb
