#include "platform/image_decode.h"

// Before jpeglib.h, which uses FILE without including its header.
#include <cstdio>

#include <fmt/format.h>
#include <jpeglib.h>
#include <spng.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <bit>
#include <csetjmp>
#include <cstdint>
#include <memory>
#include <vector>

namespace lorvey::ui {
namespace {

constexpr std::string_view PNG_MAGIC("\x89PNG\r\n\x1a\n", 8);
// What libspng may keep of ancillary chunks (text, ICC profiles ...).
constexpr std::size_t PNG_CHUNK_LIMIT = 1 << 20;
constexpr std::size_t PNG_CHUNK_CACHE_LIMIT = 4 << 20;

const char* const NOT_A_PICTURE = "The image is not a PNG, JPEG, WebP or BMP picture.";

const std::uint8_t* bytes_of(std::string_view b) { return reinterpret_cast<const std::uint8_t*>(b.data()); }

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[1] << 8 | p[0]); }
std::uint32_t be32(std::string_view b, std::size_t at) { return be32(bytes_of(b) + at); }
std::uint32_t le32(std::string_view b, std::size_t at) { return le32(bytes_of(b) + at); }
std::uint16_t le16(std::string_view b, std::size_t at) { return le16(bytes_of(b) + at); }

Error damaged(ImageFormat format) {
  static constexpr std::array<const char*, 4> names = {"PNG", "JPEG", "WebP", "BMP"};
  return fail(fmt::format("The {} image is damaged.", names[static_cast<std::size_t>(format)]));
}

// Averages rows handed over top first down to the wanted size; colours are
// weighted by their alpha so transparent pixels leave no dark fringe.
class RowScaler {
 public:
  RowScaler(ImageSize from, ImageSize to) : from_(from), to_(to) {
    out_.width = to.width;
    out_.height = to.height;
    out_.pixels.resize(static_cast<std::size_t>(to.width) * to.height * 4);
    if (from == to) return;
    // Destination column i averages source columns [starts_[i], starts_[i + 1]).
    starts_.assign(static_cast<std::size_t>(to.width) + 1, from.width);
    for (int x = from.width - 1; x >= 0; --x) starts_[std::int64_t{x} * to.width / from.width] = x;
    sums_.assign(static_cast<std::size_t>(to.width) * 4, 0);
  }

  void add_row(const std::uint8_t* rgba) {
    if (row_ >= from_.height) return;
    const int y = row_++;
    if (from_ == to_) {
      std::copy_n(rgba, static_cast<std::size_t>(from_.width) * 4,
                  out_.pixels.data() + static_cast<std::size_t>(y) * from_.width * 4);
      return;
    }
    for (int i = 0; i < to_.width; ++i) {
      std::uint32_t r = 0, g = 0, b = 0, a = 0;  // fits for cells up to 65535 wide
      for (const std::uint8_t *p = rgba + starts_[i] * 4, *end = rgba + starts_[i + 1] * 4; p != end; p += 4) {
        const std::uint32_t alpha = p[3];
        r += p[0] * alpha;
        g += p[1] * alpha;
        b += p[2] * alpha;
        a += alpha;
      }
      std::uint64_t* s = &sums_[static_cast<std::size_t>(i) * 4];
      s[0] += r;
      s[1] += g;
      s[2] += b;
      s[3] += a;
    }
    ++rows_in_sum_;
    const int out_y = dest_row(y);
    if (y + 1 == from_.height || dest_row(y + 1) != out_y) flush(out_y);
  }

  // Every row of the source must have come.
  bool complete() const { return row_ == from_.height; }
  RgbaImage take() { return std::move(out_); }

 private:
  int dest_row(int y) const { return static_cast<int>(std::int64_t{y} * to_.height / from_.height); }

  void flush(int out_y) {
    std::uint8_t* out = out_.pixels.data() + static_cast<std::size_t>(out_y) * to_.width * 4;
    for (int x = 0; x < to_.width; ++x, out += 4) {
      std::uint64_t* s = &sums_[static_cast<std::size_t>(x) * 4];
      const std::uint64_t n = std::uint64_t(starts_[x + 1] - starts_[x]) * rows_in_sum_;
      const std::uint64_t a = s[3];
      for (int c = 0; c < 3; ++c) out[c] = a ? static_cast<std::uint8_t>((s[c] + a / 2) / a) : 0;
      out[3] = static_cast<std::uint8_t>((a + n / 2) / n);
      s[0] = s[1] = s[2] = s[3] = 0;
    }
    rows_in_sum_ = 0;
  }

