// The commit of the waiting packet outputs, in process: until the commit the
// inbound packets stay and the outputs keep their temporary names; the
// commit names the info packets, puts each replacement in its inbound
// packet's place or deletes the inbound packet, and a packet whose outputs
// cannot be put in place is left as it was without stopping the others.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "checker/base/run_state.h"
#include "checker/config/settings.h"
#include "checker/packets/formats.h"
#include "checker/packets/inbound.h"
#include "checker/packets/writer.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

class Commit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (info_packet.buffer == nullptr) allocate_packet_buffers();
    inbound_ = sb_.dir() + "/";
    general_info.mail_inbound = inbound_.data();
    def.system_zone = 2;
    def.system_net = 250;
    def.system_node = 10;
    std::tm january{};
    january.tm_year = 91;
    january.tm_mday = 5;
    build_info_packet_header(january);
    replacement_packet.header = packet_header{};
    replacement_packet.header.prodCode = qeb_product_code;
    run.filename_time = 0x10000000;
    for (packet_file* file : {&replacement_packet, &info_packet}) {
      file->fd = -1;
      file->temp_name[0] = '\0';
    }
  }
  void TearDown() override {
    discard_outgoing_packet_file(replacement_packet);
    discard_outgoing_packet_file(info_packet);
  }

  // Writes the outputs of one inbound packet and puts them on the list:
  // an info packet holding `info` and a replacement holding `kept` (none
  // for an empty text).
  void finish_packet(const std::string& inbound, const std::string& info, const std::string& kept) {
    if (!info.empty()) {
      write_bytes(info.data(), static_cast<std::uint16_t>(info.size()), info_packet);
    }
    if (!kept.empty()) {
      write_bytes(kept.data(), static_cast<std::uint16_t>(kept.size()), replacement_packet);
    }
    close_outgoing_packet_file(replacement_packet);
    close_outgoing_packet_file(info_packet);
    defer_packet_outputs(inbound.c_str());
  }

  // What a packet of ours holding these bytes looks like.
  std::string info_packet_bytes(const std::string& bytes) const {
    std::uint8_t header[58];
    write_packet_header(info_packet.header, header);
    return std::string(reinterpret_cast<const char*>(header), 58) + bytes + std::string(2, '\0');
  }
  std::string replacement(const std::string& bytes) const {
    std::uint8_t header[58];
    write_packet_header(replacement_packet.header, header);
    return std::string(reinterpret_cast<const char*>(header), 58) + bytes + std::string(2, '\0');
  }

  Sandbox sb_;
  std::string inbound_;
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
  commit_packet_outputs(false);
  EXPECT_EQ(sb_.list(), (std::vector<std::string>{"10000000.Pkt", "10000002.Pkt", "10000004.Pkt",
                                                  "A.Pkt", "C.Pkt"}));
  EXPECT_EQ(sb_.read_file("A.Pkt"), replacement("kept A"));
  EXPECT_EQ(sb_.read_file("C.Pkt"), replacement("kept C"));
  EXPECT_EQ(sb_.read_file("10000000.Pkt"), info_packet_bytes("info A"));
  EXPECT_EQ(sb_.read_file("10000002.Pkt"), "late");
  EXPECT_EQ(sb_.read_file("10000004.Pkt"), info_packet_bytes("info B"));
  EXPECT_EQ(run.filename_time, 0x10000005u);

  // The list is empty afterwards: a second commit changes nothing.
  commit_packet_outputs(false);
  EXPECT_EQ(sb_.list().size(), 5u);
}

TEST_F(Commit, APacketThatCannotBePutInPlaceIsLeftTheOthersAreCommitted) {
  struct Case {
    const char* name;
    const char* kept;  // the failing packet's replacement; "" for none
    const char* error;
  } cases[] = {
      {"the replacement cannot be renamed", "kept X",
       "Could not rename \"%s.QEB-10000000.tmp\" to \"%sgone/X.Pkt\": No such file or "
       "directory.\n"},
      {"the inbound packet cannot be deleted", "",
       "Could not delete packet \"%sgone/X.Pkt\": No such file or directory.\n"},
  };
  for (const Case& c : cases) {
    for (bool stopping : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stopping ? ", on a fatal stop" : ""));
      Sandbox sb;
      inbound_ = sb.dir() + "/";
      general_info.mail_inbound = inbound_.data();
      run.filename_time = 0x10000000;
      sb.write_file("B.Pkt", "inbound B");
      finish_packet(inbound_ + "gone/X.Pkt", "", c.kept);
      finish_packet(sb.path("B.Pkt"), "info B", "kept B");
      char error[512];
      std::snprintf(error, sizeof error, c.error, inbound_.c_str(), inbound_.c_str());
      if (!stopping) {
        // Outside a fatal stop the failure ends the run with 3 (in a child
        // process, which does the rest of the commit all the same).  The
        // message, read as a pattern, has no characters special to it but
        // the dots, which match themselves too.
        EXPECT_EXIT(commit_packet_outputs(false), ::testing::ExitedWithCode(3), error);
      } else {
        // On a fatal stop the commit reports the failure and returns.
        ::testing::internal::CaptureStderr();
        commit_packet_outputs(true);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(error), std::string::npos) << err;
      }
      std::vector<std::string> left = sb.list();
      ASSERT_EQ(left.size(), 2u);
      EXPECT_EQ(left[1], "B.Pkt");
      EXPECT_EQ(sb.read_file("B.Pkt"), replacement("kept B"));
      EXPECT_EQ(sb.read_file(left[0]), info_packet_bytes("info B")) << left[0];
    }
  }
}

