/*
 * Builds image files in memory and returns their bytes as strings. Ordinary pictures are computed
 * as pixel arrays and passed to the encoder of their format; several kinds share one helper that
 * owns the encoder's setup and cleanup. The unusual files are made by writing the bytes directly,
 * or by encoding a normal image and then splicing its chunks or segments. Pixels come from
 * formulas or a generator with a fixed seed, so the same arguments give the same picture.
 */
#include "support/test_images.h"

// Before jpeglib.h, which uses FILE without including its header.
#include <cstdio>

#include <jpeglib.h>
#include <spng.h>
#include <stb_image_write.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <vector>

namespace lorvey::test {
namespace {

// Callback for stb_image_write, which hands over the file in pieces; ctx is the string that
// gathers them.
void append(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// Most significant byte first, as PNG stores its numbers: 0x01020304 becomes 01 02 03 04.
void put_be32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s));
}

// The CRC that PNG chunks carry, worked out bit by bit without a table. 0u - (c & 1) is all ones
// when the lowest bit is set and zero otherwise, so the polynomial is applied only for set bits.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// A PNG of raw samples as the file stores them (16-bit: big-endian).
std::string png_encoded(const std::vector<std::uint8_t>& samples, int w, int h, int bit_depth, int colour,
                        bool interlaced, int filters) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx, SPNG_FILTER_CHOICE, filters);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(w);
  ihdr.height = static_cast<std::uint32_t>(h);
  ihdr.bit_depth = static_cast<std::uint8_t>(bit_depth);
  ihdr.color_type = static_cast<std::uint8_t>(colour);
  ihdr.interlace_method = interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
  spng_set_ihdr(ctx, &ihdr);
  // SPNG_ENCODE_FINALIZE also writes the closing IEND chunk, so the buffer fetched next is a
  // complete file.
  int err = spng_encode_image(ctx, samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t len = 0;
  // The buffer passes to the caller here, so it outlives the context and is released with free
  // once copied.
  void* buf = err ? nullptr : spng_get_png_buffer(ctx, &len, &err);
  spng_ctx_free(ctx);
  if (!buf) throw std::runtime_error(std::string("png encoding: ") + spng_strerror(err));
  std::string out(static_cast<const char*>(buf), len);
  std::free(buf);
  return out;
}

}  // namespace

std::vector<std::uint8_t> rgba_pattern(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  // Each byte depends on its index alone, modulo 256: the first pixel is 11, 48, 85 and the next
  // starts at 159. The sequence repeats after 256 bytes, or 64 pixels, so rows are all alike when
  // w is a multiple of 64.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 37 + 11);
  for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;  // opaque: JPEG and BMP keep it
  return px;
}

// Quick uses one fixed filter for the rows; otherwise the encoder chooses among all of PNG's
// filters, which takes longer.
std::string png_of(const std::vector<std::uint8_t>& rgba, int w, int h, bool interlaced, bool quick) {
  return png_encoded(rgba, w, h, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, interlaced,
                     quick ? SPNG_FILTER_CHOICE_UP : SPNG_FILTER_CHOICE_ALL);
}

std::string png_image(int w, int h) { return png_of(rgba_pattern(w, h), w, h); }

std::string jpeg_image(int w, int h, int quality) {
  const auto px = rgba_pattern(w, h);
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  // The 0 after w is the pitch and means rows without padding. As buf starts null, TurboJPEG
  // allocates the output itself, hence tjFree below.
  const int r = tjCompress2(tj, px.data(), w, 0, h, TJPF_RGBA, &buf, &len, TJSAMP_420, quality, 0);
  tjDestroy(tj);
  if (r != 0) throw std::runtime_error("jpeg encoding failed");
  std::string out(reinterpret_cast<const char*>(buf), len);
  tjFree(buf);
  return out;
}

std::string webp_image(int w, int h) {
  const auto px = rgba_pattern(w, h);
  std::uint8_t* data = nullptr;
  const std::size_t n = WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &data);
  std::string out(reinterpret_cast<const char*>(data), n);
  WebPFree(data);
  return out;
}

std::string bmp_image(int w, int h) {
  std::string out;
  const auto px = rgba_pattern(w, h);
  stbi_write_bmp_to_func(append, &out, w, h, 4, px.data());
  return out;
}

