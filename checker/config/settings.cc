// The settings records and the two fixed character sets.
#include "checker/config/settings.h"

namespace qeb {

general_info_record general_info;
set_entry* set_list;
message_info_record message_info;
message_info_record def;
echo_entry* echo_list;
message_info_record* active_message_info = &def;

namespace {

struct basic_sets {
  basic_sets() {
    basic_set_1['\n'] = 1;
    for (int c = 32; c <= 126; ++c) basic_set_1[c] = 1;
    basic_set_2['\t'] = 1;
    basic_set_2['\n'] = 1;
    basic_set_2['\r'] = 1;
    for (int c = 32; c <= 126; ++c) basic_set_2[c] = 1;
    basic_set_2[0x8D] = 1;
  }
};

}  // namespace

std::uint8_t basic_set_1[256];
std::uint8_t basic_set_2[256];

namespace {
const basic_sets fill_basic_sets;
}

}  // namespace qeb
