// Placeholder until the header field checks arrive.
#include "checker/checks/header_fields.h"

namespace qeb {

std::uint16_t current_year;
std::uint16_t century;
std::uint16_t relative_day_of_today;
std::uint8_t alphabet_failed_char;
std::uint16_t alphabet_failed_offset;

std::uint16_t get_relative_day(std::uint16_t, std::uint16_t, std::uint16_t) { return 0; }
bool edit_set_ok(const std::uint8_t*, std::uint16_t, const std::uint8_t*, const std::uint8_t*) {
  return true;
}
void edit_dateTime() {}
void edit_fromUserName() {}
void edit_toUserName() {}
void edit_subject() {}

}  // namespace qeb