std::string large_icon_png(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = px.data() + y * row;
    // Row 0 is computed, as 0 % 16 is 0, so p - row stays inside the buffer. The blue squares
    // change every 128 rows, a multiple of 16, so copying does not shift their edges.
    if (y % 16 != 0) {  // rows change every 16 only: copied, which is quicker to make
      std::copy_n(p - row, row, p);
      continue;
    }
    for (int x = 0; x < w; ++x, p += 4) {
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = static_cast<std::uint8_t>(((x / 128 + y / 128) & 1) ? 200 : 60);
      p[3] = 255;
    }
  }
  // The UP filter stores the difference from the row above, so the copied rows turn into zeros and
  // compress quickly.
  return png_of(px, w, h, false, true);
}

namespace {

// libjpeg's compressor into memory: `set` adjusts it before it starts,
// `fill` gives the samples of each row.
std::string jpeg_written(int w, int h, int components, J_COLOR_SPACE in, int quality,
                         const std::function<void(jpeg_compress_struct&)>& set,
                         const std::function<void(int y, unsigned char* row)>& fill) {
  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  // The error handler has to be in place before jpeg_create_compress, which already reports
  // through it.
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  // libjpeg allocates and enlarges this buffer as it writes; buf and len are final only after
  // jpeg_finish_compress, and the memory is then the caller's to free.
  jpeg_mem_dest(&c, &buf, &len);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = components;
  c.in_color_space = in;
  // The defaults depend on in_color_space, so that is set first. They also reset the colour space
  // and the scan script, so `set` has to run after them and before compression starts.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  set(c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(w) * components);
  for (int y = 0; y < h; ++y) {
    fill(y, row.data());
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<const char*>(buf), len);
  std::free(buf);
  return out;
}

}  // namespace

std::string png16_shaded(int w, int h, bool interlaced) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 6);
  std::uint8_t* p = px.data();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Scales to 16 bits: with w = 4 the red samples are 0, 16383, 32767 and 49151. The products
      // fit 32 bits as long as x + y is at most 65537.
      const std::uint32_t v[3] = {static_cast<std::uint32_t>(x) * 65535 / w, static_cast<std::uint32_t>(y) * 65535 / h,
                                  static_cast<std::uint32_t>(x + y) * 65535 / (w + h)};
      for (std::uint32_t c : v) {
        *p++ = static_cast<std::uint8_t>(c >> 8);
        *p++ = static_cast<std::uint8_t>(c);
      }
    }
  return png_encoded(px, w, h, 16, SPNG_COLOR_TYPE_TRUECOLOR, interlaced, SPNG_FILTER_CHOICE_PAETH);
}

std::string interlaced_icon_png(int w, int h) {
  const std::string flat = large_icon_png(w, h);
  // The same pixels again, decoded by the encoder's peer and interlaced.
  spng_ctx* ctx = spng_ctx_new(0);
  // libspng reads from this memory without copying it, so `flat` has to live until decoding is
  // done.
  spng_set_png_buffer(ctx, flat.data(), flat.size());
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  const int err = spng_decode_image(ctx, px.data(), px.size(), SPNG_FMT_RGBA8, 0);
  spng_ctx_free(ctx);
  if (err) throw std::runtime_error(std::string("png decoding: ") + spng_strerror(err));
  return png_encoded(px, w, h, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, true, SPNG_FILTER_CHOICE_PAETH);
}

namespace {

// RGBA pixels through libwebp's encoder, `config` as given.
std::string webp_encoded(const std::vector<std::uint8_t>& rgba, int w, int h, const WebPConfig& config) {
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) throw std::runtime_error("webp version");
  // The lossless encoder works on ARGB and the lossy one on YUV. This has to be chosen before the
  // import, which converts the pixels to the form selected.
  picture.use_argb = config.lossless;
  picture.width = w;
  picture.height = h;
  std::string out;
  // The writer is a plain function pointer, so the lambda captures nothing and finds the string
  // through custom_ptr. Returning 1 tells libwebp to go on.
  picture.writer = [](const std::uint8_t* data, std::size_t size, const WebPPicture* pic) {
    static_cast<std::string*>(pic->custom_ptr)->append(reinterpret_cast<const char*>(data), size);
    return 1;
  };
  picture.custom_ptr = &out;
  const bool ok = WebPPictureImportRGBA(&picture, rgba.data(), w * 4) && WebPEncode(&config, &picture);
  // Frees the pixel buffers whether or not encoding worked; error_code is left in place for the
  // message below.
  WebPPictureFree(&picture);
  if (!ok) throw std::runtime_error("webp encoding failed: " + std::to_string(picture.error_code));
  return out;
}

