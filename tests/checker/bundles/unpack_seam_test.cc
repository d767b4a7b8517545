// The unpacker run inside the test process, where the file-system seam
// reaches it: every call of a run over bundles (and over the journal of an
// interrupted unpacking) failed once with EIO or ENOSPC or written short;
// a bundle that changes while it is unpacked; the room of the disk as the
// seam reports it; and every format cut at every length.  After each run
// no bundle is gone with a member missing, nothing of a bundle not taken
// is kept, and the run after it leaves every message exactly once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "checker/base/stop.h"
#include "checker/bundles/journal.h"
#include "checker/bundles/unpack.h"
#include "tests/checker/bundles/bundle_run.h"
#include "tests/fuzz/harness.h"
#include "tests/support/fault_file_system.h"

namespace qeb::test {
namespace {

// The exit hook of an in-process run. It must not return to its caller, so it leaves by an
// exception that carries the exit code, and the test process lives on after the checker ends.
[[noreturn]] void throw_ended(int code) {
  throw qeb::fuzz::program_ended{code};
}

// The configuration of an in-process run: its files in the sandbox by
// absolute paths, the log at level 2, no statistics and no error report.
ConfigWriter in_process_config(const Sandbox& sb) {
  ConfigWriter config;
  config.set("Mail.Inbound", sb.path("in") + "/")
      .set("Log.File", sb.path("QEB.Log"))
      .set("Log.Level", "2")
      .set("Log.Screen_Level", "0")
      .set("Mail.Error_Stats", "n")
      .set("Mail.Unpack", "y")
      .set("Info_Message.Pass_File", sb.path("pass.tpl"))
      .set("Info_Message.Delete_File", sb.path("delete.tpl"));
  return config;
}

// Runs the checker in this process on the sandbox's configuration; the
// exit code it ended with.  Its screen output (the errors, which the log
// has too) goes nowhere.
int run_in_process(const Sandbox& sb) {
  // Opened once and shared by the many runs of a test. Only the stream variables are swapped,
  // which glibc allows; descriptors 1 and 2 stay as they are, and the old pointers are put back
  // below so that the tests can print again.
  static std::FILE* const nowhere = std::fopen("/dev/null", "w");
  std::FILE* const out = stdout;
  std::FILE* const err = stderr;
  stdout = nowhere;
  stderr = nowhere;
  // Reset before the run as well as after it, so that a run starts afresh whatever used the
  // checker before, and the next user of the process finds nothing of this one.
  qeb::fuzz::reset_checker();
  set_exit_hook(throw_ended);
  // A named string, because argv only points into it and it has to live until the run has ended.
  const std::string config = "-c" + sb.path("QEB.Cfg");
  const char* const argv[] = {"QEB", config.c_str(), nullptr};
  int code = qeb::fuzz::run_checker_in_process(2, argv);
  set_exit_hook(nullptr);
  qeb::fuzz::reset_checker();
  stdout = out;
  stderr = err;
  return code;
}

// Packets of clean messages "Message <id>." from `first_id` on, two each.
std::vector<std::string> clean_packets(int n, int first_id) {
  // Packet p holds the ids first_id + 2p and the one after it. So clean_packets(2, 100) gives one
  // packet with 100 and 101 and one with 102 and 103, and n packets use up 2n ids; callers space
  // their first ids so that no two bundles share one.
  std::vector<std::string> packets;
  for (int p = 0; p < n; ++p) {
    PacketBuilder builder;
    builder.header.dest_node = 10;
    for (int k = 0; k < 2; ++k) {
      builder.add(clean_echomail("Message " + std::to_string(first_id + 2 * p + k) + ".\r"));
    }
    packets.push_back(builder.bytes());
  }
  return packets;
}

// How often each message id is in the packets (*.pkt, any case) of the inbound.
std::map<int, int> message_counts(const Sandbox& sb) {
  // An id that is in no packet has no entry, so comparing the whole map with an expected one finds
  // lost, doubled and foreign messages alike.
  std::map<int, int> counts;
  for (const std::string& name : sb.list("in")) {
    // The length is tested first, as the pointer would otherwise start before the name. Bundles,
    // journals and temporaries are passed over: a message counts only once it is in a file with
    // its final packet name.
    if (name.size() < 4 || strcasecmp(name.c_str() + name.size() - 4, ".pkt") != 0) continue;
    for (const ReadMessage& message : read_packet(sb.read_file("in/" + name)).messages) {
      std::size_t at = message.text.find("Message ");
      // The 8 is the length of "Message ", and atoi stops at the full stop: "Message 102." counts
      // for 102.
      if (at != std::string::npos) ++counts[std::atoi(message.text.c_str() + at + 8)];
    }
  }
  return counts;
}

// The log goes too, so that log_of shows only the runs made since. The configuration stays, which
// lets one sandbox serve many runs.
void empty_inbound(const Sandbox& sb) {
  for (const std::string& name : sb.list("in")) unlink(sb.path("in/" + name).c_str());
  unlink(sb.path("QEB.Log").c_str());
}

std::string log_of(const Sandbox& sb) {
  // No log gives an empty text, so a failure message can be built even for a run that wrote none.
  return sb.exists("QEB.Log") ? mask_times(sb.read_file("QEB.Log")) : "";
}

// --- Every call failed once -------------------------------------------------

// The bundles of the seam test: a ZIP and a RAR 5 bundle and a plain
// packet, and a RAR 4 bundle whose unpacking a killed run committed: its
// journal, one packet renamed already, one still a temporary.
struct SeamInbound {
  std::map<std::string, std::vector<int>> bundles;  // each bundle's message ids
  std::vector<int> ids;                             // every message's
};

// Called anew before each run with a fault, since a run uses up what is laid out. The ids are the
// same each time, so a caller may keep the first result and ignore the later ones.
SeamInbound lay_out_seam_inbound(const Sandbox& sb) {
  SeamInbound inbound;
  auto note = [&](const std::string& bundle, int first, int n) {
    for (int id = first; id < first + n; ++id) {
      inbound.ids.push_back(id);
      if (!bundle.empty()) inbound.bundles[bundle].push_back(id);
    }
  };
  sb.write_file("in/6B28A913.SU0", zip_of_packets(clean_packets(2, 100)));
  note("6B28A913.SU0", 100, 4);
  sb.write_file("in/6B28A914.MO0", zip_of_packets(clean_packets(2, 200), BundleFormat::rar5));
  note("6B28A914.MO0", 200, 4);
  sb.write_file("in/plain.pkt", clean_packets(1, 300)[0]);
  note("", 300, 2);

  std::vector<std::string> interrupted = clean_packets(2, 400);
  sb.write_file("in/6B28A915.TU0", zip_of_packets(interrupted, BundleFormat::rar4));
  note("6B28A915.TU0", 400, 4);
  struct stat identity;
  // The journal names its bundle by size, time and inode, so it can be built only after the bundle
  // is written, and again each time the bundle is laid out, because a new file may get another
  // inode and time.
  EXPECT_EQ(stat(sb.path("in/6B28A915.TU0").c_str(), &identity), 0);
  // Each pair is the number of a temporary and the number of the packet it is renamed to. Below,
  // packet 0x20000000 exists without its temporary, so the first rename is done; temporary
  // 0x10000001 exists without packet 0x20000001, so the second is still to do.
  journal_pair pairs[2] = {{0x10000000, 0x20000000}, {0x10000001, 0x20000001}};
  bundle_journal journal{};
  std::snprintf(journal.bundle_name, sizeof journal.bundle_name, "6B28A915.TU0");
  journal.bundle_size = static_cast<std::uint64_t>(identity.st_size);
  journal.bundle_mtime = identity.st_mtim.tv_sec;
  journal.bundle_mtime_ns = static_cast<std::uint32_t>(identity.st_mtim.tv_nsec);
  journal.bundle_inode = identity.st_ino;
  journal.pairs = pairs;
  journal.n_pairs = 2;
  // The journal only points at the pairs, and its size is asked for once all its fields are set,
  // so the buffer fits what encode_journal writes.
  std::string bytes(journal_size(journal), '\0');
  encode_journal(journal, reinterpret_cast<std::uint8_t*>(bytes.data()));
  sb.write_file("in/.QEB-6B28A915.TU0.jnl", bytes);
  sb.write_file("in/" + packet_name(0x20000000), interrupted[0]);
  sb.write_file("in/" + temp_name(0x10000001), interrupted[1]);
  return inbound;
}

TEST(UnpackSeam, EveryCallFailedOnceLosesNoMemberAndTheNextRunHasEachMessageOnce) {
  fault_file_system faults;
  scoped_file_system in_use(faults);
  Sandbox sb;
  in_process_config(sb).install(sb);
  SeamInbound inbound = lay_out_seam_inbound(sb);
  // Armed with an empty fault the run fails nowhere. It gives the number of calls to go through
  // and shows that the layout by itself leads to each message once.
  faults.arm({});
  ASSERT_EQ(run_in_process(sb), 0) << log_of(sb);
  const std::uint64_t n_calls = faults.calls();
  // A floor, so that the loops below cannot pass by trying next to nothing, as they would if the
  // run's calls went past the seam.
  ASSERT_GE(n_calls, 60u);
  std::map<int, int> once;
  for (int id : inbound.ids) once[id] = 1;
  ASSERT_EQ(message_counts(sb), once);

  int failed_runs = 0, runs = 0;
  // Mode 0 fails the call with EIO, mode 1 with ENOSPC, and mode 2 cuts a write short. With 60
  // calls that makes 180 runs with a fault armed.
  for (int mode = 0; mode < 3; ++mode) {
    for (std::uint64_t nth = 1; nth <= n_calls; ++nth) {
      empty_inbound(sb);
      lay_out_seam_inbound(sb);
      fs_fault fault;
      fault.nth = nth;
      fault.error = mode == 1 ? ENOSPC : EIO;
      fault.short_write = mode == 2;
      faults.arm(fault);
      int code = run_in_process(sb);
      // A run whose fault was not reached shows nothing, and only a write can be written short, so
      // in mode 2 the other calls are passed over. Such runs are not in the count printed at the
      // end.
      if (!faults.hit() || (mode == 2 && faults.hit_kind() != fs_call::write)) continue;
      static const char* const modes[] = {"EIO", "ENOSPC", "written short"};
      SCOPED_TRACE(testing::Message() << "call " << nth << ", " << fs_call_name(faults.hit_kind())
                                      << " " << modes[mode] << "\n"
                                      << log_of(sb));
      ++runs;
      // One failed call may be got over (0) or end the run (3); any other code is an error of the
      // checker.
      EXPECT_TRUE(code == 0 || code == 3) << code;
      if (code == 3) ++failed_runs;
      // A bundle that is gone left every member as a packet.
      std::map<int, int> counts = message_counts(sb);
      for (const auto& [bundle, ids] : inbound.bundles) {
        // A bundle still there, under its own name or set aside, may have given no packets yet, so
        // its ids are held only to the test for doubles below.
        if (sb.exists("in/" + bundle) || sb.exists("in/" + bundle + ".Bad")) continue;
        // Asking the map for a missing id enters it with 0, which fails here and is harmless in
        // the loop that follows.
        for (int id : ids) EXPECT_EQ(counts[id], 1) << bundle << " message " << id;
      }
      for (const auto& [id, n] : counts) EXPECT_LE(n, 1) << "message " << id;

      // Kept before the next run writes to the same log, because the cause of a bundle set aside
      // must be found in what the faulted run wrote.
      const std::string faulted_log = log_of(sb);
      faults.arm({});
      EXPECT_EQ(run_in_process(sb), 0) << log_of(sb);
      // This holds for a bundle set aside as well: its messages must still be there as packets,
      // once each.
      EXPECT_EQ(message_counts(sb), once);
      for (const std::string& name : sb.list("in")) {
        // Searching backwards from position 0 tests the start of the name only. Journals and
        // temporaries share this prefix, so neither may outlast the second run.
        EXPECT_NE(name.rfind(".QEB-", 0), 0u) << "left behind: " << name;
        EXPECT_FALSE(is_bundle_name(name.c_str())) << "left: " << name;
        // Only a journal that could not be read sets its bundle aside.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".Bad") == 0) {
          EXPECT_TRUE(contains(faulted_log, "Could not read journal")) << name;
        }
      }
    }
  }
  // At least one fault must have ended a run, or the way out with 3 was not tried at all.
  EXPECT_GT(failed_runs, 0);
  std::printf(
      "seam: %llu calls in a run over bundles; %d runs with one call failed, %d of them "
      "ended with 3\n",
      static_cast<unsigned long long>(n_calls), runs, failed_runs);
}

// --- A bundle that changes while it is unpacked -------------------------

// A file system that changes the bundle once, when the first temporary of
// a bundle is created: a mailer still writing it, or setting its time.
class changing_file_system : public qeb::file_system {
 public:
  std::function<void()> change;

