// The checks of the control area's lines: gated ORIGIN, ORIGIN (with its
// address and zone), SEEN-BY (with its node list and order) and PATH (2D
// or 4D node lists), each judged for its place in the sequence, its length,
// characters and syntax; the SEEN-BY and PATH nodes are counted.
#pragma once
#include <cstdint>

namespace qeb {

struct message_context;

// The checks of the current line (types 1 to 4), called by the text scan;
// each adds a failure for every rule the line breaks.
void process_gated_origin_line(message_context& m);
void process_origin_line(message_context& m);
void process_seen_by_line(message_context& m);
void process_path_line(message_context& m);

// Parses the address in the current ORIGIN line's last parentheses into
// m.control_area.origin_node and _set; records the missing-zone failure.  True
// when the address is well formed up to its closing ")".
bool parse_origin_node(message_context& m);

// Reads a SEEN-BY node list [list, end), adding each node to *counter and
// keeping m.control_area.last_seen_by_net/_node.  True when the list is valid
// and in order.
bool count_seen_by_nodes(message_context& m, const std::uint8_t* list, const std::uint8_t* end,
                         std::uint16_t* counter);

// The two readers of a net/node list [list, end) behind count_seen_by_nodes
// and the 2D count_path_nodes (check_order true for SEEN-BY): the same count,
// verdict and carried last net/node.  The masks reader classifies the list
// 64 bytes at a time (with SSE2 where the compiler has it) and is the one
// used where SSE2 is; the plain one reads a byte at a time.
bool read_2d_list_masks(message_context& m, const std::uint8_t* list, const std::uint8_t* end,
                        std::uint16_t* counter, bool check_order);
bool read_2d_list_plain(message_context& m, const std::uint8_t* list, const std::uint8_t* end,
                        std::uint16_t* counter, bool check_order);

// Reads a PATH node list [list, end), 2D or 4D as Path.Node_4D_OK says,
// adding each node to *counter.  True when the list is valid.
bool count_path_nodes(message_context& m, const std::uint8_t* list, const std::uint8_t* end,
                      std::uint16_t* counter);

// Reads at most five decimal digits after blanks, wrapping at 16 bits; sets
// *after past the digits (or past the blanks when there are none) and
// *value (0 when none).  True when a digit was read.
bool parse_simple_number(const std::uint8_t* at, const std::uint8_t* end,
                         const std::uint8_t** after, std::uint16_t* value);

// True when nothing but blanks (spaces, tabs) stands from at to end.
bool check_for_empty(const std::uint8_t* at, const std::uint8_t* end);

}  // namespace qeb
