/*
 * Builds encoded test pictures in memory from short names, for timing how they decode. The table
 * in bench_pictures() gives the names with a description of each, and picture() turns one name
 * into the bytes of a PNG, JPEG, BMP or WebP. The two are tied only by the spelling of the names,
 * so a new picture needs an entry in both. The encoding itself is done by the test support
 * helpers, with sizes and options chosen here.
 */
#pragma once
// The pictures the picture benches decode, by name: ordinary icons of each
// format, and the costly ones a hostile TV could send, each at most a TV
// reply's 8 MB unless its name says otherwise, and those of WebP as large
// as the window's memory budget lets through.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/test_images.h"
#include "support/webp_by_hand.h"

namespace lorvey::bench {

// An ordinary channel icon's shading.
inline std::vector<std::uint8_t> icon_pixels(int w, int h) {
  // The cast comes first so that the whole product is computed as size_t. Four bytes a pixel: 290
  // x 218 takes 252,880 bytes.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows follow one another without padding: at width 290, pixel (1, 1) is number 291 and
      // starts at byte 1164.
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      // Red grows to the right and green downwards. The integer division stays below 255: at width
      // 290 the last column gives 289 * 255 / 290 = 254. A width of 0 never gets here, as the
      // inner loop then does not run.
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      // Blue makes a chequerboard of 32-pixel squares: (0, 0) gives 60, (32, 0) gives 200, and
      // (32, 32) gives 60 again, since 1 + 1 is even.
      p[2] = static_cast<std::uint8_t>(((x / 32 + y / 32) & 1) ? 200 : 60);
      p[3] = 255;
    }
  return px;
}

// One row of the table. Both pointers are to string literals, so copies of a row stay valid for
// the whole run.
struct BenchPicture {
  // The exact, case-sensitive key that picture() compares with.
  const char* name;
  const char* what;
};

// 8,388,608 bytes, the size handed to the padding helpers below.
inline constexpr std::size_t TV_REPLY = 8 << 20;

// Every name picture() knows, in the order the benches list them.
inline const std::vector<BenchPicture>& bench_pictures() {
  // Built at the first call and kept until exit, so the reference returned stays good. Some
  // descriptions say "the same" of an earlier entry and lose their meaning if the rows are
  // reordered.
  static const std::vector<BenchPicture> all = {
      {"icon", "an ordinary 290 x 218 PNG"},
      {"icon-jpeg", "an ordinary 290 x 218 JPEG"},
      {"icon-webp", "an ordinary 290 x 218 lossy WebP"},
      {"icon-webp-lossless", "an ordinary 290 x 218 lossless WebP"},
      {"icon-bmp", "an ordinary 290 x 218 BMP"},
      {"large-png", "4096 x 4096 PNG of smooth shading, about 80 KB"},
      {"png16-interlaced", "4096 x 4096 16-bit interlaced PNG"},
      {"png8-interlaced", "4096 x 4096 8-bit interlaced PNG"},
      {"png16-paeth", "4096 x 4096 16-bit PNG, every row Paeth"},
      {"png-empty-blocks", "large-png led by 8 MB of empty deflate blocks"},
      {"png-tiny-chunks", "the same in IDAT chunks of a byte"},
      {"png-chunks-first", "large-png after 8 MB of empty ancillary chunks"},
      {"jpeg-progressive", "2048 x 2048 in 480 scans"},
      {"jpeg-cmyk", "an ordinary icon in Adobe CMYK"},
      {"jpeg-progressive-4096", "4096 x 4096 grey in 64 scans, the largest the memory budget lets through"},
      {"jpeg-4096", "4096 x 4096 baseline"},
      {"jpeg-comments-first", "4096 x 4096 baseline after 8 MB of empty comments"},
      {"jpeg-comments-between", "2048 x 2048 progressive of 64 scans, 8 MB of empty comments between them"},
      {"bmp-one-bit", "4096 x 4096 of one bit a pixel (2 MB)"},
      {"webp-lossless", "lossless noise, 4096 x 1984"},
      {"webp-lossy", "lossy noise, 4096 x 1216"},
      {"webp-lossless-4096", "lossless noise, 4096 x 4096 (16 MB)"},
      {"webp-lossless-colour", "lossless noise in colour, 1672 x 1672"},
      {"webp-lossy-colour", "lossy noise in colour, 2048 x 1024"},
      {"webp-gradient-4080", "lossless gradient, red to blue, 4080 x 4080"},
      {"webp-gradient-2048", "lossless gradient, 2048 x 2048"},
      {"webp-gradient-alpha-4080", "lossless gradient, red to clear, 4080 x 4080"},
      {"webp-gradient-alpha-2048", "lossless gradient, red to clear, 2048 x 2048"},
      {"webp-gradient-rotated-4080", "lossless gradient, left to right, 4080 x 4080"},
      {"webp-gradient-radial-4080", "lossless radial gradient, 4080 x 4080"},
      {"webp-gradient-lossy-4080", "lossy gradient, 4080 x 4080"},
      {"webp-lossy-one-colour", "lossy of one colour, 4080 x 4080: every macroblock skipped"},
      {"webp-gradient-lossy-alpha-4080", "lossy gradient, red to clear, 4080 x 4080"},
      {"webp-gradient-lossy-alpha-2048", "lossy gradient, red to clear, 2048 x 2048"},
      {"webp-one-colour", "lossless by hand, 4080 x 4080, no bits a pixel"},
      {"webp-every-transform", "lossless by hand, 4080 x 4080, predictor 13, cross-colour, subtract-green"},
      {"webp-colour-cache", "lossless by hand, 4080 x 4080, every pixel from the colour cache"},
      {"webp-short-copies", "lossless by hand, 4080 x 4080, copies of one pixel"},
      {"webp-long-copies", "lossless by hand, 4080 x 4080, copies of 4096 pixels"},
      {"webp-one-colour-2048", "the same, 2048 x 2048"},
      {"webp-every-transform-2048", "the same, 2048 x 2048"},
      {"webp-colour-cache-2048", "the same, 2048 x 2048"},
      {"webp-every-transform-1990",
       "the same under every transform, 1990 x 1990: as many pixels as a lossless WebP may have"},
      {"webp-colour-cache-1990", "the same from the colour cache, 1990 x 1990"},
      {"webp-alpha-transforms",
       "lossy of one colour, 3640 x 3640, alpha by hand under every transform, gradient filter"},
      {"webp-alpha-cache", "lossy of one colour, 3640 x 3640, alpha by hand from the colour cache, gradient filter"},
      {"webp-alpha-transforms-2048", "the same, 2048 x 2048"},
      {"webp-alpha-transforms-1340", "the same, 1340 x 1340: as many pixels as a lossy WebP with alpha may have"},
  };
  return all;
}

