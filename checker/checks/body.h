// The scan of an echomail message's text: split into CR-ended lines in
// place, each line classified, the text's characters checked, an earlier
// report kludge noticed, and the control area (the first ORIGIN line and the
// SEEN-BY and PATH lines after it) found and handed to its checks.  Each
// line before the control area is looked along once, for its CR and its
// first character outside the body alphabet together.  The scan writes a
// NUL at the end of each line from the first ORIGIN line on while looking
// at it and puts the byte back: the text is unchanged when it ends.
// The scan's state is the message context's (line_scan, control_area);
// the disposition and the templates read control_area.
#pragma once
#include <cstdint>

#include "checker/checks/header_fields.h"
#include "checker/config/settings.h"
#include "checker/packets/formats.h"

namespace qeb {

enum line_type : std::uint16_t {
  text_line = 0,
  gated_origin_line = 1,  // " # Origin:"
  origin_line = 2,        // " * Origin:"
  seen_by_line = 3,       // "SEEN-BY:" or ^A "SEEN-BY:" (hidden)
  path_line = 4,          // ^A "PATH:"
};

// The scan of the text's lines: the line being looked at, how far the
// line search may look, and the body alphabet the lines before the control
// area are checked against.  edit_text sets it up for each text; only the scan and
// the control-line checks use it (message_context's line_scan).
struct line_scan_state {
  std::uint8_t* begin = nullptr;        // the current line's first byte
  std::uint8_t* end = nullptr;          // the CR that ends it
  std::uint8_t* content_end = nullptr;  // end of its content (a NUL while it is looked at)
  std::uint8_t* scan_end = nullptr;     // one past the last byte the line search may look at
  std::uint16_t length = 0;             // bytes from begin to content_end
  std::uint16_t offset = 0;             // offset of begin from the text's start
  std::uint16_t type = text_line;       // type of the current line (determine_line_type)
  std::uint8_t saved_byte = 0;          // the byte that stood at content_end
  bool no_more_lines = false;           // the scan has run out of lines
  bool body_alphabet_failed = false;    // a body alphabet failure is recorded for this message
  // The area's body alphabet merged with the fixed set (body_alphabet_memo's).
  const alphabet_table* body_alphabet = nullptr;
  // The set it was merged from (its form for the message's character set),
  // whose characters beyond ASCII a line in UTF-8 is read against.
  const set_entry* body_set = nullptr;
};

// The last body alphabets merged, each kept while texts of areas with the
// same members come: most texts of a run share a few alphabets.  A new one
// takes the place of the oldest.  The run's (check_run_state).
struct merged_body_alphabet {
  bool made = false;               // table holds a merged alphabet
  bool configured = false;         // it was merged with a configured set
  bool utf8 = false;               // of ASCII only, for a text in UTF-8
  std::uint8_t members[256] = {};  // that set's members
  alphabet_table table = {};
};
struct body_alphabet_memo_state {
  static constexpr int slots = 4;
  merged_body_alphabet kept[slots] = {};
  int oldest = 0;  // the slot the next new alphabet goes to
};

// What the scan found in the text and the state its control-line checks
// carry from line to line, cleared for each text (message_context's
// control_area).  The checks of the whole message, the disposition and the
// templates read it.
struct control_area_state {
  bool found = false;                      // the text has an ORIGIN line (either kind)
  std::uint16_t offset = 0;                // text offset of the first ORIGIN line; 0 when none
  std::uint16_t length = 0;                // text bytes from there to the end; 0 when none
  bool qeb_kludge_found = false;           // ^A "QEB: " before the control area
  std::uint16_t line_type_counts[5] = {};  // lines of each type
  // The previous control-area line's type, kludge lines not counted.
  std::uint16_t prior_line_type = text_line;
  std::uint16_t seen_by_nodes = 0;      // SEEN-BY nodes counted
  std::uint16_t path_nodes = 0;         // PATH nodes counted
  std::uint16_t last_seen_by_net = 0;   // previous SEEN-BY entry, for the order check
  std::uint16_t last_seen_by_node = 0;  // (its node)
  bool origin_node_set = false;         // origin_node has a usable zone and net
  node_record origin_node;              // address of the last ORIGIN line parsed (cleared with
                                        // the record, control_area = {})
};

// What one look along a line found: the CR that ends it and the first
// byte before that CR that is not in an alphabet.
struct line_sweep {
  const std::uint8_t* cr = nullptr;       // the first CR; null when there is none
  const std::uint8_t* outside = nullptr;  // the first non-member before it; null when none
};

// Looks along the bytes [from, limit), reading no byte outside them, for
// the first CR and, when table is not null, for the first byte before that
// CR (before limit when there is none) that is not a member of the table.
// NUL is never a member.  Sixteen bytes at a time with SSE2 where the
// compiler has it, else sweep_line_plain.
line_sweep sweep_line(const std::uint8_t* from, const std::uint8_t* limit,
                      const alphabet_table* table);

// The same look without vector instructions.
line_sweep sweep_line_plain(const std::uint8_t* from, const std::uint8_t* limit,
                            const alphabet_table* table);

// The same look thirty-two bytes at a time with AVX2, only where
// wide_line_search_available(); sweep_line in builds without it.
line_sweep sweep_line_wide(const std::uint8_t* from, const std::uint8_t* limit,
                           const alphabet_table* table);

// The processor has AVX2 (and the build its wide line search).
bool wide_line_search_available();

// How the text scan looks along the lines before the control area: sixteen
// bytes at a time (SSE2, or the plain look where there is none), or
// thirty-two where wide_line_search_available().  Chosen at the first text
// that is scanned; line_search = {} chooses again.  The tests set it to try
// each way.  The run's (check_run_state).
struct line_search_record {
  bool chosen = false;  // wide holds the choice
  bool wide = false;    // thirty-two bytes at a time
};

struct message_context;

// Delimits the next line from m.line_scan.begin within its next count
// bytes: skips leading line feeds, ends the line at the first CR (line
// feeds just before it not counted) and writes a NUL at
// m.line_scan.content_end, which the caller puts back.  False (and
// no_more_lines) when there is no line.
bool find_line(message_context& m, std::uint16_t count);

// Classifies the current line, counts it and gives its type.
std::uint16_t determine_line_type(message_context& m);

// Scans the lines before the control area (the AREA line included): the
// report kludge and the body alphabet.  Stops at the first ORIGIN line,
// leaving it the current line, or at the end of the text.
void process_message_body(message_context& m);

// Runs the whole scan of the message text with its control-line checks.
void edit_text(message_context& m);

// The End.Sequence check: the message ends with NUL, ^Z or two CRs.
void edit_end_of_message(message_context& m);

}  // namespace qeb
