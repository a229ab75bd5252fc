#include "tray/tray_icon.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <string>

#include "platform/app_icon.h"
#include "support/gcc_warnings.h"

namespace lorvey {
namespace {

TrayImage filled(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  TrayImage image{w, h, {}};
  for (int i = 0; i < w * h; ++i) {
    // g++ 12 at -O2 and above sees this insert overflow a four-byte vector:
    // a false -Wstringop-overflow (GCC bug 106199).
    LORVEY_GCC_WARNING_OFF("-Wstringop-overflow")
    image.pixels.insert(image.pixels.end(), {r, g, b, a});
    LORVEY_GCC_WARNING_ON()
  }
  return image;
}

std::string png_of(int w, int h) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4, 200);
  std::string bytes;
  stbi_write_png_to_func(
      [](void* out, void* data, int size) {
        static_cast<std::string*>(out)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
      },
      &bytes, w, h, 4, pixels.data(), w * 4);
  return bytes;
}

TEST(TrayIcon, EmbeddedIconBecomesA64PixelArgbPixmap) {
  auto original = decode_tray_image(app_icon_png());
  ASSERT_TRUE(original) << original.error();
  ASSERT_EQ(original->width, 256);
  auto pixmap = tray_icon_pixmap(app_icon_png());
  ASSERT_TRUE(pixmap) << pixmap.error();
  ASSERT_EQ(pixmap->width, 64);
  ASSERT_EQ(pixmap->height, 64);
  ASSERT_EQ(pixmap->argb.size(), 64u * 64u * 4u);

  // Each pixel is close to the average of its 4 x 4 block of the original,
  // channel for channel, in the order A, R, G, B. A flipped, shifted or
  // channel-swapped result is far off somewhere on a drawn icon.
  int worst = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      double sum[4] = {0, 0, 0, 0};
      double alpha = 0;
      for (int dy = 0; dy < 4; ++dy)
        for (int dx = 0; dx < 4; ++dx) {
          const std::uint8_t* p = &original->pixels[(static_cast<std::size_t>(y * 4 + dy) * 256 + (x * 4 + dx)) * 4];
          for (int c = 0; c < 3; ++c) sum[c] += p[c] * (p[3] / 255.0);
          alpha += p[3];
        }
      const auto* q = reinterpret_cast<const unsigned char*>(&pixmap->argb[(static_cast<std::size_t>(y) * 64 + x) * 4]);
      worst = std::max(worst, std::abs(q[0] - static_cast<int>(alpha / 16)));
      if (q[0] > 128) {  // colour is only meaningful where the icon is solid
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(q[1 + c] - static_cast<int>(sum[c] / (alpha / 255.0))));
      }
    }
  }
  EXPECT_LE(worst, 32);  // Lanczos lobes sharpen edges a little; a filter that is not widened reaches ~70
}

TEST(TrayIcon, LanczosKeepsFlatColourAndIdentity) {
  struct Case {
    int from, to;
  };
  for (const Case c : {Case{256, 64}, Case{3, 64}, Case{64, 64}, Case{100, 7}}) {
    SCOPED_TRACE(c.from);
    TrayImage out = resize_lanczos3(filled(c.from, c.from, 10, 120, 250, 255), c.to, c.to);
    ASSERT_EQ(out.pixels.size(), static_cast<std::size_t>(c.to) * c.to * 4);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
      ASSERT_EQ(out.pixels[i], 10);
      ASSERT_EQ(out.pixels[i + 1], 120);
      ASSERT_EQ(out.pixels[i + 2], 250);
      ASSERT_EQ(out.pixels[i + 3], 255);
    }
  }
  // Same size: every pixel as it was.
  TrayImage noise{5, 5, {}};
  for (int i = 0; i < 100; ++i) noise.pixels.push_back(static_cast<std::uint8_t>((i * 37) % 256));
  EXPECT_EQ(resize_lanczos3(noise, 5, 5).pixels, noise.pixels);
}

TEST(TrayIcon, TransparentPixelsLendNoColour) {
  // Opaque blue on the left half, transparent red on the right.
  TrayImage image = filled(64, 64, 0, 0, 255, 255);
  for (int y = 0; y < 64; ++y)
    for (int x = 32; x < 64; ++x) {
      std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * 64 + x) * 4];
      p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 0;
    }
  TrayImage out = resize_lanczos3(image, 16, 16);
  for (int x = 0; x < 16; ++x) {
    const std::uint8_t* p = &out.pixels[(8 * 16 + static_cast<std::size_t>(x)) * 4];
    if (p[3] == 0) continue;
    EXPECT_EQ(p[0], 0) << x;
    EXPECT_EQ(p[2], 255) << x;
  }
}

TEST(TrayIcon, BrokenOrHugeImagesAreRefused) {
  const std::string png = png_of(2, 2);
  ASSERT_TRUE(decode_tray_image(png));
  for (const std::string& bytes :
       {std::string(), std::string("not a picture"), png.substr(0, png.size() / 2), png_of(4097, 1)}) {
    EXPECT_FALSE(decode_tray_image(bytes)) << bytes.size();
    EXPECT_FALSE(tray_icon_pixmap(bytes));
  }
}

TEST(TrayIcon, PixmapBytesAreAlphaRedGreenBlue) {
  TrayPixmap pixmap = to_argb_pixmap(filled(1, 2, 1, 2, 3, 4));
  EXPECT_EQ(pixmap.width, 1);
  EXPECT_EQ(pixmap.height, 2);
  EXPECT_EQ(pixmap.argb, std::string("\x04\x01\x02\x03\x04\x01\x02\x03", 8));
}

}  // namespace
}  // namespace lorvey
