#include "platform/image_decode.h"

// Before jpeglib.h, which uses FILE without including its header.
#include <cstdio>

#include <fmt/format.h>
#include <jpeglib.h>
// After jpeglib.h: the message codes.
#include <jerror.h>
#include <spng.h>
#include <webp/decode.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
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

const char* format_name(ImageFormat format) {
  static constexpr std::array<const char*, 4> names = {"PNG", "JPEG", "WebP", "BMP"};
  return names[static_cast<std::size_t>(format)];
}

Error damaged(ImageFormat format) { return fail(fmt::format("The {} image is damaged.", format_name(format))); }

// Sizes over the limits and sizes of no pixels are refused.
Result<ImageSize> checked_size(ImageSize size, const ImageLimits& limits) {
  const auto [w, h] = size;
  if (w <= 0 || h <= 0) return fail("The image has no pixels.");
  if (w > limits.max_width || h > limits.max_height)
    return fail(
        fmt::format("The image is too large ({} x {}; at most {} x {}).", w, h, limits.max_width, limits.max_height));
  return size;
}

std::int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

std::size_t rgba_bytes(ImageSize s) {
  return static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height) * 4;
}

// What one decode may spend, whatever the format: the decoding thread's CPU
// time since it began, and the bytes of the buffers as large as the picture
// (its output, a decoder's own full-size buffers), counted before they are
// made. A decoder asks before each of its steps and stops at the first no,
// so a decode ends within the budget and one step: every step is small
// (a row, a few rows of blocks, INPUT_STEP bytes read), or else is asked
// for with the most it can cost (a WebP's call to its decoder).
class DecodeBudget {
 public:
  DecodeBudget(ImageFormat format, const ImageLimits& limits)
      : format_(format), limits_(limits), cpu_start_ns_(thread_cpu_ns()) {}

  // Reads the thread's clock (a system call); false once the time spent,
  // and the most the next step may cost, pass the budget.
  bool cpu_left(std::int64_t next_step_ns = 0) {
    if (thread_cpu_ns() - cpu_start_ns_ + next_step_ns <= limits_.cpu_budget.count()) return true;
    refuse("takes too long to decode");
    return false;
  }
  bool reserve(std::size_t bytes) {
    if (bytes <= memory_left()) {
      reserved_ += bytes;
      return true;
    }
    refuse_memory();
    return false;
  }
  std::size_t memory_left() const { return limits_.memory_budget > reserved_ ? limits_.memory_budget - reserved_ : 0; }
  void refuse_memory() { refuse("needs too much memory to decode"); }
  // The first reason given is kept. `why` must outlive the budget.
  void refuse(const char* why) {
    if (!why_) why_ = why;
  }
  // Why the decode stopped: a refusal, or else damage.
  Error failure() const {
    return why_ ? fail(fmt::format("The {} image {}.", format_name(format_), why_)) : damaged(format_);
  }
  const ImageLimits& limits() const { return limits_; }

 private:
  ImageFormat format_;
  const ImageLimits& limits_;
  std::int64_t cpu_start_ns_;
  std::size_t reserved_ = 0;
  const char* why_ = nullptr;
};

// What a decoder that reads through a hook is handed between two questions
// to the budget: empty deflate blocks, chunks or markers by the thousand
// cost CPU with no row to show for it (8 MB of them, 11 to 27 ms).
constexpr std::size_t INPUT_STEP = 64 << 10;

// The picture's bytes as a decoder reads them, the budget asked at every
// INPUT_STEP.
class BudgetedInput {
 public:
  BudgetedInput(std::string_view bytes, DecodeBudget& budget) : bytes_(bytes), budget_(budget) {}

  // The next `n` bytes at most; none at the end, or once the budget is
  // spent (spent() then says so).
  std::string_view take(std::size_t n) {
    if (counted_ >= INPUT_STEP) {
      counted_ = 0;
      spent_ = !budget_.cpu_left();
    }
    if (spent_) return {};
    const std::string_view out = bytes_.substr(at_, std::min(n, INPUT_STEP - counted_));
    at_ += out.size();
    counted_ += out.size();
    return out;
  }
  bool spent() const { return spent_; }

