/*
 * Follows encoded images through the cache: request queues a decode, workers carry it out,
 * upload_ready turns finished results into textures on the calling thread, and lookup reports the
 * state. After wait_idle the results are decoded but still wait for the next upload_ready, which
 * makes the threaded part repeatable. An upload_ready call also marks the start of a frame, and
 * the budgets judge by frames which images are still in use, so the order of upload, request and
 * wait matters. Fake textures count uploads and bytes.
 */
#include "platform/ui/image_cache.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/headless.h"
#include "support/image_limits.h"
#include "support/test_images.h"

namespace lorvey::ui {
namespace {

using test::png_image;

struct CacheFixture : ::testing::Test {
  FakeTextureBackend textures;
  RecordingRepaintScheduler repaint;
  // Declared after the backend and the scheduler it refers to, so it is destroyed before them.
  ImageCache cache{textures, &repaint, test::stretched_image_limits()};
  static std::shared_ptr<const Bytes> bytes(Bytes b) { return std::make_shared<const Bytes>(std::move(b)); }
};

TEST_F(CacheFixture, DecodesOnWorkerUploadsOnMainThread) {
  auto first = cache.request("bytes://icon/12.png", bytes(png_image(5, 4)));
  EXPECT_EQ(first.state, ImageCache::State::Loading);
  cache.wait_idle();
  EXPECT_GE(repaint.immediate(), 1);  // the window is woken for the upload
  // Decoded is not yet Ready: there is no texture until upload_ready runs, so the image still
  // counts as loading.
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
  // The bytes are a valid picture, so it is the id that is refused, and request says so at once
  // without waiting for a decode.
  auto foreign = cache.request("file:///etc/passwd", bytes(png_image(2, 2)));
  EXPECT_EQ(foreign.state, ImageCache::State::Failed);
  // Few pixels in all, but one side is too long: the limit holds for each side, not just for the
  // area.
  cache.request("bytes://big.png", bytes(png_image(4097, 1)));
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
    cache.request(id, bytes(png_image(64, 64)));
    cache.forget(id);
  }
  // A decode of the old 64 x 64 bytes may still be under way for this id. The height of 3 below
  // shows that the new bytes won, so a result has to be matched to its request and not to the id
  // alone.
  cache.request("bytes://thumb/0", bytes(png_image(2, 3)));  // the same id again, new bytes
  cache.wait_idle();
  EXPECT_EQ(cache.upload_ready(), 1);
  EXPECT_EQ(cache.lookup("bytes://thumb/0").size.y, 3);
  EXPECT_EQ(cache.lookup("bytes://thumb/1").state, ImageCache::State::Missing);
  EXPECT_EQ(textures.live(), 1);
}

TEST(ImageCacheScale, DecodedAtTheDrawnSizeInPixelsAndAgainWhenDrawnLarger) {
  HeadlessHarness h({.image_limits = test::stretched_image_limits()});
  h.io().DisplayFramebufferScale = ImVec2(2, 2);  // a display at twice the points
  ImageCache& cache = h.images();
  FakeTextureBackend& textures = h.textures();
  auto large = std::make_shared<const Bytes>(png_image(400, 300));
  auto small = std::make_shared<const Bytes>(png_image(20, 10));
  // The frame asks for both pictures at a size in points, wait_idle lets the decodes finish, and
  // the extra step is the frame that uploads them.
  auto draw = [&](ImVec2 size) {
    h.frame([&] {
      cache.request("bytes://large", large, size);
      cache.request("bytes://small", small, size);
    });
    cache.wait_idle();
    h.step();
  };
  auto size_of = [&](const char* id) { return cache.lookup(id).size; };

  draw(ImVec2(50, 50));
  // 50 points at 2 pixels each. The 400 x 300 picture comes out square because it is fitted to the
  // drawn box.
  EXPECT_EQ(size_of("bytes://large").x, 100);  // 100 x 100 pixels drawn
  EXPECT_EQ(size_of("bytes://large").y, 100);
  EXPECT_EQ(size_of("bytes://small").x, 20);  // never enlarged
  EXPECT_EQ(textures.uploaded(), 2);

  // Drawn larger: the old texture stays up until the larger one is there.
  h.frame([&] { cache.request("bytes://large", large, ImVec2(100, 100)); });
  EXPECT_EQ(cache.lookup("bytes://large").state, ImageCache::State::Ready);
  EXPECT_EQ(size_of("bytes://large").x, 100);
  cache.wait_idle();
  h.step();
  EXPECT_EQ(size_of("bytes://large").x, 200);
  EXPECT_EQ(size_of("bytes://large").y, 200);
  EXPECT_EQ(textures.uploaded(), 3);
  // Three uploads but two textures: the 100 pixel one was released when the 200 pixel one took its
  // place.
  EXPECT_EQ(textures.live(), 2);

  // Smaller, or larger than the picture itself: nothing to decode again.
  draw(ImVec2(10, 10));
  // 100 points are 200 pixels, which the large picture already has, and the small one is at its
  // full 20 x 10.
  draw(ImVec2(100, 100));
  EXPECT_EQ(textures.uploaded(), 3);
  EXPECT_EQ(textures.live_bytes(), cache.pixel_bytes());
}

struct BudgetFixture : CacheFixture {
  // Bytes of one decoded icon: 10 x 10 pixels of 4 bytes, 400 in all.
  static constexpr std::size_t ICON = 10 * 10 * 4;
  // Room for three decoded icons, 1200 bytes. The second figure bounds the kept encoded bytes and
  // is far too large to matter here.
  ImageCache small{textures, nullptr, {}, ImageBudget{3 * ICON, 1 << 20}};
  std::shared_ptr<const Bytes> icon = bytes(png_image(10, 10));
  static std::string id(int i) { return "bytes://icon/" + std::to_string(i); }
  // One frame that draws `ids`, then the decodes it started land.
  void frame(std::initializer_list<int> ids) {
    // Uploading first means that a decode finished in one call becomes a texture in the next,
    // which is why tests add an empty frame before they look at states.
    small.upload_ready();
    for (int i : ids) small.request(id(i), icon);
    small.wait_idle();
  }
  ImageCache::State state(int i) const { return small.lookup(id(i)).state; }
};

TEST_F(BudgetFixture, DropsTheLeastRecentlyDrawnAndDecodesThemAgain) {
  // Each call uploads the icon of the call before. Uploading 3 pushes out 0, and uploading 4, at
  // the start of the next frame, pushes out 1.
  for (int i = 0; i < 5; ++i) frame({i});
  frame({2});  // 2 drawn again: now more recent than 3
  frame({});
  EXPECT_EQ(textures.peak_bytes(), 3 * ICON);  // never past the budget, even while uploading
  EXPECT_EQ(small.pixel_bytes(), 3 * ICON);
  EXPECT_EQ(state(0), ImageCache::State::Missing);
  EXPECT_EQ(state(1), ImageCache::State::Missing);
  EXPECT_EQ(state(3), ImageCache::State::Ready);
  EXPECT_EQ(state(2), ImageCache::State::Ready);
  EXPECT_EQ(state(4), ImageCache::State::Ready);

  // Drawn again: decoded from the bytes it kept; 3 is now the oldest.
  EXPECT_EQ(small.request(id(0), nullptr).state, ImageCache::State::Loading);
  small.wait_idle();
  frame({});
  EXPECT_EQ(state(0), ImageCache::State::Ready);
  EXPECT_EQ(state(3), ImageCache::State::Missing);
  EXPECT_EQ(textures.live_bytes(), 3 * ICON);
}

TEST_F(BudgetFixture, WhatTheLastFrameDrewStaysEvenPastTheBudget) {
  // Five icons against room for three. If one were dropped while on screen, the next frame would
  // decode it again and push out another, without end.
  frame({0, 1, 2, 3, 4});
  frame({0, 1, 2, 3, 4});
  frame({0, 1, 2, 3, 4});
  // All on screen: kept, and not decoded over and over.
  EXPECT_EQ(textures.uploaded(), 5);
  EXPECT_EQ(small.pixel_bytes(), 5 * ICON);
  frame({0});
  // The first of these two frames still begins with all five as last drawn. The second begins with
  // 0 alone in use, and only then can the cache shrink to three.
  frame({0});
  EXPECT_EQ(small.pixel_bytes(), 3 * ICON);
  EXPECT_EQ(state(0), ImageCache::State::Ready);
}

TEST_F(CacheFixture, DecodesOfImagesNoLongerDrawnWaitUntilDrawnAgain) {
  // A grid scrolled past twenty tiles in one frame.
  auto icon = bytes(png_image(512, 512));
  auto id = [](int i) { return "bytes://tile/" + std::to_string(i); };
  for (int i = 0; i < 20; ++i) cache.request(id(i), icon);
  cache.upload_ready();
  cache.upload_ready();  // a frame that drew none of them
  cache.wait_idle();
  cache.upload_ready();
  // How many decodes finished in time depends on the workers, so each tile may be ready or
  // missing; none may stay loading, and at least one must have been skipped.
  int waiting = 0;
  for (int i = 0; i < 20; ++i) {
    const auto state = cache.lookup(id(i)).state;
    EXPECT_TRUE(state == ImageCache::State::Ready || state == ImageCache::State::Missing) << i;
    waiting += state == ImageCache::State::Missing;
  }
  EXPECT_GT(waiting, 0);
  EXPECT_EQ(textures.uploaded(), 20 - waiting);

  for (int i = 0; i < 20; ++i) cache.request(id(i), nullptr);  // scrolled back: from the kept bytes
  cache.wait_idle();
  cache.upload_ready();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(cache.lookup(id(i)).state, ImageCache::State::Ready) << i;
}

// A decoder that logs which bytes it starts on and holds "slow" ones until
// let go, one at a time.
struct GatedDecoder {
  std::mutex mutex;
  // Workers and the test wait on this one condition for different things, hence notify_all: waking
  // a single waiter could pick one that cannot go on yet.
  std::condition_variable changed;
  std::vector<std::string> started;
  // Permits handed out in total; slow_done counts those used. After release(1) with two workers
  // held, one sees 0 < 1 and leaves, the other sees 1 < 1 and keeps waiting.
  int released = 0;
  int slow_done = 0;

