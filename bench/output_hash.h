// A fingerprint of everything one checker run leaves behind: the files in
// the inbound directory (rewritten packets, own packets with the info
// netmails, saved copies and the error report, packets renamed as broken),
// the log, the statistics file and the exit code.  What changes from run
// to run by itself is masked first: times of day and dates (the log's time
// stamps and banner, packet header dates, message dates, dates quoted in
// failure texts), the elapsed time in the log and in the error report, the
// statistics file's run times, and the names of the own packets, which
// count up from the start time (they are taken in their order instead).
// Two runs of the same checker on the same inbound give the same
// fingerprint; so do two builds whose outputs are the same.
#pragma once
#include <filesystem>
#include <set>
#include <string>

namespace qeb::bench {

// The fingerprint (16 hexadecimal digits) of the run in `work` (the
// directory with QEB.Log, QEB.Sta and the inbound "in"); `inputs` are the
// names of the packets the inbound held before the run.
std::string output_fingerprint(const std::filesystem::path& work,
                               const std::set<std::string>& inputs, int exit_code);

}  // namespace qeb::bench
