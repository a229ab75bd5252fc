// Picture sniffing and decoding on arbitrary bytes: never crashes, and a
// decoded picture has exactly the size its header gave, fitted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/image_decode.h"

using namespace lorvey::ui;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Smaller than the window's limits, so each run stays quick and small.
  const ImageLimits limits{1024, 1024};
  const auto info = read_image_info(bytes, limits);
  if (info && sniff_image(bytes) != info->format) std::abort();
  // Its own size, and an odd tile the scalers must reach exactly.
  for (const ImageFit fit : {ImageFit{}, ImageFit{37, 23}}) {
    const auto image = decode_image(bytes, limits, fit);
    if (!image) {
      if (image.error().empty()) std::abort();
      continue;
    }
    if (!info) std::abort();  // decoded what the header check refused
    const ImageSize want = fitted_size(info->size, fit);
    if (image->width != want.width || image->height != want.height ||
        image->pixels.size() != static_cast<std::size_t>(want.width) * want.height * 4)
      std::abort();
  }
  return 0;
}
