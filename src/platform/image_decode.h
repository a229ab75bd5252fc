#pragma once
// Pictures from the network (channel icons, video thumbnails) to RGBA, with
// decoders made for untrusted input: PNG (libspng), JPEG (libjpeg-turbo),
// WebP (libwebp) and BMP (our own strict reader). The format is taken from
// the magic bytes and the size from the header; anything else, and any size
// over the limits, is refused before a decoder sees the pixels. No GUI here,
// so the fuzz tree builds it.

#include <chrono>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "platform/rgba_image.h"

namespace lorvey::ui {

enum class ImageFormat { Png, Jpeg, WebP, Bmp };

// The format by its magic bytes; none for every other kind of file.
std::optional<ImageFormat> sniff_image(std::string_view bytes);

// Past the scans or the CPU time (the decoding thread's) a picture is
// refused: a progressive JPEG of hundreds of scans costs seconds of CPU.
struct ImageLimits {
  int max_width = 4096;
  int max_height = 4096;
  int max_jpeg_scans = 64;
  std::chrono::nanoseconds cpu_budget = std::chrono::milliseconds(200);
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
// decode, PNG and BMP are averaged down row by row as they come.
Result<RgbaImage> decode_image(std::string_view bytes, ImageLimits limits = {}, ImageFit fit = {});

}  // namespace lorvey::ui
