#pragma once
// JPEG pictures through libjpeg-turbo, read under the decode's budget:
// baseline and progressive, CMYK and YCCK turned to RGB.

#include <string_view>

#include "base/result.h"
#include "platform/image_budget.h"
#include "platform/image_decode.h"
#include "platform/rgba_image.h"

namespace lorvey::ui {

// Width and height from the header, read under a budget of `limits`.
Result<ImageSize> jpeg_size(std::string_view bytes, const ImageLimits& limits);

// Header and pixels within the budget, checked against its limits, scaled
// by the decoder to the least size covering `fit` and averaged the rest.
Result<RgbaImage> decode_jpeg(std::string_view bytes, ImageFit fit, DecodeBudget& budget);

}  // namespace lorvey::ui