 private:
  std::string_view bytes_;
  DecodeBudget& budget_;
  std::size_t at_ = 0;
  std::size_t counted_ = 0;  // since the budget was last asked
  bool spent_ = false;
};

// Source pixel x lands in destination cell x * to / from; cell i starts at
// starts[i] (one past the end: from).
std::vector<int> cell_starts(int from, int to) {
  std::vector<int> starts(static_cast<std::size_t>(to) + 1, from);
  for (int x = from - 1; x >= 0; --x) starts[static_cast<std::size_t>(std::int64_t{x} * to / from)] = x;
  return starts;
}

// Adds one RGBA pixel to a cell's sums: r*a, g*a, b*a, a.
void add_weighted(std::uint64_t* s, const std::uint8_t* p) {
  const std::uint32_t alpha = p[3];
  s[0] += p[0] * alpha;
  s[1] += p[1] * alpha;
  s[2] += p[2] * alpha;
  s[3] += alpha;
}

// The average of a cell of n pixels; colours weighted by their alpha so
// transparent pixels leave no dark fringe. Clears the sums.
void put_average(std::uint64_t* s, std::uint64_t n, std::uint8_t* out) {
  const std::uint64_t a = s[3];
  for (int c = 0; c < 3; ++c) out[c] = a ? static_cast<std::uint8_t>((s[c] + a / 2) / a) : 0;
  out[3] = static_cast<std::uint8_t>((a + n / 2) / n);
  s[0] = s[1] = s[2] = s[3] = 0;
}

RgbaImage blank(ImageSize size) {
  RgbaImage out;
  out.width = size.width;
  out.height = size.height;
  out.pixels.resize(rgba_bytes(size));
  return out;
}

// Averages rows handed over top first down to the wanted size.
class RowScaler {
 public:
  RowScaler(ImageSize from, ImageSize to) : from_(from), to_(to), out_(blank(to)) {
    if (from == to) return;
    starts_ = cell_starts(from.width, to.width);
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
    for (int x = 0; x < to_.width; ++x, out += 4)
      put_average(&sums_[static_cast<std::size_t>(x) * 4], std::uint64_t(starts_[x + 1] - starts_[x]) * rows_in_sum_,
                  out);
    rows_in_sum_ = 0;
  }

  ImageSize from_, to_;
  std::vector<int> starts_;
  std::vector<std::uint64_t> sums_;  // r*a, g*a, b*a, a per destination column
  int rows_in_sum_ = 0;
  int row_ = 0;
  RgbaImage out_;
};

// Averages pixels handed over in any order, each once (the passes of an
// interlaced PNG), with sums for every destination pixel; at the picture's
// own size they are written straight in.
class GridScaler {
 public:
  // What it holds beside the output, to count against the budget.
  static std::size_t extra_bytes(ImageSize from, ImageSize to) {
    return from == to ? 0 : rgba_bytes(to) * sizeof(std::uint64_t);
  }

  GridScaler(ImageSize from, ImageSize to) : from_(from), to_(to), out_(blank(to)) {
    if (from == to) return;
    col_of_.resize(static_cast<std::size_t>(from.width));
    for (int x = 0; x < from.width; ++x)
      col_of_[static_cast<std::size_t>(x)] = static_cast<int>(std::int64_t{x} * to.width / from.width);
    col_starts_ = cell_starts(from.width, to.width);
    row_starts_ = cell_starts(from.height, to.height);
    sums_.assign(rgba_bytes(to), 0);
  }

  // The pixels x0, x0 + dx, ... of source row y, found at their own places in `rgba`.
  void add_pixels(int y, int x0, int dx, const std::uint8_t* rgba) {
    if (y < 0 || y >= from_.height) return;
    if (from_ == to_) {
      std::uint8_t* out = out_.pixels.data() + static_cast<std::size_t>(y) * from_.width * 4;
      for (int x = x0; x < from_.width; x += dx) std::copy_n(rgba + x * 4, 4, out + x * 4);
      return;
    }
    std::uint64_t* row = &sums_[static_cast<std::size_t>(y * std::int64_t{to_.height} / from_.height) * to_.width * 4];
    for (int x = x0; x < from_.width; x += dx)
      add_weighted(row + col_of_[static_cast<std::size_t>(x)] * 4, rgba + x * 4);
  }

