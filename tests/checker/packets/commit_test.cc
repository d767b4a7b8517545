// The commit of the waiting packet outputs, in process: until the commit the
// inbound packets stay and the outputs keep their temporary names; the
// commit names the info packets, puts each replacement in its inbound
// packet's place or deletes the inbound packet, and a packet whose outputs
// cannot be put in place is left as it was without stopping the others.
// A packet whose name holds another file by the time of the commit (a
// mailer moved a new one in under it) is left as it is, whenever that
// happens; and every commit says what became of each of its packets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "checker/base/log.h"
#include "checker/base/run_state.h"
#include "checker/config/settings.h"
#include "checker/packets/formats.h"
#include "checker/packets/inbound.h"
#include "checker/packets/writer.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

class Commit : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_unique<packet_state>();
    state_->config = &config_;
    state_->filename_time = &filename_time;
    allocate_packet_buffers(packets());
    inbound_ = sb_.dir() + "/";
    config_.general_info.mail_inbound = inbound_.data();
    config_.def.system_zone = 2;
    config_.def.system_net = 250;
    config_.def.system_node = 10;
    std::tm january{};
    january.tm_year = 91;
    january.tm_mday = 5;
    build_info_packet_header(packets(), january);
    replacement_packet().header = packet_header{};
    replacement_packet().header.prodCode = qeb_product_code;
    filename_time = 0x10000000;
  }
  void TearDown() override {
    discard_outgoing_packet_file(replacement_packet());
    discard_outgoing_packet_file(info_packet());
    free_packet_buffers(packets());
  }

  packet_state& packets() { return *state_; }
  packet_file& info_packet() { return state_->info_packet; }
  packet_file& replacement_packet() { return state_->replacement_packet; }
  const packet_file& info_packet() const { return state_->info_packet; }
  const packet_file& replacement_packet() const { return state_->replacement_packet; }

  // Writes the outputs of one inbound packet and puts them on the list:
  // an info packet holding `info` and a replacement holding `kept` (none
  // for an empty text).
  void finish_packet(const std::string& inbound, const std::string& info, const std::string& kept) {
    if (!info.empty()) {
      write_bytes(packets(), info.data(), static_cast<std::uint16_t>(info.size()), info_packet());
    }
    if (!kept.empty()) {
      write_bytes(packets(), kept.data(), static_cast<std::uint16_t>(kept.size()),
                  replacement_packet());
    }
    close_outgoing_packet_file(packets(), replacement_packet());
    close_outgoing_packet_file(packets(), info_packet());
    struct stat read {};
    stat(inbound.c_str(), &read);
    defer_packet_outputs(packets(), inbound.c_str(), {read.st_dev, read.st_ino});
  }

  // Forgets the waiting outputs after a death test, whose child committed
  // them: a new packet state, whose records keep the buffers and headers.
  void forget_outputs() {
    auto fresh = std::make_unique<packet_state>();
    fresh->config = state_->config;
    fresh->filename_time = state_->filename_time;
    for (packet_file packet_state::*file :
         {&packet_state::replacement_packet, &packet_state::info_packet}) {
      ((*fresh).*file).buffer = ((*state_).*file).buffer;
      ((*fresh).*file).header = ((*state_).*file).header;
    }
    fresh->incoming_packet.file.buffer = state_->incoming_packet.file.buffer;
    state_ = std::move(fresh);
  }

  // What the commits ended so far did with their packets, in order
  // ("+": in place, "-": left as it was).
  std::string outcomes() {
    std::string seen;
    bool in_place = false;
    while (take_commit_outcome(packets(), in_place)) seen += in_place ? '+' : '-';
    return seen;
  }

  // What a packet of ours holding these bytes looks like.
  std::string info_packet_bytes(const std::string& bytes) const {
    std::uint8_t header[58];
    write_packet_header(info_packet().header, header);
    return std::string(reinterpret_cast<const char*>(header), 58) + bytes + std::string(2, '\0');
  }
  std::string replacement(const std::string& bytes) const {
    std::uint8_t header[58];
    write_packet_header(replacement_packet().header, header);
    return std::string(reinterpret_cast<const char*>(header), 58) + bytes + std::string(2, '\0');
  }

  Sandbox sb_;
  std::string inbound_;
  configuration config_;
  std::uint32_t filename_time = 0;  // the run's counter of output names
  std::unique_ptr<packet_state> state_;
};