  ImageSize from_, to_;
  std::vector<int> starts_;
  std::vector<std::uint64_t> sums_;  // r*a, g*a, b*a, a per destination column
  int rows_in_sum_ = 0;
  int row_ = 0;
  RgbaImage out_;
};

Result<RgbaImage> scaled(const std::uint8_t* rgba, ImageSize from, ImageSize to) {
  RowScaler scaler(from, to);
  for (int y = 0; y < from.height; ++y) scaler.add_row(rgba + static_cast<std::size_t>(y) * from.width * 4);
  return scaler.take();
}

// ---- PNG ----

Result<ImageSize> png_size(std::string_view b) {
  // The signature, then IHDR: length 13, type, width, height.
  if (b.size() < 33 || be32(b, 8) != 13 || b.substr(12, 4) != "IHDR") return damaged(ImageFormat::Png);
  return ImageSize{static_cast<int>(std::min<std::uint32_t>(be32(b, 16), INT32_MAX)),
                   static_cast<int>(std::min<std::uint32_t>(be32(b, 20), INT32_MAX))};
}

Result<RgbaImage> decode_png(std::string_view b, ImageSize size, ImageSize out, const ImageLimits& limits) {
  const std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return damaged(ImageFormat::Png);
  spng_ctx* c = ctx.get();
  if (spng_set_image_limits(c, static_cast<std::uint32_t>(limits.max_width),
                            static_cast<std::uint32_t>(limits.max_height)) ||
      spng_set_chunk_limits(c, PNG_CHUNK_LIMIT, PNG_CHUNK_CACHE_LIMIT) || spng_set_png_buffer(c, b.data(), b.size()))
    return damaged(ImageFormat::Png);
  spng_ihdr ihdr{};
  if (spng_get_ihdr(c, &ihdr) || ImageSize{static_cast<int>(ihdr.width), static_cast<int>(ihdr.height)} != size)
    return damaged(ImageFormat::Png);
  const int flags = SPNG_DECODE_TRNS;
  if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
    // Rows of an interlaced image are whole only after the last pass.
    std::size_t len = 0;
    if (spng_decoded_image_size(c, SPNG_FMT_RGBA8, &len) ||
        len != static_cast<std::size_t>(size.width) * size.height * 4)
      return damaged(ImageFormat::Png);
    std::vector<std::uint8_t> full(len);
    if (spng_decode_image(c, full.data(), len, SPNG_FMT_RGBA8, flags)) return damaged(ImageFormat::Png);
    return scaled(full.data(), size, out);
  }
  if (spng_decode_image(c, nullptr, 0, SPNG_FMT_RGBA8, flags | SPNG_DECODE_PROGRESSIVE))
    return damaged(ImageFormat::Png);
  RowScaler scaler(size, out);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(size.width) * 4);
  for (;;) {
    const int r = spng_decode_row(c, row.data(), row.size());
    if (r != 0 && r != SPNG_EOI) return damaged(ImageFormat::Png);
    scaler.add_row(row.data());
    if (r == SPNG_EOI) break;
  }
  if (!scaler.complete()) return damaged(ImageFormat::Png);
  return scaler.take();
}

// ---- JPEG ----

using TjHandle = std::unique_ptr<void, int (*)(tjhandle)>;

TjHandle tj_decoder() { return TjHandle(tjInitDecompress(), tjDestroy); }

Result<ImageSize> jpeg_size(std::string_view b) {
  TjHandle tj = tj_decoder();
  int w = 0, h = 0, subsampling = 0, colourspace = 0;
  if (!tj || tjDecompressHeader3(tj.get(), bytes_of(b), b.size(), &w, &h, &subsampling, &colourspace))
    return damaged(ImageFormat::Jpeg);
  return ImageSize{w, h};
}

// The decompressor's error and progress hooks: a fatal error, too many
// scans or a spent CPU budget jump back out of the library.
struct JpegGuard {
  jpeg_error_mgr errors{};
  jpeg_progress_mgr progress{};
  std::jmp_buf back{};
  const ImageLimits* limits = nullptr;
  std::int64_t cpu_start_ns = 0;
  unsigned calls = 0;
  const char* refused = nullptr;  // why, when not damage
};

