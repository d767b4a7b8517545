// The scan of an echomail message's text: split into CR-ended lines in
// place, each line classified, the text's characters checked, an earlier
// report kludge noticed, and the control area (the first ORIGIN line and the
// SEEN-BY and PATH lines after it) found and handed to its checks.  The scan
// writes a NUL at each line's end while looking at it and puts the byte
// back: the text is unchanged when it ends.  checks/ owns this state; the
// disposition and the templates read the control-area variables.
#pragma once
#include <cstdint>

namespace qeb {

enum line_type : std::uint16_t {
  text_line = 0,
  gated_origin_line = 1,  // " # Origin:"
  origin_line = 2,        // " * Origin:"
  seen_by_line = 3,       // "SEEN-BY:" or ^A "SEEN-BY:" (hidden)
  path_line = 4,          // ^A "PATH:"
};

// --- The line being looked at ---
extern std::uint8_t* line_begin_ptr;     // its first byte
extern std::uint8_t* line_end_ptr;       // the CR that ends it
extern std::uint8_t* line_null_ptr;      // end of its content (NUL while it is looked at)
extern std::uint8_t line_null_char;      // the byte that stood at line_null_ptr
extern std::uint16_t line_length;        // bytes from line_begin_ptr to line_null_ptr
extern std::uint16_t line_offset;        // offset of line_begin_ptr from the text's start
extern std::uint16_t no_more_lines;      // the scan has run out of lines
extern std::uint16_t current_line_type;  // type of the current line (determine_line_type)
extern std::uint8_t* eom;                // the text's last byte (its NUL when it has one)

// --- What the scan found ---
extern std::uint16_t in_control_area;      // the text has an ORIGIN line (either kind)
extern std::uint16_t prior_line_type;      // previous control-area line's type, kludges not counted
extern std::uint16_t line_type_counts[5];  // lines of each type
extern std::uint16_t routing_offset;       // text offset of the first ORIGIN line; 0 when none
extern std::uint16_t routing_length;       // text bytes from there to the end; 0 when none
extern std::uint16_t qeb_kludge_found;     // ^A "QEB: " before the control area
extern std::uint16_t seen_by_nodes;        // SEEN-BY nodes counted
extern std::uint16_t path_nodes;           // PATH nodes counted

// Delimits the next line from line_begin_ptr within its next count bytes:
// skips leading line feeds, ends the line at the first CR (line feeds just
// before it not counted) and writes a NUL at line_null_ptr, which the
// caller puts back.  False (and no_more_lines) when there is no line.
bool find_line(std::uint16_t count);

// Classifies the current line, counts it and gives its type.
std::uint16_t determine_line_type();

// Scans the lines before the control area (the AREA line included): the
// report kludge and the body alphabet.  Stops at the first ORIGIN line,
// leaving it the current line, or at the end of the text.
void process_message_body();

// Runs the whole scan of the message text with its control-line checks.
void edit_text();

// The End.Sequence check: the message ends with NUL, ^Z or two CRs.
void edit_end_of_message();

}  // namespace qeb