TEST_F(Commit, OutputsWaitUnderTemporaryNamesUntilTheCommit) {
  sb_.write_file("A.Pkt", "inbound A");
  sb_.write_file("B.Pkt", "inbound B");
  sb_.write_file("C.Pkt", "inbound C");
  sb_.write_file("D.Pkt", "inbound D");
  finish_packet(sb_.path("A.Pkt"), "info A", "kept A");  // 10000000 info, 10000001 kept
  finish_packet(sb_.path("B.Pkt"), "info B", "");        // 10000002
  finish_packet(sb_.path("C.Pkt"), "", "kept C");        // 10000003
  finish_packet(sb_.path("D.Pkt"), "", "");              // nothing written
  EXPECT_EQ(sb_.list(),
            (std::vector<std::string>{".QEB-10000000.tmp", ".QEB-10000001.tmp", ".QEB-10000002.tmp",
                                      ".QEB-10000003.tmp", "A.Pkt", "B.Pkt", "C.Pkt", "D.Pkt"}));
  EXPECT_EQ(sb_.read_file("A.Pkt"), "inbound A");

  // Someone takes an info packet's name meanwhile: it gets the next number.
  sb_.write_file("10000002.Pkt", "late");
  commit_packet_outputs(packets(), false);
  EXPECT_EQ(sb_.list(), (std::vector<std::string>{"10000000.Pkt", "10000002.Pkt", "10000004.Pkt",
                                                  "A.Pkt", "C.Pkt"}));
  EXPECT_EQ(sb_.read_file("A.Pkt"), replacement("kept A"));
  EXPECT_EQ(sb_.read_file("C.Pkt"), replacement("kept C"));
  EXPECT_EQ(sb_.read_file("10000000.Pkt"), info_packet_bytes("info A"));
  EXPECT_EQ(sb_.read_file("10000002.Pkt"), "late");
  EXPECT_EQ(sb_.read_file("10000004.Pkt"), info_packet_bytes("info B"));
  EXPECT_EQ(filename_time, 0x10000005u);

  // The list is empty afterwards: a second commit changes nothing.
  commit_packet_outputs(packets(), false);
  EXPECT_EQ(sb_.list().size(), 5u);
}

TEST_F(Commit, APacketThatCannotBePutInPlaceIsLeftTheOthersAreCommitted) {
  // The second rename of the commit (the first names B's info packet) is
  // the one that puts X in place: made to fail.
  struct Case {
    const char* name;
    const char* kept;  // the failing packet's replacement; "" for none
    const char* error;
  } cases[] = {
      {"the replacement cannot be renamed", "kept X",
       "Could not rename \"%s.QEB-10000000.tmp\" to \"%sX.Pkt\": Input/output error.\n"},
      {"the inbound packet cannot be deleted", "",
       "Could not delete packet \"%sX.Pkt\": Input/output error.\n"},
  };
  fault_file_system faults;
  scoped_file_system in_use(faults);
  for (const Case& c : cases) {
    for (bool stopping : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stopping ? ", on a fatal stop" : ""));
      Sandbox sb;
      inbound_ = sb.dir() + "/";
      config_.general_info.mail_inbound = inbound_.data();
      filename_time = 0x10000000;
      sb.write_file("X.Pkt", "inbound X");
      sb.write_file("B.Pkt", "inbound B");
      finish_packet(sb.path("X.Pkt"), "", c.kept);
      finish_packet(sb.path("B.Pkt"), "info B", "kept B");
      fs_fault fault;
      fault.any_kind = false;
      fault.kind = fs_call::rename;
      fault.nth = 2;
      faults.arm(fault);
      char error[512];
      std::snprintf(error, sizeof error, c.error, inbound_.c_str(), inbound_.c_str());
      if (!stopping) {
        // Outside a fatal stop the failure ends the run with 3 (in a child
        // process, which does the rest of the commit all the same).  The
        // message, read as a pattern, has no characters special to it but
        // the dots, which match themselves too.
        EXPECT_EXIT(commit_packet_outputs(packets(), false), ::testing::ExitedWithCode(3), error);
        forget_outputs();
      } else {
        // On a fatal stop the commit reports the failure and returns.
        ::testing::internal::CaptureStderr();
        commit_packet_outputs(packets(), true);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(error), std::string::npos) << err;
        EXPECT_EQ(outcomes(), "-+");
      }
      faults.arm({});
      std::vector<std::string> left = sb.list();
      ASSERT_EQ(left.size(), 3u);
      EXPECT_EQ(left[1], "B.Pkt");
      EXPECT_EQ(left[2], "X.Pkt");
      EXPECT_EQ(sb.read_file("X.Pkt"), "inbound X");
      EXPECT_EQ(sb.read_file("B.Pkt"), replacement("kept B"));
      EXPECT_EQ(sb.read_file(left[0]), info_packet_bytes("info B")) << left[0];
    }
  }
}

