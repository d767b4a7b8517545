// What one bundle may take: its entries (Mail.Unpack_Max_Members), what it
// unpacks to against its size (Mail.Unpack_Max_Ratio), and the room and
// inodes of the disk beyond a reserve (Mail.Unpack_Reserve).  A bundle over
// a bound is set aside whole (or, for want of room, left for the next run)
// with an error line that names it, and the run goes on to check every
// other packet and bundle.  The bomb is also tried on a small tmpfs where
// the test may mount one (as root); the room as the seam reports it is
// tried in unpack_seam_test.cc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/checker/bundles/bundle_run.h"
#include "tests/support/small_disk.h"

namespace qeb::test {
namespace {

// Members of `n` one-line packets' worth of bytes each: long enough for a
// packet, so that only their number counts.
std::vector<BundleMember> many_members(int n, std::size_t size = 60) {
  std::vector<BundleMember> members;
  for (int k = 0; k < n; ++k)
    members.push_back({std::to_string(k) + ".pkt", std::string(size, 'p')});
  return members;
}

struct OverBound {
  const char* name;
  std::string bytes;
  const char* format;
  std::string why;            // what the error line says after the bundle's size
  const char* key = nullptr;  // a key the case sets
  const char* value = nullptr;
};

// Runs one case beside a clean packet and a clean bundle, which are checked
// all the same; the bundle over its bound is set aside byte for byte.
void expect_set_aside_and_the_rest_checked(const OverBound& c) {
  SCOPED_TRACE(c.name);
  Sandbox sb;
  ConfigWriter config;
  config.set("From.Alphabet", "Plain IDS").set("Mail.Unpack", "y");
  if (c.key != nullptr) config.set(c.key, c.value);
  config.install(sb);
  sb.write_file("in/6B28A913.SU0", c.bytes);
  std::vector<std::string> clean = sample_packets(2, 100);
  sb.write_file("in/clean.pkt", clean[0]);
  sb.write_file("in/6B28A914.MO0", zip_of_packets({clean[1]}));
  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 2) << run.result.err;
  std::string line = not_checked_line("6B28A913.SU0", c.format, c.bytes.size(),
                                      c.why + "; set aside as \"in/6B28A913.SU0.Bad\".");
  EXPECT_TRUE(contains(run.log, line)) << run.log;
  EXPECT_TRUE(contains(mask_times(run.result.err), line)) << run.result.err;
  EXPECT_EQ(sb.read_file("in/6B28A913.SU0.Bad"), c.bytes);
  EXPECT_TRUE(contains(run.log, "* hh:mm:ss  2 Packets (")) << run.log;
  // Nothing of it is left: the two packets checked, their info packets.
  for (const std::string& name : sb.list("in")) {
    EXPECT_TRUE(name == "6B28A913.SU0.Bad" || name == "clean.pkt" || is_unpacked_name(name) ||
                is_info_name(name))
        << name;
  }
  EXPECT_EQ(names_where(sb, is_unpacked_name).size(), 1u);
}

TEST(UnpackBounds, ABundleOverItsBoundsIsSetAsideWholeAndTheRunGoesOn) {
  const std::string bomb = zip_of_zeros(4000000000u);
  const OverBound cases[] = {
      {"1,001 entries", make_bundle(many_members(1001), BundleFormat::zip_stored), "ZIP",
       "it holds more than 1,000 entries (Mail.Unpack_Max_Members)"},
      {"3 entries over Mail.Unpack_Max_Members = 2", make_rar(many_members(3), 5), "RAR",
       "it holds more than 2 entries (Mail.Unpack_Max_Members)", "Mail.Unpack_Max_Members", "2"},
      {"a 7z archive of 3 entries, counted while it is read",
       make_bundle(many_members(3), BundleFormat::seven_zip), "7Z",
       "it holds more than 2 entries (Mail.Unpack_Max_Members)", "Mail.Unpack_Max_Members", "2"},
      {"4,000,000,000 zeros", bomb, "ZIP",
       "it unpacks to more than " + with_commas(bomb.size() * 100) + "b (Mail.Unpack_Max_Ratio)"},
  };
  for (const OverBound& c : cases) expect_set_aside_and_the_rest_checked(c);
}

TEST(UnpackBounds, ABundleMayUnpackToTheRatioTimesItsSizeAndAlwaysToOneMiB) {
  // 3 MiB of zeros take about 20 KB: more than 100 times, less than 200.
  const std::string zeros = zip_of_zeros(3u << 20);
  ASSERT_GT(zeros.size() * 100, std::size_t{1} << 20);
  ASSERT_LT(zeros.size() * 100, std::size_t{3} << 20);
  ASSERT_GT(zeros.size() * 200, std::size_t{3} << 20);
  expect_set_aside_and_the_rest_checked(
      {"3 MiB of zeros", zeros, "ZIP",
       "it unpacks to more than " + with_commas(zeros.size() * 100) + "b (Mail.Unpack_Max_Ratio)"});
  struct {
    const char* name;
    std::string bytes;
    const char* ratio;
  } taken[] = {{"3 MiB of zeros, 200 times", zeros, "200"},
               {"packets under 1 MiB, once", zip_of_packets(sample_packets(3)), "1"}};
  for (const auto& c : taken) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    ConfigWriter config;
    config.set("Mail.Unpack", "y").set("Mail.Unpack_Max_Ratio", c.ratio);
    config.install(sb);
    sb.write_file("in/6B28A913.SU0", c.bytes);
    CheckerRun run = run_checker(sb);
    EXPECT_TRUE(contains(run.log, "+ hh:mm:ss  6B28A913.SU0 (ZIP, ")) << run.log;
    EXPECT_FALSE(sb.exists("in/6B28A913.SU0"));
    EXPECT_FALSE(contains(run.log, "! ")) << run.log;
  }
}

