// Placeholder until the info and saved messages arrive.
#include "checker/messages/info.h"

namespace qeb {

void send_info_message() {}
void save_message() {}

}  // namespace qeb