// Another file under an inbound packet's name when the commit comes (a
// mailer moved a new packet in under the name while the old one was
// checked), or no file at all: the name is left as it is, the outputs of
// the packet that was read are deleted, its info packet too, and the
// commit goes on without a failure.
TEST_F(Commit, APacketWhoseNameHoldsAnotherFileIsLeftAndItsOutputsDeleted) {
  for (bool kept : {true, false}) {
    for (bool gone : {false, true}) {
      SCOPED_TRACE(std::string(kept ? "replaced" : "deleted") + (gone ? ", name gone" : ""));
      Sandbox sb;
      inbound_ = sb.dir() + "/";
      config_.general_info.mail_inbound = inbound_.data();
      filename_time = 0x10000000;
      sb.write_file("X.Pkt", "inbound X");
      sb.write_file("B.Pkt", "inbound B");
      finish_packet(sb.path("X.Pkt"), "info X", kept ? "kept X" : "");
      finish_packet(sb.path("B.Pkt"), "info B", "kept B");
      // The mailer's rename of a new file over the name.
      if (gone) {
        ASSERT_EQ(unlink(sb.path("X.Pkt").c_str()), 0);
      } else {
        sb.write_file("new", "new X");
        ASSERT_EQ(rename(sb.path("new").c_str(), sb.path("X.Pkt").c_str()), 0);
      }
      ::testing::internal::CaptureStdout();
      set_log_levels(2, 0);
      commit_packet_outputs(packets(), false);
      set_log_levels(0, 0);
      std::string out = mask_times(::testing::internal::GetCapturedStdout());
      EXPECT_NE(out.find("+ hh:mm:ss  Packet \"" + inbound_ +
                         "X.Pkt\" changed while it was checked; left for the next run.\n"),
                std::string::npos)
          << out;
      EXPECT_EQ(outcomes(), "-+");
      std::vector<std::string> expected = {"B.Pkt", "X.Pkt"};
      if (gone) expected = {"B.Pkt"};
      std::vector<std::string> left = sb.list();
      ASSERT_EQ(left.size(), expected.size() + 1);
      EXPECT_EQ(sb.read_file(left[0]), info_packet_bytes("info B")) << left[0];
      left.erase(left.begin());
      EXPECT_EQ(left, expected);
      if (!gone) {
        EXPECT_EQ(sb.read_file("X.Pkt"), "new X");
      }
      EXPECT_EQ(sb.read_file("B.Pkt"), replacement("kept B"));
    }
  }
}

// A file system that, at the first call of a chosen kind, first runs an
// action of the test: another program's move into the inbound, in the
// instant before the commit's call.
class racing_file_system : public fault_file_system {
 public:
  std::function<void()> before_rename;  // run once, before the first rename_at
  unsigned exchange_error = 0;          // nonzero: RENAME_EXCHANGE fails with it

  int rename_at(int from_directory_fd, const char* from, int to_directory_fd, const char* to,
                unsigned flags) override {
    if (before_rename) {
      auto action = std::move(before_rename);
      before_rename = nullptr;
      action();
    }
    if (flags == RENAME_EXCHANGE && exchange_error != 0) {
      errno = static_cast<int>(exchange_error);
      return -1;
    }
    return fault_file_system::rename_at(from_directory_fd, from, to_directory_fd, to, flags);
  }
};

