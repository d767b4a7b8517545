// Kept originals (Mail.Keep_Originals): the inbound packets that the
// checker rewrote because of bad messages, kept as they arrived in a
// directory on the inbound's file system for Mail.Keep_Days days, so that
// a wrong verdict can be undone.  Nothing is copied: the commit gives the
// inbound packet a second name before its replacement takes its place,
// "<inbound>.QEB-<name>.keep" (hidden; only this run, which holds the
// inbound's lock, makes such names there), and once the replacement is
// durable that name moves into the keep directory as
// "YYYYMMDDTHHMMSSZ-<name>" (the time in UTC; "-<n>-" before the name
// when one kept in the same second had it).  A kill at any moment leaves
// either the packet under its own name (and maybe its second name, which
// the next run removes) or its original under a second name in the
// inbound, which the next run moves into the keep directory.  The
// commit's own steps and their order stay as they are.
#pragma once
#include <cstddef>
#include <ctime>

namespace qeb {

struct packet_state;

// The second name of an inbound packet that is to be kept:
// "<inbound>.QEB-<name>.keep", the name cut to keep_name_room bytes.
inline constexpr const char* keep_suffix = ".keep";
inline constexpr std::size_t keep_name_room = 200;

// Forms the second name for the packet at `inbound_path` (whose directory
// part is the inbound) into `target`; false when it does not fit.
bool form_keep_second_name(const char* inbound_path, char* target, std::size_t size);

// Moves a kept original from its second name in the inbound to its name
// in the keep directory (`keep_directory`, ending in "/"), stamped with
// `when`, never replacing a file there: 0, or the error.  The name it
// got, or the last one tried, is left in `target`.
int move_to_keep_directory(const char* second_name, const char* keep_directory, std::time_t when,
                           char* target, std::size_t size);

// At the start of a run that keeps originals, while it holds the
// inbound's lock and after the leftovers of killed runs are removed: the
// keep directory must be a directory other than the inbound, on its file
// system (a link between the two is tried; EXDEV is a configuration
// error), else the run ends with code 3.  Then the second names that a
// killed commit left in the inbound are settled (moved into the keep
// directory when the packet is gone from the inbound, else removed), and
// the kept originals older than Mail.Keep_Days (by the time in their
// names; only names of that form) are deleted, which is logged.
void start_keeping_originals(packet_state& p);

}  // namespace qeb
