// The checks of the inbound directory at start-up, before anything is
// touched: a run that cannot read and write its inbound would otherwise
// end as if there were no mail, and the tosser would take the mail
// unchecked; a run as root on the inbound of the mailer's user would leave
// files that user can no longer write.
#pragma once

#include "checker/config/settings.h"

namespace qeb {

// Run as root (the effective user) on a Mail.Inbound that belongs to
// another user: says to run the checker as that user and ends the run with
// 3, before the log or any other file is created.
void refuse_root_on_foreign_inbound(const general_info_record& general_info);

// A Mail.Inbound that is missing, not a directory, or that the run may not
// read, enter and write: logs it with the system's reason and ends the run
// with 3, before the run lock, the statistics or any packet.
void check_inbound(const general_info_record& general_info);

}  // namespace qeb
