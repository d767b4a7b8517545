// The end-of-run error report: a private netmail from the system's sysop to
// himself at the system's own address, in an info packet of its own, with
// the run's totals, one line per non-zero per-check counter in catalogue
// order, and the error line of each bundle that was not checked.
#include "checker/driver/error_report.h"

#include <cstdint>
#include <cstring>
#include <ctime>

#include "checker/base/run_state.h"
#include "checker/bundles/unpack.h"
#include "checker/checks/catalogue.h"
#include "checker/config/settings.h"
#include "checker/disposition/disposition.h"
#include "checker/driver/run.h"
#include "checker/packets/formats.h"
#include "checker/packets/writer.h"
#include "common/commas.h"

namespace qeb {

namespace {

// The most text of the bundle lines in the report.
constexpr std::size_t report_notes_size = 32000;

// The argument type of "%llu".
unsigned long long wide(std::uint64_t n) {
  return static_cast<unsigned long long>(n);
}
const char* text_or_empty(const char* text) {
  return text != nullptr ? text : "";
}

}  // namespace

void write_error_report(checker_run& r, int code) {
  packet_state& p = r.packets;
  const message_info_record& def = r.config.def;
  const run_totals& totals = r.totals;
  const bundle_state& bundles = r.bundles;
  // Dated a second after the run's last message, or now when the run
  // checked none (the report of a bundle left unchecked).
  if (r.disposition.start_time == 0) r.disposition.start_time = std::time(nullptr);
  std::tm when{};
  localtime_r(&r.disposition.start_time, &when);
  ++r.disposition.start_time;

  // The packet is created by the first write below, so its header must be
  // complete before then.
  build_info_packet_header(p, when);

  begin_info_message(p, def.system_net, def.system_node, def.system_net, def.system_node,
                     attribute_private);

  char date[32];
  if (std::strftime(date, sizeof date, "%d %b %y  %H:%M:%S", &when) == 0) date[0] = '\0';
  write_full_string(p, date);
  write_full_string(p, text_or_empty(def.system_sysop));
  write_full_string(p, text_or_empty(def.system_sysop));
  write_full_string(p, "QEB error statistics:");

  write_formatted_string(
      p,
      "QEB ended %s.\r%llu message%s (%llu bad) in %llu packet%s.  Processed in %llu second%s.\r\r",
      code != 0 ? "UNSUCCESSFULLY" : "successfully", wide(totals.messages), plural(totals.messages),
      wide(totals.bad_messages), wide(totals.packets), plural(totals.packets),
      wide(r.run.total_time), plural(r.run.total_time));

  for (int i = 0; i < n_errors; ++i) {
    if (r.checks.error_stats[i] != 0) {
      write_formatted_string(p, "%5llu : %s\r", wide(r.checks.error_stats[i]),
                             check_catalogue[i].short_text);
    }
  }
  if (bundles.n_not_checked != 0) {
    write_string(p, "\rBundles not checked:\r");
    // The lines kept, as far as they leave the message well within its
    // 64 KiB; the log has them all.
    std::uint64_t written = 0, text_size = 0;
    while (written < bundles.n_not_checked && written < max_bundle_notes &&
           text_size + std::strlen(bundles.notes[written]) < report_notes_size) {
      text_size += std::strlen(bundles.notes[written]) + 1;
      write_formatted_string(p, "%s\r", bundles.notes[written++]);
    }
    if (written < bundles.n_not_checked) {
      write_formatted_string(p, "... and %llu more; see the log.\r",
                             wide(bundles.n_not_checked - written));
    }
  }
  write_full_string(p, "");
}

}  // namespace qeb