  RgbaImage take() {
    if (from_ != to_) {
      std::uint8_t* out = out_.pixels.data();
      std::uint64_t* s = sums_.data();
      for (int j = 0; j < to_.height; ++j)
        for (int i = 0; i < to_.width; ++i, out += 4, s += 4)
          put_average(s, std::uint64_t(col_starts_[i + 1] - col_starts_[i]) * (row_starts_[j + 1] - row_starts_[j]),
                      out);
    }
    return std::move(out_);
  }

 private:
  ImageSize from_, to_;
  std::vector<int> col_of_, col_starts_, row_starts_;
  std::vector<std::uint64_t> sums_;  // r*a, g*a, b*a, a per destination pixel
  RgbaImage out_;
};

// ---- PNG ----

Result<ImageSize> png_size(std::string_view b) {
  // The signature, then IHDR: length 13, type, width, height.
  if (b.size() < 33 || be32(b, 8) != 13 || b.substr(12, 4) != "IHDR") return damaged(ImageFormat::Png);
  return ImageSize{static_cast<int>(std::min<std::uint32_t>(be32(b, 16), INT32_MAX)),
                   static_cast<int>(std::min<std::uint32_t>(be32(b, 20), INT32_MAX))};
}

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

// ---- JPEG ----

// The decompressor's error, progress and input hooks: a fatal error, too
// many scans, a spent CPU budget or a coefficient buffer past the memory
// budget jump back out of the library.
struct JpegGuard {
  explicit JpegGuard(std::string_view bytes, DecodeBudget& budget) : budget(&budget), input(bytes, budget) {}
  jpeg_error_mgr errors{};
  jpeg_progress_mgr progress{};
  jpeg_source_mgr source{};
  std::jmp_buf back{};
  DecodeBudget* budget;
  BudgetedInput input;
  unsigned calls = 0;
  bool cmyk = false;      // asked for CMYK, turned to RGB here
  bool inverted = false;  // Adobe's CMYK: 255 is no ink
};

JpegGuard& guard_of(j_common_ptr c) { return *reinterpret_cast<JpegGuard*>(c->client_data); }

[[noreturn]] void jpeg_stop(j_common_ptr c) {
  // The library has no backing store: past max_memory_to_use it gives up.
  if (c->err->msg_code == JERR_NO_BACKING_STORE) guard_of(c).budget->refuse_memory();
  std::longjmp(guard_of(c).back, 1);
}

// The bytes INPUT_STEP at a time, so that markers by the thousand (read
// before the frame and between scans, with no row of blocks between) are
// read with the budget asked; past the end, an end-of-image marker, as
// libjpeg's own memory source gives.
boolean jpeg_fill(j_decompress_ptr d) {
  JpegGuard& g = guard_of(reinterpret_cast<j_common_ptr>(d));
  static constexpr JOCTET END[] = {0xFF, JPEG_EOI};
  std::string_view next = g.input.take(INPUT_STEP);
  if (g.input.spent()) jpeg_stop(reinterpret_cast<j_common_ptr>(d));
  if (next.empty()) next = std::string_view(reinterpret_cast<const char*>(END), sizeof END);
  g.source.next_input_byte = bytes_of(next);
  g.source.bytes_in_buffer = next.size();
  return TRUE;
}

void jpeg_skip(j_decompress_ptr d, long n) {
  jpeg_source_mgr& s = *d->src;
  while (n > static_cast<long>(s.bytes_in_buffer)) {
    n -= static_cast<long>(s.bytes_in_buffer);
    jpeg_fill(d);
  }
  if (n > 0) {
    s.next_input_byte += n;
    s.bytes_in_buffer -= static_cast<std::size_t>(n);
  }
}

void jpeg_no_op(j_decompress_ptr) {}

void jpeg_quiet(j_common_ptr, int) {}