std::int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

JpegGuard& guard_of(j_common_ptr c) { return *reinterpret_cast<JpegGuard*>(c->client_data); }

[[noreturn]] void jpeg_stop(j_common_ptr c) { std::longjmp(guard_of(c).back, 1); }

void jpeg_quiet(j_common_ptr, int) {}

// Called once per row of blocks read or written, in every scan.
void jpeg_progress(j_common_ptr c) {
  JpegGuard& g = guard_of(c);
  const auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number > g.limits->max_jpeg_scans) {
    g.refused = "The JPEG image has too many scans.";
    jpeg_stop(c);
  }
  // The thread's CPU clock is a system call: read it every few rows.
  if (++g.calls % 16 == 0 && thread_cpu_ns() - g.cpu_start_ns > g.limits->cpu_budget.count()) {
    g.refused = "The JPEG image takes too long to decode.";
    jpeg_stop(c);
  }
}

// No object with a destructor lives in the frames the jumps cross.
bool jpeg_begin(jpeg_decompress_struct& d, JpegGuard& g, std::string_view b, ImageSize out) {
  if (setjmp(g.back)) return false;
  jpeg_create_decompress(&d);
  d.client_data = &g;
  d.progress = &g.progress;
  jpeg_mem_src(&d, bytes_of(b), static_cast<unsigned long>(b.size()));
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) return false;
  // The smallest size the decoder reaches by itself (1/8, 2/8 ... 8/8) that
  // still covers the wanted one; the rest is averaged.
  d.out_color_space = JCS_EXT_RGBA;
  d.scale_denom = 8;
  for (d.scale_num = 1; d.scale_num < 8; ++d.scale_num) {
    jpeg_calc_output_dimensions(&d);
    if (static_cast<int>(d.output_width) >= out.width && static_cast<int>(d.output_height) >= out.height) break;
  }
  jpeg_calc_output_dimensions(&d);
  return true;
}

bool jpeg_rows(jpeg_decompress_struct& d, JpegGuard& g, RowScaler& scaler, std::uint8_t* row) {
  if (setjmp(g.back)) return false;
  // A progressive file is read whole, scan by scan, in here.
  if (!jpeg_start_decompress(&d)) return false;
  while (d.output_scanline < d.output_height) {
    JSAMPROW rows[1] = {row};
    if (jpeg_read_scanlines(&d, rows, 1) != 1) return false;
    scaler.add_row(row);
  }
  jpeg_finish_decompress(&d);
  return true;
}

Result<RgbaImage> decode_jpeg(std::string_view b, ImageSize size, ImageSize out, const ImageLimits& limits) {
  JpegGuard g;
  g.limits = &limits;
  g.cpu_start_ns = thread_cpu_ns();
  jpeg_decompress_struct d{};
  d.err = jpeg_std_error(&g.errors);
  g.errors.error_exit = jpeg_stop;
  // A warning (a short or slightly broken file) still leaves a picture.
  g.errors.emit_message = jpeg_quiet;
  g.progress.progress_monitor = jpeg_progress;
  const std::unique_ptr<jpeg_decompress_struct, void (*)(jpeg_decompress_struct*)> owned(&d, jpeg_destroy_decompress);
  if (!jpeg_begin(d, g, b, out) || static_cast<int>(d.image_width) != size.width ||
      static_cast<int>(d.image_height) != size.height)
    return g.refused ? fail(g.refused) : damaged(ImageFormat::Jpeg);
  const ImageSize at{static_cast<int>(d.output_width), static_cast<int>(d.output_height)};
  if (at.width < out.width || at.height < out.height) return damaged(ImageFormat::Jpeg);
  RowScaler scaler(at, out);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(at.width) * 4);
  if (!jpeg_rows(d, g, scaler, row.data()) || !scaler.complete())
    return g.refused ? fail(g.refused) : damaged(ImageFormat::Jpeg);
  return scaler.take();
}

// ---- WebP ----

Result<ImageSize> webp_size(std::string_view b) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(bytes_of(b), b.size(), &features) != VP8_STATUS_OK || features.has_animation)
    return damaged(ImageFormat::WebP);
  return ImageSize{features.width, features.height};
}

