// The settings records and the two fixed character sets.
#include "checker/config/settings.h"

namespace qeb {

general_info_record general_info;
set_entry* set_list;
message_info_record message_info;
message_info_record def;
echo_entry* echo_list;
message_info_record* active_message_info = &def;

std::uint8_t basic_set_1[256];
std::uint8_t basic_set_2[256];

namespace {

// Fills the two fixed sets before main runs.
struct basic_sets {
  basic_sets() {
    basic_set_1[10] = 1;  // line feed
    for (int c = 32; c <= 126; ++c) basic_set_1[c] = 1;
    basic_set_2[9] = 1;   // tab
    basic_set_2[10] = 1;  // line feed
    basic_set_2[13] = 1;  // carriage return
    for (int c = 32; c <= 126; ++c) basic_set_2[c] = 1;
    basic_set_2[0x8D] = 1;
  }
};

const basic_sets fill_basic_sets;

}  // namespace

}  // namespace qeb