// Called once per row of blocks read or written, in every scan.
void jpeg_progress(j_common_ptr c) {
  JpegGuard& g = guard_of(c);
  const auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number > g.budget->limits().max_jpeg_scans) {
    g.budget->refuse("has too many scans");
    jpeg_stop(c);
  }
  // Rows of blocks are cheap: the clock is read every few.
  if (++g.calls % 16 == 0 && !g.budget->cpu_left()) jpeg_stop(c);
}

// The header: false on damage or a spent budget. No object with a
// destructor lives in the frames the jumps cross.
bool jpeg_header(jpeg_decompress_struct& d, JpegGuard& g) {
  if (setjmp(g.back)) return false;
  jpeg_create_decompress(&d);
  d.client_data = &g;
  d.progress = &g.progress;
  g.source.init_source = jpeg_no_op;
  g.source.fill_input_buffer = jpeg_fill;
  g.source.skip_input_data = jpeg_skip;
  g.source.resync_to_restart = jpeg_resync_to_restart;
  g.source.term_source = jpeg_no_op;
  d.src = &g.source;
  return jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK;
}

// Sets the output for a picture drawn at `out`.
bool jpeg_begin(jpeg_decompress_struct& d, JpegGuard& g, ImageSize out) {
  if (setjmp(g.back)) return false;
  // libjpeg turns YCCK into CMYK but neither into RGB.
  g.cmyk = d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK;
  // Photoshop, which writes the Adobe marker, stores CMYK inverted.
  g.inverted = g.cmyk && d.saw_Adobe_marker;
  d.out_color_space = g.cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  // The smallest size the decoder reaches by itself (1/8, 2/8 ... 8/8) that
  // still covers the wanted one; the rest is averaged.
  d.scale_denom = 8;
  for (d.scale_num = 1; d.scale_num < 8; ++d.scale_num) {
    jpeg_calc_output_dimensions(&d);
    if (static_cast<int>(d.output_width) >= out.width && static_cast<int>(d.output_height) >= out.height) break;
  }
  jpeg_calc_output_dimensions(&d);
  return true;
}

// In place, 4 bytes a pixel: C, M, Y, K to R, G, B, opaque.
void cmyk_to_rgba(std::uint8_t* p, int pixels, bool inverted) {
  for (int i = 0; i < pixels; ++i, p += 4) {
    // What is left of white after each ink, 0 to 255.
    const auto left = [inverted](std::uint8_t v) {
      return std::uint32_t{inverted ? v : static_cast<std::uint8_t>(255 - v)};
    };
    const std::uint32_t k = left(p[3]);
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((left(p[c]) * k + 127) / 255);
    p[3] = 255;
  }
}

bool jpeg_rows(jpeg_decompress_struct& d, JpegGuard& g, RowScaler& scaler, std::uint8_t* row) {
  if (setjmp(g.back)) return false;
  // A progressive file is read whole, scan by scan, in here.
  if (!jpeg_start_decompress(&d) || d.output_components != 4) return false;
  while (d.output_scanline < d.output_height) {
    JSAMPROW rows[1] = {row};
    if (jpeg_read_scanlines(&d, rows, 1) != 1) return false;
    if (g.cmyk) cmyk_to_rgba(row, static_cast<int>(d.output_width), g.inverted);
    scaler.add_row(row);
  }
  jpeg_finish_decompress(&d);
  return true;
}

// A decompressor with its hooks set, destroyed with it.
struct JpegDecoder {
  JpegDecoder(std::string_view b, DecodeBudget& budget) : guard(b, budget) {
    d.err = jpeg_std_error(&guard.errors);
    guard.errors.error_exit = jpeg_stop;
    // A warning (a short or slightly broken file) still leaves a picture.
    guard.errors.emit_message = jpeg_quiet;
    guard.progress.progress_monitor = jpeg_progress;
  }
  ~JpegDecoder() { jpeg_destroy_decompress(&d); }
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  ImageSize size() const {
    return {static_cast<int>(std::min<JDIMENSION>(d.image_width, INT32_MAX)),
            static_cast<int>(std::min<JDIMENSION>(d.image_height, INT32_MAX))};
  }

