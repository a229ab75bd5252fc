#pragma once
// Pictures averaged down to the size they are drawn at as a decoder hands
// over their pixels, so that no decoder holds the picture at its own size
// where it can help it: rows top first, or pixels in any order (the passes
// of an interlaced PNG). Colours are weighted by their alpha, so
// transparent pixels leave no dark fringe.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/image_decode.h"
#include "platform/rgba_image.h"

namespace lorvey::ui {

// A picture of that size, every pixel clear.
RgbaImage blank(ImageSize size);

// Averages rows handed over top first down to the wanted size.
class RowScaler {
 public:
  RowScaler(ImageSize from, ImageSize to);

  void add_row(const std::uint8_t* rgba);

  // Every row of the source must have come.
  bool complete() const { return row_ == from_.height; }
  RgbaImage take() { return std::move(out_); }

 private:
  int dest_row(int y) const { return static_cast<int>(std::int64_t{y} * to_.height / from_.height); }
  void flush(int out_y);

  ImageSize from_, to_;
  std::vector<int> starts_;
  std::vector<std::uint64_t> sums_;  // r*a, g*a, b*a, a per destination column
  int rows_in_sum_ = 0;
  int row_ = 0;
  RgbaImage out_;
};

// Averages pixels handed over in any order, each once, with sums for every
// destination pixel; at the picture's own size they are written straight in.
class GridScaler {
 public:
  // What it holds beside the output, to count against the budget.
  static std::size_t extra_bytes(ImageSize from, ImageSize to);

  GridScaler(ImageSize from, ImageSize to);

  // The pixels x0, x0 + dx, ... of source row y, found at their own places in `rgba`.
  void add_pixels(int y, int x0, int dx, const std::uint8_t* rgba);

  RgbaImage take();

 private:
  ImageSize from_, to_;
  std::vector<int> col_of_, col_starts_, row_starts_;
  std::vector<std::uint64_t> sums_;  // r*a, g*a, b*a, a per destination pixel
  RgbaImage out_;
};

}  // namespace lorvey::ui