TEST_F(Commit, AFatalStopCommitsWhatWasFinishedAndDeletesTheRest) {
  sb_.write_file("A.Pkt", "inbound A");
  sb_.write_file("B.Pkt", "inbound B");
  finish_packet(sb_.path("A.Pkt"), "info A", "kept A");
  // B is in progress when the run stops.
  write_bytes("half", 4, replacement_packet);
  write_bytes("info", 4, info_packet);
  discard_packet_outputs();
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
  begin_background_commit();
  EXPECT_EQ(pending_outputs.packets, 0u);
  EXPECT_TRUE(background_commit_running());
  finish_packet(sb_.path("C.Pkt"), "info C", "kept C");  // 10000002 info, 10000003 kept
  EXPECT_TRUE(end_background_commit(false));
  EXPECT_FALSE(background_commit_running());
  EXPECT_FALSE(background_commit_finished());
  EXPECT_EQ(sb_.list(), (std::vector<std::string>{".QEB-10000002.tmp", ".QEB-10000003.tmp",
                                                  "10000000.Pkt", "A.Pkt", "C.Pkt"}));
  EXPECT_EQ(sb_.read_file("A.Pkt"), replacement("kept A"));
  EXPECT_EQ(sb_.read_file("C.Pkt"), "inbound C");
  commit_packet_outputs(false);
  EXPECT_EQ(sb_.list(),
            (std::vector<std::string>{"10000000.Pkt", "10000002.Pkt", "A.Pkt", "C.Pkt"}));
  EXPECT_EQ(sb_.read_file("C.Pkt"), replacement("kept C"));
  EXPECT_EQ(sb_.read_file("10000002.Pkt"), info_packet_bytes("info C"));
  // Nothing runs any more: ending it again does nothing.
  EXPECT_TRUE(end_background_commit(false));
}

// A name taken while the thread names an info packet: it counts the shared
// number on, so the next output created gets a number of its own.
TEST_F(Commit, TheThreadAndTheWriterNeverTakeTheSameNumber) {
  sb_.write_file("A.Pkt", "inbound A");
  sb_.write_file("B.Pkt", "inbound B");
  finish_packet(sb_.path("A.Pkt"), "info A", "");  // 10000000
  sb_.write_file("10000000.Pkt", "late");
  begin_background_commit();
  EXPECT_TRUE(end_background_commit(false));  // info A becomes 10000001
  finish_packet(sb_.path("B.Pkt"), "info B", "");  // 10000002
  commit_packet_outputs(false);
  EXPECT_EQ(sb_.list(), (std::vector<std::string>{"10000000.Pkt", "10000001.Pkt", "10000002.Pkt"}));
  EXPECT_EQ(sb_.read_file("10000001.Pkt"), info_packet_bytes("info A"));
  EXPECT_EQ(sb_.read_file("10000002.Pkt"), info_packet_bytes("info B"));
}

// A commit on the thread that fails: its lines reach the log when it is
// ended, each a line of its own; outside a fatal stop the run then ends
// with 3, after the next batch is committed all the same.
TEST_F(Commit, AFailedCommitOnTheThreadIsLoggedWhenItEnds) {
  for (bool stopping : {false, true}) {
    SCOPED_TRACE(stopping ? "on a fatal stop" : "at the next batch");
    Sandbox sb;
    inbound_ = sb.dir() + "/";
    general_info.mail_inbound = inbound_.data();
    run.filename_time = 0x10000000;
    sb.write_file("B.Pkt", "inbound B");
    // The failing batch goes to the thread, B is finished meanwhile.
    auto two_batches = [&] {
      finish_packet(inbound_ + "gone/X.Pkt", "", "kept X");
      finish_packet(inbound_ + "gone/Y.Pkt", "", "");
      begin_background_commit();
      finish_packet(sb.path("B.Pkt"), "info B", "kept B");
    };
    std::string lines = "Could not rename \"" + inbound_ + ".QEB-10000000.tmp\" to \"" + inbound_ +
                        "gone/X.Pkt\": No such file or directory.\n";
    std::string second =
        "Could not delete packet \"" + inbound_ + "gone/Y.Pkt\": No such file or directory.\n";
    if (!stopping) {
      // In a child process, which starts its own thread.
      EXPECT_EXIT(
          {
            two_batches();
            end_background_commit(false);
            std::_Exit(0);
          },
          ::testing::ExitedWithCode(3), "Could not rename .*\n! [0-9:]*  Could not delete packet");
    } else {
      two_batches();
      ::testing::internal::CaptureStderr();
      EXPECT_FALSE(end_background_commit(true));
      commit_packet_outputs(true);
      std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_NE(err.find(lines), std::string::npos) << err;
      EXPECT_NE(err.find(second), std::string::npos) << err;
    }
    std::vector<std::string> left = sb.list();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[1], "B.Pkt");
    EXPECT_EQ(sb.read_file("B.Pkt"), replacement("kept B"));
    EXPECT_EQ(sb.read_file(left[0]), info_packet_bytes("info B")) << left[0];
  }
}

}  // namespace
}  // namespace qeb::test
