// The checks of the control area's lines: gated ORIGIN, ORIGIN (with its
// address and zone), SEEN-BY (with its node list and order) and PATH (2D
// or 4D node lists), each judged for its place in the sequence, its length,
// characters and syntax; the SEEN-BY and PATH nodes are counted.
#pragma once
#include <cstdint>

#include "checker/packets/formats.h"

namespace qeb {

extern node_record origin_node;        // address of the last ORIGIN line parsed
extern std::uint16_t origin_node_set;  // that address has a usable zone and net
extern std::uint16_t last_seen_by_net;   // previous SEEN-BY entry, for the order check
extern std::uint16_t last_seen_by_node;

// The checks of the current line (types 1 to 4), called by the text scan.
void process_gated_origin_line();
void process_origin_line();
void process_seen_by_line();
void process_path_line();

}  // namespace qeb
