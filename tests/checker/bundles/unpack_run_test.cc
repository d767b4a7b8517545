// The checker run end to end on mail bundles in a sandbox: bundles of
// packets of every format unpacked and checked in the same run, names that
// are and are not bundles, hostile member names, damaged bundles set aside
// (or left while they may still be arriving), bundles that are not checked
// (encrypted, solid, ARC, ARJ) said in the log, on standard error and in
// the error report, the bounds of one bundle, Mail.Unpack off, and the
// journal of an interrupted run finished at every step it can have been
// killed at, or reported every run when it cannot be read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "checker/bundles/journal.h"
#include "tests/checker/bundles/bundle_run.h"
#include "tests/support/bundle_builder.h"
#include "tests/support/config_writer.h"
#include "tests/support/packet_builder.h"
#include "tests/support/packet_reader.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

// Runs each format against a reference sandbox that holds the same packets unbundled, then
// compares files, kept messages and log lines. A new format is covered by one more row, with its
// expected tag in the bundle's log line; ZIP and RAR variants share one tag.
TEST(UnpackRun, TheBundlesPacketsAreCheckedInTheSameRunLikePlainPackets) {
  const struct {
    const char* name;
    BundleFormat format;
    const char* shown;
  } cases[] = {{"deflated ZIP", BundleFormat::zip_deflated, "ZIP"},
               {"stored ZIP", BundleFormat::zip_stored, "ZIP"},
               {"7z", BundleFormat::seven_zip, "7Z"},
               {"RAR 4", BundleFormat::rar4, "RAR"},
               {"RAR 5", BundleFormat::rar5, "RAR"}};
  std::vector<std::string> packets = sample_packets(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reference: the same packets, not bundled.
    Sandbox plain;
    install(plain);
    for (std::size_t p = 0; p < packets.size(); ++p) {
      plain.write_file("in/p" + std::to_string(p + 1) + ".pkt", packets[p]);
    }
    CheckerRun reference = run_checker(plain);
    // The reference run itself ends with 2, so that code comes from what the packets hold and not
    // from unpacking. The bundled run has to give the same code. It is an ASSERT because the
    // comparisons below mean nothing against a reference that went differently.
    ASSERT_EQ(reference.result.exit_code, 2) << reference.result.err;

    Sandbox sb;
    install(sb);
    std::string bundle = zip_of_packets(packets, c.format);
    sb.write_file("in/6B28A913.SU0", bundle);
    CheckerRun run = run_checker(sb);
    EXPECT_EQ(run.result.exit_code, 2) << run.result.err;
    EXPECT_FALSE(sb.exists("in/6B28A913.SU0"));
    // Three packets went in, so three names of the unpacked pattern must come out, whatever the
    // members were called inside the archive.
    EXPECT_EQ(names_where(sb, is_unpacked_name).size(), 3u);
    EXPECT_EQ(names_where(sb, is_info_name).size(), names_where(plain, is_info_name).size());
    // The total closes the gap the two counts above leave: 3 packets plus the info files must be
    // the whole directory, so a leftover temporary, a journal or a set-aside bundle would make the
    // number too high.
    EXPECT_EQ(sb.list("in").size(), 3u + names_where(plain, is_info_name).size())
        << "nothing else is left in the inbound";
    EXPECT_EQ(kept_messages(sb), kept_messages(plain));
    EXPECT_TRUE(contains(run.log, bundle_line("6B28A913.SU0", c.shown, bundle.size(), 3)))
        << run.log;
    // The bundle's line comes before the first packet's.
    EXPECT_LT(run.log.find("6B28A913.SU0"), run.log.find(" (ID=00, "));
    // Every packet line, bad-message line and summary as in the plain run.
    std::string bundled_lines = without_packet_names(packet_lines(run.log));
    // The packets have other file names in the two sandboxes, so the names are taken out of both
    // texts before they are compared; everything else in the lines has to agree.
    std::string plain_lines = without_packet_names(packet_lines(reference.log));
    std::vector<std::string> a, b;
    // Cuts the text into lines without their newlines. It relies on the last line ending in a
    // newline too, because the next start is the position just after the one found.
    for (std::size_t at = 0, end; at < bundled_lines.size(); at = end + 1) {
      end = bundled_lines.find('\n', at);
      a.push_back(bundled_lines.substr(at, end - at));
    }
    for (std::size_t at = 0, end; at < plain_lines.size(); at = end + 1) {
      end = plain_lines.find('\n', at);
      b.push_back(plain_lines.substr(at, end - at));
    }
    // Sorting both lists makes the comparison independent of the order in which the two runs took
    // their packets, while a missing, extra or doubled line still shows.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << run.log << "\n---\n" << reference.log;

    // The packets are ours now: the next run skips them and unpacks nothing.
    CheckerRun again = run_checker(sb);
    // The code falls from 2 to 0 because the messages that caused the 2 are not checked a second
    // time; the kept messages stay the same for the same reason.
    EXPECT_EQ(again.result.exit_code, 0);
    EXPECT_EQ(kept_messages(sb), kept_messages(plain));
  }
}

