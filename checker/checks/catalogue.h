// The catalogue of checks and the recording of failures.  Every check has
// an error number (5 to 48), a short text for the summaries, a statistics
// bucket and a failure text; entries 0 to 4 count dispositions.  The
// counts of a run are the run's (check_run_state, context.h); the failures
// of a message are its context's.
#pragma once
#include <array>
#include <cstdint>

#include "common/stat_records.h"

namespace qeb {

constexpr int n_errors = 49;
constexpr int max_failures = 32;       // failure texts kept per message
constexpr int failure_text_size = 80;  // 79 characters and the terminator

// Error numbers, in catalogue order (check_catalogue has a row for each).
enum error_number : int {
  err_info_messages = 0,       // "Information messages" (disposition)
  err_deleted_messages = 1,    // "Deleted messages" (disposition)
  err_saved_messages = 2,      // "Saved messages" (disposition)
  err_suppressed_informs = 3,  // "Suppressed inform messages" (disposition)
  err_uninformed_deletes = 4,  // "Uninformed deletes" (disposition)
  err_date_not_exist = 5,
  err_date_format = 6,
  err_date_future = 7,
  err_date_one_space = 8,
  err_date_past = 9,
  err_date_too_long = 10,
  err_echo_area_missing = 11,
  err_from_empty = 12,
  err_from_alphabet = 13,
  err_from_too_long = 14,
  err_gated_alphabet = 15,
  err_gated_sequence = 16,
  err_gated_too_long = 17,
  err_end_sequence = 18,
  err_message_too_long = 19,
  err_origin_zone = 20,
  err_origin_ending = 21,
  err_origin_alphabet = 22,
  err_origin_format = 23,
  err_no_origin = 24,
  err_origin_sequence = 25,
  err_origin_too_long = 26,
  err_too_many_origins = 27,
  err_origin_zone_missing = 28,
  err_path_empty = 29,
  err_path_invalid = 30,
  err_no_path = 31,
  err_path_sequence = 32,
  err_path_too_long = 33,
  err_too_many_path_nodes = 34,
  err_seen_by_empty = 35,
  err_seen_by_hidden = 36,
  err_seen_by_invalid = 37,
  err_no_seen_by = 38,
  err_seen_by_sequence = 39,
  err_seen_by_too_long = 40,
  err_too_many_seen_by_nodes = 41,
  err_subject_empty = 42,
  err_subject_alphabet = 43,
  err_subject_too_long = 44,
  err_body_alphabet = 45,
  err_to_empty = 46,
  err_to_alphabet = 47,
  err_to_too_long = 48,
};

// One entry of the catalogue: what a check (or a disposition) is called
// in the summaries, and the counter of a node's record it is counted in.
struct check_entry {
  error_number number;     // its place in the catalogue
  const char* short_text;  // the summary line's text
  stat_word bucket;        // the statistics word it counts into (words 4 to 19)
};

// The catalogue, in error-number order: the one list of the checks.
extern const check_entry check_catalogue[n_errors];

// The failures of a message, recorded by the checks (message_context's
// message_failures, new for each message); the disposition reads them,
// adds the letters it decides on to actions and counts its dispositions
// in buckets.
struct failure_list {
  std::uint16_t count = 0;                // texts in use in failure_texts, 0..32
  std::uint16_t actions = 0;              // the keys' letters: I 8, K 4, D 2, S 1
  std::uint16_t buckets[n_stat_counters] = {};  // failures and dispositions per counter
                                                // word (counter_of)
};

struct message_context;

// Records one failure of check n (5..48) of the message: counts it in the
// run's error_stats and in its bucket, and keeps its formatted text (cut to
// 79 characters) while fewer than 32 are kept.  The caller ORs the key's
// letters into m.message_failures.actions.
void add_failure(message_context& m, int n, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Counts a disposition (entries 0 to 4) of the message in the run's
// error_stats and in its bucket.
void count_disposition(message_context& m, int n);

}  // namespace qeb
