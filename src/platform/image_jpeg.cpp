#include "platform/image_jpeg.h"

// Before jpeglib.h, which uses FILE without including its header.
#include <cstdio>

#include <jpeglib.h>
// After jpeglib.h: the message codes.
#include <jerror.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <vector>

#include "platform/image_bytes.h"
#include "platform/image_scale.h"

namespace lorvey::ui {
namespace {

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

}  // namespace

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

}  // namespace lorvey::ui
