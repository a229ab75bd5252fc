#include "platform/ui/image_cache.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <webp/encode.h>

#include "platform/ui/headless.h"

namespace lorvey::ui {
namespace {

std::vector<std::uint8_t> pattern(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 37 + 11);
  for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;  // opaque: JPEG/BMP keep it
  return px;
}

void append(void* ctx, void* data, int size) {
  static_cast<Bytes*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

Bytes png(int w, int h) {
  Bytes out;
  auto px = pattern(w, h);
  stbi_write_png_to_func(append, &out, w, h, 4, px.data(), w * 4);
  return out;
}
Bytes bmp(int w, int h) {
  Bytes out;
  auto px = pattern(w, h);
  stbi_write_bmp_to_func(append, &out, w, h, 4, px.data());
  return out;
}
Bytes jpeg(int w, int h) {
  Bytes out;
  auto px = pattern(w, h);
  stbi_write_jpg_to_func(append, &out, w, h, 4, px.data(), 90);
  return out;
}
Bytes webp(int w, int h) {
  auto px = pattern(w, h);
  std::uint8_t* data = nullptr;
  std::size_t n = WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &data);
  Bytes out(reinterpret_cast<const char*>(data), n);
  WebPFree(data);
  return out;
}

// A PNG signature and header claiming a size, and no pixel data at all.
Bytes png_header_only(std::uint32_t w, std::uint32_t h) {
  Bytes b("\x89PNG\r\n\x1a\n", 8);
  auto be32 = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>(v >> s));
  };
  be32(13);
  b += "IHDR";
  be32(w);
  be32(h);
  b += std::string("\x08\x06\x00\x00\x00", 5);
  be32(0);  // CRC
  return b;
}

TEST(DecodeImage, EveryFormat) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool exact;
  } cases[] = {
      {"png", png(3, 2), true},
      {"bmp", bmp(3, 2), true},
      {"webp", webp(3, 2), true},
      {"jpeg", jpeg(3, 2), false},  // lossy
  };
  const auto want = pattern(3, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_image(c.bytes);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    ASSERT_EQ(image->pixels.size(), 24u);
    if (c.exact) {
      EXPECT_EQ(image->pixels, want);
    }
  }
}

TEST(DecodeImage, RefusesOversizeBeforeDecoding) {
  // The header alone says too large: refused without touching the pixels
  // (which are not even there).
  auto huge = decode_image(png_header_only(5000, 5000));
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().find("too large"), std::string::npos) << huge.error();

  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {{"png", png(4097, 1)}, {"webp", webp(1, 4097)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_image(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("too large"), std::string::npos) << r.error();
  }
  EXPECT_TRUE(decode_image(png(4096, 1)));
  EXPECT_FALSE(decode_image(png(17, 1), ImageLimits{16, 16}));
}

TEST(DecodeImage, DamagedOrForeign) {
  Bytes truncated = png(8, 8);
  truncated.resize(truncated.size() / 2);
  Bytes bad_webp = webp(4, 4);
  bad_webp.resize(20);
  for (const Bytes& b : {Bytes(), Bytes("GIF89a....."), truncated, bad_webp}) {
    auto r = decode_image(b);
    EXPECT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
  }
}

struct CacheFixture : ::testing::Test {
  FakeTextureBackend textures;
  RecordingRepaintScheduler repaint;
  ImageCache cache{textures, &repaint};
  static std::shared_ptr<const Bytes> bytes(Bytes b) {
    return std::make_shared<const Bytes>(std::move(b));
  }
};

TEST_F(CacheFixture, DecodesOnWorkerUploadsOnMainThread) {
  auto first = cache.request("bytes://icon/12.png", bytes(png(5, 4)));
  EXPECT_EQ(first.state, ImageCache::State::Loading);
  cache.wait_idle();
  EXPECT_GE(repaint.immediate(), 1);  // the window is woken for the upload
  EXPECT_EQ(cache.lookup("bytes://icon/12.png").state, ImageCache::State::Loading);
  EXPECT_EQ(cache.upload_ready(), 1);
  auto ready = cache.request("bytes://icon/12.png", nullptr);  // known: bytes not needed
  EXPECT_EQ(ready.state, ImageCache::State::Ready);
  EXPECT_EQ(ready.size.x, 5);
  EXPECT_EQ(ready.size.y, 4);
  EXPECT_NE(ready.texture, nullptr);
  EXPECT_EQ(textures.live(), 1);

  cache.forget("bytes://icon/12.png");
  EXPECT_EQ(textures.live(), 0);
  EXPECT_EQ(cache.lookup("bytes://icon/12.png").state, ImageCache::State::Missing);
}

TEST_F(CacheFixture, FailuresAndForeignIds) {
  auto foreign = cache.request("file:///etc/passwd", bytes(png(2, 2)));
  EXPECT_EQ(foreign.state, ImageCache::State::Failed);
  cache.request("bytes://big.png", bytes(png(4097, 1)));
  cache.request("bytes://junk", bytes("not an image"));
  cache.wait_idle();
  EXPECT_EQ(cache.upload_ready(), 0);
  auto big = cache.lookup("bytes://big.png");
  EXPECT_EQ(big.state, ImageCache::State::Failed);
  EXPECT_NE(big.error.find("too large"), std::string::npos);
  EXPECT_EQ(cache.lookup("bytes://junk").state, ImageCache::State::Failed);
  EXPECT_EQ(textures.uploaded(), 0);
}

TEST_F(CacheFixture, ForgettingDuringDecodeDropsTheResult) {
  for (int i = 0; i < 20; ++i) {
    std::string id = "bytes://thumb/" + std::to_string(i);
    cache.request(id, bytes(png(64, 64)));
    cache.forget(id);
  }
  cache.request("bytes://thumb/0", bytes(png(2, 3)));  // the same id again, new bytes
  cache.wait_idle();
  EXPECT_EQ(cache.upload_ready(), 1);
  EXPECT_EQ(cache.lookup("bytes://thumb/0").size.y, 3);
  EXPECT_EQ(cache.lookup("bytes://thumb/1").state, ImageCache::State::Missing);
  EXPECT_EQ(textures.live(), 1);
}

}  // namespace
}  // namespace lorvey::ui
