// What becomes of one message: parsed, told echomail from net mail, checked,
// then kept, kept with the report kludge, or deleted, with the sender
// informed and a copy saved as the failures' actions and the settings say.
#pragma once
#include <cstdint>
#include <ctime>

namespace qeb {

// When the current message's processing started; the info packet's messages
// are dated from it, one second apart.
extern std::time_t message_start_time;

// Handles the message at the read position from parse to advance; a parse
// failure marks the packet broken and leaves the read position.
void process_message();

}  // namespace qeb
