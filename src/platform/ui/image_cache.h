#pragma once
// Images handed over as bytes under "bytes://…" ids: decoded on worker
// threads (platform/image_decode.h: formats and sizes checked before
// decoding, scaled to the size they are drawn at), uploaded as textures on
// the main thread, drawn with ImGui::Image. The textures have a byte budget:
// the least recently drawn are dropped past it and decoded again from their
// bytes when drawn again.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <imgui.h>

#include "base/result.h"
#include "base/text.h"
#include "platform/image_decode.h"
#include "platform/rgba_image.h"
#include "platform/ui/repaint.h"

namespace lorvey::ui {

// Where decoded pixels become textures. Main thread.
class TextureBackend {
 public:
  virtual ~TextureBackend() = default;
  virtual ImTextureID upload(const RgbaImage& image) = 0;
  virtual void destroy(ImTextureID texture) = 0;
};

// OpenGL textures (needs the window's GL context current).
class GlTextureBackend : public TextureBackend {
 public:
  ImTextureID upload(const RgbaImage& image) override;
  void destroy(ImTextureID texture) override;
};

struct ImageBudget {
  std::size_t pixels = 64 << 20;  // decoded pixels held as textures
  std::size_t kept = 64 << 20;    // bytes kept to decode again, and the entries themselves
};

class ImageCache {
 public:
  // Missing: never asked for, forgotten, dropped for the budget, or its
  // decode given up once it was no longer drawn; a request starts it again.
  enum class State { Missing, Loading, Ready, Failed };
  struct Image {
    State state = State::Missing;
    ImTextureID texture = nullptr;  // Ready only
    ImVec2 size{0, 0};              // pixels; Ready only
    std::string error;              // Failed only
  };

  // What turns bytes into pixels on a worker (decode_image; tests hold it).
  using Decoder = std::function<Result<RgbaImage>(std::string_view bytes, const ImageLimits& limits, ImageFit fit)>;

  // `repaint` (may be null) is asked for a frame when an image is ready.
  // Decodes run on `workers` threads, the images drawn most recently first.
  // Ids are in kinds by their first part ("bytes://KIND/…"): a free worker
  // takes a kind with fewer decodes running first, so a thumbnail waits for
  // no more than the icons already decoding.
  ImageCache(TextureBackend& textures, RepaintScheduler* repaint, ImageLimits limits = {}, ImageBudget budget = {},
             int workers = 2, Decoder decoder = {});
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // Starts decoding `bytes` under `id` unless the id is known, and marks it
  // drawn in this frame. `drawn` is the size it is drawn at in points (times
  // the frame's framebuffer scale gives pixels; zero: its own size); drawn
  // larger later, it is decoded again. Ids must start with "bytes://"
  // (others answer Failed). UI thread, inside a frame.
  Image request(std::string_view id, std::shared_ptr<const Bytes> bytes, ImVec2 drawn = {});
  Image lookup(std::string_view id) const;
  // Drops the id, its texture and any decode still running for it.
  void forget(std::string_view id);
  void forget_all();

  // Gives up decodes not yet started for images the last frame did not
  // draw, uploads what the worker finished and keeps the budget by dropping
  // the images least recently drawn (never those the last frame drew);
  // returns how many were uploaded. Main thread, once per frame before
  // drawing.
  int upload_ready();
  // Blocks until the workers have nothing queued or running (tests).
  void wait_idle();

  // What the budget counts now.
  std::size_t pixel_bytes() const { return pixel_bytes_; }
  std::size_t kept_bytes() const { return kept_bytes_; }

 private:
  struct Entry {
    std::uint64_t serial = 0;  // of the last decode asked for
    Image image;
    std::shared_ptr<const Bytes> bytes;  // none once failed
    ImageFit want;                       // the largest size drawn at, pixels
    ImageSize source;                    // the header's size, once decoded
    std::uint64_t used = 0;              // frame of the last request
  };
  using Entries = std::map<std::string, Entry, std::less<>>;
  struct Job {
    std::string id;
    std::uint64_t serial;
    std::shared_ptr<const Bytes> bytes;
    ImageFit fit;
    std::string kind;
    std::uint64_t drawn;  // frame it was last drawn in
  };
  struct Done {
    std::string id;
    std::uint64_t serial;
    Result<RgbaImage> result;
    ImageSize source;
  };
  void work();
  std::deque<Job>::iterator next_job();
  void queue(const std::string& id, Entry& entry);
  void drop_texture(Entry& entry);
  void erase(Entries::iterator it);
  void keep_budget(std::size_t incoming);
  static std::size_t kept_cost(const std::string& id, const Entry& entry);

  TextureBackend& textures_;
  RepaintScheduler* repaint_;
  ImageLimits limits_;
  ImageBudget budget_;
  Decoder decoder_;
  Entries entries_;  // UI thread only, as are the counts below
  std::uint64_t next_serial_ = 1;
  std::uint64_t frame_ = 1;
  std::size_t pixel_bytes_ = 0;
  std::size_t kept_bytes_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  std::vector<Done> done_;
  std::map<std::string, int, std::less<>> running_;  // decodes running, by kind
  int busy_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace lorvey::ui