  JpegGuard guard;
  jpeg_decompress_struct d{};
};

Result<ImageSize> jpeg_size(std::string_view b, const ImageLimits& limits) {
  DecodeBudget budget(ImageFormat::Jpeg, limits);
  JpegDecoder j(b, budget);
  if (!jpeg_header(j.d, j.guard)) return budget.failure();
  return j.size();
}

// The header is read here, within the decode's budget: the markers before
// the frame may be megabytes.
Result<RgbaImage> decode_jpeg(std::string_view b, ImageFit fit, DecodeBudget& budget) {
  JpegDecoder j(b, budget);
  jpeg_decompress_struct& d = j.d;
  JpegGuard& g = j.guard;
  if (!jpeg_header(d, g)) return budget.failure();
  const Result<ImageSize> checked = checked_size(j.size(), budget.limits());
  if (!checked) return Error{checked.error()};
  const ImageSize size = *checked;
  const ImageSize out = fitted_size(size, fit);
  if (!jpeg_begin(d, g, out)) return budget.failure();
  const ImageSize at{static_cast<int>(d.output_width), static_cast<int>(d.output_height)};
  if (at.width < out.width || at.height < out.height) return damaged(ImageFormat::Jpeg);
  if (!budget.reserve(rgba_bytes(out))) return budget.failure();
  // What the library may hold besides: a progressive file's coefficients
  // are kept for the whole picture, whatever size it is decoded at.
  // (0 would be no limit; a baseline file holds no such buffer.)
  d.mem->max_memory_to_use = static_cast<long>(std::clamp<std::size_t>(budget.memory_left(), 1, LONG_MAX));
  RowScaler scaler(at, out);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(at.width) * 4);
  if (!jpeg_rows(d, g, scaler, row.data()) || !scaler.complete()) return budget.failure();
  return scaler.take();
}

// ---- WebP ----

Result<ImageSize> webp_size(std::string_view b) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(bytes_of(b), b.size(), &features) != VP8_STATUS_OK || features.has_animation)
    return damaged(ImageFormat::WebP);
  return ImageSize{features.width, features.height};
}

// What the file is handed to the decoder in, the budget asked between: a
// slice of lossy noise is about 10 ms; smaller ones make the
// lossless decoder go back over rows it had to leave half done.
constexpr std::size_t WEBP_SLICE = 256 << 10;

// WebPBitstreamFeatures::format of a lossless file (1 is lossy).
constexpr int WEBP_FORMAT_LOSSLESS = 2;

// A slice's bytes do not bound its work: one call decodes every row they
// allow, and a few bytes allow any number (prefix codes of one symbol take
// no bits, one copy fills thousands of pixels, a skipped macroblock costs
// a bit or so). So each call is asked for with the most it may cost: its
// rows still to come at the most a pixel of the kind was seen to cost
// (bench/image_decode_bench --whole on a busy machine: noise, gradients
// and streams written by hand, whatever their bytes, page faults of the
// full-size buffers included), with a little room. At the window's 200 ms
// that lets through 4 million pixels lossless, 3.3 million lossy and 1.8
// million lossy with alpha.
constexpr std::int64_t WEBP_LOSSLESS_NS = 50;  // seen: 45 by hand (the colour cache), 38 gradients
constexpr std::int64_t WEBP_LOSSY_NS = 60;     // seen: 58 noise in colour, 3 a gradient
constexpr std::int64_t WEBP_ALPHA_NS = 50;     // the alpha plane, a lossless picture of its own

std::int64_t webp_pixel_ns(const WebPBitstreamFeatures& f) {
  if (f.format == WEBP_FORMAT_LOSSLESS) return WEBP_LOSSLESS_NS;
  return WEBP_LOSSY_NS + (f.has_alpha ? WEBP_ALPHA_NS : 0);
}