WebPConfig webp_defaults(bool lossless) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) throw std::runtime_error("webp version");
  config.lossless = lossless ? 1 : 0;
  return config;
}

}  // namespace

std::string noise_webp(int w, int h, bool lossless, bool colour) {
  // Grey: a byte of noise a pixel, about 16 MB lossless at 4096 x 4096;
  // in colour three.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  // A xorshift generator with a fixed start, so the noise is the same in each run. The start must
  // not be zero, as the shifts and XORs would then yield zero for ever.
  std::uint32_t state = 2463534242u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<std::uint8_t>(state);
  };
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = next();
    px[i + 1] = colour ? next() : px[i];
    px[i + 2] = colour ? next() : px[i];
    px[i + 3] = 255;
  }
  WebPConfig config = webp_defaults(lossless);
  config.method = lossless ? 0 : 2;
  // For lossless WebP the quality sets the effort spent, not the loss, so 0 is fast and still
  // keeps the colours of these opaque pixels exact.
  config.quality = lossless ? 0 : 90;
  // Modes of every block of noise overflow the first partition's 512 KB.
  config.partition_limit = 100;
  return webp_encoded(px, w, h, config);
}

std::string gradient_webp(int w, int h, Shading shading, bool lossless) {
  // t: 0 at the red end, 1 at the other.
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, radius = std::max(std::sqrt(cx * cx + cy * cy), 1.0);
  auto t_at = [&](int x, int y) {
    switch (shading) {
      case Shading::Down:
      case Shading::Fading:
        return h > 1 ? static_cast<double>(y) / (h - 1) : 0.0;
      case Shading::Across:
        return w > 1 ? static_cast<double>(x) / (w - 1) : 0.0;
      case Shading::Radial:
        break;
    }
    return std::min(1.0, std::hypot(x - cx, y - cy) / radius);
  };
  // Red gives way to blue, or with Fading red and alpha drop together and blue stays 0. At t = 0.5
  // this gives 128, 0, 128, 255, or 128, 0, 0, 128 when fading.
  auto colour = [shading](double t) {
    const auto level = [](double v) { return static_cast<std::uint8_t>(std::lround(255 * v)); };
    const bool fading = shading == Shading::Fading;
    return std::array<std::uint8_t, 4>{level(1 - t), 0, fading ? std::uint8_t{0} : level(t),
                                       fading ? level(1 - t) : std::uint8_t{255}};
  };
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = px.data() + y * row;
    // A row of the gradient down is one colour, and across each row is the first.
    if (y > 0 && shading == Shading::Across) {
      std::copy_n(p - row, row, p);
      continue;
    }
    const bool flat = shading == Shading::Down || shading == Shading::Fading;
    // When the row is flat, t depends on y alone, so the colour at x = 0 serves for the whole row.
    const auto one = colour(t_at(0, y));
    for (int x = 0; x < w; ++x, p += 4) {
      const auto c = flat ? one : colour(t_at(x, y));
      std::copy(c.begin(), c.end(), p);
    }
  }
  return webp_encoded(px, w, h, webp_defaults(lossless));
}

std::string one_colour_webp(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = 200;
    px[i + 1] = 120;
    px[i + 2] = 40;
    px[i + 3] = 255;
  }
  WebPConfig config = webp_defaults(false);
  config.method = 0;
  return webp_encoded(px, w, h, config);
}

std::string ink_jpeg(const std::vector<std::uint8_t>& rgba, int w, int h, JpegInk ink) {
  // Files with an Adobe marker by custom store their inks inverted, 255 meaning no ink. The
  // samples are therefore turned over exactly when the marker is written.
  const bool inverted = ink != JpegInk::Cmyk;
  auto set = [ink](jpeg_compress_struct& c) {
    // jpeg_set_colorspace sets write_Adobe_marker itself, so the assignment below has to come
    // after it.
    jpeg_set_colorspace(&c, ink == JpegInk::Ycck ? JCS_YCCK : JCS_CMYK);
    // libjpeg writes the Adobe marker for four colours unless told not to.
    c.write_Adobe_marker = ink != JpegInk::Cmyk;
  };
  return jpeg_written(w, h, 4, JCS_CMYK, 100, set, [&](int y, unsigned char* row) {
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      // The simplest separation: black takes what the three colours share.
      const int k = 255 - std::max({p[0], p[1], p[2]});
      unsigned char* q = row + static_cast<std::size_t>(x) * 4;
      // For RGB 200, 100, 50, k is 55 and the inks are 0, 127 and 191; inverted, the four samples
      // become 255, 128, 64 and 200. Pure black has k = 255 and would divide by zero, so its
      // colour inks are set to 0.
      for (int i = 0; i < 3; ++i) q[i] = static_cast<unsigned char>(k == 255 ? 0 : (255 - p[i] - k) * 255 / (255 - k));
      q[3] = static_cast<unsigned char>(k);
      if (inverted)
        for (int i = 0; i < 4; ++i) q[i] = static_cast<unsigned char>(255 - q[i]);
    }
  });
}

