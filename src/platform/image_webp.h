#pragma once
// WebP pictures through libwebp, lossy or lossless, not animated; each
// call to the decoder asked of the budget with the most it may cost.

#include <string_view>

#include "base/result.h"
#include "platform/image_budget.h"
#include "platform/image_decode.h"
#include "platform/rgba_image.h"

namespace lorvey::ui {

// Width and height from the bitstream's features.
Result<ImageSize> webp_size(std::string_view bytes);

// `bytes` of header size `size` decoded to `out`, scaled by the decoder.
Result<RgbaImage> decode_webp(std::string_view bytes, ImageSize size, ImageSize out, DecodeBudget& budget);

}  // namespace lorvey::ui
