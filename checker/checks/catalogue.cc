// The check catalogue's tables and the recording of failures.
#include "checker/checks/catalogue.h"

#include <cstdarg>
#include <cstdio>

#include "checker/checks/context.h"

namespace qeb {

// clang-format off
constexpr check_entry check_catalogue[n_errors] = {
    {err_info_messages,          "Information messages", word_info},
    {err_deleted_messages,       "Deleted messages", word_delete},
    {err_saved_messages,         "Saved messages", word_save},
    {err_suppressed_informs,     "Suppressed inform messages", word_block},
    {err_uninformed_deletes,     "Uninformed deletes", word_uninf},
    {err_date_not_exist,         "Date does not exist", word_datetime},
    {err_date_format,            "Date field format not valid", word_datetime},
    {err_date_future,            "Date too far in future", word_datetime},
    {err_date_one_space,         "Date has one space between year and hour", word_datetime},
    {err_date_past,              "Date too far in past", word_datetime},
    {err_date_too_long,          "Date field too long", word_datetime},
    {err_echo_area_missing,      "Echo area missing from message text", word_body},
    {err_from_empty,             "From name field empty", word_from},
    {err_from_alphabet,          "From name field has illegal character", word_from},
    {err_from_too_long,          "From name field too long", word_from},
    {err_gated_alphabet,         "Gated ORIGIN line has illegal character", word_gated},
    {err_gated_sequence,         "Gated ORIGIN line out of sequence", word_gated},
    {err_gated_too_long,         "Gated ORIGIN line too long", word_gated},
    {err_end_sequence,           "Message not terminated properly", word_endseq},
    {err_message_too_long,       "Message header and text too long", word_length},
    {err_origin_zone,            "ORIGIN line has illegal zone", word_origin},
    {err_origin_ending,          "ORIGIN has characters after final \")\"", word_origin},
    {err_origin_alphabet,        "ORIGIN line has illegal character", word_origin},
    {err_origin_format,          "ORIGIN line has invalid format", word_origin},
    {err_no_origin,              "No ORIGIN line", word_origin},
    {err_origin_sequence,        "ORIGIN line out of sequence", word_origin},
    {err_origin_too_long,        "ORIGIN line too long", word_origin},
    {err_too_many_origins,       "Too many ORIGIN lines", word_origin},
    {err_origin_zone_missing,    "Zone missing on ORIGIN line", word_origin},
    {err_path_empty,             "PATH line empty", word_path},
    {err_path_invalid,           "PATH line not valid", word_path},
    {err_no_path,                "No PATH lines", word_path},
    {err_path_sequence,          "PATH line out of sequence", word_path},
    {err_path_too_long,          "PATH line too long", word_path},
    {err_too_many_path_nodes,    "Too many PATH lines", word_path},
    {err_seen_by_empty,          "SEEN-BY line empty", word_seenby},
    {err_seen_by_hidden,         "SEEN-BY line hidden", word_seenby},
    {err_seen_by_invalid,        "SEEN-BY line not valid", word_seenby},
    {err_no_seen_by,             "No SEEN-BY lines", word_seenby},
    {err_seen_by_sequence,       "SEEN-BY line out of sequence", word_seenby},
    {err_seen_by_too_long,       "SEEN-BY line too long", word_seenby},
    {err_too_many_seen_by_nodes, "Too many SEEN-BY lines", word_seenby},
    {err_subject_empty,          "Subject field empty", word_subject},
    {err_subject_alphabet,       "Subject field has illegal character", word_subject},
    {err_subject_too_long,       "Subject field too long", word_subject},
    {err_body_alphabet,          "Message text has illegal character", word_body},
    {err_to_empty,               "To name field empty", word_to},
    {err_to_alphabet,            "To name field has illegal character", word_to},
    {err_to_too_long,            "To name field too long", word_to},
};
// clang-format on

// Each row stands at its number's place: the summaries, the error report
// and the statistics go by the number.
constexpr bool catalogue_in_order() {
  // A table with too few rows is caught here as well: the missing rows at its end are zero-filled,
  // so their number 0 differs from n. If the row for 9 were left out, the row for 10 would move up
  // to index 9 and fail the comparison there. The bucket test refuses a row whose statistics word
  // lies before word_info, since counter_of is applied to that word without a further check.
  for (int n = 0; n < n_errors; ++n) {
    if (check_catalogue[n].number != n || check_catalogue[n].bucket < word_info) return false;
  }
  return true;
}
// The function is constexpr, so a misplaced row stops the build and nothing is tested at run time.
static_assert(catalogue_in_order(), "a row of check_catalogue out of its place");
// err_to_too_long is 48, so this holds only while n_errors is 49. Raising n_errors alone fails
// here; a number added after 48 has to take this one's place in the test.
static_assert(err_to_too_long + 1 == n_errors, "an error number without its row");

// Serves both kinds of entry: dispositions are counted by a direct call, failures through
// add_failure. n indexes the arrays unchecked, so it must lie in 0..48.
void count_disposition(message_context& m, int n) {
  ++m.checks.error_stats[n];
  // Several entries can share one bucket. A message with failures 6 and 7 adds one to each of
  // their error_stats entries but two to the counter for word_datetime.
  ++m.message_failures.buckets[counter_of(check_catalogue[n].bucket)];
}

void add_failure(message_context& m, int n, const char* format, ...) {
  // Counting comes before the test for room, so a 33rd failure still reaches the statistics
  // although its text is dropped.
  count_disposition(m, n);
  failure_list& f = m.message_failures;
  // count is the next free slot as well as the number of texts kept. Stopping at 32 keeps the
  // index within 0..31. Repeated failures of the same check each take a slot.
  if (f.count < max_failures) {
    std::va_list args;
    va_start(args, format);
    // vsnprintf cuts a longer text at 79 characters and terminates it.
    std::vsnprintf(m.failure_texts()[f.count], failure_text_size, format, args);
    va_end(args);
    // Raised only once the text is written, so the slots below count hold finished texts.
    ++f.count;
  }
}

}  // namespace qeb