// A file moved in under the name between the commit's last look and its
// rename: the exchange (or the move to a second name) takes it, finds it
// is not the file read and gives it its name back at once.  Where the file
// system cannot exchange names, the replacement goes in by a rename after
// a link that keeps the old packet, as before.
TEST_F(Commit, AFileMovedInJustBeforeTheRenameGetsItsNameBack) {
  for (bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "replaced" : "deleted");
    Sandbox sb;
    inbound_ = sb.dir() + "/";
    config_.general_info.mail_inbound = inbound_.data();
    filename_time = 0x10000000;
    sb.write_file("X.Pkt", "inbound X");
    finish_packet(sb.path("X.Pkt"), "", kept ? "kept X" : "");
    racing_file_system racing;
    scoped_file_system in_use(racing);
    racing.before_rename = [&] {
      sb.write_file("new", "new X");
      ASSERT_EQ(rename(sb.path("new").c_str(), sb.path("X.Pkt").c_str()), 0);
    };
    commit_packet_outputs(packets(), false);
    EXPECT_EQ(outcomes(), "-");
    EXPECT_EQ(sb.list(), std::vector<std::string>{"X.Pkt"});
    EXPECT_EQ(sb.read_file("X.Pkt"), "new X");
  }
  for (bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "replaced, without the exchange" : "deleted, without the exchange");
    Sandbox sb;
    inbound_ = sb.dir() + "/";
    config_.general_info.mail_inbound = inbound_.data();
    sb.write_file("X.Pkt", "inbound X");
    finish_packet(sb.path("X.Pkt"), "", kept ? "kept X" : "");
    racing_file_system racing;
    racing.exchange_error = EINVAL;
    scoped_file_system in_use(racing);
    commit_packet_outputs(packets(), false);
    EXPECT_EQ(outcomes(), "+");
    if (kept) {
      EXPECT_EQ(sb.list(), std::vector<std::string>{"X.Pkt"});
      EXPECT_EQ(sb.read_file("X.Pkt"), replacement("kept X"));
      EXPECT_EQ(racing.calls(fs_call::link), 1u);
    } else {
      EXPECT_EQ(sb.list(), std::vector<std::string>{});
    }
  }
}

TEST_F(Commit, AFatalStopCommitsWhatWasFinishedAndDeletesTheRest) {
  sb_.write_file("A.Pkt", "inbound A");
  sb_.write_file("B.Pkt", "inbound B");
  finish_packet(sb_.path("A.Pkt"), "info A", "kept A");
  // B is in progress when the run stops.
  write_bytes(packets(), "half", 4, replacement_packet());
  write_bytes(packets(), "info", 4, info_packet());
  discard_packet_outputs(packets());
  EXPECT_EQ(sb_.list(), (std::vector<std::string>{"10000000.Pkt", "A.Pkt", "B.Pkt"}));
  EXPECT_EQ(sb_.read_file("A.Pkt"), replacement("kept A"));
  EXPECT_EQ(sb_.read_file("B.Pkt"), "inbound B");
  EXPECT_EQ(sb_.read_file("10000000.Pkt"), info_packet_bytes("info A"));
}

// The commit on the thread: the outputs handed to it are put in place while
// the next packet is written; what the next commit holds waits for it.
TEST_F(Commit, ACommitOnTheThreadPutsItsBatchInPlaceWhileTheNextIsWritten) {
  sb_.write_file("A.Pkt", "inbound A");
  sb_.write_file("B.Pkt", "inbound B");
  sb_.write_file("C.Pkt", "inbound C");
  finish_packet(sb_.path("A.Pkt"), "info A", "kept A");  // 10000000 info, 10000001 kept
  finish_packet(sb_.path("B.Pkt"), "", "");              // deleted
  begin_background_commit(packets());
  EXPECT_EQ(packets().pending_outputs.packets, 0u);
  EXPECT_TRUE(background_commit_running(packets()));
  finish_packet(sb_.path("C.Pkt"), "info C", "kept C");  // 10000002 info, 10000003 kept
  EXPECT_TRUE(end_background_commit(packets(), false));
  EXPECT_FALSE(background_commit_running(packets()));
  EXPECT_FALSE(background_commit_finished(packets()));
  EXPECT_EQ(sb_.list(), (std::vector<std::string>{".QEB-10000002.tmp", ".QEB-10000003.tmp",
                                                  "10000000.Pkt", "A.Pkt", "C.Pkt"}));
  EXPECT_EQ(sb_.read_file("A.Pkt"), replacement("kept A"));
  EXPECT_EQ(sb_.read_file("C.Pkt"), "inbound C");
  commit_packet_outputs(packets(), false);
  EXPECT_EQ(sb_.list(),
            (std::vector<std::string>{"10000000.Pkt", "10000002.Pkt", "A.Pkt", "C.Pkt"}));
  EXPECT_EQ(sb_.read_file("C.Pkt"), replacement("kept C"));
  EXPECT_EQ(sb_.read_file("10000002.Pkt"), info_packet_bytes("info C"));
  // Nothing runs any more: ending it again does nothing.
  EXPECT_TRUE(end_background_commit(packets(), false));
}