// Incrementally, scaled while decoding. Lossless decoding keeps the whole
// picture at its own size, whatever size it is drawn at, as does the alpha
// of a lossy one (a byte and, unless paletted, four more a pixel).
Result<RgbaImage> decode_webp(std::string_view b, ImageSize size, ImageSize out, DecodeBudget& budget) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config) || WebPGetFeatures(bytes_of(b), b.size(), &config.input) != VP8_STATUS_OK)
    return damaged(ImageFormat::WebP);
  const std::size_t own = config.input.format == WEBP_FORMAT_LOSSLESS ? rgba_bytes(size)
                          : config.input.has_alpha                    ? rgba_bytes(size) / 4 * 5
                                                                      : 0;
  if (!budget.reserve(rgba_bytes(out) + own)) return budget.failure();
  if (out != size) {
    config.options.use_scaling = 1;
    config.options.scaled_width = out.width;
    config.options.scaled_height = out.height;
  }
  RgbaImage image = blank(out);
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.pixels.data();
  config.output.u.RGBA.stride = out.width * 4;
  config.output.u.RGBA.size = image.pixels.size();
  const std::unique_ptr<WebPIDecoder, void (*)(WebPIDecoder*)> decoder(WebPIDecode(nullptr, 0, &config), WebPIDelete);
  if (!decoder) return damaged(ImageFormat::WebP);
  // Each call hands over more of the same bytes, which are not copied.
  const std::int64_t pixel_ns = webp_pixel_ns(config.input);
  for (std::size_t given = std::min(b.size(), WEBP_SLICE);; given = std::min(b.size(), given + WEBP_SLICE)) {
    int rows_done = 0;  // of the output; none until the headers are in
    WebPIDecGetRGB(decoder.get(), &rows_done, nullptr, nullptr, nullptr);
    const std::int64_t pixels_left = std::int64_t{size.width} * size.height * (out.height - rows_done) / out.height;
    if (!budget.cpu_left(pixels_left * pixel_ns)) return budget.failure();
    const VP8StatusCode status = WebPIUpdate(decoder.get(), bytes_of(b), given);
    if (status == VP8_STATUS_OK) break;
    if (status != VP8_STATUS_SUSPENDED || given == b.size()) return damaged(ImageFormat::WebP);
  }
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

Result<RgbaImage> decode_bmp(std::string_view b, ImageSize out, DecodeBudget& budget) {
  auto layout = bmp_layout(b);
  if (!layout) return Error{layout.error()};
  const BmpLayout& l = *layout;
  const ImageSize size = l.size;
  if (l.stride == 0 || l.pixels_at > b.size() ||
      (b.size() - l.pixels_at) / l.stride < static_cast<std::size_t>(size.height))
    return damaged(ImageFormat::Bmp);
  if (!budget.reserve(rgba_bytes(out))) return budget.failure();
  RowScaler scaler(size, out);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(size.width) * 4);
  for (int y = 0; y < size.height; ++y) {
    if (!budget.cpu_left()) return budget.failure();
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

Result<ImageSize> header_size(ImageFormat format, std::string_view b, const ImageLimits& limits) {
  switch (format) {
    case ImageFormat::Png:
      return png_size(b);
    case ImageFormat::Jpeg:
      return jpeg_size(b, limits);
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

Result<ImageSize> checked_header_size(ImageFormat format, std::string_view b, const ImageLimits& limits) {
  const Result<ImageSize> size = header_size(format, b, limits);
  if (!size) return Error{size.error()};
  return checked_size(*size, limits);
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
  const Result<ImageSize> size = checked_header_size(*format, bytes, limits);
  if (!size) return Error{size.error()};
  return ImageInfo{*format, *size};
}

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
  if (*format == ImageFormat::Jpeg) return decode_jpeg(bytes, fit, budget);
  const Result<ImageSize> checked = checked_header_size(*format, bytes, limits);
  if (!checked) return Error{checked.error()};
  const ImageSize size = *checked;
  const ImageSize out = fitted_size(size, fit);
  switch (*format) {
    case ImageFormat::Png:
      return decode_png(bytes, size, out, budget);
    case ImageFormat::Jpeg:
      break;
    case ImageFormat::WebP:
      return decode_webp(bytes, size, out, budget);
    case ImageFormat::Bmp:
      return decode_bmp(bytes, out, budget);
  }
  return fail(NOT_A_PICTURE);
}

}  // namespace lorvey::ui
