#pragma once
// Pictures made on the spot for the image tests and benchmarks: valid files
// of each format the window reads, and the hostile ones a TV could send.

#include <cstdint>
#include <string>
#include <vector>

namespace lorvey::test {

// w x h RGBA pixels, opaque, that change from pixel to pixel.
std::vector<std::uint8_t> rgba_pattern(int w, int h);

// Encoders (libspng, libturbojpeg, libwebp lossless, stb's 32-bit BMP);
// a quick PNG tries one row filter only.
std::string png_of(const std::vector<std::uint8_t>& rgba, int w, int h, bool interlaced = false, bool quick = false);
std::string png_image(int w, int h);
std::string jpeg_image(int w, int h, int quality = 90);
std::string webp_image(int w, int h);
std::string bmp_image(int w, int h);

// A w x h PNG of smooth shading, small for its size (4096 x 4096 is about
// 65 KB), as large channel icons are.
std::string large_icon_png(int w, int h);

// Costly to decode but small on the wire, as a hostile TV would send:
// a w x h 16-bit RGB PNG of smooth shading, every row Paeth-filtered,
// interlaced or not; an 8-bit interlaced one of large_icon_png's shading,
// Paeth too; a WebP of noise, lossless or lossy, grey or in colour.
std::string png16_shaded(int w, int h, bool interlaced);
std::string interlaced_icon_png(int w, int h);
std::string noise_webp(int w, int h, bool lossless, bool colour = false);

// Smooth shading as ImageMagick draws it: red at the top to blue at the
// bottom, the same turned (left to right), radial (red in the middle), or
// red at the top fading to clear. Encoded as an encoder's defaults do, so
// lossless ones are a few KB at any size.
enum class Shading { Down, Across, Radial, Fading };
std::string gradient_webp(int w, int h, Shading shading, bool lossless);
// A w x h lossy WebP of one colour, as the encoder writes it: every
// macroblock skipped, a few bytes for any size.
std::string one_colour_webp(int w, int h);

// Pictures whose decoders must work through their bytes before a first row
// comes out: large_icon_png(w, h) with its image data led by empty
// deflate blocks (four in five bytes), the same in IDAT chunks of a byte
// each, or with empty ancillary chunks before its image data; a baseline
// JPEG with empty comments before its frame, or a progressive one with
// them before each of its scans. Each about `bytes` long.
enum class PngPadding { EmptyBlocks, TinyChunks, ChunksBeforeData };
std::string padded_png(int w, int h, PngPadding padding, std::size_t bytes);
enum class JpegPadding { BeforeFrame, BetweenScans };
std::string padded_jpeg(int w, int h, JpegPadding padding, std::size_t bytes);

// A w x h BMP of one bit a pixel, a checkerboard of two colours: the most
// pixels a BMP gives for its bytes.
std::string bmp_one_bit(int w, int h);

// How a four-colour JPEG stores its ink: CMYK as written (no Adobe
// marker), Adobe's inverted CMYK, or YCCK (Adobe, inverted).
enum class JpegInk { Cmyk, AdobeCmyk, Ycck };
// A w x h JPEG whose pixel colour `rgba` would give, stored as ink.
std::string ink_jpeg(const std::vector<std::uint8_t>& rgba, int w, int h, JpegInk ink);

// The PNG signature and an IHDR chunk (with its CRC) claiming w x h, and
// nothing after it.
std::string png_header_only(std::uint32_t w, std::uint32_t h);
// A binary 16-bit greyscale PGM ("P5", maximum 65535) of w x h, all dark.
std::string pgm16(int w, int h);
// A w x h grey progressive JPEG of `scans` scans (at most 704).
std::string progressive_jpeg(int w, int h, int scans);
// A small baseline JPEG whose first Huffman table counts add up to 300.
std::string jpeg_huffman_over_256();
// A 1 x 1 GIF.
std::string gif_image();

}  // namespace lorvey::test
