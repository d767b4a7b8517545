// What becomes of one message: parsed, told echomail from net mail, checked,
// then kept, kept with the report kludge, or deleted, with the sender
// informed and a copy saved as the failures' actions and the settings say.
#pragma once
#include <cstdint>
#include <ctime>

namespace qeb {

// The current message's disposition.  The info messages and the saved copy
// read the decisions (the saved copy's note tells them); the error report,
// written last, takes its date from start_time.
struct disposition_record {
  // When the current message's processing started; the info packet's
  // messages are dated from it, one second apart (each dated part moves it
  // on by a second).
  std::time_t start_time = 0;
  bool inform_sender = false;   // an info message is written
  bool delete_message = false;  // the message is dropped from the packet
  bool save_copy = false;       // a saved copy is written
};
extern disposition_record disposition;

// Handles the message at the read position from parse to advance; a parse
// failure marks the packet broken and leaves the read position.
void process_message();

}  // namespace qeb
