/*
 * Shrinks RGBA pictures by averaging: each source pixel falls into one destination cell, whose
 * colour is the mean of its pixels weighted by alpha. RowScaler keeps sums for a single
 * destination row and writes it out once its last source row is in, so rows must come in order.
 * GridScaler keeps sums for the whole output and divides only in take(), so order doesn't matter.
 * At equal sizes both just copy. Either take() moves the picture out, so it comes last.
 */
#include "platform/image_scale.h"

#include <algorithm>

#include "platform/image_budget.h"

namespace lorvey::ui {
namespace {

// Source pixel x lands in destination cell x * to / from; cell i starts at
// starts[i] (one past the end: from).
std::vector<int> cell_starts(int from, int to) {
  // Walking x downwards leaves the smallest x of each cell as the last one written. From 5 to 2, x
  // = 4 and 3 land in cell 1 and 2, 1, 0 in cell 0, giving {0, 3, 5}. `to` must not exceed `from`,
  // or some cells would get no pixel.
  std::vector<int> starts(static_cast<std::size_t>(to) + 1, from);
  for (int x = from - 1; x >= 0; --x) starts[static_cast<std::size_t>(std::int64_t{x} * to / from)] = x;
  return starts;
}

// Adds one RGBA pixel to a cell's sums: r*a, g*a, b*a, a.
void add_weighted(std::uint64_t* s, const std::uint8_t* p) {
  const std::uint32_t alpha = p[3];
  s[0] += p[0] * alpha;
  s[1] += p[1] * alpha;
  s[2] += p[2] * alpha;
  s[3] += alpha;
}

// The average of a cell of n pixels; colours weighted by their alpha so
// transparent pixels leave no dark fringe. Clears the sums.
void put_average(std::uint64_t* s, std::uint64_t n, std::uint8_t* out) {
  const std::uint64_t a = s[3];
  // Adding half the divisor rounds to nearest. For one pixel of red 200, alpha 255 and one clear
  // pixel, red is (51000 + 127) / 255 = 200 and alpha (255 + 1) / 2 = 128. A wholly clear cell has
  // a = 0 and skips the division.
  for (int c = 0; c < 3; ++c) out[c] = a ? static_cast<std::uint8_t>((s[c] + a / 2) / a) : 0;
  out[3] = static_cast<std::uint8_t>((a + n / 2) / n);
  s[0] = s[1] = s[2] = s[3] = 0;
}

}  // namespace

RgbaImage blank(ImageSize size) {
  RgbaImage out;
  out.width = size.width;
  out.height = size.height;
  out.pixels.resize(rgba_bytes(size));
  return out;
}

RowScaler::RowScaler(ImageSize from, ImageSize to) : from_(from), to_(to), out_(blank(to)) {
  if (from == to) return;
  starts_ = cell_starts(from.width, to.width);
  sums_.assign(static_cast<std::size_t>(to.width) * 4, 0);
}

void RowScaler::add_row(const std::uint8_t* rgba) {
  if (row_ >= from_.height) return;
  const int y = row_++;
  if (from_ == to_) {
    std::copy_n(rgba, static_cast<std::size_t>(from_.width) * 4,
                out_.pixels.data() + static_cast<std::size_t>(y) * from_.width * 4);
    return;
  }
  for (int i = 0; i < to_.width; ++i) {
    std::uint32_t r = 0, g = 0, b = 0, a = 0;  // fits for cells up to 65535 wide
    for (const std::uint8_t *p = rgba + starts_[i] * 4, *end = rgba + starts_[i + 1] * 4; p != end; p += 4) {
      const std::uint32_t alpha = p[3];
      r += p[0] * alpha;
      g += p[1] * alpha;
      b += p[2] * alpha;
      a += alpha;
    }
    std::uint64_t* s = &sums_[static_cast<std::size_t>(i) * 4];
    s[0] += r;
    s[1] += g;
    s[2] += b;
    s[3] += a;
  }
  ++rows_in_sum_;
  const int out_y = dest_row(y);
  // The sums must go out before a row of the next cell is added: from height 5 to 2, rows 0 to 2
  // share output row 0, and row 2 flushes it because dest_row(3) is 1.
  if (y + 1 == from_.height || dest_row(y + 1) != out_y) flush(out_y);
}

void RowScaler::flush(int out_y) {
  std::uint8_t* out = out_.pixels.data() + static_cast<std::size_t>(out_y) * to_.width * 4;
  for (int x = 0; x < to_.width; ++x, out += 4)
    put_average(&sums_[static_cast<std::size_t>(x) * 4], std::uint64_t(starts_[x + 1] - starts_[x]) * rows_in_sum_,
                out);
  rows_in_sum_ = 0;
}

std::size_t GridScaler::extra_bytes(ImageSize from, ImageSize to) {
  return from == to ? 0 : rgba_bytes(to) * sizeof(std::uint64_t);
}

GridScaler::GridScaler(ImageSize from, ImageSize to) : from_(from), to_(to), out_(blank(to)) {
  if (from == to) return;
  col_of_.resize(static_cast<std::size_t>(from.width));
  for (int x = 0; x < from.width; ++x)
    col_of_[static_cast<std::size_t>(x)] = static_cast<int>(std::int64_t{x} * to.width / from.width);
  col_starts_ = cell_starts(from.width, to.width);
  row_starts_ = cell_starts(from.height, to.height);
  sums_.assign(rgba_bytes(to), 0);
}

void GridScaler::add_pixels(int y, int x0, int dx, const std::uint8_t* rgba) {
  if (y < 0 || y >= from_.height) return;
  if (from_ == to_) {
    std::uint8_t* out = out_.pixels.data() + static_cast<std::size_t>(y) * from_.width * 4;
    for (int x = x0; x < from_.width; x += dx) std::copy_n(rgba + x * 4, 4, out + x * 4);
    return;
  }
  std::uint64_t* row = &sums_[static_cast<std::size_t>(y * std::int64_t{to_.height} / from_.height) * to_.width * 4];
  for (int x = x0; x < from_.width; x += dx) add_weighted(row + col_of_[static_cast<std::size_t>(x)] * 4, rgba + x * 4);
}

RgbaImage GridScaler::take() {
  if (from_ != to_) {
    std::uint8_t* out = out_.pixels.data();
    std::uint64_t* s = sums_.data();
    // Each cell is divided by its full area, so a source pixel that never came counts as clear and
    // lowers the alpha.
    for (int j = 0; j < to_.height; ++j)
      for (int i = 0; i < to_.width; ++i, out += 4, s += 4)
        put_average(s, std::uint64_t(col_starts_[i + 1] - col_starts_[i]) * (row_starts_[j + 1] - row_starts_[j]), out);
  }
  return std::move(out_);
}

}  // namespace lorvey::ui