namespace {

constexpr std::string_view PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);

// The length counts the payload alone, while the CRC covers type and payload. An empty chunk thus
// takes 12 bytes: 4 each for length, type and CRC.
std::string png_chunk(std::string_view type, std::string_view payload) {
  std::string out;
  put_be32(out, static_cast<std::uint32_t>(payload.size()));
  std::string body = std::string(type).append(payload);
  out += body;
  put_be32(out, crc32(body));
  return out;
}

}  // namespace

// The result is 33 bytes: the 8 of the signature and an IHDR chunk of 12 + 13. It announces a size
// without pixel data or IEND, so huge dimensions cost no memory here.
std::string png_header_only(std::uint32_t w, std::uint32_t h) {
  std::string ihdr;
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  // The length is given because the string constructor would otherwise stop at the first NUL.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, not interlaced
  return std::string(PNG_SIGNATURE) + png_chunk("IHDR", ihdr);
}

// Encodes a normal picture, takes its compressed stream out of the IDAT chunks and packs it again
// with padding up to about `bytes`. The pixels stay the same. When the picture alone is already
// larger than `bytes`, it is still written whole.
std::string padded_png(int w, int h, PngPadding padding, std::size_t bytes) {
  const std::string plain = large_icon_png(w, h);
  // The signature and IHDR as they are; the zlib stream of every IDAT.
  std::string out = plain.substr(0, PNG_SIGNATURE.size() + 25);
  std::string stream;
  // Each step passes one chunk, its payload and 12 bytes around it. The 25 bytes already taken are
  // the IHDR chunk, 12 + 13.
  for (std::size_t at = out.size(); at + 12 <= plain.size();) {
    const std::size_t length =
        static_cast<unsigned char>(plain[at]) << 24 | static_cast<unsigned char>(plain[at + 1]) << 16 |
        static_cast<unsigned char>(plain[at + 2]) << 8 | static_cast<unsigned char>(plain[at + 3]);
    if (plain.compare(at + 4, 4, "IDAT") == 0) stream += plain.substr(at + 8, length);
    at += 12 + length;
  }
  // Four empty fixed-code blocks, not final, in 40 bits: the data after
  // them starts on a byte as before.
  constexpr std::string_view FOUR_EMPTY_BLOCKS("\x02\x08\x20\x80\x00", 5);
  // Each empty block is 3 header bits and a 7-bit end code, so four make 40 bits or 5 bytes. They
  // yield no output, so the checksum at the end of the stream still holds. They go in after the
  // 2-byte zlib header, as many as fit in `size`.
  auto led_by_empty_blocks = [&](std::size_t size) {
    std::string led = stream.substr(0, 2);  // the zlib header
    led.reserve(size);
    while (led.size() + FOUR_EMPTY_BLOCKS.size() + stream.size() <= size) led += FOUR_EMPTY_BLOCKS;
    return led + stream.substr(2);
  };
  out.reserve(bytes + stream.size() + 64);
  auto put_data = [&](const std::string& data, std::size_t chunk_size) {
    for (std::size_t at = 0; at < data.size(); at += chunk_size) out += png_chunk("IDAT", data.substr(at, chunk_size));
  };
  switch (padding) {
    case PngPadding::EmptyBlocks:
      put_data(led_by_empty_blocks(bytes), 64 << 10);
      break;
    case PngPadding::TinyChunks: {
      // 12 bytes of chunk for each byte: each chunk made once.
      std::vector<std::string> one_byte(256);
      for (int b = 0; b < 256; ++b)
        one_byte[static_cast<std::size_t>(b)] = png_chunk("IDAT", std::string(1, static_cast<char>(b)));
      // A chunk with one byte of data takes 13 bytes of file, so the stream is led up to bytes /
      // 13: for 1,300,000 bytes that is 100,000 chunks at most, unless the picture's own stream is
      // longer.
      for (const char c : led_by_empty_blocks(bytes / 13)) out += one_byte[static_cast<unsigned char>(c)];
      break;
    }
    // The 24 bytes in the loop's sum leave room for what surrounds the data of one IDAT chunk and
    // for the empty IEND.
    case PngPadding::ChunksBeforeData: {
      // Ancillary, private, safe to copy: a decoder skips them.
      const std::string empty = png_chunk("tiNy", "");
      while (out.size() + empty.size() + stream.size() + 24 <= bytes) out += empty;
      put_data(stream, 64 << 10);
      break;
    }
  }
  return out + png_chunk("IEND", "");
}

