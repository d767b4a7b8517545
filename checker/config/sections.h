// The configuration file's grammar: the general:, sets:, default: and
// area: sections read through the key tables into the settings.
#pragma once

namespace qeb {

// Reads the whole configuration into the settings; every error is fatal.
void parse_config_file();

}  // namespace qeb
