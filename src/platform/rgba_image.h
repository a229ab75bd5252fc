#pragma once
// Decoded pixels as the window layer passes them around.

#include <cstdint>
#include <vector>

namespace lorvey::ui {

// 8-bit RGBA pixels, straight alpha, row after row.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4
  bool empty() const { return width <= 0 || height <= 0; }
};

}  // namespace lorvey::ui
