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

// Decisions about the current bad message, read by the saved copy's note.
extern std::uint16_t send_an_info_message;  // an info message is written
extern std::uint16_t delete_this_message;   // the message is dropped from the packet
extern std::uint16_t send_a_save_message;   // a saved copy is written

// Handles the message at the read position from parse to advance; a parse
// failure marks the packet broken and leaves the read position.
void process_message();

}  // namespace qeb
