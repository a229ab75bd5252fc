/*
 * Turns an encoded picture into the pixel bytes of the tray icon, in three steps: decoding to
 * RGBA, resampling, and reordering to ARGB. tray_icon_pixmap runs them in that order and stops at
 * the first failure. Decoding reports trouble as an error, whereas resampling returns an image
 * without pixels, which the caller has to check for. No state is kept between calls.
 */
#include "tray/tray_icon.h"

#include <stb_image.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <utility>

namespace lorvey {

namespace {

// At this limit the decoded RGBA pixels take 4096 * 4096 * 4 bytes, which is 64 MiB.
constexpr int MAX_SIDE = 4096;

double lanczos3(double x) {
  x = std::fabs(x);
  // The formula below would divide zero by zero here; its limit is 1.
  if (x < 1e-9) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

struct Tap {
  int index;
  double weight;
};

// For each output position, the source positions it reads and their
// weights (summing to 1). Positions past the edges repeat the edge.
std::vector<std::vector<Tap>> axis_taps(int from, int to) {
  // From 256 to 64 the scale is 4 and the support 12. Output 0 has its centre at 2 and scans -10
  // to 14; position 14 lies 3.125 filter units away and weighs nothing, which leaves 24 taps.
  const double scale = static_cast<double>(from) / to;
  const double stretch = std::max(scale, 1.0);  // widen the filter when shrinking
  const double support = 3.0 * stretch;
  std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(to));
  for (int i = 0; i < to; ++i) {
    const double centre = (i + 0.5) * scale;
    const int lo = static_cast<int>(std::floor(centre - support));
    const int hi = static_cast<int>(std::ceil(centre + support));
    double sum = 0.0;
    auto& row = taps[static_cast<std::size_t>(i)];
    for (int j = lo; j <= hi; ++j) {
      const double w = lanczos3((j + 0.5 - centre) / stretch);
      if (w == 0.0) continue;
      // Several taps may share an edge index after clamping; their weights simply add up.
      row.push_back({std::clamp(j, 0, from - 1), w});
      sum += w;
    }
    // The sampled weights add up only roughly to the stretch factor, so without this division flat
    // areas would change brightness.
    for (Tap& tap : row) tap.weight /= sum;
  }
  return taps;
}

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

}  // namespace

Result<TrayImage> decode_tray_image(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return fail("The icon is not a picture.");
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  // Reads only the header, so that an oversized picture is refused before memory is taken for its
  // pixels.
  if (!stbi_info_from_memory(data, len, &w, &h, &comp)) return fail("The icon is not a picture.");
  if (w <= 0 || h <= 0 || w > MAX_SIDE || h > MAX_SIDE) return fail("The icon is too large.");
  int dw = 0, dh = 0;
  // The last argument asks for four channels whatever the file holds. The buffer belongs to
  // stb_image and must be freed on every path from here.
  stbi_uc* px = stbi_load_from_memory(data, len, &dw, &dh, &comp, 4);
  if (!px) return fail("The icon is damaged.");
  // The size check was made on the header's numbers, so the decoded size has to match them.
  if (dw != w || dh != h) {
    stbi_image_free(px);
    return fail("The icon is damaged.");
  }
  TrayImage image;
  image.width = dw;
  image.height = dh;
  image.pixels.assign(px, px + static_cast<std::size_t>(dw) * static_cast<std::size_t>(dh) * 4);
  stbi_image_free(px);
  return image;
}

TrayImage resize_lanczos3(const TrayImage& image, int width, int height) {
  TrayImage out;
  if (width <= 0 || height <= 0 || image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
    return out;
  const auto sw = static_cast<std::size_t>(image.width);
  const auto sh = static_cast<std::size_t>(image.height);
  const auto dw = static_cast<std::size_t>(width);
  const auto dh = static_cast<std::size_t>(height);

  std::vector<double> src(sw * sh * 4);
  for (std::size_t p = 0; p < sw * sh; ++p) {
    const double a = image.pixels[p * 4 + 3] / 255.0;
    for (std::size_t c = 0; c < 3; ++c) src[p * 4 + c] = image.pixels[p * 4 + c] / 255.0 * a;
    src[p * 4 + 3] = a;
  }

  const auto across = axis_taps(image.width, width);
  // The rows are resampled first, giving an image of the new width and old height, and the columns
  // second. The values stay unrounded between the passes.
  std::vector<double> mid(dw * sh * 4, 0.0);
  for (std::size_t y = 0; y < sh; ++y)
    for (std::size_t x = 0; x < dw; ++x)
      for (const Tap& tap : across[x])
        for (std::size_t c = 0; c < 4; ++c)
          mid[(y * dw + x) * 4 + c] += tap.weight * src[(y * sw + static_cast<std::size_t>(tap.index)) * 4 + c];

  const auto down = axis_taps(image.height, height);
  out.width = width;
  out.height = height;
  out.pixels.resize(dw * dh * 4);
  for (std::size_t y = 0; y < dh; ++y) {
    for (std::size_t x = 0; x < dw; ++x) {
      double v[4] = {0, 0, 0, 0};
      for (const Tap& tap : down[y])
        for (std::size_t c = 0; c < 4; ++c)
          v[c] += tap.weight * mid[(static_cast<std::size_t>(tap.index) * dw + x) * 4 + c];
      const double a = std::clamp(v[3], 0.0, 1.0);
      std::uint8_t* px = &out.pixels[(y * dw + x) * 4];
      const std::uint8_t alpha = to_byte(a);
      // Undoes the premultiplication. An alpha below 1/510 rounds to 0, and its colour is set to 0
      // too, which also avoids dividing by zero.
      for (std::size_t c = 0; c < 3; ++c) px[c] = alpha == 0 ? 0 : to_byte(v[c] / a);
      px[3] = alpha;
    }
  }
  return out;
}

TrayPixmap to_argb_pixmap(const TrayImage& image) {
  TrayPixmap pixmap;
  pixmap.width = image.width;
  pixmap.height = image.height;
  pixmap.argb.resize(image.pixels.size());
  // Moves alpha to the front: 10, 20, 30, 255 becomes 255, 10, 20, 30. Writing single bytes makes
  // the order independent of the machine's own.
  for (std::size_t p = 0; p + 3 < image.pixels.size(); p += 4) {
    pixmap.argb[p] = static_cast<char>(image.pixels[p + 3]);
    pixmap.argb[p + 1] = static_cast<char>(image.pixels[p]);
    pixmap.argb[p + 2] = static_cast<char>(image.pixels[p + 1]);
    pixmap.argb[p + 3] = static_cast<char>(image.pixels[p + 2]);
  }
  return pixmap;
}

Result<TrayPixmap> tray_icon_pixmap(std::string_view png) {
  auto decoded = decode_tray_image(png);
  if (!decoded) return Error{decoded.error()};
  // Both sides become 64, so a picture that is not square is stretched.
  TrayImage small = resize_lanczos3(*decoded, TRAY_ICON_SIZE, TRAY_ICON_SIZE);
  if (small.pixels.empty()) return fail("The icon could not be scaled.");
  return to_argb_pixmap(small);
}

}  // namespace lorvey
