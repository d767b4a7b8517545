// Planted for the check that proves the link check works: a function of a
// room that calls into the driver, a room above it.  Linked with only the
// rooms below base, the call must not resolve.
#include "checker/driver/run.h"

namespace qeb {

void planted_call_up() {
  reset_run();
}

}  // namespace qeb
