// The entry point of the message checks: the echo area name chooses the
// settings (or the ignore list skips the message), the header, text and
// control-line checks run in their fixed order, and the checks of the whole
// message follow (length, ORIGIN count and presence, SEEN-BY and PATH
// presence and node counts).  Also sets the sender's return address and the
// place of the report kludge for the disposition.
#pragma once
#include <cstdint>

#include "checker/packets/formats.h"

namespace qeb {

// What edit_message leaves for the disposition besides the failures (the
// message context's checked_message); read by the disposition and the info
// messages.
struct message_check_results {
  node_record sender_address;           // the packet's origin, a zone it lacks taken as our own
                                        // (set by edit_message before anything reads it)
  node_record* return_to = nullptr;     // the address the sender is addressed by
  bool return_address_set = false;      // return_to holds an address
  std::uint16_t qeb_kludge_offset = 0;  // text offset of the line after the AREA line
};

struct message_context;

// Checks the parsed echomail message: chooses its settings by its area,
// runs every check in its order, and leaves its failures
// (m.message_failures) and m.checked_message for the disposition.
void edit_message(message_context& m);

}  // namespace qeb
