// Placeholder until the control-line checks arrive.
#include "checker/checks/control_lines.h"

namespace qeb {

node_record origin_node;
std::uint16_t origin_node_set;
std::uint16_t last_seen_by_net;
std::uint16_t last_seen_by_node;

void process_gated_origin_line() {}
void process_origin_line() {}
void process_seen_by_line() {}
void process_path_line() {}

}  // namespace qeb