Result<RgbaImage> decode_webp(std::string_view b, ImageSize size, ImageSize out) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return damaged(ImageFormat::WebP);
  if (out != size) {
    config.options.use_scaling = 1;
    config.options.scaled_width = out.width;
    config.options.scaled_height = out.height;
  }
  RgbaImage image;
  image.width = out.width;
  image.height = out.height;
  image.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.pixels.data();
  config.output.u.RGBA.stride = out.width * 4;
  config.output.u.RGBA.size = image.pixels.size();
  const VP8StatusCode status = WebPDecode(bytes_of(b), b.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return damaged(ImageFormat::WebP);
  return image;
}

// ---- BMP: uncompressed 1, 4, 8 (palette), 16, 24 and 32 bits only ----

struct BmpLayout {
  ImageSize size;
  bool top_down = false;
  int bits = 0;
  std::array<std::uint32_t, 4> masks{};  // r, g, b, a (a may be 0: opaque)
  std::vector<std::array<std::uint8_t, 4>> palette;
  std::size_t pixels_at = 0;
  std::size_t stride = 0;
};

bool valid_mask(std::uint32_t m, int bits) {
  if (m == 0) return true;
  if (bits < 32 && (m >> bits) != 0) return false;
  const std::uint32_t run = m >> std::countr_zero(m);
  return (run & (run + 1)) == 0;  // one contiguous run of ones
}

Result<BmpLayout> bmp_layout(std::string_view b) {
  const Error bad = damaged(ImageFormat::Bmp);
  if (b.size() < 18) return bad;
  const std::uint32_t header = le32(b, 14);
  if (header != 40 && header != 52 && header != 56 && header != 108 && header != 124)
    return fail("The BMP image has a header this program doesn't read.");
  if (b.size() < 14 + std::size_t{header}) return bad;
  BmpLayout l;
  const auto width = static_cast<std::int32_t>(le32(b, 18));
  const auto height = static_cast<std::int32_t>(le32(b, 22));
  if (width < 0 || height == INT32_MIN || le16(b, 26) != 1) return bad;
  l.size = ImageSize{width, height < 0 ? -height : height};
  l.top_down = height < 0;
  l.bits = le16(b, 28);
  const std::uint32_t compression = le32(b, 30);
  const std::uint32_t colours = le32(b, 46);
  const bool bitfields = compression == 3 && (l.bits == 16 || l.bits == 32);
  if (compression != 0 && !bitfields) return fail("The BMP image is compressed in a way this program doesn't read.");
  std::size_t end = 14 + header;
  switch (l.bits) {
    case 1:
    case 4:
    case 8: {
      const std::uint32_t most = 1u << l.bits;
      const std::uint32_t n = colours ? colours : most;
      if (n > most || end + 4 * std::size_t{n} > b.size()) return bad;
      for (std::uint32_t i = 0; i < n; ++i, end += 4)
        l.palette.push_back({static_cast<std::uint8_t>(b[end + 2]), static_cast<std::uint8_t>(b[end + 1]),
                             static_cast<std::uint8_t>(b[end]), 255});
      break;
    }
    case 16:
    case 32:
      if (bitfields) {
        if (header == 40) end += 12;  // the three masks follow the short header
        if (end > b.size()) return bad;
        l.masks = {le32(b, 54), le32(b, 58), le32(b, 62), header >= 56 ? le32(b, 66) : 0};
      } else if (l.bits == 16) {
        l.masks = {0x7C00, 0x03E0, 0x001F, 0};
      } else {
        l.masks = {0xFF0000, 0xFF00, 0xFF, 0};
      }
      for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
          if (l.masks[i] & l.masks[j]) return bad;
      for (int i = 0; i < 4; ++i)
        if ((i < 3 && l.masks[i] == 0) || !valid_mask(l.masks[i], l.bits)) return bad;
      break;
    case 24:
      break;
    default:
      return fail("The BMP image has a pixel format this program doesn't read.");
  }
  l.pixels_at = le32(b, 10);
  if (l.pixels_at < end) return bad;
  l.stride = (static_cast<std::size_t>(l.size.width) * l.bits + 31) / 32 * 4;
  return l;
}

std::uint8_t channel(std::uint32_t v, std::uint32_t mask) {
  if (mask == 0) return 255;
  const int shift = std::countr_zero(mask);
  const std::uint64_t top = mask >> shift;
  return static_cast<std::uint8_t>(std::uint64_t{(v & mask) >> shift} * 255 / top);
}

