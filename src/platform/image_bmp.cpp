/*
 * Reads an uncompressed BMP and hands its rows, top to bottom as RGBA, to a RowScaler that builds
 * the output. Both entry points start from one header parser, which turns the bytes into a layout
 * or an error. The parser proves that the header, palette and masks lie inside the bytes, but not
 * the pixel rows. The decoder checks those itself, then reserves memory and asks the budget again
 * before each row.
 */
#include "platform/image_bmp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <vector>

#include "platform/image_bytes.h"
#include "platform/image_scale.h"

namespace lorvey::ui {
namespace {

// The palette is filled for 1, 4 and 8 bits and the masks for 16 and 32; 24 bits uses neither.
struct BmpLayout {
  ImageSize size;
  bool top_down = false;
  int bits = 0;
  std::array<std::uint32_t, 4> masks{};  // r, g, b, a (a may be 0: opaque)
  std::vector<std::array<std::uint8_t, 4>> palette;
  std::size_t pixels_at = 0;
  std::size_t stride = 0;
};

// Zero passes here, and the caller decides which channels may lack a mask. The shift is skipped at
// 32 bits, where it would be undefined. 0x03E0 moves down to 0x1F, and 0x1F & 0x20 is 0, so it
// passes; 5 & 6 is 4, so a mask with a gap fails.
bool valid_mask(std::uint32_t m, int bits) {
  if (m == 0) return true;
  if (bits < 32 && (m >> bits) != 0) return false;
  const std::uint32_t run = m >> std::countr_zero(m);
  return (run & (run + 1)) == 0;  // one contiguous run of ones
}

Result<BmpLayout> bmp_layout(std::string_view b) {
  const Error bad = damaged(ImageFormat::Bmp);
  if (b.size() < 18) return bad;
  const std::uint32_t header = le32(b, 14);
  if (header != 40 && header != 52 && header != 56 && header != 108 && header != 124)
    return fail("The BMP image has a header this program doesn't read.");
  // The shortest header taken is 40 bytes, so this covers the fixed fields read below, up to
  // offset 53.
  if (b.size() < 14 + std::size_t{header}) return bad;
  BmpLayout l;
  const auto width = static_cast<std::int32_t>(le32(b, 18));
  const auto height = static_cast<std::int32_t>(le32(b, 22));
  // INT32_MIN has no positive counterpart, so negating it on the next line would overflow.
  if (width < 0 || height == INT32_MIN || le16(b, 26) != 1) return bad;
  l.size = ImageSize{width, height < 0 ? -height : height};
  l.top_down = height < 0;
  l.bits = le16(b, 28);
  const std::uint32_t compression = le32(b, 30);
  const std::uint32_t colours = le32(b, 46);
  const bool bitfields = compression == 3 && (l.bits == 16 || l.bits == 32);
  if (compression != 0 && !bitfields) return fail("The BMP image is compressed in a way this program doesn't read.");
  std::size_t end = 14 + header;
  switch (l.bits) {
    case 1:
    case 4:
    case 8: {
      const std::uint32_t most = 1u << l.bits;
      // A count of 0 means a full palette, such as 256 entries at 8 bits.
      const std::uint32_t n = colours ? colours : most;
      if (n > most || end + 4 * std::size_t{n} > b.size()) return bad;
      for (std::uint32_t i = 0; i < n; ++i, end += 4)
        l.palette.push_back({static_cast<std::uint8_t>(b[end + 2]), static_cast<std::uint8_t>(b[end + 1]),
                             static_cast<std::uint8_t>(b[end]), 255});
      break;
    }
    case 16:
    case 32:
      if (bitfields) {
        // Longer headers hold the masks at these same offsets, so the reads below serve both
        // layouts.
        if (header == 40) end += 12;  // the three masks follow the short header
        if (end > b.size()) return bad;
        l.masks = {le32(b, 54), le32(b, 58), le32(b, 62), header >= 56 ? le32(b, 66) : 0};
      } else if (l.bits == 16) {
        l.masks = {0x7C00, 0x03E0, 0x001F, 0};
      } else {
        l.masks = {0xFF0000, 0xFF00, 0xFF, 0};
      }
      for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
          if (l.masks[i] & l.masks[j]) return bad;
      // Only alpha may have no mask; channel() then makes it opaque.
      for (int i = 0; i < 4; ++i)
        if ((i < 3 && l.masks[i] == 0) || !valid_mask(l.masks[i], l.bits)) return bad;
      break;
    case 24:
      break;
    default:
      return fail("The BMP image has a pixel format this program doesn't read.");
  }
  l.pixels_at = le32(b, 10);
  if (l.pixels_at < end) return bad;
  // Rows are padded to 4 bytes: 3 pixels of 24 bits give (72 + 31) / 32 * 4 = 12 bytes for 9 used.
  l.stride = (static_cast<std::size_t>(l.size.width) * l.bits + 31) / 32 * 4;
  return l;
}

// Stretches a field to 0..255: mask 0x7C00 with v 0x4000 gives 16 * 255 / 31 = 131. The product is
// 64-bit because a wide mask would overflow 32.
std::uint8_t channel(std::uint32_t v, std::uint32_t mask) {
  if (mask == 0) return 255;
  const int shift = std::countr_zero(mask);
  const std::uint64_t top = mask >> shift;
  return static_cast<std::uint8_t>(std::uint64_t{(v & mask) >> shift} * 255 / top);
}

}  // namespace

Result<RgbaImage> decode_bmp(std::string_view b, ImageSize out, DecodeBudget& budget) {
  auto layout = bmp_layout(b);
  if (!layout) return Error{layout.error()};
  const BmpLayout& l = *layout;
  const ImageSize size = l.size;
  // Dividing the bytes left by the stride avoids a product that could overflow; the zero test must
  // come first.
  if (l.stride == 0 || l.pixels_at > b.size() ||
      (b.size() - l.pixels_at) / l.stride < static_cast<std::size_t>(size.height))
    return damaged(ImageFormat::Bmp);
  if (!budget.reserve(rgba_bytes(out))) return budget.failure();
  RowScaler scaler(size, out);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(size.width) * 4);
  for (int y = 0; y < size.height; ++y) {
    if (!budget.cpu_left()) return budget.failure();
    // Unless top_down is set, the bottom row is stored first: at height 10, y 0 reads stored row
    // 9.
    const int stored = l.top_down ? y : size.height - 1 - y;
    const auto* src = bytes_of(b) + l.pixels_at + static_cast<std::size_t>(stored) * l.stride;
    std::uint8_t* px = row.data();
    for (int x = 0; x < size.width; ++x, px += 4) {
      switch (l.bits) {
        case 1:
        case 4:
        case 8: {
          const int per_byte = 8 / l.bits;
          // The leftmost pixel sits in the highest bits: at 4 bits, x 0 shifts by 4 and x 1 by 0.
          const int shift = 8 - l.bits * (x % per_byte + 1);
          const std::size_t index = (src[x / per_byte] >> shift) & ((1u << l.bits) - 1);
          // A palette may be shorter than the index can reach, so this can't be checked ahead.
          if (index >= l.palette.size()) return damaged(ImageFormat::Bmp);
          std::copy_n(l.palette[index].data(), 4, px);
          break;
        }
        case 24:
          px[0] = src[x * 3 + 2];
          px[1] = src[x * 3 + 1];
          px[2] = src[x * 3];
          px[3] = 255;
          break;
        default: {
          const std::uint32_t v = l.bits == 16 ? le16(src + x * 2) : le32(src + x * 4);
          for (int c = 0; c < 4; ++c) px[c] = channel(v, l.masks[c]);
        }
      }
    }
    scaler.add_row(row.data());
  }
  return scaler.take();
}

// Needs no pixel data, so a file cut off after its header and palette still reports a size.
Result<ImageSize> bmp_size(std::string_view b) {
  auto layout = bmp_layout(b);
  if (!layout) return Error{layout.error()};
  return layout->size;
}

}  // namespace lorvey::ui
