// Little-endian field access for the on-disk formats (packets, statistics).
// Every record is read and written field by field through these helpers, so
// host widths, padding and byte order never leak into a file.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qeb {

inline std::uint16_t get_u16(const std::uint8_t* p, std::size_t at) {
  return static_cast<std::uint16_t>(p[at] | p[at + 1] << 8);
}

inline std::int16_t get_i16(const std::uint8_t* p, std::size_t at) {
  return static_cast<std::int16_t>(get_u16(p, at));
}

inline std::uint32_t get_u32(const std::uint8_t* p, std::size_t at) {
  return static_cast<std::uint32_t>(p[at]) | static_cast<std::uint32_t>(p[at + 1]) << 8 |
         static_cast<std::uint32_t>(p[at + 2]) << 16 | static_cast<std::uint32_t>(p[at + 3]) << 24;
}

inline void put_u16(std::uint8_t* p, std::size_t at, std::uint16_t v) {
  p[at] = static_cast<std::uint8_t>(v);
  p[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void put_i16(std::uint8_t* p, std::size_t at, std::int16_t v) {
  put_u16(p, at, static_cast<std::uint16_t>(v));
}

inline void put_u32(std::uint8_t* p, std::size_t at, std::uint32_t v) {
  p[at] = static_cast<std::uint8_t>(v);
  p[at + 1] = static_cast<std::uint8_t>(v >> 8);
  p[at + 2] = static_cast<std::uint8_t>(v >> 16);
  p[at + 3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace qeb
