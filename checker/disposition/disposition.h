// What becomes of one message: parsed, told echomail from net mail, checked,
// then kept, kept with the report kludge, or deleted, with the sender
// informed and a copy saved as the failures' actions and the settings say.
#pragma once
#include <cstdint>

#include "checker/checks/context.h"
#include "checker/disposition/info.h"
#include "checker/disposition/work_buffer.h"
#include "checker/stats/node_stats.h"

namespace qeb {

// Handles the message at the inbound packet's read position (m.packets)
// from parse to advance: m is made for it by the packet loop.  Counts it in
// the run totals and, when it is bad, in its sender's statistics.  A parse
// failure marks the packet broken and leaves the read position.
void process_message(message_context& m, disposition_state& d, statistics_state& stats,
                     run_totals& totals);

// Logs, at the end of the run, one line for each node of which
// Stat.Max_Nr_Per_Run held back info netmails: how many.
void log_held_back_info_messages(const disposition_state& d, const general_info_record& general_info);

}  // namespace qeb