// Each row is a sound archive with something unusual in its structure, which a strict check for
// damage could mistake for a broken end or a wrong count. All of them must be unpacked with the
// full number of members and the bundle removed.
TEST(UnpackRun, CommentsZip64AndArchivesInsideAreNoDamage) {
  // libarchive gives every entry the archive's own structure counts.
  std::vector<std::string> packets = sample_packets(3);
  std::vector<BundleMember> members;
  for (std::size_t p = 0; p < packets.size(); ++p) {
    members.push_back({std::to_string(p + 1) + ".pkt", packets[p]});
  }
  RarOptions commented;
  commented.comment = "Packets of 2:250/100.";
  std::string zip = make_bundle(members);
  // Searching from the back finds the archive's own end record, even if the same four bytes should
  // occur earlier in packet data.
  std::size_t end = zip.rfind("PK\x05\x06");
  // The comment length is a two-byte little-endian field at offset 20 of the end record. Setting
  // its low byte to 9 announces the 9 characters of "A comment", which the first row appends.
  // Changing that text means changing this number, or the archive no longer ends where its record
  // says.
  zip[end + 20] = 9;
  std::vector<BundleMember> with_archive = members;
  // The inner archive goes in as the second of four members, so packets lie before and after it.
  // The bundle's line therefore counts 4, although three of the members are real packets, and
  // those three must still be kept once each.
  with_archive.insert(
      with_archive.begin() + 1,
      {"NODELIST.Z12", zip_of_packets(sample_packets(2, 60), BundleFormat::zip_stored)});
  const struct {
    const char* name;
    std::string bytes;
    const char* shown;
    int n;
  } cases[] = {
      {"ZIP with a comment", zip + "A comment", "ZIP", 3},
      {"ZIP64", make_bundle(members, BundleFormat::zip64), "ZIP", 3},
      {"RAR 4 with a comment", make_rar(members, 4, commented), "RAR", 3},
      {"RAR 5 with a comment", make_rar(members, 5, commented), "RAR", 3},
      // The member that is an archive becomes a packet, found broken.
      {"stored ZIP holding a stored ZIP", make_bundle(with_archive, BundleFormat::zip_stored),
       "ZIP", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    install(sb);
    sb.write_file("in/6B28A913.SU0", c.bytes);
    CheckerRun run = run_checker(sb);
    EXPECT_EQ(run.result.exit_code, 2) << run.result.err;
    EXPECT_TRUE(contains(run.log, bundle_line("6B28A913.SU0", c.shown, c.bytes.size(), c.n)))
        << run.log;
    EXPECT_FALSE(sb.exists("in/6B28A913.SU0"));
    expect_each_message_once(sb, packets);
  }
}

// Three orders are kept apart here. By name the bundles sort 00000001, 80000000, FFFFFFFF; they
// are written FFFFFFFF first; by modification time 80000000 is the oldest. A run that followed the
// names or the directory order would put the messages in the wrong sequence.
TEST(UnpackRun, BundlesAreUnpackedOldestFirstSoTheirPacketsKeepTheOrderOfArrival) {
  // Neither the names' order nor the order they are written in gives the
  // order of arrival.
  const char* const by_age[] = {"80000000.MO2", "00000001.MO1", "FFFFFFFF.MO3"};
  Sandbox sb;
  install(sb);
  // Counts down so that the oldest bundle is created last. Bundle b holds the text "Message b+1",
  // which later ties an unpacked packet to the bundle it came from.
  for (int b = 2; b >= 0; --b) {
    PacketBuilder builder;
    builder.header.dest_node = 10;
    builder.add(clean_echomail("Message " + std::to_string(b + 1) + ".\r"));
    std::string path = std::string("in/") + by_age[b];
    sb.write_file(path, zip_of_packets({builder.bytes()}));
    // Sets access and modification time one minute apart per bundle: b = 0 gets 1700000000, b = 1
    // gets 1700000060 and b = 2 gets 1700000120. It must follow the write, which would set the
    // time to now again.
    const timespec times[2] = {{1700000000 + b * 60, 0}, {1700000000 + b * 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, sb.path(path).c_str(), times, 0), 0);
  }
  CheckerRun run = run_checker(sb);
  ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
  std::vector<std::string> names = names_where(sb, is_unpacked_name);
  ASSERT_EQ(names.size(), 3u);
  // The names given to unpacked packets carry the order: sorted as text, the first must hold the
  // message of the oldest bundle. So the check is on the names the run chose and not on the order
  // the directory happens to list.
  std::sort(names.begin(), names.end());
  for (int b = 0; b < 3; ++b) {
    ReadPacket packet = read_packet(sb.read_file("in/" + names[b]));
    ASSERT_EQ(packet.messages.size(), 1u);
    EXPECT_TRUE(contains(packet.messages[0].text, "Message " + std::to_string(b + 1) + "."))
        << names[b] << " holds the packet of " << by_age[b];
  }
  // And the log names them in that order.
  EXPECT_LT(run.log.find(by_age[0]), run.log.find(by_age[1]));
  EXPECT_LT(run.log.find(by_age[1]), run.log.find(by_age[2]));
}

// An archive made by a real archiver in the sandbox (the packets as 1.pkt,
// 2.pkt, ...) and renamed to the bundle name; false when the archiver is
// not installed.
bool archive_with(const Sandbox& sb, const std::string& command, const std::string& made,
                  const std::vector<std::string>& packets, const std::string& bundle) {
  std::string names;
  for (std::size_t p = 0; p < packets.size(); ++p) {
    sb.write_file("src/" + std::to_string(p + 1) + ".pkt", packets[p]);
    names += " " + std::to_string(p + 1) + ".pkt";
  }
  RunResult made_it =
      sb.run("/bin/sh", {"-c", command + names + " >/dev/null && mv " + made + " ../in/" + bundle},
             "", "src");
  return made_it.exit_code == 0;
}

// These archives come from programs other than the test's own builder, so the reading is also
// tried on headers the builder did not write. LHA must be unpacked like the built formats, while
// ARJ must be recognised, reported and left byte for byte.
TEST(UnpackRun, BundlesOfRealArchiversAreReadOrLeftAsTheyAre) {
  std::vector<std::string> packets = sample_packets(2);
  {
    SCOPED_TRACE("LHA, made by lha");
    Sandbox sb;
    install(sb);
    if (!archive_with(sb, "command -v lha >/dev/null && lha aq made.lzh", "made.lzh", packets,
                      "6B28A913.FR0")) {
      GTEST_SKIP() << "lha is not installed (apt-get install jlha-utils)";
    }
    // The size has to be taken before the run, since a bundle that was unpacked is deleted and the
    // log line quotes its size.
    std::size_t size = sb.read_file("in/6B28A913.FR0").size();
    CheckerRun run = run_checker(sb);
    EXPECT_EQ(run.result.exit_code, 2) << run.result.err;
    EXPECT_TRUE(contains(run.log, bundle_line("6B28A913.FR0", "LHA", size, 2))) << run.log;
    EXPECT_FALSE(sb.exists("in/6B28A913.FR0"));
    expect_each_message_once(sb, packets);
  }
  {
    SCOPED_TRACE("ARJ, made by arj");
    Sandbox sb;
    install(sb);
    if (!archive_with(sb, "command -v arj >/dev/null && arj a -i made.arj", "made.arj", packets,
                      "6B28A913.FR1")) {
      GTEST_SKIP() << "arj is not installed (apt-get install arj)";
    }
    std::string bytes = sb.read_file("in/6B28A913.FR1");
    CheckerRun run = run_checker(sb);
    // Code 0 although a bundle stayed unread: an archive without an unpacker is reported in the
    // log but does not change the exit code.
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_EQ(sb.list("in"), std::vector<std::string>{"6B28A913.FR1"});
    EXPECT_EQ(sb.read_file("in/6B28A913.FR1"), bytes);
    EXPECT_TRUE(contains(run.log, "! hh:mm:ss  Could not unpack bundle \"in/6B28A913.FR1\" (ARJ, " +
                                      with_commas(bytes.size()) +
                                      "b): no ARJ unpacker; left unchecked.\n"))
        << run.log;
  }
}

// A bundle name is eight hex digits, a dot, two letters of a weekday and one digit or letter, in
// upper or lower case. Each name in the second list breaks this in one place.
TEST(UnpackRun, EveryLetterCaseIsABundleAndOtherNamesAreLeftAlone) {
  Sandbox sb;
  install(sb);
  const char* const bundles[] = {"6B28A913.SU0", "6b28a913.mo1", "0000ABCD.We9", "ffff0000.thZ"};
  // In turn: SX is no weekday, seven digits, a G that is no hex digit, no last character, one
  // character too many, no weekday at all, and a leading dot in place of the first digit. All of
  // them hold good ZIP archives, so the name alone decides that they are left.
  const char* const others[] = {"6B28A913.SX0",  "6B28A91.SU0",  "6B28A91G.FR0", "6B28A913.SA",
                                "6B28A913.TU01", "6B28A913.ZIP", ".6B28A91.SU0"};
  // The counter runs on through both loops, so each archive is built from another starting number
  // (10 to 40 for the bundles, 50 to 110 for the others) and no two hold the same packet.
  int id = 1;
  std::vector<std::string> other_bytes;
  for (const char* name : bundles)
    sb.write_file(std::string("in/") + name, zip_of_packets(sample_packets(1, id++ * 10)));
  for (const char* name : others) {
    other_bytes.push_back(zip_of_packets(sample_packets(1, id++ * 10)));
    sb.write_file(std::string("in/") + name, other_bytes.back());
  }
  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  for (const char* name : bundles) {
    EXPECT_FALSE(sb.exists(std::string("in/") + name)) << name;
    EXPECT_TRUE(contains(run.log, std::string("+ hh:mm:ss  ") + name + " (ZIP, ")) << name;
  }
  for (std::size_t k = 0; k < std::size(others); ++k) {
    EXPECT_EQ(sb.read_file(std::string("in/") + others[k]), other_bytes[k]) << others[k];
    // The other names must not turn up in the log at all, not even as something skipped.
    EXPECT_FALSE(contains(run.log, others[k])) << others[k];
  }
  EXPECT_EQ(names_where(sb, is_unpacked_name).size(), std::size(bundles));
  // Four bundles of one packet each make 4; the seven archives under other names would raise the
  // count if one of them were opened.
  EXPECT_TRUE(contains(run.log, "* hh:mm:ss  4 Packets (")) << run.log;
}

TEST(UnpackRun, HostileMemberNamesNeverReachOutOfTheInbound) {
  Sandbox sb;
  install(sb);
  std::vector<std::string> packets = sample_packets(5);
  // Relative paths upwards, an absolute path inside the sandbox, a name of 304 characters (over
  // the usual limit of 255 for one file name), a path that climbs out after going down, a
  // directory, a link to the configuration file and a hidden name. Five of the seven are regular
  // files with a packet in them, and these must all be unpacked in spite of their names.
  std::vector<BundleMember> members = {
      {"../escaped.pkt", packets[0]},
      {sb.path("absolute.pkt"), packets[2]},
      {std::string(300, 'x') + ".pkt", packets[3]},
      {"deep/down/../../../../up.pkt", packets[4]},
      {"a-directory/", "", BundleMember::directory},
      {"link.pkt", "", BundleMember::symlink, "../QEB.Cfg"},
      {".hidden.pkt", sample_packets(1, 100)[0]},
  };
  std::string bundle = make_bundle(members);
  sb.write_file("in/6B28A913.SU0", bundle);
  // Taken after the bundle is written and before the run, so that a difference later can come from
  // the run alone.
  std::vector<std::string> before = sb.list(".");
  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  // Nothing new beside the inbound (the log only), nothing in it but
  // packets of fresh names, no directory and no link.
  std::vector<std::string> after = sb.list(".");
  std::vector<std::string> expected = before;
  // The log may or may not be there before the run. It is added when absent, and the list sorted
  // again, because the comparison below is of whole lists in order.
  if (std::find(expected.begin(), expected.end(), "QEB.Log") == expected.end()) {
    expected.push_back("QEB.Log");
    std::sort(expected.begin(), expected.end());
  }
  EXPECT_EQ(after, expected);
  EXPECT_FALSE(sb.exists("absolute.pkt"));
  for (const std::string& name : sb.list("in")) {
    struct stat info;
    // lstat looks at the entry itself. With stat, a link to a regular file would pass as a regular
    // file.
    ASSERT_EQ(lstat(sb.path("in/" + name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
    EXPECT_TRUE(is_unpacked_name(name) || is_info_name(name)) << name;
  }
  EXPECT_EQ(names_where(sb, is_unpacked_name).size(), 5u);
  EXPECT_TRUE(contains(run.log, bundle_line("6B28A913.SU0", "ZIP", bundle.size(), 5))) << run.log;
  // Two members are not files, the directory and the link, yet the line counts one. A change to
  // what is counted as left out has to change this text too.
  EXPECT_TRUE(contains(run.log, "+ hh:mm:ss  Left out 1 member that is not a file.\n")) << run.log;
}

// The packets of a bundle whose data is stored, with a byte of the second
// member's data changed: its CRC no longer matches.
std::string bundle_with_bad_crc() {
  std::vector<std::string> packets = sample_packets(2);
  std::string bundle = zip_of_packets(packets, BundleFormat::zip_stored);
  // The search works because the members are stored: the packet's bytes stand in the archive as
  // they are, which they would not in a deflated one.
  std::size_t second = bundle.find(packets[1].substr(0, 40));
  // An EXPECT and not an ASSERT, because an ASSERT returns without a value and cannot be used in a
  // function that returns a string.
  EXPECT_NE(second, std::string::npos);
  // Flips one bit and keeps the length, so the headers, offsets and end record still agree and the
  // checksum is what gives the damage away.
  bundle[second + 100] ^= 0x20;
  return bundle;
}

// A stored ZIP bundle that holds, between its packets, a stored ZIP archive
// of its own (a nodelist, say), whose end record is not the bundle's.
std::string zip_holding_a_zip() {
  std::vector<std::string> packets = sample_packets(2);
  std::string inner = zip_of_packets(sample_packets(2, 60), BundleFormat::zip_stored);
  // Both archives are stored, so the inner end record appears unchanged in the bundle's bytes. A
  // reader that takes the last end record it can find would accept the inner one once the outer
  // one is cut off.
  return make_bundle({{"1.pkt", packets[0]}, {"NODELIST.Z12", inner}, {"2.pkt", packets[1]}},
                     BundleFormat::zip_stored);
}

// For each kind of damage the bundle must survive unchanged under its .Bad name, with no packet of
// it left behind, even where the first members were good. The exit code stays 0 and the rest of
// the inbound is checked as usual.
TEST(UnpackRun, ADamagedBundleIsSetAsideWholeAndNothingOfItKept) {
  QEB_NEEDS_FIXED_CLOCK();
  std::string good = zip_of_packets(sample_packets(3));
  std::string rar4 = make_bundle({{"1.pkt", sample_packets(1)[0]}, {"2.pkt", sample_packets(1)[0]}},
                                 BundleFormat::rar4);
  std::string rar5 = zip_of_packets(sample_packets(3), BundleFormat::rar5);
  std::string inner = zip_holding_a_zip();
  // Where the first member ends in a RAR 4 archive: 7 bytes of marker, 13 of archive header, 32 of
  // file header, 5 for the name "1.pkt", then the packet as it is. Cut here, the file has whole
  // blocks only, so the missing end block is the one sign of damage. A longer member name would
  // need another number than 5.
  const std::size_t first_rar4_member = 7 + 13 + 32 + 5 + sample_packets(1)[0].size();
  const struct {
    const char* name;
    std::string bytes;
    const char* shown;
    // Compared as a prefix after "damaged bundle: ". The empty one of the 7z row therefore asks
    // only that the bundle is called damaged, without fixing the wording that follows.
    const char* reason;  // the start of the reason
  } cases[] = {
      {"bad CRC in the second member", bundle_with_bad_crc(), "ZIP", "ZIP bad CRC"},
      {"truncated", good.substr(0, good.size() / 2), "ZIP", "the end of the archive is missing"},
      {"cut in its central directory", good.substr(0, good.size() - 10), "ZIP",
       "the end of the archive is missing"},
      {"garbage", "This is no archive at all, just a file with a bundle name.", "unknown",
       "not an archive"},
      {"empty file", "", "unknown", "not an archive"},
      {"7z cut short", zip_of_packets(sample_packets(2), BundleFormat::seven_zip).substr(0, 100),
       "7Z", ""},
      {"RAR 4 cut just after its first member", rar4.substr(0, first_rar4_member), "RAR",
       "it has no end block"},
      {"RAR 5 cut to 40 bytes", rar5.substr(0, 40), "RAR", "the end of the archive is missing"},
      {"ZIP holding a ZIP, cut 100 bytes before its end", inner.substr(0, inner.size() - 100),
       "ZIP", "the end of the archive is missing"},
      {"ZIP holding a ZIP, cut where the inner one ends",
       inner.substr(0, inner.find("PK\x05\x06") + 22), "ZIP",
       "its end record does not agree with its central directory"},
      {"a member shorter than a packet", make_bundle({{"1.pkt", good.substr(0, 100)}, {"x", "x"}}),
       "ZIP", "a member of 1b is too short for a packet"},
      {"a member longer than its header says (50 MB where 100,000 bytes are said)",
       zip_of_zeros(50000000, 100000), "ZIP", "a member is longer than its header says"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    install(sb);
    sb.write_file("in/6B28A913.SU0", c.bytes);
    sb.write_file("in/00000001.pkt", sample_packets(1, 50)[0]);  // checked all the same
    // Puts the clock 120 seconds past the file's last change, beyond the minute in which a damaged
    // bundle is still taken for one that is arriving. Without it the bundle would be left in place
    // and not renamed.
    clock_after_change(sb, "in/6B28A913.SU0", 120);
    CheckerRun run = run_checker(sb);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_EQ(sb.list("in"), (std::vector<std::string>{"00000001.pkt", "6B28A913.SU0.Bad"}));
    // The contents are compared and not just the name, so that a bundle is shown to be moved aside
    // whole, the empty one included.
    EXPECT_EQ(sb.read_file("in/6B28A913.SU0.Bad"), c.bytes);
    EXPECT_TRUE(contains(run.log, not_checked_start("6B28A913.SU0", c.shown, c.bytes.size()) +
                                      "damaged bundle: " + c.reason))
        << run.log;
    EXPECT_TRUE(contains(run.log, "; set aside as \"in/6B28A913.SU0.Bad\".\n")) << run.log;
    EXPECT_TRUE(contains(mask_times(run.result.err), "set aside as \"in/6B28A913.SU0.Bad\".\n"))
        << run.result.err;
    EXPECT_TRUE(contains(run.log, "* hh:mm:ss  1 Packet (")) << run.log;

    // The next run leaves it alone.
    CheckerRun again = run_checker(sb);
    // The log grows from run to run. Cutting off the length of the first run's log leaves what the
    // second run added, and the .Bad file must not be mentioned there.
    EXPECT_FALSE(contains(again.log.substr(run.log.size()), "6B28A913")) << again.log;
  }
}

TEST(UnpackRun, ADamagedBundleThatChangedUnderAMinuteAgoIsLeftOnceForTheNextRun) {
  QEB_NEEDS_FIXED_CLOCK();
  std::string good = zip_of_packets(sample_packets(3));
  // Thirty bytes off the end remove the whole end record, which is 22 bytes long without a
  // comment, and this is how a file looks while its last part is still on the way.
  const std::string cut = good.substr(0, good.size() - 30);  // still arriving, say
  Sandbox sb;
  install(sb);
  sb.write_file("in/6B28A913.SU0", cut);
  // Five seconds is well inside the minute of grace, so the same damage that would rename an older
  // bundle must leave this one under its name.
  clock_after_change(sb, "in/6B28A913.SU0", 5);
  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  EXPECT_EQ(sb.list("in"), std::vector<std::string>{"6B28A913.SU0"});
  EXPECT_EQ(sb.read_file("in/6B28A913.SU0"), cut);
  // A pattern because the age in the message can be 5 or 6 seconds, depending on whether a second
  // passes between setting the clock and the look at the file. The size is left open as well.
  static const std::regex left(
      "! hh:mm:ss  Could not unpack bundle \"in/6B28A913\\.SU0\" \\(ZIP, [0-9,]+b\\): damaged "
      "bundle: the end of the archive is missing; it changed [56] seconds ago and may still be "
      "arriving; left for the next run\\.\n");
  EXPECT_TRUE(std::regex_search(run.log, left)) << run.log;

  // A minute after its last change it is set aside.
  clock_after_change(sb, "in/6B28A913.SU0", 61);
  run = run_checker(sb);
  EXPECT_EQ(sb.list("in"), std::vector<std::string>{"6B28A913.SU0.Bad"});
  EXPECT_TRUE(contains(run.log, not_checked_line("6B28A913.SU0", "ZIP", cut.size(),
                                                 "damaged bundle: the end of the archive is "
                                                 "missing; set aside as \"in/6B28A913.SU0.Bad\".")))
      << run.log;
}

// The free name is found by counting: .Bad is taken, .1.Bad is taken, so .2.Bad is used. Renaming
// onto an existing name would replace that file without a warning, which is why both earlier files
// are read back afterwards.
TEST(UnpackRun, ADamagedBundleTakesAFreeBadNameAndNeverAnEarlierOne) {
  QEB_NEEDS_FIXED_CLOCK();
  Sandbox sb;
  install(sb);
  sb.write_file("in/6B28A913.SU0", "garbage");
  sb.write_file("in/6B28A913.SU0.Bad", "an earlier one");
  sb.write_file("in/6B28A913.SU0.1.Bad", "and another");
  clock_after_change(sb, "in/6B28A913.SU0", 120);
  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  // The order in this list is that of a text sort, where the digits come before the letter B.
  EXPECT_EQ(sb.list("in"), (std::vector<std::string>{"6B28A913.SU0.1.Bad", "6B28A913.SU0.2.Bad",
                                                     "6B28A913.SU0.Bad"}));
  EXPECT_EQ(sb.read_file("in/6B28A913.SU0.2.Bad"), "garbage");
  EXPECT_EQ(sb.read_file("in/6B28A913.SU0.Bad"), "an earlier one");
  EXPECT_EQ(sb.read_file("in/6B28A913.SU0.1.Bad"), "and another");
  EXPECT_TRUE(contains(run.log, not_checked_line("6B28A913.SU0", "unknown", 7,
                                                 "damaged bundle: not an archive; set aside as "
                                                 "\"in/6B28A913.SU0.2.Bad\".")))
      << run.log;
}

// These bundles may be in perfect order, so they are not called damaged and not renamed: they keep
// their name and bytes and are reported in three places. The reason differs by row, while the
// ending "left unchecked" is common to all.
TEST(UnpackRun, BundlesThatCannotBeReadAreLeftUncheckedOnStandardErrorAndInTheReport) {
  std::vector<std::string> packets = sample_packets(2);
  std::vector<BundleMember> members = {{"1.pkt", packets[0]}, {"2.pkt", packets[1]}};
  RarOptions solid, encrypted;
  solid.solid = true;
  encrypted.encrypted = true;
  const struct {
    const char* name;
    std::string bytes;
    const char* format;
    const char* why;
  } cases[] = {
      {"ARC", std::string("\x1A\x08PACKET.PKT\0\0\0", 15) + std::string(40, 'a'), "ARC",
       "no ARC unpacker"},
      {"ARJ", std::string("\x60\xEA\x26\x00", 4) + std::string(50, 'j'), "ARJ", "no ARJ unpacker"},
      {"encrypted ZIP", make_bundle(members, BundleFormat::zip_encrypted), "ZIP",
       "it is encrypted"},
      {"encrypted RAR 4", make_rar(members, 4, encrypted), "RAR", "it is encrypted"},
      {"encrypted RAR 5", make_rar(members, 5, encrypted), "RAR", "it is encrypted"},
      {"solid RAR 4", make_rar(members, 4, solid), "RAR", "a solid RAR archive"},
      {"solid RAR 5", make_rar(members, 5, solid), "RAR", "a solid RAR archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    ConfigWriter config;
    // Unpacking has to be on for the bundle to be looked at, and the error statistics are switched
    // on because the report checked below is asked for as well.
    config.set("Mail.Unpack", "y").set("Mail.Error_Stats", "y");
    config.install(sb);
    sb.write_file("in/6B28A913.TU0", c.bytes);
    CheckerRun run = run_checker(sb);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_EQ(sb.read_file("in/6B28A913.TU0"), c.bytes);
    std::string line = not_checked_line("6B28A913.TU0", c.format, c.bytes.size(),
                                        std::string(c.why) + "; left unchecked.");
    EXPECT_TRUE(contains(run.log, line)) << run.log;
    EXPECT_TRUE(contains(mask_times(run.result.err), line)) << run.result.err;
    // The sysop's error report, although no message was bad.
    std::string report_line = line.substr(12, line.size() - 13) + "\r";
    EXPECT_TRUE(contains(own_packet_texts(sb), "\rBundles not checked:\r" + report_line))
        << own_packet_texts(sb);
    // Dated now, although no message gave it a time.
    for (const std::string& name : sb.list("in")) {
      if (!is_info_name(name)) continue;
      for (const ReadMessage& message : read_packet(sb.read_file("in/" + name)).messages) {
        char today[16];
        std::time_t now = std::time(nullptr);
        std::strftime(today, sizeof today, "%d %b %y", std::localtime(&now));
        // The first 9 characters of a packet's date are the day, month and year, as in "05 Mar
        // 24". The time of day after them is left out of the comparison, because it differs from
        // the moment of the check.
        EXPECT_EQ(message.dateTime.substr(0, 9), today) << message.dateTime;
      }
    }
    // Nothing else: the bundle and the report's packet.
    EXPECT_EQ(sb.list("in").size(), 2u);
  }
}

// Runs each count both with the key set to n and with no key, since a missing key must mean off.
// The wording changes between one bundle ("check it") and several ("check them").
TEST(UnpackRun, WithMailUnpackOffBundlesAreUntouchedAndCountedOnce) {
  const struct {
    const char* name;
    int bundles;
    const char* line;
  } cases[] = {
      {"none", 0, nullptr},
      {"one", 1, "* hh:mm:ss  1 bundle left unchecked (Mail.Unpack = y would check it).\n"},
      {"three", 3, "* hh:mm:ss  3 bundles left unchecked (Mail.Unpack = y would check them).\n"},
  };
  for (bool key_given : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (key_given ? ", Mail.Unpack = n" : ", no Mail.Unpack"));
      Sandbox sb;
      ConfigWriter config;
      if (key_given) config.set("Mail.Unpack", "n");
      config.set("Log.Level", "1");
      config.install(sb);
      std::vector<std::string> bytes;
      for (int b = 0; b < c.bundles; ++b) {
        // Saved before the run so that each bundle can be compared byte for byte afterwards.
        bytes.push_back(zip_of_packets(sample_packets(1, 10 * b)));
        sb.write_file("in/6B28A91" + std::to_string(b) + ".SU0", bytes.back());
      }
      sb.write_file("in/00000001.pkt", PacketBuilder().add(clean_echomail()).bytes());
      CheckerRun run = run_checker(sb);
      EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
      for (int b = 0; b < c.bundles; ++b) {
        EXPECT_EQ(sb.read_file("in/6B28A91" + std::to_string(b) + ".SU0"), bytes[b]);
      }
      EXPECT_EQ(sb.list("in").size(), static_cast<std::size_t>(c.bundles) + 1);
      // The bundle line and the start of the packet summary are joined into one text, so the
      // search also proves that the one stands directly before the other. With no bundles the text
      // is the summary alone.
      std::string expected = c.line != nullptr ? c.line : "";
      expected += "* hh:mm:ss  1 Packet (";
      EXPECT_TRUE(contains(run.log, expected)) << run.log;
      // With no bundles in the inbound the word must not occur in the log at all, so a line about
      // 0 bundles would fail here.
      EXPECT_FALSE(contains(run.log, "bundle") && c.line == nullptr) << run.log;
    }
  }
}

// ---------------------------------------------------------------------------
// Journals of interrupted runs.

// Writes the journal an interrupted run would have left for the bundle in
// in/<bundle> (which must exist, or have existed with the given identity).
void write_journal(const Sandbox& sb, const std::string& bundle, const struct stat& identity,
                   std::vector<journal_pair> pairs) {
  bundle_journal journal{};
  std::snprintf(journal.bundle_name, sizeof journal.bundle_name, "%s", bundle.c_str());
  journal.bundle_size = static_cast<std::uint64_t>(identity.st_size);
  journal.bundle_mtime = identity.st_mtim.tv_sec;
  journal.bundle_mtime_ns = static_cast<std::uint32_t>(identity.st_mtim.tv_nsec);
  journal.bundle_inode = identity.st_ino;
  journal.pairs = pairs.data();
  journal.n_pairs = static_cast<std::uint32_t>(pairs.size());
  // The size depends on the journal's contents, so all fields, the number of pairs above all, must
  // be set before it is asked for. The buffer has to have that size before the encoder writes into
  // it.
  std::string bytes(journal_size(journal), '\0');
  encode_journal(journal, reinterpret_cast<std::uint8_t*>(bytes.data()));
  sb.write_file("in/.QEB-" + bundle + ".jnl", bytes);
}

struct Interrupted {
  const char* name;
  bool bundle_left;  // the bundle is still there
  bool journal;      // the journal was written
  int renamed;       // temporaries renamed to their packet names before the kill
  const char* line;  // the recovery's log line
};

// Rebuilds by hand the state of the inbound at successive moments of an unpacking: temporaries,
// journal, renames, deletion of the bundle, and last the journal itself. Without a journal the run
// must throw the temporaries away and start again; with one it must carry on to the names already
// chosen.
TEST(UnpackRun, AnInterruptedUnpackingIsFinishedAndNothingTossedTwice) {
  const Interrupted cases[] = {
      {"temporaries only", true, false, 0,
       "+ hh:mm:ss  Deleted 2 temporary files of an interrupted unpacking.\n"},
      {"journal written", true, true, 0,
       "+ hh:mm:ss  Finished unpacking 6B28A913.SU0, interrupted in an earlier run: 3 packets.\n"},
      {"half renamed", true, true, 2,
       "+ hh:mm:ss  Finished unpacking 6B28A913.SU0, interrupted in an earlier run: 3 packets.\n"},
      {"all renamed", true, true, 3,
       "+ hh:mm:ss  Finished unpacking 6B28A913.SU0, interrupted in an earlier run: 3 packets.\n"},
      {"bundle deleted, journal left", false, true, 3,
       "+ hh:mm:ss  Finished unpacking 6B28A913.SU0, interrupted in an earlier run: 3 packets.\n"},
  };
  std::vector<std::string> packets = sample_packets(3);
  std::string bundle = zip_of_packets(packets);
  for (const Interrupted& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    install(sb);
    sb.write_file("in/6B28A913.SU0", bundle);
    struct stat identity;
    // Must come before the unlink further down, because the journal of the last case describes a
    // bundle that is no longer there.
    ASSERT_EQ(stat(sb.path("in/6B28A913.SU0").c_str(), &identity), 0);
    std::vector<journal_pair> pairs;
    int temps = c.journal ? 3 : 2;  // killed while the third was written
    for (int k = 0; k < temps; ++k) {
      // Temporaries and final packets are numbered from different starts, so a name found in the
      // inbound shows which stage its file has reached.
      std::uint32_t temp = 0x10000000u + static_cast<std::uint32_t>(k);
      std::uint32_t final_number = 0x20000000u + static_cast<std::uint32_t>(k);
      pairs.push_back({temp, final_number});
      // With two renamed, packets 0 and 1 already lie under their final names and packet 2 still
      // under its temporary one. Recovery has to accept both states in the same journal.
      std::string where = k < c.renamed ? packet_name(final_number) : temp_name(temp);
      sb.write_file("in/" + where, k < 2 || c.journal ? packets[k] : packets[k].substr(0, 30));
    }
    if (c.journal) write_journal(sb, "6B28A913.SU0", identity, pairs);
    if (!c.bundle_left) unlink(sb.path("in/6B28A913.SU0").c_str());

    CheckerRun run = run_checker(sb);
    EXPECT_EQ(run.result.exit_code, 2) << run.result.err;
    EXPECT_TRUE(contains(run.log, c.line)) << run.log;
    EXPECT_FALSE(sb.exists("in/6B28A913.SU0"));
    for (const std::string& name : sb.list("in")) {
      // Journals and temporaries share this prefix, so one test on the start of the name covers
      // both.
      EXPECT_NE(name.rfind(".QEB-", 0), 0u) << "left behind: " << name;
    }
    if (c.journal) {
      // The names the journal chose, and no bundle unpacked a second time.
      for (const journal_pair& pair : pairs) {
        EXPECT_TRUE(sb.exists("in/" + packet_name(pair.final_number))) << pair.final_number;
      }
      EXPECT_FALSE(contains(run.log, "packets unpacked")) << run.log;
    } else {
      // With no journal nothing was committed, so the bundle is unpacked afresh and gets its
      // ordinary line with all 3 packets.
      EXPECT_TRUE(contains(run.log, bundle_line("6B28A913.SU0", "ZIP", bundle.size(), 3)))
          << run.log;
    }
    expect_each_message_once(sb, packets);
  }
}

// Journal and temporaries are whole here, but the first of the two final names is occupied.
// Recovery has to find another name for that packet; a plain rename would silently destroy the
// received one.
TEST(UnpackRun, APacketNameTakenMeanwhileIsNeverReplaced) {
  std::vector<std::string> packets = sample_packets(2);
  Sandbox sb;
  install(sb);
  sb.write_file("in/6B28A913.SU0", zip_of_packets(packets));
  struct stat identity;
  ASSERT_EQ(stat(sb.path("in/6B28A913.SU0").c_str(), &identity), 0);
  sb.write_file("in/" + temp_name(0x10000000), packets[0]);
  sb.write_file("in/" + temp_name(0x10000001), packets[1]);
  write_journal(sb, "6B28A913.SU0", identity, {{0x10000000, 0x20000000}, {0x10000001, 0x20000001}});
  // A packet the mailer received under the chosen name, from another link.
  std::string foreign = sample_packets(1, 77)[0];
  sb.write_file("in/" + packet_name(0x20000000), foreign);

  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 2) << run.result.err;
  std::vector<std::string> unpacked = names_where(sb, is_unpacked_name);
  // The two packets of the bundle and the foreign one, whose name has the same pattern. Two would
  // mean that one replaced another.
  EXPECT_EQ(unpacked.size(), 3u);
  std::vector<std::string> everything = packets;
  everything.push_back(foreign);
  expect_each_message_once(sb, everything);
  for (const std::string& name : sb.list("in")) EXPECT_NE(name.rfind(".QEB-", 0), 0u) << name;
}

// A journal knows its bundle by size, modification time and inode as well as by name. If the name
// were enough, recovery would delete the new bundle as the finished old one and its messages would
// be lost unread.
TEST(UnpackRun, ANewFileUnderTheBundlesNameIsNotTakenForTheOldOne) {
  std::vector<std::string> old_packets = sample_packets(2);
  std::vector<std::string> new_packets = sample_packets(2, 40);
  Sandbox sb;
  install(sb);
  sb.write_file("in/6B28A913.SU0", zip_of_packets(old_packets));
  struct stat identity;
  // The old bundle exists just long enough for its identity to be recorded; the journal is then
  // written from this record.
  ASSERT_EQ(stat(sb.path("in/6B28A913.SU0").c_str(), &identity), 0);
  sb.write_file("in/" + packet_name(0x20000000), old_packets[0]);
  sb.write_file("in/" + packet_name(0x20000001), old_packets[1]);
  write_journal(sb, "6B28A913.SU0", identity, {{0x10000000, 0x20000000}, {0x10000001, 0x20000001}});
  // The old bundle was deleted before the kill; the mailer has received a
  // new bundle of the same name since.
  unlink(sb.path("in/6B28A913.SU0").c_str());
  std::string new_bundle = zip_of_packets(new_packets) + "";
  sb.write_file("in/6B28A913.SU0", new_bundle);

  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 2) << run.result.err;
  // The new bundle gets an ordinary line of its own in the same run that settles the old journal,
  // so recovery must not block the name.
  EXPECT_TRUE(contains(run.log, bundle_line("6B28A913.SU0", "ZIP", new_bundle.size(), 2)))
      << run.log;
  std::vector<std::string> everything = old_packets;
  everything.insert(everything.end(), new_packets.begin(), new_packets.end());
  // The four packets together: the old ones come from files already renamed before the kill, the
  // new ones from the second bundle.
  expect_each_message_once(sb, everything);
}

TEST(UnpackRun, AJournalThatCannotBeReadIsAnErrorEveryRunAndStopsNothingElse) {
  // Its bundle is set aside (whether its unpacking was committed cannot be
  // told); every temporary goes, other bundles are unpacked, and the next
  // run says it again.
  std::vector<std::string> packets = sample_packets(2);
  std::string bundle = zip_of_packets(packets);
  std::vector<std::string> other_packets = sample_packets(2, 40);
  std::string other = zip_of_packets(other_packets, BundleFormat::rar5);
  Sandbox sb;
  install(sb);
  sb.write_file("in/6B28A913.SU0", bundle);
  sb.write_file("in/6B28A914.MO0", other);
  sb.write_file("in/.QEB-6B28A913.SU0.jnl", "not a journal");
  // The journal cannot say whether this temporary belongs to it, and the packet could be a double
  // of one in the bundle, so it must be deleted and not finished.
  sb.write_file("in/" + temp_name(0x10000000), sample_packets(1)[0]);
  const std::string journal_line =
      "! hh:mm:ss  Could not read journal \"in/.QEB-6B28A913.SU0.jnl\": it is not a whole "
      "journal; it is left as it is.\n";
  CheckerRun run = run_checker(sb);
  EXPECT_EQ(run.result.exit_code, 2) << run.result.err;
  EXPECT_TRUE(contains(run.log, journal_line)) << run.log;
  EXPECT_TRUE(contains(mask_times(run.result.err), journal_line)) << run.result.err;
  EXPECT_TRUE(
      contains(run.log,
               "! hh:mm:ss  Could not unpack bundle \"in/6B28A913.SU0\": its journal cannot "
               "be read; set aside as \"in/6B28A913.SU0.Bad\".\n"))
      << run.log;
  // The bundle is a good archive, yet it may have been unpacked already. Unpacking it again could
  // toss its messages twice and deleting it could lose them, so it is kept whole under another
  // name.
  EXPECT_EQ(sb.read_file("in/6B28A913.SU0.Bad"), bundle);
  EXPECT_EQ(sb.read_file("in/.QEB-6B28A913.SU0.jnl"), "not a journal");
  EXPECT_FALSE(sb.exists("in/" + temp_name(0x10000000)));
  EXPECT_TRUE(contains(run.log, bundle_line("6B28A914.MO0", "RAR", other.size(), 2))) << run.log;
  expect_each_message_once(sb, other_packets);

  CheckerRun again = run_checker(sb);
  // The journal is reported again, but the code is 0: the 2 of the first run came with the other
  // bundle's packets, which are not checked again.
  EXPECT_EQ(again.result.exit_code, 0) << again.result.err;
  EXPECT_TRUE(contains(again.log.substr(run.log.size()), journal_line)) << again.log;
}

TEST(UnpackRun, AJournalCanOnlyFinishABundle) {
  // A journal naming a packet of the inbound with its size, time and
  // inode, under the journal name of that packet or of a bundle: the
  // packet is checked like any other, never deleted unchecked.
  for (const char* journal_of : {"0000BEEF.pkt", "6B28A913.SU0"}) {
    SCOPED_TRACE(journal_of);
    Sandbox sb;
    install(sb);
    std::string packet = sample_packets(1, 70)[0];
    sb.write_file("in/0000BEEF.pkt", packet);
    struct stat identity;
    ASSERT_EQ(stat(sb.path("in/0000BEEF.pkt").c_str(), &identity), 0);
    // Cleared to zero and given no pairs, so the journal lists no packet to rename. Finishing it
    // would come down to deleting the file it names, and the identity below matches that file
    // exactly.
    bundle_journal journal{};
    std::snprintf(journal.bundle_name, sizeof journal.bundle_name, "0000BEEF.pkt");
    journal.bundle_size = static_cast<std::uint64_t>(identity.st_size);
    journal.bundle_mtime = identity.st_mtim.tv_sec;
    journal.bundle_mtime_ns = static_cast<std::uint32_t>(identity.st_mtim.tv_nsec);
    journal.bundle_inode = identity.st_ino;
    std::string bytes(journal_size(journal), '\0');
    encode_journal(journal, reinterpret_cast<std::uint8_t*>(bytes.data()));
    // Written out here and not through the helper above, which derives the file name from the
    // bundle name inside the journal; here the two have to be able to differ.
    const std::string journal_name = std::string(".QEB-") + journal_of + ".jnl";
    sb.write_file("in/" + journal_name, bytes);

    CheckerRun run = run_checker(sb);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_TRUE(contains(run.log, "! hh:mm:ss  Could not read journal \"in/" + journal_name +
                                      "\": it is no journal of a bundle; it is left as it is.\n"))
        << run.log;
    EXPECT_TRUE(contains(run.log, "+ hh:mm:ss  0000BEEF.pkt (ID=00, ")) << run.log;
    EXPECT_TRUE(sb.exists("in/0000BEEF.pkt"));
    // The one packet brings two messages, and both are kept, which shows that it was really
    // checked and not merely left in place.
    EXPECT_EQ(kept_messages(sb).size(), 2u);
  }
}

}  // namespace
}  // namespace qeb::test
