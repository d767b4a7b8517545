// Placeholder until the template expansion arrives.
#include "checker/messages/template.h"

namespace qeb {

std::uint8_t* paragraph_begin_ptr;
std::uint8_t* paragraph_end_ptr;
std::uint16_t paragraph_length;
std::uint16_t paragraph_unprocessed_text_left;

void expand() {}
void expand_ctl_a(std::uint8_t*) {}
bool next_paragraph() { return false; }

}  // namespace qeb
