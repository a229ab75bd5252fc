#pragma once
// Reading a picture's header fields: unsigned integers at a byte offset,
// big- or little-endian. The caller has checked the bytes are there.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lorvey::ui {

inline const std::uint8_t* bytes_of(std::string_view b) { return reinterpret_cast<const std::uint8_t*>(b.data()); }

inline std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}
inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[1] << 8 | p[0]); }
inline std::uint32_t be32(std::string_view b, std::size_t at) { return be32(bytes_of(b) + at); }
inline std::uint32_t le32(std::string_view b, std::size_t at) { return le32(bytes_of(b) + at); }
inline std::uint16_t le16(std::string_view b, std::size_t at) { return le16(bytes_of(b) + at); }

}  // namespace lorvey::ui
