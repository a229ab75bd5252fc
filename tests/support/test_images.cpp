#include "support/test_images.h"

// Before jpeglib.h, which uses FILE without including its header.
#include <cstdio>

#include <jpeglib.h>
#include <spng.h>
#include <stb_image_write.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace lorvey::test {
namespace {

void append(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

void put_be32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s));
}

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

}  // namespace

std::vector<std::uint8_t> rgba_pattern(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 37 + 11);
  for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;  // opaque: JPEG and BMP keep it
  return px;
}

std::string png_of(const std::vector<std::uint8_t>& rgba, int w, int h, bool interlaced, bool quick) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  if (quick) spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(w);
  ihdr.height = static_cast<std::uint32_t>(h);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  ihdr.interlace_method = interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
  spng_set_ihdr(ctx, &ihdr);
  int err = spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t len = 0;
  void* buf = err ? nullptr : spng_get_png_buffer(ctx, &len, &err);
  spng_ctx_free(ctx);
  if (!buf) throw std::runtime_error(std::string("png encoding: ") + spng_strerror(err));
  std::string out(static_cast<const char*>(buf), len);
  std::free(buf);
  return out;
}

std::string png_image(int w, int h) { return png_of(rgba_pattern(w, h), w, h); }

std::string jpeg_image(int w, int h, int quality) {
  const auto px = rgba_pattern(w, h);
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long len = 0;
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
  return png_of(px, w, h, false, true);
}

std::string png_header_only(std::uint32_t w, std::uint32_t h) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  put_be32(out, 13);
  std::string chunk = "IHDR";
  put_be32(chunk, w);
  put_be32(chunk, h);
  chunk += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, not interlaced
  out += chunk;
  put_be32(out, crc32(chunk));
  return out;
}

std::string pgm16(int w, int h) {
  std::string out = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n65535\n";
  out.append(static_cast<std::size_t>(w) * h * 2, '\0');
  return out;
}

std::string progressive_jpeg(int w, int h, int scans) {
  // Grey: the DC scan and its refinements, then every AC coefficient alone,
  // first at the coarsest bit and refined down to the last.
  constexpr int top = 10;  // the highest successive-approximation bit libjpeg takes
  std::vector<jpeg_scan_info> script;
  auto add = [&](int ss, int se, int ah, int al) {
    if (static_cast<int>(script.size()) < scans) script.push_back(jpeg_scan_info{1, {0}, ss, se, ah, al});
  };
  add(0, 0, 0, top);
  for (int al = top - 1; al >= 0; --al) add(0, 0, al + 1, al);
  for (int k = 1; k < 64; ++k) {
    add(k, k, 0, top);
    for (int al = top - 1; al >= 0; --al) add(k, k, al + 1, al);
  }
  if (static_cast<int>(script.size()) != scans) throw std::runtime_error("too many scans for a grey JPEG");

  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  jpeg_mem_dest(&c, &buf, &len);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  c.scan_info = script.data();
  c.num_scans = scans;
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      row[static_cast<std::size_t>(x)] = static_cast<unsigned char>((x + y) / 16 + (x * y) % 5);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<const char*>(buf), len);
  std::free(buf);
  return out;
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
  counts[14] = 45;
  counts[15] = static_cast<char>(255);
  table += counts;
  for (int i = 0; i < 300; ++i) table.push_back(static_cast<char>(i & 0xFF));
  table += good.substr(at + 4 + first, length - 2 - first);  // the segment's other tables
  std::string dht = "\xFF\xC4";
  dht.push_back(static_cast<char>((table.size() + 2) >> 8));
  dht.push_back(static_cast<char>((table.size() + 2) & 0xFF));
  return good.substr(0, at) + dht + table + good.substr(at + 2 + length);
}

std::string gif_image() {
  // Header, screen of 1 x 1 with a two-colour table, one image, its LZW data, end.
  static constexpr char gif[] =
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
      ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";
  return std::string(gif, sizeof gif - 1);
}

}  // namespace lorvey::test
