// Placeholder until the text scan arrives.
#include "checker/checks/body.h"

namespace qeb {

std::uint8_t* line_begin_ptr;
std::uint8_t* line_end_ptr;
std::uint8_t* line_null_ptr;
std::uint8_t line_null_char;
std::uint16_t line_length;
std::uint16_t line_offset;
std::uint16_t no_more_lines;
std::uint16_t current_line_type;
std::uint16_t in_control_area;
std::uint16_t prior_line_type;
std::uint16_t line_type_counts[5];
std::uint16_t routing_offset;
std::uint16_t routing_length;
std::uint16_t qeb_kludge_found;
std::uint16_t seen_by_nodes;
std::uint16_t path_nodes;

bool find_line(std::uint16_t) { return false; }
std::uint16_t determine_line_type() { return 0; }
void edit_text() {}
void edit_end_of_message() {}

}  // namespace qeb