// Pads with empty comment segments of 4 bytes, the marker and a length of 2 that counts only
// itself. They go either straight after the 2-byte start marker or in front of each scan but the
// first.
std::string padded_jpeg(int w, int h, JpegPadding padding, std::size_t bytes) {
  const std::string plain = padding == JpegPadding::BeforeFrame ? jpeg_image(w, h) : progressive_jpeg(w, h, 64);
  constexpr std::string_view EMPTY_COMMENT("\xFF\xFE\x00\x02", 4);
  // With a picture of 1,000 bytes and `bytes` at 5,000, this is 1,000 comments. The comparison
  // keeps the unsigned subtraction from wrapping when the picture is already larger.
  const std::size_t comments = bytes > plain.size() ? (bytes - plain.size()) / EMPTY_COMMENT.size() : 0;
  std::string lot;
  lot.reserve(comments * EMPTY_COMMENT.size());
  if (padding == JpegPadding::BeforeFrame) {
    for (std::size_t i = 0; i < comments; ++i) lot += EMPTY_COMMENT;
    return plain.substr(0, 2) + lot + plain.substr(2);
  }
  // Every SOS marker but the first (entropy-coded data never holds FF DA).
  std::vector<std::size_t> scans;
  for (std::size_t at = plain.find("\xFF\xDA"); at != std::string::npos; at = plain.find("\xFF\xDA", at + 2))
    scans.push_back(at);
  if (scans.size() < 2) throw std::runtime_error("one scan");
  // The comments are shared equally among the gaps and the remainder is dropped: 1,000 over the 63
  // gaps of 64 scans gives 15 in each. The check above keeps the divisor from being zero.
  for (std::size_t i = 0; i < comments / (scans.size() - 1); ++i) lot += EMPTY_COMMENT;
  std::string out = plain.substr(0, scans[1]);
  for (std::size_t i = 1; i < scans.size(); ++i)
    out += lot + plain.substr(scans[i], (i + 1 < scans.size() ? scans[i + 1] : plain.size()) - scans[i]);
  return out;
}

std::string bmp_one_bit(int w, int h) {
  // BMP rows are padded to 4 bytes: 32 pixels take 4 bytes and 33 take 8.
  const std::uint32_t stride = (static_cast<std::uint32_t>(w) + 31) / 32 * 4;
  // File header, info header and two palette entries of 4 bytes each: the pixels start at byte 62.
  const std::uint32_t pixels_at = 14 + 40 + 8;
  std::string out = "BM";
  auto u16 = [&](std::uint32_t v) { out.append({static_cast<char>(v), static_cast<char>(v >> 8)}); };
  // Low half first, and in u16 low byte first, as BMP is little-endian: 62 is written as 3E 00 00
  // 00.
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  u32(pixels_at + stride * static_cast<std::uint32_t>(h));
  u32(0);
  u32(pixels_at);
  u32(40);
  u32(static_cast<std::uint32_t>(w));
  u32(static_cast<std::uint32_t>(h));
  u16(1);
  u16(1);
  u32(0);
  u32(stride * static_cast<std::uint32_t>(h));
  u32(2835);
  u32(2835);
  u32(2);
  u32(0);
  out += std::string("\x30\x60\xC0\x00\xF0\xE0\x20\x00", 8);  // two colours, blue first
  // One byte holds 8 pixels, and the choice flips with each byte and every 8 rows, so this draws a
  // checkerboard of 8 x 8 squares.
  for (int y = 0; y < h; ++y)
    for (std::uint32_t i = 0; i < stride; ++i)
      out.push_back(((i + static_cast<std::uint32_t>(y) / 8) & 1) ? '\xFF' : '\0');
  return out;
}

