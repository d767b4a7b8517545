// A generator of realistic inbound directories for the checker benchmark:
// packets of echomail in a few dozen areas with kludges, ORIGIN, SEEN-BY
// and PATH lines, a mix of message sizes, some net mail and about 2 % bad
// messages of varied kinds.  The same seed and size give the same bytes
// (the message dates follow the day of generation, so that the date checks
// pass on a fresh inbound).
#pragma once
#include <cstdint>
#include <string>

namespace qeb::bench {

struct InboundPlan {
  std::uint64_t total_bytes = 1ull << 30;  // stop once the packets hold this much
  std::uint64_t seed = 1;
  std::uint32_t packet_bytes = 1u << 20;  // mean size of one packet
};

// What a generated inbound holds.
struct InboundSummary {
  std::uint64_t bytes = 0;
  std::uint32_t packets = 0;
  std::uint32_t messages = 0;
  std::uint32_t net_mail = 0;
  std::uint32_t bad = 0;  // messages made to fail a check
};

// The echo areas the messages are written in (for the configuration).
extern const char* const bench_areas[];
extern const int n_bench_areas;

// Writes the packets into `directory` (created; existing packets there are
// replaced) and a stamp file "generated.txt" that describes them.  When the
// stamp already says the same plan and day range, nothing is written and the
// summary is read back from it.
InboundSummary generate_inbound(const std::string& directory, const InboundPlan& plan);

}  // namespace qeb::bench
