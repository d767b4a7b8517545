// Placeholder until the info packet writer arrives.
#include "checker/driver/error_report.h"

namespace qeb {

void write_error_report(int) {}

}  // namespace qeb
