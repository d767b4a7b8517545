// Placeholder until the message-level checks arrive.
#include "checker/checks/message_level.h"

namespace qeb {

node_record* return_to;
std::uint16_t return_address_set;
std::uint16_t qeb_kludge_offset;

void edit_message() {}

}  // namespace qeb