TEST(UnpackBounds, BombsOnASmallDiskNeitherFillItNorStopTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  Sandbox sb;
  sb.make_dir("disk");
  SmallDisk disk(sb.path("disk"), 64l << 20, 4000);
  if (!disk.mounted()) GTEST_SKIP() << "could not mount a tmpfs: " << disk.error();
  ConfigWriter config;
  config.set("From.Alphabet", "Plain IDS")
      .set("Mail.Unpack", "y")
      .set("Mail.Unpack_Reserve", "1")
      .set("Mail.Unpack_Max_Members", "65535")
      .set("Mail.Error_Stats", "y");
  config.install(sb);
  sb.make_dir("disk/in");
  std::string cfg = sb.read_file("QEB.Cfg");
  cfg.replace(cfg.find("Mail.Inbound = in/"), 18, "Mail.Inbound = disk/in/");
  sb.write_file("QEB.Cfg", cfg);

  // 4,000,000,000 zeros in 25 MB; 100,000 members of one byte each; 3,500
  // members of a packet's length, more than the disk has inodes.
  const std::string bomb = zip_of_zeros(4000000000u);
  const std::string tiny = make_bundle(many_members(100000, 1), BundleFormat::zip_stored);
  const std::string many = make_bundle(many_members(3500), BundleFormat::zip_stored);
  sb.write_file("disk/in/6B28A913.SU0", bomb);
  sb.write_file("disk/in/6B28A913.MO0", tiny);
  sb.write_file("disk/in/6B28A913.TU0", many);
  std::vector<std::string> clean = sample_packets(2, 100);
  sb.write_file("disk/in/clean.pkt", clean[0]);
  sb.write_file("disk/in/6B28A914.WE0", zip_of_packets({clean[1]}));

  RunResult result = sb.run(qeb_program, {});
  std::string err = mask_times(result.err);
  EXPECT_EQ(result.exit_code, 2) << err;
  EXPECT_FALSE(contains(err, "No space left")) << err;
  const std::string start = "! hh:mm:ss  Could not unpack bundle \"disk/in/";
  EXPECT_TRUE(contains(err, start + "6B28A913.SU0\" (ZIP, " + with_commas(bomb.size()) +
                                "b): it unpacks to more than " + with_commas(bomb.size() * 100) +
                                "b (Mail.Unpack_Max_Ratio); set aside as "
                                "\"disk/in/6B28A913.SU0.Bad\".\n"))
      << err;
  EXPECT_TRUE(contains(err, start + "6B28A913.MO0\" (ZIP, " + with_commas(tiny.size()) +
                                "b): it holds more than 65,535 entries (Mail.Unpack_Max_Members); "
                                "set aside as \"disk/in/6B28A913.MO0.Bad\".\n"))
      << err;
  static const std::regex inodes(
      "! hh:mm:ss  Could not unpack bundle \"disk/in/6B28A913\\.TU0\" \\(ZIP, [0-9,]+b\\): it "
      "holds more members than the [0-9,]+ inodes free beyond the reserve; left for the next "
      "run\\.\n");
  EXPECT_TRUE(std::regex_search(err, inodes)) << err;
  EXPECT_EQ(sb.read_file("disk/in/6B28A913.TU0"), many);
  std::size_t checked = 0;
  for (const std::string& name : sb.list("disk/in")) {
    EXPECT_NE(name.rfind(".QEB-", 0), 0u) << "left behind: " << name;
    if (is_unpacked_name(name)) ++checked;
  }
  EXPECT_EQ(checked, 1u);
  struct statvfs room;
  ASSERT_EQ(statvfs(sb.path("disk").c_str(), &room), 0);
  EXPECT_GT(room.f_bavail * room.f_frsize, std::uint64_t{20} << 20) << "the disk was filled";
}

}  // namespace
}  // namespace qeb::test
