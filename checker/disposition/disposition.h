// What becomes of one message: parsed, told echomail from net mail, checked,
// then kept, kept with the report kludge, or deleted, with the sender
// informed and a copy saved as the failures' actions and the settings say.
#pragma once
#include <cstdint>

#include "checker/checks/context.h"
#include "checker/disposition/info.h"
#include "checker/disposition/work_buffer.h"

namespace qeb {

// Handles the message at the packet's read position (m.packet) from parse
// to advance: m is made for it by the packet loop.  A parse failure marks
// the packet broken and leaves the read position.
void process_message(message_context& m, disposition_state& d);

}  // namespace qeb
