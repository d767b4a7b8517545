// The generators of the inbound directories the checker benchmark runs on.
// Two mixes:
// - "bench": packets of about 1 MB of echomail in a few dozen areas with
//   kludges, ORIGIN, SEEN-BY and PATH lines, a mix of message sizes up to
//   15 KB, some net mail and about 2 % bad messages of varied kinds; its
//   SEEN-BY lists stay mostly within a few nets.
// - "real-traffic": what a node's uplinks send: packets of 8 KB to 1 MB,
//   short messages in some 150 areas (plain, Cyrillic and Latin-1 ones,
//   with 8-bit text where the area's alphabet allows it), replies with
//   quotes, SEEN-BY lists over dozens of nets wrapped as tossers wrap them,
//   PATH lines of several hops, and about 2 % bad messages of the kinds that
//   arrive in practice.
// The same mix, seed and size give the same bytes (the message dates follow
// the day of generation, so that the date checks pass on a fresh inbound).
#pragma once
#include <cstdint>
#include <string>

namespace qeb::bench {

enum class Mix { bench, real_traffic };

// The mix's name in the benchmark's output and on its command line.
const char* mix_name(Mix mix);

struct InboundPlan {
  Mix mix = Mix::bench;
  std::uint64_t total_bytes = 1ull << 30;  // stop once the packets hold this much
  std::uint64_t seed = 1;
  std::uint32_t packet_bytes = 1u << 20;  // mean size of one packet (the bench mix)
};

// What a generated inbound holds.
struct InboundSummary {
  std::uint64_t bytes = 0;
  std::uint32_t packets = 0;
  std::uint32_t messages = 0;
  std::uint32_t net_mail = 0;
  std::uint32_t bad = 0;  // messages made to fail a check
};

// The echo areas of the bench mix.
extern const char* const bench_areas[];
extern const int n_bench_areas;

// Writes the packets into `directory` (created; existing packets there are
// replaced) and a stamp file "generated.txt" that describes them.  When the
// stamp already says the same plan and day range, nothing is written and the
// summary is read back from it.
InboundSummary generate_inbound(const std::string& directory, const InboundPlan& plan);

// The checker's configuration for a mix: the settings of a node that logs
// bad messages, keeps statistics and mails its error report, with area
// sections for the mix's areas.  Its templates are the tests' pass.tpl and
// delete.tpl.
std::string mix_configuration(Mix mix);

}  // namespace qeb::bench
