// Mail bundles (ARCmail) in the inbound directory: archives named like
// "6B28A913.SU0" (eight hex digits, a weekday MO TU WE TH FR SA SU, one
// digit or letter, in any letter case) that hold packets.  Before the
// packets are listed, every bundle is unpacked into the inbound, each
// packet under a fresh name "%08lx.pkt" of our own, so that the run checks
// them like any other.  Unpacking is crash-safe: the packets are written as
// hidden temporaries ".QEB-%08lx.unp", a journal ".QEB-<bundle>.jnl"
// commits them, and only then are they renamed and the bundle deleted; a
// run finishes every journal it finds before anything else.  A bundle is
// taken only whole (read to its end, every member out, unchanged while it
// was read) and within bounds (members, expansion, free space); every
// bundle that is not checked is an error line and a line of the error
// report.  The run owns the unpacker's state (bundle_state), which
// bundles/ changes; the driver calls unpack_bundles once, holding the run
// lock, and reads the notes for the error report.
#pragma once
#include <cstddef>
#include <cstdint>

#include "checker/bundles/journal.h"
#include "checker/config/settings.h"

struct archive;

namespace qeb {

// The most bundles not checked whose lines a run keeps for the error report.
inline constexpr std::uint32_t max_bundle_notes = 100;

// The unpacker's state for one run, and what it reads of the rest of it.
struct bundle_state {
  const configuration* config = nullptr;   // Mail.Inbound, Mail.Unpack and the bounds of a bundle
  std::uint32_t* filename_time = nullptr;  // the counter of packet names (run_state's)
  int directory_fd = -1;             // the inbound directory while bundles are handled
  char directory[512] = {};          // its path with a trailing '/', for log lines
  struct archive* reader = nullptr;  // the bundle being read, or null
  int bundle_fd = -1;                // the bundle being read, or -1
  int output_fd = -1;                // the temporary being written, or -1
  bundle_journal journal = {};       // the bundle being unpacked: its name and its pairs
  std::uint32_t pairs_room = 0;      // entries allocated at journal.pairs
  bool journal_temp = false;         // a new journal is being written under its temporary name
  std::uint8_t* data = nullptr;      // the copy buffer
  std::uint64_t n_unpacked = 0;      // bundles unpacked in this run
  std::uint64_t n_packets = 0;       // packets they held
  // The bundles not checked in this run (set aside, left unchecked or left
  // for the next run) and journals that cannot be read: how many, and the
  // error lines of the first max_bundle_notes (without their line end).
  std::uint64_t n_not_checked = 0;
  char* notes[max_bundle_notes] = {};

  bundle_state() = default;
  bundle_state(const bundle_state&) = delete;
  bundle_state& operator=(const bundle_state&) = delete;
  // Frees the reader and closes what is still open: what a harness that
  // ends a run by an exception needs (a program's run ends by exiting).
  ~bundle_state();
};

// Finishes what an interrupted run left (journals, temporaries), then,
// with Mail.Unpack on, unpacks every bundle of the inbound; with it off,
// only logs how many bundles are left unchecked.  A write failure (a full
// disk) removes what was extracted from the bundle, keeps the bundle and
// ends the run with code 3.
void unpack_bundles(bundle_state& bundles);

// Whether a file name is that of a bundle: "XXXXXXXX.DDN", any letter case.
bool is_bundle_name(const char* name);

}  // namespace qeb
