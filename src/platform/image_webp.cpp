#include "platform/image_webp.h"

#include <webp/decode.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/image_bytes.h"
#include "platform/image_scale.h"

namespace lorvey::ui {
namespace {

// What the file is handed to the decoder in, the budget asked between: a
// slice of lossy noise is about 10 ms; smaller ones make the
// lossless decoder go back over rows it had to leave half done.
constexpr std::size_t WEBP_SLICE = 256 << 10;

// WebPBitstreamFeatures::format of a lossless file (1 is lossy).
constexpr int WEBP_FORMAT_LOSSLESS = 2;

// A slice's bytes do not bound its work: one call decodes every row they
// allow, and a few bytes allow any number (prefix codes of one symbol take
// no bits, one copy fills thousands of pixels, a skipped macroblock costs
// a bit or so). So each call is asked for with the most it may cost: its
// rows still to come at the most a pixel of the kind was seen to cost
// (bench/image_decode_bench --whole on a busy machine: noise, gradients
// and streams written by hand, whatever their bytes, page faults of the
// full-size buffers included), with a little room. At the window's 200 ms
// that lets through 4 million pixels lossless, 3.3 million lossy and 1.8
// million lossy with alpha.
constexpr std::int64_t WEBP_LOSSLESS_NS = 50;  // seen: 45 by hand (the colour cache), 38 gradients
constexpr std::int64_t WEBP_LOSSY_NS = 60;     // seen: 58 noise in colour, 3 a gradient
constexpr std::int64_t WEBP_ALPHA_NS = 50;     // the alpha plane, a lossless picture of its own

std::int64_t webp_pixel_ns(const WebPBitstreamFeatures& f) {
  if (f.format == WEBP_FORMAT_LOSSLESS) return WEBP_LOSSLESS_NS;
  return WEBP_LOSSY_NS + (f.has_alpha ? WEBP_ALPHA_NS : 0);
}

}  // namespace

Result<ImageSize> webp_size(std::string_view b) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(bytes_of(b), b.size(), &features) != VP8_STATUS_OK || features.has_animation)
    return damaged(ImageFormat::WebP);
  return ImageSize{features.width, features.height};
}

// Incrementally, scaled while decoding. Lossless decoding keeps the whole
// picture at its own size, whatever size it is drawn at, as does the alpha
// of a lossy one (a byte and, unless paletted, four more a pixel).
Result<RgbaImage> decode_webp(std::string_view b, ImageSize size, ImageSize out, DecodeBudget& budget) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config) || WebPGetFeatures(bytes_of(b), b.size(), &config.input) != VP8_STATUS_OK)
    return damaged(ImageFormat::WebP);
  const std::size_t own = config.input.format == WEBP_FORMAT_LOSSLESS ? rgba_bytes(size)
                          : config.input.has_alpha                    ? rgba_bytes(size) / 4 * 5
                                                                      : 0;
  if (!budget.reserve(rgba_bytes(out) + own)) return budget.failure();
  if (out != size) {
    config.options.use_scaling = 1;
    config.options.scaled_width = out.width;
    config.options.scaled_height = out.height;
  }
  RgbaImage image = blank(out);
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.pixels.data();
  config.output.u.RGBA.stride = out.width * 4;
  config.output.u.RGBA.size = image.pixels.size();
  const std::unique_ptr<WebPIDecoder, void (*)(WebPIDecoder*)> decoder(WebPIDecode(nullptr, 0, &config), WebPIDelete);
  if (!decoder) return damaged(ImageFormat::WebP);
  // Each call hands over more of the same bytes, which are not copied.
  const std::int64_t pixel_ns = webp_pixel_ns(config.input);
  for (std::size_t given = std::min(b.size(), WEBP_SLICE);; given = std::min(b.size(), given + WEBP_SLICE)) {
    int rows_done = 0;  // of the output; none until the headers are in
    WebPIDecGetRGB(decoder.get(), &rows_done, nullptr, nullptr, nullptr);
    const std::int64_t pixels_left = std::int64_t{size.width} * size.height * (out.height - rows_done) / out.height;
    if (!budget.cpu_left(pixels_left * pixel_ns)) return budget.failure();
    const VP8StatusCode status = WebPIUpdate(decoder.get(), bytes_of(b), given);
    if (status == VP8_STATUS_OK) break;
    if (status != VP8_STATUS_SUSPENDED || given == b.size()) return damaged(ImageFormat::WebP);
  }
  return image;
}

}  // namespace lorvey::ui