  int open_at(int directory_fd, const char* name, int flags, mode_t mode) override {
    std::string_view named(name);
    // The name is relative to the directory descriptor, so it starts with the prefix. O_CREAT
    // keeps an open of an existing temporary from counting, and the suffix tells temporaries from
    // journals.
    if (change && (flags & O_CREAT) != 0 && named.rfind(".QEB-", 0) == 0 && named.size() > 4 &&
        named.substr(named.size() - 4) == ".unp") {
      // Taken out and cleared before it is called, so that it runs once even if the change itself
      // creates files through the seam. The explicit null is needed because a moved-from
      // std::function need not be empty.
      std::function<void()> once = std::move(change);
      change = nullptr;
      once();
    }
    return file_system::open_at(directory_fd, name, flags, mode);
  }
};

TEST(UnpackSeam, ABundleThatChangesWhileItIsUnpackedIsLeftAndTakenOnceByTheNextRun) {
  Sandbox sb;
  in_process_config(sb).install(sb);
  const std::string bundle_path = sb.path("in/6B28A913.SU0");
  const std::vector<std::string> old_packets = clean_packets(2, 100);
  const std::vector<std::string> new_packets = clean_packets(2, 200);
  const struct {
    const char* name;
    std::string bytes;
    std::function<void()> change;
    int first_id;  // of the messages the next run takes
  } cases[] = {
      {"its time set once it is complete", zip_of_packets(old_packets),
       [&] {
         // Only the time differs afterwards; size, inode and contents stay, so the time alone must
         // be enough to notice the change.
         const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, bundle_path.c_str(), times, 0), 0);
       },
       100},
      {"bytes appended", zip_of_packets(old_packets, BundleFormat::seven_zip),
       [&] {
         // The same inode grows by four bytes. The next run is expected to take the old messages
         // 100 to 103 in spite of the tail behind the archive.
         int fd = open(bundle_path.c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(write(fd, "more", 4), 4);
         close(fd);
       },
       100},
      {"replaced by another bundle", zip_of_packets(old_packets, BundleFormat::rar5),
       [&] {
         // Written aside and renamed over the bundle, so the path leads to another file while a
         // descriptor opened earlier still reads the old one. Ids 200 to 203 then show that the
         // next run took the new bundle and kept nothing of the old.
         sb.write_file("in/new.tmp", zip_of_packets(new_packets));
         ASSERT_EQ(rename(sb.path("in/new.tmp").c_str(), bundle_path.c_str()), 0);
       },
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    empty_inbound(sb);
    sb.write_file("in/6B28A913.SU0", c.bytes);
    sb.write_file("in/plain.pkt", clean_packets(1, 300)[0]);
    {
      changing_file_system changing;
      changing.change = c.change;
      // Declared after the file system it puts in use, so it is undone first. The block ends
      // before the second run, which must see a bundle that no longer changes.
      scoped_file_system in_use(changing);
      EXPECT_EQ(run_in_process(sb), 0) << log_of(sb);
    }
    std::string log = log_of(sb);
    EXPECT_TRUE(contains(log, "): it changed while it was unpacked; left for the next run.\n"))
        << log;
    EXPECT_TRUE(sb.exists("in/6B28A913.SU0"));
    // Only the plain packet's two messages: the members unpacked before the change was noticed
    // must have been dropped.
    EXPECT_EQ(message_counts(sb), (std::map<int, int>{{300, 1}, {301, 1}})) << log;
    for (const std::string& name : sb.list("in")) EXPECT_NE(name.rfind(".QEB-", 0), 0u) << name;

    EXPECT_EQ(run_in_process(sb), 0) << log_of(sb);
    EXPECT_FALSE(sb.exists("in/6B28A913.SU0")) << log_of(sb);
    std::map<int, int> expected = {{300, 1}, {301, 1}};
    for (int id = c.first_id; id < c.first_id + 4; ++id) expected[id] = 1;
    EXPECT_EQ(message_counts(sb), expected) << log_of(sb);
  }
}

// --- The room of the disk as the seam reports it --------------------------

// A file system whose free space and inodes are what the test says.
class room_file_system : public qeb::file_system {
 public:
  std::uint64_t free_bytes = 0;
  std::uint64_t free_inodes = 0;
  bool counts_inodes = true;

