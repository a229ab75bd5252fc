#include "platform/image_png.h"

#include <spng.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/image_bytes.h"
#include "platform/image_scale.h"

namespace lorvey::ui {
namespace {

// What libspng may keep of ancillary chunks (text, ICC profiles ...).
constexpr std::size_t PNG_CHUNK_LIMIT = 1 << 20;
constexpr std::size_t PNG_CHUNK_CACHE_LIMIT = 4 << 20;

// Where each Adam7 pass starts in a row and how far apart its pixels are.
constexpr std::array<int, 7> ADAM7_X0 = {0, 4, 0, 2, 0, 1, 0};
constexpr std::array<int, 7> ADAM7_DX = {8, 8, 4, 4, 2, 2, 1};

// libspng's read hook: exactly `length` bytes, or an error.
int png_read(spng_ctx*, void* user, void* dst, std::size_t length) {
  auto& in = *static_cast<BudgetedInput*>(user);
  auto* to = static_cast<char*>(dst);
  while (length > 0) {
    const std::string_view got = in.take(length);
    if (got.empty()) return in.spent() ? SPNG_IO_ERROR : SPNG_IO_EOF;
    to = std::copy(got.begin(), got.end(), to);
    length -= got.size();
  }
  return 0;
}

}  // namespace

Result<ImageSize> png_size(std::string_view b) {
  // The signature, then IHDR: length 13, type, width, height.
  if (b.size() < 33 || be32(b, 8) != 13 || b.substr(12, 4) != "IHDR") return damaged(ImageFormat::Png);
  return ImageSize{static_cast<int>(std::min<std::uint32_t>(be32(b, 16), INT32_MAX)),
                   static_cast<int>(std::min<std::uint32_t>(be32(b, 20), INT32_MAX))};
}

// Row by row, the budget asked between rows and as the bytes are read; an
// interlaced picture comes pass by pass, each row's pixels averaged into
// the output where they fall.
Result<RgbaImage> decode_png(std::string_view b, ImageSize size, ImageSize out, DecodeBudget& budget) {
  const std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return damaged(ImageFormat::Png);
  spng_ctx* c = ctx.get();
  const ImageLimits& limits = budget.limits();
  BudgetedInput input(b, budget);
  if (spng_set_image_limits(c, static_cast<std::uint32_t>(limits.max_width),
                            static_cast<std::uint32_t>(limits.max_height)) ||
      spng_set_chunk_limits(c, PNG_CHUNK_LIMIT, PNG_CHUNK_CACHE_LIMIT) || spng_set_png_stream(c, png_read, &input))
    return damaged(ImageFormat::Png);
  spng_ihdr ihdr{};
  if (spng_get_ihdr(c, &ihdr) || ImageSize{static_cast<int>(ihdr.width), static_cast<int>(ihdr.height)} != size)
    return budget.failure();
  const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
  if (!budget.reserve(rgba_bytes(out) + (interlaced ? GridScaler::extra_bytes(size, out) : 0))) return budget.failure();
  std::size_t len = 0;
  if (spng_decode_image(c, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) ||
      spng_decoded_image_size(c, SPNG_FMT_RGBA8, &len) || len != rgba_bytes(size))
    return budget.failure();
  // Asked again before the scaler is made: the set-up has read up to the
  // image data since the reserve asked.
  if (!budget.cpu_left()) return budget.failure();
  std::vector<std::uint8_t> row(static_cast<std::size_t>(size.width) * 4);
  // Each call decodes the next row: false at the end or on damage.
  int status = 0;
  auto next_row = [&] {
    if (!budget.cpu_left()) return false;
    status = spng_decode_row(c, row.data(), row.size());
    return status == 0 || status == SPNG_EOI;
  };
  if (!interlaced) {
    RowScaler scaler(size, out);
    while (status != SPNG_EOI && next_row()) scaler.add_row(row.data());
    if (status != SPNG_EOI || !scaler.complete()) return budget.failure();
    return scaler.take();
  }
  GridScaler scaler(size, out);
  while (status != SPNG_EOI) {
    spng_row_info info{};
    if (spng_get_row_info(c, &info) || info.pass < 0 || info.pass > 6) return damaged(ImageFormat::Png);
    if (!next_row()) return budget.failure();
    const auto pass = static_cast<std::size_t>(info.pass);
    scaler.add_pixels(static_cast<int>(info.row_num), ADAM7_X0[pass], ADAM7_DX[pass], row.data());
  }
  return scaler.take();
}

}  // namespace lorvey::ui
