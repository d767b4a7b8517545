// The listing of the inbound's packets: a packet left out of it would
// reach the tosser unchecked, so an inbound that cannot be listed, or a
// name whose look-up fails for anything but its being gone, ends the run
// with 3; a name gone since the listing is nothing to check.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "checker/config/settings.h"
#include "checker/packets/inbound.h"
#include "common/file_system.h"
#include "tests/support/sandbox.h"

namespace qeb::test {
namespace {

// The real file system, except that the inbound's listing fails with
// `list_error`, or lists its names with an unknown type and their look-ups
// fail with `stat_error`.
class listing_file_system : public file_system {
 public:
  int list_error = 0;
  int stat_error = 0;
  bool unknown_types = false;

  int list_directory(int directory_fd, const char* name,
                     std::vector<directory_entry>& entries) override {
    if (list_error != 0) {
      errno = list_error;
      return list_error;
    }
    int result = file_system::list_directory(directory_fd, name, entries);
    if (unknown_types) {
      for (directory_entry& entry : entries) entry.type = DT_UNKNOWN;
    }
    return result;
  }
  int stat_at(int directory_fd, const char* name, struct stat* info, int flags) override {
    if (stat_error != 0) {
      errno = stat_error;
      return -1;
    }
    return file_system::stat_at(directory_fd, name, info, flags);
  }
};

struct ListingCase {
  const char* name;
  int list_error;
  bool unknown_types;
  int stat_error;
  const char* fatal_line;  // null: the listing ends well
  std::size_t listed;      // then: the packets listed
};

class InboundListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(InboundListing, EndsTheRunRatherThanLeaveAPacketUnchecked) {
  const ListingCase& c = GetParam();
  Sandbox box;
  box.write_file("5F3A0001.pkt", std::string(60, '\0'));
  box.write_file("5F3A0002.PKT", std::string(60, '\0'));
  box.write_file("readme.txt", "not a packet");
  std::string inbound = box.dir() + "/";
  configuration config;
  config.general_info.mail_inbound = inbound.data();
  auto p = std::make_unique<packet_state>();
  p->config = &config;

  listing_file_system files;
  files.list_error = c.list_error;
  files.unknown_types = c.unknown_types;
  files.stat_error = c.stat_error;
  use_file_system(&files);
  if (c.fatal_line != nullptr) {
    std::string line = c.fatal_line;
    for (std::size_t at; (at = line.find("DIR")) != std::string::npos;) {
      line.replace(at, 3, inbound);
    }
    EXPECT_EXIT(list_inbound_packets(*p), ::testing::ExitedWithCode(3), line);
  } else {
    list_inbound_packets(*p);
    std::size_t listed = 0;
    for (const char* path = first_inbound_packet(*p); path != nullptr;
         path = next_inbound_packet(path)) {
      ++listed;
    }
    EXPECT_EQ(listed, c.listed);
  }
  use_file_system(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InboundListing,
    ::testing::Values(
        ListingCase{"Listed", 0, false, 0, nullptr, 2},
        ListingCase{"TypesLookedUp", 0, true, 0, nullptr, 2},
        ListingCase{"GoneSinceTheListing", 0, true, ENOENT, nullptr, 0},
        ListingCase{"ListingFails", EIO, false, 0,
                    "Could not read the inbound directory \"DIR\": Input/output error; its "
                    "packets are left unchecked\\.",
                    0},
        ListingCase{"LookUpFails", 0, true, EIO,
                    "Could not look up \"DIR5F3A000[12]\\.(pkt|PKT)\": Input/output error\\.", 0}),
    [](const ::testing::TestParamInfo<ListingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace qeb::test
