#pragma once
// BMP pictures by our own strict reader: uncompressed 1, 4, 8 (palette),
// 16, 24 and 32 bits only, bit fields where the header gives them.

#include <string_view>

#include "base/result.h"
#include "platform/image_budget.h"
#include "platform/image_decode.h"
#include "platform/rgba_image.h"

namespace lorvey::ui {

// Width and height from a header this reader takes.
Result<ImageSize> bmp_size(std::string_view bytes);

// Decoded to `out`, averaged down as the rows come.
Result<RgbaImage> decode_bmp(std::string_view bytes, ImageSize out, DecodeBudget& budget);

}  // namespace lorvey::ui
