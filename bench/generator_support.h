// What the benchmark's inbound generators share: the seeded random numbers,
// the message date field, plain file writing and the stamp file that tells
// whether a generated inbound can be reused.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "bench/inbound_generator.h"
#include "tests/support/config_writer.h"

namespace qeb::bench {

// splitmix64: small, fast and good enough for test data.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [low, high].
  std::uint32_t range(std::uint32_t low, std::uint32_t high) {
    return low + static_cast<std::uint32_t>(next() % (std::uint64_t{high} - low + 1));
  }
  bool chance(std::uint32_t per_mille) { return next() % 1000 < per_mille; }
  template <typename T, std::size_t N>
  const T& pick(const T (&table)[N]) {
    return table[next() % N];
  }

 private:
  std::uint64_t state_;
};

// The date-time field of a message written `seconds_ago` before `now`
// ("21 Dec 26  06:55:58").
std::string date_time(std::time_t now, std::uint32_t seconds_ago);

// The general settings both mixes' nodes share: a log of bad messages,
// statistics with the netmail limits, the error report, the areas not
// checked.
void node_settings(test::ConfigWriter& config);

// Writes `bytes` to a new file at `path`; a failure ends the benchmark.
void write_file(const std::string& path, const std::string& bytes);

// What a stamp file records: the plan the inbound was made from and the day
// its dates were taken from.
struct Stamp {
  std::uint64_t total_bytes = 0, seed = 0, packet_bytes = 0;
  long day = 0;
  int version = 0;
  std::string mix;
};

std::string stamp_text(const Stamp& stamp, const InboundSummary& summary);

// Reads a stamp back into `summary`; false when there is none or it does
// not match `want` (an inbound's dates stay usable for 30 days).
bool read_stamp(const std::string& path, const Stamp& want, InboundSummary& summary);

// The packets of one mix, written into the (empty) `directory`, with the
// dates taken back from `now`; the summary counts what was written.
void write_bench_packets(const std::string& directory, const InboundPlan& plan, std::time_t now,
                         InboundSummary& summary);
void write_real_traffic_packets(const std::string& directory, const InboundPlan& plan,
                                std::time_t now, InboundSummary& summary);

// The version of each mix's generator, kept in the stamp: a change to what
// a generator writes raises it, so that old inbounds are made anew.
inline constexpr int bench_generator_version = 2;
inline constexpr int real_traffic_generator_version = 1;

// The configurations (Mix's mix_configuration).
std::string bench_configuration();
std::string real_traffic_configuration();

}  // namespace qeb::bench
