// The serials of the info netmails' MSGID kludges ("^AMSGID: 2:250/10@fidonet
// 6b2880e1"), unique across runs: a tosser or an editor that threads or
// dedupes netmail by its MSGID must never take two info netmails for one.
// A small state file holds the next serial not yet given out.  A run
// reserves a block of serials under the file's lock before it writes the
// first info netmail that needs one, writes the end of the block back
// (synced) and only then uses the block, so that two runs on two inbounds
// that share the file never take the same serial, also in the same second,
// and a run killed at any moment leaves the rest of its block unused,
// never to be taken again.  No block starts below the time of day in
// seconds, so that a state file that was lost or damaged starts again
// near where it was, not at 0.  The serial is the low 32 bits of a count
// that only grows.
#pragma once
#include <cstdint>
#include <string>

#include "checker/config/settings.h"

namespace qeb {

// The serials of a run: the block in hand and where the state is kept.
struct msgid_serial_state {
  std::string file;             // the state file; "" for none
  bool file_given = false;      // `file` is set (at the first reservation)
  std::uint64_t next = 0;       // the next serial of the block in hand
  std::uint64_t end = 0;        // just past the block (next == end: none in hand)
  std::uint64_t block = 0;      // how many the last reservation took
  bool failure_logged = false;  // a failed reservation was logged in this run
  bool leftovers_removed = false;  // the temporaries a killed run left were removed
};

// The first and the largest block a run reserves: the blocks double, so
// that a run with a few info netmails wastes few serials and one with
// thousands syncs the file a dozen times.
inline constexpr std::uint64_t first_msgid_block = 16;
inline constexpr std::uint64_t largest_msgid_block = 4096;

// The name of the state file "QEB.Ser": beside the statistics file
// (in its directory), so that the runs that share statistics share
// serials.  Without Stat.File there is none ("").
std::string msgid_serial_file(const general_info_record& general_info);

// The next serial (its low 32 bits), reserving a block first when none is
// in hand.  Without a state file, and once a reservation failed (the file
// could not be locked or written; logged, once in a run), the blocks are
// taken from the time of day and the last serial the run knew, which
// another run may repeat.
std::uint32_t next_msgid_serial(msgid_serial_state& serials, const general_info_record& general_info);

}  // namespace qeb
