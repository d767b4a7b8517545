// The message being checked, as the checks and the disposition see it: one
// context record, made by the packet loop for each message and handed by
// reference to every check, which reads the message and its settings and
// adds failures; and what the checks keep from message to message for the
// whole run, which the run owns and the context refers to.
#pragma once
#include <array>
#include <cstdint>

#include "checker/checks/body.h"
#include "checker/checks/catalogue.h"
#include "checker/checks/charset.h"
#include "checker/checks/header_fields.h"
#include "checker/checks/message_level.h"
#include "checker/config/settings.h"
#include "checker/message/parse.h"

namespace qeb {

// What the checks keep for the whole run.  The driver's run owns it.
struct check_run_state {
  date_check_today date_today;                           // today, set once at start-up
  std::array<std::uint64_t, n_errors> error_stats = {};  // every failure and disposition, by number
  body_alphabet_memo_state body_alphabet_memo;           // the body alphabets merged lately
  line_search_record line_search;                        // how the text scan looks along lines
  // The texts of the current message's first 32 failures, each terminated;
  // only the first message_failures.count are in use.  Kept here, apart
  // from the context, so that a new message does not clear 2.5 KB.
  char failure_texts[max_failures][failure_text_size];
};

// What becomes of a message: decided by the disposition (disposition/),
// read by its info messages and saved copy.
struct disposition_record {
  bool inform_sender = false;   // an info message is written
  bool delete_message = false;  // the message is dropped from the packet
  bool save_copy = false;       // a saved copy is written
};

// One message while it is checked and disposed of.  Its parsed fields point into the
// packet's read buffer and are valid until the read position moves past
// the message.
struct message_context {
  // A context for the next message of the packet: no failures, nothing
  // decided.  Its parsed fields, scan state and check results are filled
  // by the parse and the checks before anything reads them; their long
  // texts (the area name, the addresses' domains) are not cleared here, so
  // that a new message costs no more than the checks' own clearing.
  message_context(check_run_state& run_checks, const configuration& configuration_read,
                  packet_state& run_packets, packet_message_tally& packet_tally)
      : checks(run_checks),
        config(configuration_read),
        packets(run_packets),
        packet_counts(packet_tally) {}
  message_context(const message_context&) = delete;
  message_context& operator=(const message_context&) = delete;

  check_run_state& checks;              // the run's counts, memo and failure texts
  const configuration& config;          // the areas' settings, def, the ignored areas
  packet_state& packets;                // the packet it is read from, the outputs it goes to
  packet_message_tally& packet_counts;  // the messages of its packet so far
  parsed_message incoming_msg;          // its fields, as the parse found them
  // The settings that apply to it: its area's, or def.
  const message_info_record* active_message_info = nullptr;
  // The character set it declares, read when its settings have
  // Message.Charset y; clear otherwise.
  message_charset charset;
  failure_list message_failures;            // its failures and their letters
  line_scan_state line_scan;                // the scan of its text
  control_area_state control_area;          // what the scan found in its text
  message_check_results checked_message;    // its sender and the place of the report kludge
  alphabet_test_failure alphabet_failure;   // where its last failed alphabet test failed
  disposition_record disposition;           // what the disposition decided

  // The texts of its failures (the run's room for them).
  char (&failure_texts())[max_failures][failure_text_size] { return checks.failure_texts; }
  const char (&failure_texts() const)[max_failures][failure_text_size] {
    return checks.failure_texts;
  }
};

}  // namespace qeb