Result<RgbaImage> decode_bmp(std::string_view b, ImageSize out) {
  auto layout = bmp_layout(b);
  if (!layout) return Error{layout.error()};
  const BmpLayout& l = *layout;
  const ImageSize size = l.size;
  if (l.stride == 0 || l.pixels_at > b.size() ||
      (b.size() - l.pixels_at) / l.stride < static_cast<std::size_t>(size.height))
    return damaged(ImageFormat::Bmp);
  RowScaler scaler(size, out);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(size.width) * 4);
  for (int y = 0; y < size.height; ++y) {
    const int stored = l.top_down ? y : size.height - 1 - y;
    const auto* src = bytes_of(b) + l.pixels_at + static_cast<std::size_t>(stored) * l.stride;
    std::uint8_t* px = row.data();
    for (int x = 0; x < size.width; ++x, px += 4) {
      switch (l.bits) {
        case 1:
        case 4:
        case 8: {
          const int per_byte = 8 / l.bits;
          const int shift = 8 - l.bits * (x % per_byte + 1);
          const std::size_t index = (src[x / per_byte] >> shift) & ((1u << l.bits) - 1);
          if (index >= l.palette.size()) return damaged(ImageFormat::Bmp);
          std::copy_n(l.palette[index].data(), 4, px);
          break;
        }
        case 24:
          px[0] = src[x * 3 + 2];
          px[1] = src[x * 3 + 1];
          px[2] = src[x * 3];
          px[3] = 255;
          break;
        default: {
          const std::uint32_t v = l.bits == 16 ? le16(src + x * 2) : le32(src + x * 4);
          for (int c = 0; c < 4; ++c) px[c] = channel(v, l.masks[c]);
        }
      }
    }
    scaler.add_row(row.data());
  }
  return scaler.take();
}

Result<ImageSize> header_size(ImageFormat format, std::string_view b) {
  switch (format) {
    case ImageFormat::Png:
      return png_size(b);
    case ImageFormat::Jpeg:
      return jpeg_size(b);
    case ImageFormat::WebP:
      return webp_size(b);
    case ImageFormat::Bmp: {
      auto layout = bmp_layout(b);
      if (!layout) return Error{layout.error()};
      return layout->size;
    }
  }
  return damaged(format);
}

}  // namespace

std::optional<ImageFormat> sniff_image(std::string_view b) {
  if (b.starts_with(PNG_MAGIC)) return ImageFormat::Png;
  if (b.starts_with("\xFF\xD8\xFF")) return ImageFormat::Jpeg;
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return ImageFormat::WebP;
  if (b.starts_with("BM")) return ImageFormat::Bmp;
  return std::nullopt;
}

Result<ImageInfo> read_image_info(std::string_view bytes, ImageLimits limits) {
  if (bytes.empty()) return fail("The image is empty.");
  const std::optional<ImageFormat> format = sniff_image(bytes);
  if (!format) return fail(NOT_A_PICTURE);
  const Result<ImageSize> size = header_size(*format, bytes);
  if (!size) return Error{size.error()};
  const auto [w, h] = *size;
  if (w <= 0 || h <= 0) return fail("The image has no pixels.");
  if (w > limits.max_width || h > limits.max_height)
    return fail(
        fmt::format("The image is too large ({} x {}; at most {} x {}).", w, h, limits.max_width, limits.max_height));
  return ImageInfo{*format, *size};
}

ImageSize fitted_size(ImageSize size, ImageFit fit) {
  auto side = [](int own, int box) { return box > 0 ? std::min(own, box) : own; };
  return ImageSize{side(size.width, fit.width), side(size.height, fit.height)};
}

Result<RgbaImage> decode_image(std::string_view bytes, ImageLimits limits, ImageFit fit) {
  auto info = read_image_info(bytes, limits);
  if (!info) return Error{info.error()};
  const ImageSize size = info->size;
  const ImageSize out = fitted_size(size, fit);
  switch (info->format) {
    case ImageFormat::Png:
      return decode_png(bytes, size, out, limits);
    case ImageFormat::Jpeg:
      return decode_jpeg(bytes, size, out, limits);
    case ImageFormat::WebP:
      return decode_webp(bytes, size, out);
    case ImageFormat::Bmp:
      return decode_bmp(bytes, out);
  }
  return fail(NOT_A_PICTURE);
}

}  // namespace lorvey::ui
