// The table of bundle formats and the look at a bundle's first bytes.
#include "checker/bundles/bundle_formats.h"

#include <cstring>

namespace qeb {
namespace {

// "PK" and a local header, an end record (an empty archive) or a spanned
// archive's marker.
bool shows_zip(const std::uint8_t* b, std::size_t size) {
  return size >= 4 && b[0] == 'P' && b[1] == 'K' &&
         ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6) || (b[2] == 7 && b[3] == 8));
}

// A level 0 or 1 header: its method "-lh?-" or "-lz?-" at offset 2.
bool shows_lha(const std::uint8_t* b, std::size_t size) {
  return size >= 7 && b[2] == '-' && b[3] == 'l' && (b[4] == 'h' || b[4] == 'z') && b[6] == '-';
}

// The marker of RAR 4 and of RAR 5.
bool shows_rar(const std::uint8_t* b, std::size_t size) {
  return size >= 6 && std::memcmp(b, "Rar!\x1A\x07", 6) == 0;
}

bool shows_7z(const std::uint8_t* b, std::size_t size) {
  return size >= 6 && std::memcmp(b, "7z\xBC\xAF\x27\x1C", 6) == 0;
}

bool shows_arj(const std::uint8_t* b, std::size_t size) {
  return size >= 2 && b[0] == 0x60 && b[1] == 0xEA;
}

// ARC: the marker byte and a method up to 0x1F.
bool shows_arc(const std::uint8_t* b, std::size_t size) {
  return size >= 2 && b[0] == 0x1A && b[1] <= 0x1F;
}

using a = archive_library_record;

}  // namespace

// clang-format off
constexpr bundle_format_entry bundle_formats[n_bundle_formats] = {
    {"ZIP", shows_zip, layout_reading::zip,           {&a::support_zip,  nullptr}},
    {"LHA", shows_lha, layout_reading::by_libarchive, {&a::support_lha,  nullptr}},
    {"RAR", shows_rar, layout_reading::rar,           {&a::support_rar,  &a::support_rar5}},
    {"7Z",  shows_7z,  layout_reading::by_libarchive, {&a::support_7zip, nullptr}},
    {"ARJ", shows_arj, layout_reading::by_libarchive, {nullptr,          nullptr}},
    {"ARC", shows_arc, layout_reading::by_libarchive, {nullptr,          nullptr}},
};
// clang-format on

// Every row filled in: a row left out of a longer count would have no test
// of its first bytes.
constexpr bool every_format_filled() {
  for (const bundle_format_entry& format : bundle_formats) {
    if (format.name == nullptr || format.shows == nullptr) return false;
  }
  return true;
}
static_assert(every_format_filled(), "n_bundle_formats counts a row that is not there");

const bundle_format_entry* bundle_format(const std::uint8_t* bytes, std::size_t size) {
  for (const bundle_format_entry& format : bundle_formats) {
    if (format.shows(bytes, size)) return &format;
  }
  return nullptr;
}

}  // namespace qeb
