// Placeholder until the configuration sections arrive.
#include "checker/config/sections.h"

namespace qeb {

void parse_config_file() {}

}  // namespace qeb