// Compares the whole name with each known one in turn, so a name that begins another, such as
// webp-alpha-transforms, cannot be mistaken for it. Nothing is kept here between calls: asking
// twice runs the helper twice, so a bench should fetch the bytes before its clock starts.
inline std::optional<std::string> picture(const std::string& name) {
  using namespace lorvey::test;
  // The size is given to both the shading and the encoder, and the two must agree, since the pixel
  // buffer does not carry its width.
  if (name == "icon") return png_of(icon_pixels(290, 218), 290, 218);
  if (name == "icon-jpeg") return jpeg_image(290, 218);
  // The third argument picks the coding: false for lossy, true for lossless.
  if (name == "icon-webp") return noise_webp(290, 218, false);
  if (name == "icon-webp-lossless") return webp_image(290, 218);
  if (name == "icon-bmp") return bmp_image(290, 218);
  if (name == "large-png") return large_icon_png(4096, 4096);
  // The last argument asks for interlacing; png16-paeth below calls the same helper without it.
  if (name == "png16-interlaced") return png16_shaded(4096, 4096, true);
  if (name == "png8-interlaced") return interlaced_icon_png(4096, 4096);
  if (name == "png16-paeth") return png16_shaded(4096, 4096, false);
  if (name == "png-empty-blocks") return padded_png(4096, 4096, PngPadding::EmptyBlocks, TV_REPLY);
  if (name == "png-tiny-chunks") return padded_png(4096, 4096, PngPadding::TinyChunks, TV_REPLY);
  if (name == "png-chunks-first") return padded_png(4096, 4096, PngPadding::ChunksBeforeData, TV_REPLY);
  // The third argument is the number of scans.
  if (name == "jpeg-progressive") return progressive_jpeg(2048, 2048, 480);
  if (name == "jpeg-cmyk") return ink_jpeg(icon_pixels(290, 218), 290, 218, JpegInk::AdobeCmyk);
  if (name == "jpeg-progressive-4096") return progressive_jpeg(4096, 4096, 64);
  if (name == "jpeg-4096") return jpeg_image(4096, 4096);
  if (name == "jpeg-comments-first") return padded_jpeg(4096, 4096, JpegPadding::BeforeFrame, TV_REPLY);
  if (name == "jpeg-comments-between") return padded_jpeg(2048, 2048, JpegPadding::BetweenScans, TV_REPLY);
  // A row of 4096 one-bit pixels is 512 bytes, already a multiple of four as BMP rows must be, so
  // the pixels take 2,097,152 bytes. At four bytes a pixel they unfold to 67,108,864.
  if (name == "bmp-one-bit") return bmp_one_bit(4096, 4096);
  // Noise as large as a TV's reply may be; 4096 x 4096 is past it.
  if (name == "webp-lossless") return noise_webp(4096, 1984, true);
  if (name == "webp-lossy") return noise_webp(4096, 1216, false);
  // Grey noise comes to about a byte a pixel: 16,777,216 here, twice TV_REPLY, while the 1984 rows
  // of webp-lossless make 8,126,464 and stay under it.
  if (name == "webp-lossless-4096") return noise_webp(4096, 4096, true);
  // The fourth argument adds colour, hence the smaller side: at three bytes a pixel, 1672 x 1672
  // comes to 8,386,752, just under the 8,388,608 of TV_REPLY.
  if (name == "webp-lossless-colour") return noise_webp(1672, 1672, true, true);
  if (name == "webp-lossy-colour") return noise_webp(2048, 1024, false, true);
  // For gradients the shading sets the direction or the fade to clear, and the last argument is
  // true for lossless.
  if (name == "webp-gradient-4080") return gradient_webp(4080, 4080, Shading::Down, true);
  if (name == "webp-gradient-2048") return gradient_webp(2048, 2048, Shading::Down, true);
  if (name == "webp-gradient-alpha-4080") return gradient_webp(4080, 4080, Shading::Fading, true);
  if (name == "webp-gradient-alpha-2048") return gradient_webp(2048, 2048, Shading::Fading, true);
  if (name == "webp-gradient-rotated-4080") return gradient_webp(4080, 4080, Shading::Across, true);
  if (name == "webp-gradient-radial-4080") return gradient_webp(4080, 4080, Shading::Radial, true);
  if (name == "webp-gradient-lossy-4080") return gradient_webp(4080, 4080, Shading::Down, false);
  // 4080 is 255 macroblocks of 16 pixels, so the picture is 65,025 whole ones with none cut at an
  // edge.
  if (name == "webp-lossy-one-colour") return one_colour_webp(4080, 4080);
  if (name == "webp-gradient-lossy-alpha-4080") return gradient_webp(4080, 4080, Shading::Fading, false);
  if (name == "webp-gradient-lossy-alpha-2048") return gradient_webp(2048, 2048, Shading::Fading, false);
  // The tricks share one size, so that their times compare the coding and not the pixel count; the
  // 2048 set below repeats three of them on about a quarter of the pixels.
  if (name == "webp-one-colour") return lossless_webp_by_hand(4080, 4080, LosslessTrick::OneColour);
  if (name == "webp-every-transform") return lossless_webp_by_hand(4080, 4080, LosslessTrick::EveryTransform);
  if (name == "webp-colour-cache") return lossless_webp_by_hand(4080, 4080, LosslessTrick::ColourCache);
  if (name == "webp-short-copies") return lossless_webp_by_hand(4080, 4080, LosslessTrick::ShortCopies);
  if (name == "webp-long-copies") return lossless_webp_by_hand(4080, 4080, LosslessTrick::LongCopies);
  if (name == "webp-one-colour-2048") return lossless_webp_by_hand(2048, 2048, LosslessTrick::OneColour);
  if (name == "webp-every-transform-2048") return lossless_webp_by_hand(2048, 2048, LosslessTrick::EveryTransform);
  if (name == "webp-colour-cache-2048") return lossless_webp_by_hand(2048, 2048, LosslessTrick::ColourCache);
  // 1990 x 1990 is 3,960,100 pixels, which the table calls the most a lossless WebP may have. The
  // 2048 and 4080 sizes are beyond that, so this number and the table's text have to follow the
  // limit if it moves.
  if (name == "webp-every-transform-1990") return lossless_webp_by_hand(1990, 1990, LosslessTrick::EveryTransform);
  if (name == "webp-colour-cache-1990") return lossless_webp_by_hand(1990, 1990, LosslessTrick::ColourCache);
  // Here the limit named in the table is for lossy with alpha, and 1340 x 1340 is 1,795,600
  // pixels. The trick shapes the alpha plane only, the colour being uniform, and the closing 3
  // selects WebP's gradient filter for alpha.
  if (name == "webp-alpha-transforms-1340")
    return lossy_webp_with_alpha_by_hand(1340, 1340, LosslessTrick::EveryTransform, 3);
  if (name == "webp-alpha-transforms-2048")
    return lossy_webp_with_alpha_by_hand(2048, 2048, LosslessTrick::EveryTransform, 3);
  if (name == "webp-alpha-transforms")
    return lossy_webp_with_alpha_by_hand(3640, 3640, LosslessTrick::EveryTransform, 3);
  if (name == "webp-alpha-cache") return lossy_webp_with_alpha_by_hand(3640, 3640, LosslessTrick::ColourCache, 3);
  // An unknown name gives no value rather than an empty string, so a caller can tell a misspelt
  // name from picture data.
  return std::nullopt;
}

}  // namespace lorvey::bench
