/*
 * Recognises a picture by its first bytes and passes it to that format's reader. Asking for the
 * information alone stops after the header's size is checked against the limits. A full decode
 * also sets up a budget and works out the output size before handing over, except for JPEG, whose
 * decoder gets the fit itself.
 */
#include "platform/image_decode.h"

#include <algorithm>

#include "platform/image_bmp.h"
#include "platform/image_budget.h"
#include "platform/image_jpeg.h"
#include "platform/image_png.h"
#include "platform/image_webp.h"

namespace lorvey::ui {
namespace {

constexpr std::string_view PNG_MAGIC("\x89PNG\r\n\x1a\n", 8);

const char* const NOT_A_PICTURE = "The image is not a PNG, JPEG, WebP or BMP picture.";

Result<ImageSize> header_size(ImageFormat format, std::string_view b, const ImageLimits& limits) {
  switch (format) {
    case ImageFormat::Png:
      return png_size(b);
    case ImageFormat::Jpeg:
      return jpeg_size(b, limits);
    case ImageFormat::WebP:
      return webp_size(b);
    case ImageFormat::Bmp:
      return bmp_size(b);
  }
  // Reached only by a value outside the enum.
  return damaged(format);
}

// Keeps the reader's own error when the header is bad; the limits are applied only to a size that
// was read.
Result<ImageSize> checked_header_size(ImageFormat format, std::string_view b, const ImageLimits& limits) {
  const Result<ImageSize> size = header_size(format, b, limits);
  if (!size) return Error{size.error()};
  return checked_size(*size, limits);
}

}  // namespace

std::optional<ImageFormat> sniff_image(std::string_view b) {
  if (b.starts_with(PNG_MAGIC)) return ImageFormat::Png;
  if (b.starts_with("\xFF\xD8\xFF")) return ImageFormat::Jpeg;
  // Bytes 4 to 7 are the RIFF length and are not compared. The size test comes first because
  // substr throws when it starts past the end.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return ImageFormat::WebP;
  if (b.starts_with("BM")) return ImageFormat::Bmp;
  return std::nullopt;
}

Result<ImageInfo> read_image_info(std::string_view bytes, ImageLimits limits) {
  if (bytes.empty()) return fail("The image is empty.");
  const std::optional<ImageFormat> format = sniff_image(bytes);
  if (!format) return fail(NOT_A_PICTURE);
  const Result<ImageSize> size = checked_header_size(*format, bytes, limits);
  if (!size) return Error{size.error()};
  return ImageInfo{*format, *size};
}

// Each side is capped on its own and never enlarged; a box side of 0 or less sets no cap. 400 x
// 100 in a 200 x 0 box gives 200 x 100.
ImageSize fitted_size(ImageSize size, ImageFit fit) {
  auto side = [](int own, int box) { return box > 0 ? std::min(own, box) : own; };
  return ImageSize{side(size.width, fit.width), side(size.height, fit.height)};
}

Result<RgbaImage> decode_image(std::string_view bytes, ImageLimits limits, ImageFit fit) {
  if (bytes.empty()) return fail("The image is empty.");
  const std::optional<ImageFormat> format = sniff_image(bytes);
  if (!format) return fail(NOT_A_PICTURE);
  // The header's reading is part of the decode.
  DecodeBudget budget(*format, limits);
  // Leaves before the shared size check, so the JPEG decoder has to apply the limits it gets
  // through the budget.
  if (*format == ImageFormat::Jpeg) return decode_jpeg(bytes, fit, budget);
  const Result<ImageSize> checked = checked_header_size(*format, bytes, limits);
  if (!checked) return Error{checked.error()};
  const ImageSize size = *checked;
  const ImageSize out = fitted_size(size, fit);
  switch (*format) {
    case ImageFormat::Png:
      return decode_png(bytes, size, out, budget);
    // Already returned above; the case stays so that the switch names each format.
    case ImageFormat::Jpeg:
      break;
    case ImageFormat::WebP:
      return decode_webp(bytes, size, out, budget);
    case ImageFormat::Bmp:
      // Takes no source size, as decode_bmp parses the header again for the full layout.
      return decode_bmp(bytes, out, budget);
  }
  return fail(NOT_A_PICTURE);
}

}  // namespace lorvey::ui
