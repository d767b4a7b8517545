// The messages the checker writes into the info packet for a bad message:
// the info netmail to the sender (its text expanded from a template) and
// the saved copy in the bad area, each split into continued parts when
// longer than the area's Message.Length.
#pragma once

namespace qeb {

// Writes the info message for the current bad message; ends the run when
// its template file cannot be opened.
void send_info_message();

// Writes the saved copy of the current bad message.
void save_message();

}  // namespace qeb