  Result<RgbaImage> decode(std::string_view bytes) {
    std::unique_lock lock(mutex);
    // Logged before the wait, so a decode that is being held already counts as started.
    started.emplace_back(bytes);
    changed.notify_all();
    if (bytes == "slow") {
      changed.wait(lock, [&] { return slow_done < released; });
      ++slow_done;
    }
    return RgbaImage{1, 1, std::vector<std::uint8_t>(4, 255)};
  }
  void wait_started(std::size_t n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started.size() >= n; });
  }
  void release(int n) {
    std::lock_guard lock(mutex);
    released += n;
    changed.notify_all();
  }
};

TEST_F(CacheFixture, AThumbnailWaitsForNoMoreThanTheIconsDecoding) {
  // Declared before the cache, so it outlives the workers that call into it by reference.
  GatedDecoder gate;
  ImageCache two{textures, nullptr, {},
                 {},       2,       [&](std::string_view b, const ImageLimits&, ImageFit) { return gate.decode(b); }};
  auto slow = bytes("slow");
  for (int i = 0; i < 40; ++i) two.request("bytes://channel/tv/" + std::to_string(i) + ".img", slow);
  gate.wait_started(2);  // both workers on icons
  two.request("bytes://youtube/v.img", bytes("thumbnail"));
  // Frees one worker while 38 icons are still queued. The job it takes next is the third to start,
  // and it must be the thumbnail.
  gate.release(1);
  gate.wait_started(3);
  {
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.started[2], "thumbnail");
  }
  // With the permit above this makes 41, enough for all 40 icons; with fewer than 40, wait_idle
  // would never return.
  gate.release(40);
  two.wait_idle();
  EXPECT_EQ(two.upload_ready(), 41);
  EXPECT_EQ(two.lookup("bytes://youtube/v.img").state, ImageCache::State::Ready);
}

TEST_F(CacheFixture, EntriesAndKeptBytesHaveABudgetToo) {
  // A TV with thousands of channels and junk for icons.
  ImageCache bounded{textures, nullptr, {}, ImageBudget{1 << 20, 16 << 10}};
  auto junk = bytes(std::string(1000, 'x'));
  for (int i = 0; i < 200; ++i) {
    bounded.upload_ready();
    bounded.request("bytes://channel/" + std::to_string(i), junk);
    bounded.wait_idle();
  }
  bounded.upload_ready();
  EXPECT_LE(bounded.kept_bytes(), std::size_t{16} << 10);
  EXPECT_EQ(bounded.lookup("bytes://channel/0").state, ImageCache::State::Missing);
  // A dropped entry loses even its failure and reads as missing, while the newest is still known
  // to be bad.
  EXPECT_EQ(bounded.lookup("bytes://channel/199").state, ImageCache::State::Failed);
}

}  // namespace
}  // namespace lorvey::ui