  int fstatvfs(int fd, struct statvfs* info) override {
    // The real call comes first, so that its failure is passed on and the fields not set here hold
    // real values.
    if (file_system::fstatvfs(fd, info) != 0) return -1;
    // Free blocks are counted in units of f_frsize, so both are set together: 64 MiB and 8192
    // bytes become 16384 + 2 blocks.
    info->f_frsize = 4096;
    info->f_bavail = free_bytes / 4096;
    info->f_favail = free_inodes;
    // A total of 0 stands for a file system that does not count inodes. The 100 added keeps the
    // total above 0 even with no inode free, so that a full file system is not taken for one of
    // those.
    info->f_files = counts_inodes ? free_inodes + 100 : 0;
    return 0;
  }
};

TEST(UnpackSeam, ABundleIsUnpackedOnlyIntoTheRoomAndInodesBeyondTheReserve) {
  const std::string packets = zip_of_packets(clean_packets(3, 100));  // 6 messages
  std::vector<BundleMember> many;
  // 600 members of 60 bytes are 36,000 bytes in all, so with 1 GiB free only the number of inodes
  // can keep this bundle from being unpacked.
  for (int k = 0; k < 600; ++k) many.push_back({std::to_string(k), std::string(60, 'p')});
  const std::string six_hundred = make_bundle(many, BundleFormat::zip_stored);
  const std::string bomb = zip_of_zeros(4000000000u);
  constexpr std::uint64_t mib = 1u << 20;
  // The outcomes rest on a reserve of 64 MiB and 1000 inodes: 64 MiB + 8192 free leaves 8,192
  // bytes, 1500 inodes leave 500, and 10 MiB must be reported as 0 beyond the reserve, not as a
  // wrapped difference. The bomb meets the ratio test first; with the ratio raised to 65535 it is
  // stopped by the 36 MiB of room, and is then left instead of set aside.
  const struct {
    const char* name;
    std::string bytes;
    std::uint64_t free_bytes, free_inodes;
    bool counts_inodes;
    const char* ratio;
    const char* outcome;  // the end of the error line, or null: unpacked
  } cases[] = {
      {"less free than the reserve", packets, 10 * mib, 100000, true, "100",
       "it unpacks to more than the 0b free beyond the reserve (Mail.Unpack_Reserve); left for "
       "the next run.\n"},
      {"8 KiB beyond the reserve", packets, 64 * mib + 8192, 100000, true, "100",
       "it unpacks to more than the 8,192b free beyond the reserve (Mail.Unpack_Reserve); left "
       "for the next run.\n"},
      {"room enough", packets, 65 * mib, 100000, true, "100", nullptr},
      {"500 inodes beyond the reserve", six_hundred, 1024 * mib, 1500, true, "100",
       "it holds more members than the 500 inodes free beyond the reserve; left for the next "
       "run.\n"},
      {"a file system without inode counts", six_hundred, 1024 * mib, 0, false, "100", nullptr},
      {"a bomb, over its ratio", bomb, 100 * mib, 100000, true, "100",
       "b (Mail.Unpack_Max_Ratio); set aside as \""},
      {"a bomb within its ratio, over the room", bomb, 100 * mib, 100000, true, "65535",
       "free beyond the reserve (Mail.Unpack_Reserve); left for the next run.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each case, as the ratio is part of the configuration installed in it.
    Sandbox sb;
    in_process_config(sb).set("Mail.Unpack_Max_Ratio", c.ratio).install(sb);
    sb.write_file("in/6B28A913.SU0", c.bytes);
    sb.write_file("in/plain.pkt", clean_packets(1, 300)[0]);
    room_file_system room;
    room.free_bytes = c.free_bytes;
    room.free_inodes = c.free_inodes;
    room.counts_inodes = c.counts_inodes;
    {
      scoped_file_system in_use(room);
      EXPECT_EQ(run_in_process(sb), 0) << log_of(sb);
    }
    std::string log = log_of(sb);
    std::map<int, int> counts = message_counts(sb);
    EXPECT_EQ(counts[300], 1) << "the plain packet is checked";
    if (c.outcome == nullptr) {
      EXPECT_FALSE(sb.exists("in/6B28A913.SU0")) << log;
      EXPECT_FALSE(contains(log, "! ")) << log;
    } else {
      EXPECT_TRUE(contains(log, c.outcome)) << log;
      EXPECT_EQ(counts.size(), 2u) << "nothing of the bundle is kept\n" << log;
      // The plain packet and the bundle, under its own name or set aside; a third file would be a
      // temporary, a journal or a packet of the refused bundle.
      EXPECT_EQ(sb.list("in").size(), 2u) << log;
    }
  }
}

// --- Every format cut at every length --------------------------------------

struct CutFormat {
  const char* name;
  // A plain function pointer cannot use default arguments, so each format that zip_of_packets
  // makes gets a small function of its own that fixes the format.
  std::string (*make)(const std::vector<std::string>& packets);
};

std::string zip_deflated_of(const std::vector<std::string>& packets) {
  return zip_of_packets(packets);
}
// Both archives are stored, so the inner ZIP stands byte for byte in the outer one, its end record
// included. A cut behind it leaves a complete ZIP inside a damaged one, and its messages from 900
// on must not be taken for the bundle's. Needs at least three packets.
std::string zip_holding_zip_of(const std::vector<std::string>& packets) {
  std::string inner = zip_of_packets(clean_packets(2, 900), BundleFormat::zip_stored);
  return make_bundle({{"1.pkt", packets[0]},
                      {"2.pkt", packets[1]},
                      {"NODELIST.Z12", inner},
                      {"3.pkt", packets[2]}},
                     BundleFormat::zip_stored);
}
std::string seven_zip_of(const std::vector<std::string>& packets) {
  return zip_of_packets(packets, BundleFormat::seven_zip);
}
std::string rar4_of(const std::vector<std::string>& packets) {
  return zip_of_packets(packets, BundleFormat::rar4);
}
std::string rar5_of(const std::vector<std::string>& packets) {
  return zip_of_packets(packets, BundleFormat::rar5);
}

// Found by GoogleTest through the namespace of CutFormat, so a parameter is printed by its name
// and not as raw bytes.
void PrintTo(const CutFormat& format, std::ostream* out) {
  *out << format.name;
}

class UnpackCut : public testing::TestWithParam<CutFormat> {};

TEST_P(UnpackCut, AtEveryLengthTheBundleIsKeptWholeOrTakenWhole) {
  const CutFormat& format = GetParam();
  const std::vector<std::string> packets = clean_packets(3, 100);
  const std::string bundle = format.make(packets);
  if (bundle.empty()) GTEST_SKIP() << "lha is not installed (apt-get install jlha-utils)";
  Sandbox sb;
  in_process_config(sb).install(sb);
  std::map<int, int> all;
  for (int id = 100; id < 106; ++id) all[id] = 1;
  int set_aside = 0, left = 0;
  // Goes up to the full length, where the bundle must be taken whole; without that a checker that
  // refused everything would pass. Length 0 is an empty file and must be called damaged like the
  // other cuts.
  for (std::size_t length = 0; length <= bundle.size(); ++length) {
    empty_inbound(sb);
    const std::string cut = bundle.substr(0, length);
    sb.write_file("in/6B28A913.SU0", cut);
    int code = run_in_process(sb);
    std::string log = log_of(sb);
    SCOPED_TRACE(testing::Message()
                 << format.name << " cut to " << length << " of " << bundle.size() << " bytes\n"
                 << log);
    if (length == bundle.size()) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(message_counts(sb), all);
      EXPECT_FALSE(sb.exists("in/6B28A913.SU0"));
      break;
    }
    EXPECT_EQ(code, 0);
    std::vector<std::string> names = sb.list("in");
    // An assertion that ends the test, because names[0] is read next.
    ASSERT_EQ(names.size(), 1u) << "something of the cut bundle was kept";
    // Whichever name the cut bundle has now, its bytes must be as they were written.
    EXPECT_EQ(sb.read_file("in/" + names[0]), cut);
    EXPECT_TRUE(contains(log, "): damaged bundle: ")) << "not said to be damaged";
    // Either end is right for a cut bundle, so the test does not say which length leads to which;
    // it only counts them. The two counts add up to the bundle's size, one for each length from 0
    // to size - 1.
    if (names[0] == "6B28A913.SU0.Bad") {
      ++set_aside;
    } else {
      EXPECT_EQ(names[0], "6B28A913.SU0");
      EXPECT_TRUE(contains(log, " may still be arriving; left for the next run.\n"));
      ++left;
    }
  }
  std::printf(
      "%s of %zu bytes: %zu shorter lengths tried, %d set aside, %d left as still "
      "arriving; none kept anything\n",
      format.name, bundle.size(), bundle.size(), set_aside, left);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, UnpackCut,
                         testing::Values(CutFormat{"ZIP", zip_deflated_of},
                                         CutFormat{"ZIP holding a stored ZIP", zip_holding_zip_of},
                                         CutFormat{"LHA", lha_of_packets},
                                         CutFormat{"7z", seven_zip_of}, CutFormat{"RAR 4", rar4_of},
                                         CutFormat{"RAR 5", rar5_of}),
                         [](const testing::TestParamInfo<CutFormat>& info) {
                           // Test names may not hold spaces, so only letters and digits are kept:
                           // "RAR 5" becomes "RAR5". The names must still differ from each other
                           // after that.
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c) {
                             // The cast matters where char is signed, as isalnum is undefined for
                             // negative values other than EOF.
                             if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace qeb::test
