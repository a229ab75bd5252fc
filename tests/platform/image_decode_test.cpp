#include "platform/image_decode.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/image_limits.h"
#include "support/test_images.h"
#include "support/test_time.h"
#include "support/webp_by_hand.h"

namespace lorvey::ui {
namespace {

using test::LosslessTrick;
using test::rgba_pattern;
using Pixels = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// The window's limits, the CPU budget stretched: for pictures that must
// decode, or be refused for something other than the time they take.
const ImageLimits ORDINARY_LIMITS = test::stretched_image_limits();

// A BMP written field by field, so each case shows the layout it tests.
struct Bmp {
  std::uint32_t header = 40;
  std::int32_t width = 1;
  std::int32_t height = 1;  // negative: rows stored top first
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::vector<std::uint32_t> masks = {};                  // inside a long header, or after a short one
  std::vector<std::array<std::uint8_t, 4>> palette = {};  // blue, green, red, unused
  std::string rows = {};                                  // as stored, padding included
  std::int64_t pixels_at = -1;                            // -1: right after the palette

  std::string file() const {
    std::string h;
    auto u16 = [&](std::uint32_t v) { h.append({static_cast<char>(v), static_cast<char>(v >> 8)}); };
    auto u32 = [&](std::uint32_t v) {
      u16(v & 0xFFFF);
      u16(v >> 16);
    };
    u32(header);
    u32(static_cast<std::uint32_t>(width));
    u32(static_cast<std::uint32_t>(height));
    u16(1);
    u16(bits);
    u32(compression);
    u32(static_cast<std::uint32_t>(rows.size()));
    u32(2835);
    u32(2835);
    u32(static_cast<std::uint32_t>(palette.size()));
    u32(0);
    for (std::uint32_t m : masks) u32(m);
    if (h.size() < header) h.resize(header, '\0');
    for (const auto& c : palette) h.append(reinterpret_cast<const char*>(c.data()), 4);
    const std::uint32_t at =
        pixels_at >= 0 ? static_cast<std::uint32_t>(pixels_at) : 14 + static_cast<std::uint32_t>(h.size());
    std::string f = "BM";
    auto f32 = [&](std::uint32_t v) {
      for (int s = 0; s < 32; s += 8) f.push_back(static_cast<char>(v >> s));
    };
    f32(static_cast<std::uint32_t>(14 + h.size() + rows.size()));
    f32(0);
    f32(at);
    return f + h + rows;
  }
};

Pixels rgba(std::initializer_list<std::array<int, 4>> px) {
  Pixels out;
  for (const auto& p : px)
    for (int c : p) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

constexpr std::array<int, 4> RED{255, 0, 0, 255}, GREEN{0, 255, 0, 255}, BLUE{0, 0, 255, 255}, BLACK{0, 0, 0, 255},
    WHITE{255, 255, 255, 255};

TEST(ImageDecode, EachFormatAtItsOwnSize) {
  struct Case {
    const char* name;
    std::string bytes;
    ImageFormat format;
    bool exact;
  } cases[] = {
      {"png", test::png_image(3, 2), ImageFormat::Png, true},
      {"interlaced png", test::png_of(rgba_pattern(3, 2), 3, 2, true), ImageFormat::Png, true},
      {"bmp, 32-bit with alpha mask", test::bmp_image(3, 2), ImageFormat::Bmp, true},
      {"webp", test::webp_image(3, 2), ImageFormat::WebP, true},
      {"jpeg", test::jpeg_image(3, 2), ImageFormat::Jpeg, false},  // lossy
  };
  const Pixels want = rgba_pattern(3, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sniff_image(c.bytes), c.format);
    auto image = decode_image(c.bytes, ORDINARY_LIMITS);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    ASSERT_EQ(image->pixels.size(), 24u);
    if (c.exact) {
      EXPECT_EQ(image->pixels, want);
    }
  }
}

TEST(ImageDecode, BmpLayouts) {
  struct Case {
    const char* name;
    Bmp bmp;
    int width, height;
    Pixels want;
  } cases[] = {
      {"8-bit palette, bottom row first, rows padded",
       {.width = 3,
        .height = 2,
        .bits = 8,
        .palette = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}},
        .rows = std::string("\x02\x01\x00\x00\x00\x00\x01\x00", 8)},
       3,
       2,
       rgba({RED, RED, GREEN, BLUE, GREEN, RED})},
      {"1-bit, top row first",
       {.width = 10,
        .height = -1,
        .bits = 1,
        .palette = {{0, 0, 0, 0}, {255, 255, 255, 0}},
        .rows = std::string("\xA0\xC0\x00\x00", 4)},
       10,
       1,
       rgba({WHITE, BLACK, WHITE, BLACK, BLACK, BLACK, BLACK, BLACK, WHITE, WHITE})},
      {"16-bit 5-6-5 masks after the short header",
       {.width = 2,
        .bits = 16,
        .compression = 3,
        .masks = {0xF800, 0x07E0, 0x001F},
        .rows = std::string("\x00\xF8\xE0\x07", 4)},
       2,
       1,
       rgba({RED, GREEN})},
      {"16-bit 5-5-5 without masks",
       {.width = 2, .bits = 16, .rows = std::string("\x1F\x00\xE0\x03", 4)},
       2,
       1,
       rgba({BLUE, GREEN})},
      {"24-bit", {.rows = std::string("\x01\x02\x03\x00", 4)}, 1, 1, rgba({{3, 2, 1, 255}})},
      {"32-bit without masks: the fourth byte is not alpha",
       {.bits = 32, .rows = std::string("\x0A\x14\x1E\x00", 4)},
       1,
       1,
       rgba({{30, 20, 10, 255}})},
      {"32-bit with an alpha mask in a 56-byte header",
       {.header = 56,
        .bits = 32,
        .compression = 3,
        .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
        .rows = std::string("\x0A\x14\x1E\x80", 4)},
       1,
       1,
       rgba({{30, 20, 10, 128}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.bmp.file();
    ASSERT_EQ(sniff_image(file), ImageFormat::Bmp);
    auto image = decode_image(file, ORDINARY_LIMITS);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->pixels, c.want);
  }
}

TEST(ImageDecode, RefusedWithoutDecoding) {
  std::string truncated_png = test::png_image(8, 8);
  truncated_png.resize(truncated_png.size() / 2);
  std::string truncated_webp = test::webp_image(4, 4);
  truncated_webp.resize(20);
  const std::string pixels(4, '\x01');
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"nothing", "", "empty"},
      {"GIF", test::gif_image(), "not a PNG, JPEG, WebP or BMP"},
      {"16-bit PGM", test::pgm16(2000, 2000), "not a PNG, JPEG, WebP or BMP"},
      {"PNG header claiming 60000 x 60000", test::png_header_only(60000, 60000), "too large (60000 x 60000"},
      {"PNG one pixel too wide", test::png_image(4097, 1), "too large"},
      {"WebP one pixel too high", test::webp_image(1, 4097), "too large"},
      {"JPEG too wide", test::jpeg_image(5000, 8), "too large"},
      {"BMP header claiming 60000 wide", Bmp{.width = 60000}.file(), "too large"},
      {"PNG of no width", test::png_header_only(0, 5), "no pixels"},
      {"PNG header only", test::png_header_only(64, 64), "damaged"},
      {"PNG cut short", truncated_png, "damaged"},
      {"WebP cut short", truncated_webp, "damaged"},
      {"JPEG with 300 Huffman codes in one table", test::jpeg_huffman_over_256(), "damaged"},
      {"BMP run-length coded", Bmp{.bits = 8, .compression = 1, .palette = {{0, 0, 0, 0}}, .rows = pixels}.file(),
       "compressed"},
      {"BMP with a 12-byte header", Bmp{.header = 12}.file(), "header"},
      {"BMP of 2 bits per pixel", Bmp{.bits = 2, .rows = pixels}.file(), "pixel format"},
      {"BMP colour beyond its palette",
       Bmp{.bits = 8, .palette = {{0, 0, 0, 0}, {0, 0, 0, 0}}, .rows = std::string("\x05\0\0\0", 4)}.file(), "damaged"},
      {"BMP rows cut short", Bmp{.width = 4, .height = 4, .rows = pixels}.file(), "damaged"},
      {"BMP pixels inside its header", Bmp{.rows = pixels, .pixels_at = 20}.file(), "damaged"},
      {"BMP masks that overlap",
       Bmp{.bits = 32, .compression = 3, .masks = {0xFF00, 0xFFF0, 0xFF}, .rows = pixels}.file(), "damaged"},
      {"BMP mask with a gap", Bmp{.bits = 32, .compression = 3, .masks = {0xF0F, 0xF0, 0xF000}, .rows = pixels}.file(),
       "damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_image(c.bytes, ORDINARY_LIMITS);
    ASSERT_FALSE(image);
    EXPECT_NE(image.error().find(c.error), std::string::npos) << image.error();
  }
  EXPECT_TRUE(decode_image(test::png_image(4096, 1), ORDINARY_LIMITS));
  EXPECT_FALSE(decode_image(test::png_image(17, 1), ImageLimits{16, 16}));
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A decode that stops at its budget ends within one small step of it:
// short of twice the budget, or for a budget far below what an ordinary
// picture costs, of the budget and the longest step (an interlaced PNG's
// first, libspng's set-up); stretched for the build and the machine.
constexpr std::chrono::nanoseconds LONGEST_STEP = 40ms;
double within_a_step_of(std::chrono::nanoseconds budget) {
  return static_cast<double>(test::scaled(budget + std::max(budget, LONGEST_STEP)).count());
}

TEST(ImageDecode, JpegScansAndCpuTimeAreBounded) {
  struct Case {
    const char* name;
    std::string bytes;
    ImageLimits limits;
    const char* error;  // none: decodes
  } cases[] = {
      {"64 scans", test::progressive_jpeg(64, 64, 64), ORDINARY_LIMITS, nullptr},
      {"65 scans", test::progressive_jpeg(64, 64, 65), ORDINARY_LIMITS, "too many scans"},
      {"no CPU time to spend", test::progressive_jpeg(256, 256, 20), {.cpu_budget = {}}, "takes too long"},
      {"no CPU time for one scan either", test::jpeg_image(256, 256), {.cpu_budget = {}}, "takes too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_image(c.bytes, c.limits);
    if (!c.error) {
      EXPECT_TRUE(image) << image.error();
      continue;
    }
    ASSERT_FALSE(image);
    EXPECT_NE(image.error().find(c.error), std::string::npos) << image.error();
  }

  // 2048 x 2048 in 480 scans: its second of CPU stops at the budget.
  const std::string hostile = test::progressive_jpeg(2048, 2048, 480);
  const double before = thread_cpu_ms();
  auto image = decode_image(hostile, {}, ImageFit{100, 75});
  const double spent = thread_cpu_ms() - before;
  ASSERT_FALSE(image);
  EXPECT_TRUE(image.error().find("too many scans") != std::string::npos ||
              image.error().find("takes too long") != std::string::npos)
      << image.error();
  EXPECT_LT(spent, within_a_step_of(ImageLimits{}.cpu_budget)) << "ms of CPU";
}

// The tile a channel icon is drawn in.
constexpr ImageFit TILE{218, 164};

// Bytes that make no row, within what a TV may send of its icons in all.
constexpr std::size_t TV_REPLIES = 24 << 20;

TEST(ImageDecode, CostlyPicturesOfEveryFormatStopAtTheBudget) {
  // Valid and small on the wire, each from a sixth of a second to a second
  // of CPU decoded whole (Release), much of it in one call to its library
  // or on bytes that make no row: refused at a budget of its own, not
  // stretched, a thirtieth of the cheapest, so that a machine several times
  // quicker still cannot finish one.
  const ImageLimits quick{.cpu_budget = 5ms, .memory_budget = std::size_t{256} << 20};
  const std::string lossless_noise = test::noise_webp(4096, 4096, true);
  struct Case {
    const char* name;
    std::string bytes;
    ImageLimits limits;
    const char* error;
  } cases[] = {
      {"interlaced 16-bit PNG", test::png16_shaded(4096, 4096, true), quick, "takes too long"},
      {"16-bit PNG, every row Paeth", test::png16_shaded(4096, 4096, false), quick, "takes too long"},
      {"lossy WebP of noise", test::noise_webp(4096, 4096, false), quick, "takes too long"},
      {"lossless WebP of noise", lossless_noise, quick, "takes too long"},
      // A few bytes that the lossless decoder makes every pixel of in one call.
      {"lossless WebP under every transform, 44 bytes",
       test::lossless_webp_by_hand(4096, 4096, LosslessTrick::EveryTransform), quick, "takes too long"},
      {"lossless WebP from its colour cache, 48 bytes",
       test::lossless_webp_by_hand(4096, 4096, LosslessTrick::ColourCache), quick, "takes too long"},
      {"lossy WebP whose alpha is written by hand",
       test::lossy_webp_with_alpha_by_hand(4096, 4096, LosslessTrick::EveryTransform, 3), quick, "takes too long"},
      // It holds the whole picture at its own size: past the window's
      // memory budget before a pixel is decoded.
      {"lossless WebP of noise, the window's limits", lossless_noise, {}, "needs too much memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.bytes.size(), std::size_t{32} << 20);  // what a TV may send of its icons in all (ICON_BYTES_BUDGET)
    const double before = thread_cpu_ms();
    auto image = decode_image(c.bytes, c.limits, TILE);
    const double spent = thread_cpu_ms() - before;
    ASSERT_FALSE(image);
    EXPECT_NE(image.error().find(c.error), std::string::npos) << image.error();
    EXPECT_LT(spent, within_a_step_of(c.limits.cpu_budget)) << "ms of CPU";
  }
}

TEST(ImageDecode, EveryDecoderStopsWithinASmallStepOfASpentBudget) {
  // With no time to spend each decoder stops at its first question, which
  // comes before any long stretch of work: a WebP's call to its decoder
  // is asked for with the most it may cost, and the bytes that make no
  // row are read with the budget asked, and the output at a picture's own
  // size (tens of megabytes zeroed) is asked for before it is made. One
  // that never asks decodes these (given the time: a sanitizer's build
  // reads a byte a chunk slowly).
  struct Case {
    const char* name;
    std::string bytes;
    ImageFit fit = TILE;
  } cases[] = {
      {"PNG", test::png_image(256, 256)},
      {"interlaced PNG", test::png_of(rgba_pattern(256, 256), 256, 256, true)},
      {"BMP", test::bmp_image(256, 256)},
      {"JPEG", test::jpeg_image(256, 256)},
      // Noise, so the file is more than the first step's bytes.
      {"lossless WebP", test::noise_webp(1024, 1024, true)},
      {"lossy WebP", test::noise_webp(1024, 1024, false)},
      // Megabytes that make no row, read before the first.
      {"PNG whose first row follows empty deflate blocks",
       test::padded_png(512, 512, test::PngPadding::EmptyBlocks, TV_REPLIES)},
      {"PNG whose first row follows one-byte chunks",
       test::padded_png(512, 512, test::PngPadding::TinyChunks, TV_REPLIES)},
      {"PNG whose image data follows empty chunks",
       test::padded_png(512, 512, test::PngPadding::ChunksBeforeData, TV_REPLIES)},
      {"JPEG whose frame follows empty comments",
       test::padded_jpeg(512, 512, test::JpegPadding::BeforeFrame, TV_REPLIES)},
      {"lossless WebP of a gradient", test::gradient_webp(1920, 1080, test::Shading::Down, true)},
      {"PNG at its own size", test::png_image(4096, 4096), {}},
      {"BMP at its own size", test::bmp_image(4096, 2048), {}},
      {"JPEG at its own size", test::jpeg_image(4096, 4096), {}},
      {"lossy WebP at its own size", test::gradient_webp(4096, 4096, test::Shading::Down, false), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(decode_image(c.bytes, {.cpu_budget = test::scaled(10s)}, c.fit)) << "decodes";
    const double before = thread_cpu_ms();
    auto image = decode_image(c.bytes, ImageLimits{.cpu_budget = {}}, c.fit);
    const double spent = thread_cpu_ms() - before;
    ASSERT_FALSE(image);
    EXPECT_NE(image.error().find("takes too long"), std::string::npos) << image.error();
    EXPECT_LT(spent, static_cast<double>(test::scaled(10ms).count())) << "ms of CPU to the first question";
  }
}

TEST(ImageDecode, HandWrittenWebPsDecodeToWhatTheirCodesSay) {
  // The costly pictures above are worth their time only when valid: small,
  // each decodes, to the one colour its codes give where they give one
  // (RGBA; the cache starts clear, the copies repeat the first pixel; a
  // predictor adds up its residuals).
  using Colour = std::array<std::uint8_t, 4>;
  const Colour made{0x40, 0x80, 0xC0, 0xFF}, clear{0, 0, 0, 0};
  const auto lossy = [](LosslessTrick trick, int filter) {
    return test::lossy_webp_with_alpha_by_hand(37, 23, trick, filter);
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool one_colour;
    std::optional<Colour> colour;  // none: any
  } cases[] = {
      {"one colour", test::lossless_webp_by_hand(37, 23, LosslessTrick::OneColour), true, made},
      {"every transform", test::lossless_webp_by_hand(37, 23, LosslessTrick::EveryTransform), false, {}},
      {"colour cache", test::lossless_webp_by_hand(37, 23, LosslessTrick::ColourCache), true, clear},
      {"short copies", test::lossless_webp_by_hand(37, 23, LosslessTrick::ShortCopies), true, made},
      {"long copies", test::lossless_webp_by_hand(37, 23, LosslessTrick::LongCopies), true, made},
      {"lossy, alpha of one level", lossy(LosslessTrick::OneColour, 0), false, {}},
      {"lossy, alpha under every transform, gradient filter", lossy(LosslessTrick::EveryTransform, 3), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_image(c.bytes, ORDINARY_LIMITS);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ((ImageSize{image->width, image->height}), (ImageSize{37, 23}));
    const Colour first{image->pixels[0], image->pixels[1], image->pixels[2], image->pixels[3]};
    if (c.colour) {
      EXPECT_EQ(first, *c.colour);
    }
    for (std::size_t i = 0; c.one_colour && i < image->pixels.size(); i += 4)
      ASSERT_TRUE(std::equal(first.begin(), first.end(), image->pixels.begin() + static_cast<std::ptrdiff_t>(i)))
          << "pixel " << i / 4;
  }
  // The alpha plane's level is the green of its one colour.
  auto one_level = decode_image(lossy(LosslessTrick::OneColour, 0), ORDINARY_LIMITS);
  ASSERT_TRUE(one_level) << one_level.error();
  for (std::size_t i = 3; i < one_level->pixels.size(); i += 4) ASSERT_EQ(one_level->pixels[i], 0x80) << i / 4;
}

TEST(ImageDecode, MemoryBudgetCountsWhatEachDecoderHoldsAtFullSize) {
  constexpr std::size_t MiB = 1 << 20;
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t memory_budget;
    ImageFit fit;
    bool decodes;
  } cases[] = {
      {"PNG at its own size, within", test::png_image(64, 64), 64 * 64 * 4, {}, true},
      {"PNG at its own size, a byte past", test::png_image(64, 64), 64 * 64 * 4 - 1, {}, false},
      {"BMP at its own size, a byte past", test::bmp_image(64, 64), 64 * 64 * 4 - 1, {}, false},
      // Interlaced and scaled: sums for each pixel of the tile, no full picture.
      {"interlaced PNG to a tile", test::png_of(rgba_pattern(512, 512), 512, 512, true), 64 * 64 * 40, {64, 64}, true},
      {"interlaced PNG to a tile, short of the sums",
       test::png_of(rgba_pattern(512, 512), 512, 512, true),
       64 * 64 * 30,
       {64, 64},
       false},
      {"lossless WebP to a tile: whole inside", test::webp_image(512, 512), 512 * 512 * 4, {64, 64}, false},
      {"lossy WebP to a tile", test::noise_webp(512, 512, false), 64 * 64 * 4, {64, 64}, true},
      // A progressive JPEG keeps every coefficient (2 bytes a sample), a
      // baseline one rows only.
      {"progressive JPEG to a tile", test::progressive_jpeg(1024, 1024, 10), 1 * MiB, {64, 64}, false},
      {"progressive JPEG to a tile, room for its coefficients",
       test::progressive_jpeg(1024, 1024, 10),
       3 * MiB,
       {64, 64},
       true},
      {"baseline JPEG to a tile", test::jpeg_image(1024, 1024), 1 * MiB, {64, 64}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_image(
        c.bytes, ImageLimits{.cpu_budget = ORDINARY_LIMITS.cpu_budget, .memory_budget = c.memory_budget}, c.fit);
    if (c.decodes) {
      EXPECT_TRUE(image) << image.error();
      continue;
    }
    ASSERT_FALSE(image);
    EXPECT_NE(image.error().find("needs too much memory"), std::string::npos) << image.error();
  }
}

TEST(ImageDecode, FourColourJpegsComeOutAsTheirColours) {
  // Four blocks of 16 x 16, so the JPEG's blocks see one colour each.
  const std::array<std::array<int, 4>, 4> blocks = {RED, GREEN, BLUE, {200, 120, 40, 255}};
  const int w = 64, h = 16;
  Pixels px(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        px[(static_cast<std::size_t>(y) * w + x) * 4 + c] = static_cast<std::uint8_t>(blocks[x / 16][c]);
  struct Case {
    const char* name;
    test::JpegInk ink;
  } cases[] = {{"CMYK", test::JpegInk::Cmyk},
               {"Adobe's inverted CMYK", test::JpegInk::AdobeCmyk},
               {"YCCK", test::JpegInk::Ycck}};
  for (const Case& c : cases) {
    const std::string file = test::ink_jpeg(px, w, h, c.ink);
    for (const ImageFit fit : {ImageFit{}, ImageFit{4, 1}}) {
      SCOPED_TRACE(fmt::format("{}, {} x {}", c.name, fit.width, fit.height));
      auto image = decode_image(file, ORDINARY_LIMITS, fit);
      ASSERT_TRUE(image) << image.error();
      ASSERT_EQ(image->width, fit.width ? 4 : w);
      for (int b = 0; b < 4; ++b) {
        const int x = image->width / 4 * b + image->width / 8;  // the middle of block b, top row
        for (int ch = 0; ch < 4; ++ch)
          EXPECT_NEAR(image->pixels[static_cast<std::size_t>(x) * 4 + ch], blocks[b][ch], 8)
              << "block " << b << ", channel " << ch;
      }
    }
  }
}

TEST(ImageDecode, OrdinaryIconsDecodeWellWithinTheBudget) {
  const std::vector<std::uint8_t> shading = [] {
    Pixels px(290 * 218 * 4);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i / 997);
    return px;
  }();
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"PNG", test::png_of(shading, 290, 218)},
      {"interlaced PNG", test::png_of(shading, 290, 218, true)},
      {"JPEG", test::jpeg_image(290, 218)},
      {"Adobe CMYK JPEG", test::ink_jpeg(shading, 290, 218, test::JpegInk::AdobeCmyk)},
      {"lossless WebP", test::webp_image(290, 218)},
      {"lossy WebP", test::noise_webp(290, 218, false)},
      {"BMP", test::bmp_image(290, 218)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const ImageFit fit : {ImageFit{}, TILE, ImageFit{110, 83}}) {
      auto image = decode_image(c.bytes, ORDINARY_LIMITS, fit);
      ASSERT_TRUE(image) << image.error();
      EXPECT_EQ((ImageSize{image->width, image->height}), fitted_size({290, 218}, fit));
    }
  }
}

TEST(ImageDecode, FittedSizeIsTheBoxNeverLarger) {
  struct Case {
    ImageSize size;
    ImageFit fit;
    ImageSize want;
  } cases[] = {
      {{4096, 4096}, {100, 75}, {100, 75}}, {{480, 360}, {96, 54}, {96, 54}},     {{4096, 1}, {100, 75}, {100, 1}},
      {{50, 40}, {100, 75}, {50, 40}},      {{1000, 500}, {0, 100}, {1000, 100}}, {{1000, 500}, {0, 0}, {1000, 500}},
  };
  for (const Case& c : cases) EXPECT_EQ(fitted_size(c.size, c.fit), c.want) << c.size.width << " x " << c.size.height;
}

TEST(ImageDecode, ScaledWhileDecoding) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"png", test::png_image(240, 120)},   {"interlaced png", test::png_of(rgba_pattern(240, 120), 240, 120, true)},
      {"jpeg", test::jpeg_image(240, 120)}, {"webp", test::webp_image(240, 120)},
      {"bmp", test::bmp_image(240, 120)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_image(c.bytes, ORDINARY_LIMITS, ImageFit{60, 25});
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 60);
    EXPECT_EQ(image->height, 25);
    EXPECT_EQ(image->pixels.size(), 60u * 25 * 4);
  }
}

TEST(ImageDecode, InterlacedPngAveragesToThePlainOnesPixels) {
  // Passes come in any order of rows and columns; the cells are the same.
  Pixels px = rgba_pattern(97, 61);
  for (std::size_t i = 3; i < px.size(); i += 16) px[i] = static_cast<std::uint8_t>(i % 251);
  for (const ImageFit fit : {ImageFit{37, 23}, ImageFit{1, 1}, ImageFit{97, 5}, ImageFit{}}) {
    SCOPED_TRACE(fmt::format("{} x {}", fit.width, fit.height));
    auto plain = decode_image(test::png_of(px, 97, 61), ORDINARY_LIMITS, fit);
    auto interlaced = decode_image(test::png_of(px, 97, 61, true), ORDINARY_LIMITS, fit);
    ASSERT_TRUE(plain) << plain.error();
    ASSERT_TRUE(interlaced) << interlaced.error();
    EXPECT_EQ(interlaced->pixels, plain->pixels);
  }
}

TEST(ImageDecode, AveragesDownWeightingColourByAlpha) {
  // 2 x 2 blocks: red beside clear black must stay red, half covered.
  const Pixels px = rgba({RED, {0, 0, 0, 0}, BLUE, BLUE, RED, {0, 0, 0, 0}, BLUE, {0, 0, 255, 55}});
  auto image = decode_image(test::png_of(px, 4, 2), ORDINARY_LIMITS, ImageFit{2, 1});
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->pixels, rgba({{255, 0, 0, 128}, {0, 0, 255, 205}}));

  // Cells of unequal size (5 -> 3) still keep a flat colour flat.
  Pixels flat;
  for (int i = 0; i < 25; ++i) flat.insert(flat.end(), {10, 200, 30, 255});
  auto three = decode_image(test::png_of(flat, 5, 5), ORDINARY_LIMITS, ImageFit{3, 3});
  ASSERT_TRUE(three) << three.error();
  Pixels want;
  for (int i = 0; i < 9; ++i) want.insert(want.end(), {10, 200, 30, 255});
  EXPECT_EQ(three->pixels, want);
}

}  // namespace
}  // namespace lorvey::ui