// A maximum above 255 makes each PGM sample two bytes, hence the factor 2; all samples are zero,
// which is black.
std::string pgm16(int w, int h) {
  std::string out = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n65535\n";
  out.append(static_cast<std::size_t>(w) * h * 2, '\0');
  return out;
}

// Builds a scan script of exactly `scans` entries and lets libjpeg write by it. With 64, the first
// 11 go to the DC coefficient, the next 44 to four whole AC coefficients and the last 9 to part of
// a fifth.
std::string progressive_jpeg(int w, int h, int scans) {
  // Grey: the DC scan and its refinements, then every AC coefficient alone,
  // first at the coarsest bit and refined down to the last.
  constexpr int top = 10;  // the highest successive-approximation bit libjpeg takes
  std::vector<jpeg_scan_info> script;
  // ah is the bit an earlier scan reached and al the bit this one goes down to; a first pass has
  // ah = 0. Entries beyond `scans` are dropped.
  auto add = [&](int ss, int se, int ah, int al) {
    if (static_cast<int>(script.size()) < scans) script.push_back(jpeg_scan_info{1, {0}, ss, se, ah, al});
  };
  add(0, 0, 0, top);
  for (int al = top - 1; al >= 0; --al) add(0, 0, al + 1, al);
  for (int k = 1; k < 64; ++k) {
    add(k, k, 0, top);
    for (int al = top - 1; al >= 0; --al) add(k, k, al + 1, al);
  }
  // The 64 coefficients take 11 scans each, 704 in all; a larger request leaves the script short
  // and ends here.
  if (static_cast<int>(script.size()) != scans) throw std::runtime_error("too many scans for a grey JPEG");

  // libjpeg keeps only the pointer to the script, so the vector has to live until jpeg_written
  // returns.
  auto set = [&](jpeg_compress_struct& c) {
    c.scan_info = script.data();
    c.num_scans = scans;
  };
  return jpeg_written(w, h, 1, JCS_GRAYSCALE, 90, set, [w](int y, unsigned char* row) {
    for (int x = 0; x < w; ++x) row[x] = static_cast<unsigned char>((x + y) / 16 + (x * y) % 5);
  });
}

std::string jpeg_huffman_over_256() {
  const std::string good = jpeg_image(16, 16);
  // Walks the markers to the first DHT and puts a table of 300 codes in
  // its place.
  std::size_t at = 2;
  while (at + 4 <= good.size() && static_cast<unsigned char>(good[at + 1]) != 0xC4)
    at += 2 + (static_cast<unsigned char>(good[at + 2]) << 8 | static_cast<unsigned char>(good[at + 3]));
  if (at + 4 > good.size()) throw std::runtime_error("no DHT");
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(good.at(i)); };
  const std::size_t length = byte(at + 2) << 8 | byte(at + 3);
  // The segment's first table: class and slot, 16 counts, the symbols.
  std::size_t first = 17;
  for (int i = 0; i < 16; ++i) first += byte(at + 5 + i);
  std::string table(1, good[at + 4]);
  std::string counts(16, '\0');
  // 45 codes of 15 bits and 255 of 16 bits make 300, though a byte can name only 256 symbols. The
  // codes themselves fit their lengths, so only the total is out of range.
  counts[14] = 45;
  counts[15] = static_cast<char>(255);
  table += counts;
  for (int i = 0; i < 300; ++i) table.push_back(static_cast<char>(i & 0xFF));
  table += good.substr(at + 4 + first, length - 2 - first);  // the segment's other tables
  std::string dht = "\xFF\xC4";
  // The new length is high byte first and includes its own two bytes. It has to match the longer
  // table, or a reader would lose the start of the next segment.
  dht.push_back(static_cast<char>((table.size() + 2) >> 8));
  dht.push_back(static_cast<char>((table.size() + 2) & 0xFF));
  return good.substr(0, at) + dht + table + good.substr(at + 2 + length);
}

std::string gif_image() {
  // Header, screen of 1 x 1 with a two-colour table, one image, its LZW data, end.
  static constexpr char gif[] =
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
      ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";
  // The explicit size keeps the NUL bytes within the data and leaves out the one that ends the
  // literal.
  return std::string(gif, sizeof gif - 1);
}

}  // namespace lorvey::test
