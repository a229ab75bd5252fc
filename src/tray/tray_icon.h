#pragma once
// The tray's picture: the embedded application icon decoded, scaled down
// with a Lanczos filter (radius 3) and packed as the desktop wants it.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/bus/status_notifier.h"

namespace lorvey {

inline constexpr int TRAY_ICON_SIZE = 64;

// 8-bit RGBA, straight alpha, rows top to bottom.
struct TrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4
};

// PNG (or another format stb_image reads) to RGBA; sizes above 4096 x 4096
// are refused before decoding.
Result<TrayImage> decode_tray_image(std::string_view bytes);

// Lanczos-3 resampling to `width` x `height`, filtered with premultiplied
// alpha so that transparent pixels lend no colour to the edges.
TrayImage resize_lanczos3(const TrayImage& image, int width, int height);

// A, R, G, B bytes per pixel (ARGB32 in network byte order).
TrayPixmap to_argb_pixmap(const TrayImage& image);

// `png` decoded and scaled to 64 x 64, ready for the icon.
Result<TrayPixmap> tray_icon_pixmap(std::string_view png);

}  // namespace lorvey
