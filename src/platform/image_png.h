#pragma once
// PNG pictures through libspng, read under the decode's budget.

#include <string_view>

#include "base/result.h"
#include "platform/image_budget.h"
#include "platform/image_decode.h"
#include "platform/rgba_image.h"

namespace lorvey::ui {

// Width and height from the IHDR chunk; the header must hold together.
Result<ImageSize> png_size(std::string_view bytes);

// `bytes` of header size `size` decoded to `out`, averaged down as the rows
// come (an interlaced picture's pass by pass).
Result<RgbaImage> decode_png(std::string_view bytes, ImageSize size, ImageSize out, DecodeBudget& budget);

}  // namespace lorvey::ui
