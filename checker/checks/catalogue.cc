// The check catalogue's tables and the recording of failures.
#include "checker/checks/catalogue.h"

#include <cstdarg>
#include <cstdio>

namespace qeb {

// Keeps two tables with one entry per error number, along with the counters and text slots in
// which failures are recorded. A failed check goes through add_failure, which counts it by way of
// count_disposition and then formats its text into the next free slot; a disposition needs only
// the count. All of this is shared global state changed without a lock, so calls must not overlap.
// Entries are matched by position alone, so a new error number needs its entry at the same place
// in both tables.
const char* const error_table[n_errors] = {
    "Information messages",
    "Deleted messages",
    "Saved messages",
    "Suppressed inform messages",
    "Uninformed deletes",
    "Date does not exist",
    "Date field format not valid",
    "Date too far in future",
    "Date has one space between year and hour",
    "Date too far in past",
    "Date field too long",
    "Echo area missing from message text",
    "From name field empty",
    "From name field has illegal character",
    "From name field too long",
    "Gated ORIGIN line has illegal character",
    "Gated ORIGIN line out of sequence",
    "Gated ORIGIN line too long",
    "Message not terminated properly",
    "Message header and text too long",
    "ORIGIN line has illegal zone",
    "ORIGIN has characters after final \")\"",
    "ORIGIN line has illegal character",
    "ORIGIN line has invalid format",
    "No ORIGIN line",
    "ORIGIN line out of sequence",
    "ORIGIN line too long",
    "Too many ORIGIN lines",
    "Zone missing on ORIGIN line",
    "PATH line empty",
    "PATH line not valid",
    "No PATH lines",
    "PATH line out of sequence",
    "PATH line too long",
    "Too many PATH lines",
    "SEEN-BY line empty",
    "SEEN-BY line hidden",
    "SEEN-BY line not valid",
    "No SEEN-BY lines",
    "SEEN-BY line out of sequence",
    "SEEN-BY line too long",
    "Too many SEEN-BY lines",
    "Subject field empty",
    "Subject field has illegal character",
    "Subject field too long",
    "Message text has illegal character",
    "To name field empty",
    "To name field has illegal character",
    "To name field too long",
};

// Bucket numbers do not follow entry order: entry 1 counts in bucket 2, and entries 11 and 45
// share bucket 10.
const std::uint16_t error_summary_xref_table[n_errors] = {
    bucket_info,     bucket_delete,   bucket_save,     bucket_block,    bucket_uninf,
    bucket_datetime, bucket_datetime, bucket_datetime, bucket_datetime, bucket_datetime,
    bucket_datetime, bucket_body,     bucket_from,     bucket_from,     bucket_from,
    bucket_gated,    bucket_gated,    bucket_gated,    bucket_endseq,   bucket_length,
    bucket_origin,   bucket_origin,   bucket_origin,   bucket_origin,   bucket_origin,
    bucket_origin,   bucket_origin,   bucket_origin,   bucket_origin,   bucket_path,
    bucket_path,     bucket_path,     bucket_path,     bucket_path,     bucket_path,
    bucket_seenby,   bucket_seenby,   bucket_seenby,   bucket_seenby,   bucket_seenby,
    bucket_seenby,   bucket_seenby,   bucket_subject,  bucket_subject,  bucket_subject,
    bucket_body,     bucket_to,       bucket_to,       bucket_to,
};

std::array<std::uint64_t, n_errors> error_stats;
failure_list message_failures;
char failure_texts[max_failures][failure_text_size];

// n indexes both arrays without a range check, so it must be 0 to 48. For example, 26 raises
// error_stats[26] and buckets[12].
void count_disposition(int n) {
  ++error_stats[n];
  ++message_failures.buckets[error_summary_xref_table[n]];
}

void add_failure(int n, const char* format, ...) {
  count_disposition(n);
  failure_list& f = message_failures;
  // The 33rd failure of a message has already been counted above, but its text is dropped and
  // count stays at 32, so the buckets can add up to more than count.
  if (f.count < max_failures) {
    std::va_list args;
    va_start(args, format);
    // vsnprintf cuts a longer text at 79 characters and terminates it.
    std::vsnprintf(failure_texts[f.count], failure_text_size, format, args);
    va_end(args);
    ++f.count;
  }
}

}  // namespace qeb
