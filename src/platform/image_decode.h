#pragma once
// Pictures from the network (channel icons, video thumbnails) to RGBA, with
// decoders made for untrusted input: PNG (libspng), JPEG (libjpeg-turbo),
// WebP (libwebp) and BMP (our own strict reader). The format is taken from
// the magic bytes and the size from the header; anything else, and any size
// over the limits, is refused before a decoder sees the pixels. No GUI here,
// so the fuzz tree builds it.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "platform/rgba_image.h"

namespace lorvey::ui {

enum class ImageFormat { Png, Jpeg, WebP, Bmp };

// The format by its magic bytes; none for every other kind of file.
std::optional<ImageFormat> sniff_image(std::string_view bytes);

// One budget for every decode, whatever the format: a picture is refused
// once its decode has spent the CPU time (the decoding thread's), header
// and all, or before a step that could take it past (a WebP's pixels at
// the most a pixel was seen to cost: its decoder makes all it can in one
// call), or when what it would hold as large as the picture (its output, a
// decoder's own full-size buffers) passes the memory budget; a progressive
// JPEG of hundreds of scans, an interlaced 16-bit PNG or a lossless WebP of
// a few bytes costs seconds of CPU while small on the wire.
struct ImageLimits {
  int max_width = 4096;
  int max_height = 4096;
  int max_jpeg_scans = 64;
  std::chrono::nanoseconds cpu_budget = std::chrono::milliseconds(200);
  std::size_t memory_budget = std::size_t{64} << 20;  // a 4096 x 4096 picture decoded whole
};

// The box a picture is drawn in, in pixels: pictures are drawn stretched to
// their box, so each side is decoded at most that long; 0 leaves a side at
// the picture's own length.
struct ImageFit {
  int width = 0;
  int height = 0;
};

struct ImageSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

struct ImageInfo {
  ImageFormat format;
  ImageSize size;
};

// Format and size from the header alone; other formats, sizes over the
// limits and headers that do not hold together are refused.
Result<ImageInfo> read_image_info(std::string_view bytes, ImageLimits limits = {});

// Each side of `size` cut down to the box's; never enlarged.
ImageSize fitted_size(ImageSize size, ImageFit fit);

// Decodes to fitted_size(header size, fit): JPEG and WebP scale while they
// decode, PNG and BMP are averaged down as the rows come (an interlaced
// PNG's pass by pass), so no decoder holds the picture at its own size
// where it can help it. CMYK and YCCK JPEGs come out as RGB.
Result<RgbaImage> decode_image(std::string_view bytes, ImageLimits limits = {}, ImageFit fit = {});

}  // namespace lorvey::ui