// A name taken while the thread names an info packet: it counts the shared
// number on, so the next output created gets a number of its own.
TEST_F(Commit, TheThreadAndTheWriterNeverTakeTheSameNumber) {
  sb_.write_file("A.Pkt", "inbound A");
  sb_.write_file("B.Pkt", "inbound B");
  finish_packet(sb_.path("A.Pkt"), "info A", "");  // 10000000
  sb_.write_file("10000000.Pkt", "late");
  begin_background_commit(packets());
  EXPECT_TRUE(end_background_commit(packets(), false));  // info A becomes 10000001
  finish_packet(sb_.path("B.Pkt"), "info B", "");  // 10000002
  commit_packet_outputs(packets(), false);
  EXPECT_EQ(sb_.list(), (std::vector<std::string>{"10000000.Pkt", "10000001.Pkt", "10000002.Pkt"}));
  EXPECT_EQ(sb_.read_file("10000001.Pkt"), info_packet_bytes("info A"));
  EXPECT_EQ(sb_.read_file("10000002.Pkt"), info_packet_bytes("info B"));
}

// A commit on the thread that fails: its lines reach the log when it is
// ended, each a line of its own; outside a fatal stop the run then ends
// with 3, after the next batch is committed all the same.
TEST_F(Commit, AFailedCommitOnTheThreadIsLoggedWhenItEnds) {
  fault_file_system faults;
  scoped_file_system in_use(faults);
  for (bool stopping : {false, true}) {
    SCOPED_TRACE(stopping ? "on a fatal stop" : "at the next batch");
    Sandbox sb;
    inbound_ = sb.dir() + "/";
    config_.general_info.mail_inbound = inbound_.data();
    filename_time = 0x10000000;
    sb.write_file("X.Pkt", "inbound X");
    sb.write_file("Y.Pkt", "inbound Y");
    sb.write_file("B.Pkt", "inbound B");
    // The failing batch goes to the thread, B is finished meanwhile.  The
    // thread's first rename, which is to replace X, fails; Y is deleted.
    auto two_batches = [&] {
      finish_packet(sb.path("X.Pkt"), "", "kept X");
      finish_packet(sb.path("Y.Pkt"), "", "");
      fs_fault fault;
      fault.any_kind = false;
      fault.kind = fs_call::rename;
      fault.nth = 1;
      faults.arm(fault);
      begin_background_commit(packets());
      finish_packet(sb.path("B.Pkt"), "info B", "kept B");
    };
    std::string line = "Could not rename \"" + inbound_ + ".QEB-10000000.tmp\" to \"" + inbound_ +
                       "X.Pkt\": Input/output error.\n";
    if (!stopping) {
      // In a child process, which starts its own thread.
      EXPECT_EXIT(
          {
            two_batches();
            end_background_commit(packets(), false);
            std::_Exit(0);
          },
          ::testing::ExitedWithCode(3), "Could not rename .*X\\.Pkt\": Input/output error");
      faults.arm({});
      forget_outputs();
      continue;
    }
    two_batches();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(end_background_commit(packets(), true));
    faults.arm({});
    commit_packet_outputs(packets(), true);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(outcomes(), "-++");
    std::vector<std::string> left = sb.list();
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[1], "B.Pkt");
    EXPECT_EQ(left[2], "X.Pkt");
    EXPECT_EQ(sb.read_file("B.Pkt"), replacement("kept B"));
    EXPECT_EQ(sb.read_file(left[0]), info_packet_bytes("info B")) << left[0];
    EXPECT_EQ(sb.read_file("X.Pkt"), "inbound X");
  }
}

}  // namespace
}  // namespace qeb::test
