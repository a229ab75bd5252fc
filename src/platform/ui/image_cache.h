#pragma once
// Images handed over as bytes under "bytes://…" ids: decoded on a worker
// thread (sizes checked before decoding), uploaded as textures on the main
// thread, drawn with ImGui::Image.

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <imgui.h>

#include "core/result.h"
#include "core/text.h"
#include "platform/ui/repaint.h"
#include "platform/ui/rgba_image.h"

namespace lorvey::ui {

struct ImageLimits {
  int max_width = 4096;
  int max_height = 4096;
};

// PNG, JPEG, BMP (stb_image) or WebP (libwebp) to RGBA. The size is read
// from the header first; larger than the limits is refused undecoded.
Result<RgbaImage> decode_image(std::string_view bytes, ImageLimits limits = {});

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

class ImageCache {
 public:
  enum class State { Missing, Loading, Ready, Failed };
  struct Image {
    State state = State::Missing;
    ImTextureID texture = nullptr;  // Ready only
    ImVec2 size{0, 0};              // pixels; Ready only
    std::string error;              // Failed only
  };

  // `repaint` (may be null) is asked for a frame when an image is ready.
  ImageCache(TextureBackend& textures, RepaintScheduler* repaint, ImageLimits limits = {});
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // Starts decoding `bytes` under `id` unless the id is known. Ids must
  // start with "bytes://" (others answer Failed). UI thread.
  Image request(std::string_view id, std::shared_ptr<const Bytes> bytes);
  Image lookup(std::string_view id) const;
  // Drops the id, its texture and any decode still running for it.
  void forget(std::string_view id);
  void forget_all();

  // Uploads what the worker finished; returns how many. Main thread, once
  // per frame before drawing.
  int upload_ready();
  // Blocks until the worker has nothing queued or running (tests).
  void wait_idle();

 private:
  struct Entry {
    std::uint64_t serial = 0;
    Image image;
  };
  struct Job {
    std::string id;
    std::uint64_t serial;
    std::shared_ptr<const Bytes> bytes;
  };
  struct Done {
    std::string id;
    std::uint64_t serial;
    Result<RgbaImage> result;
  };
  void work();

  TextureBackend& textures_;
  RepaintScheduler* repaint_;
  ImageLimits limits_;
  std::map<std::string, Entry, std::less<>> entries_;  // UI thread only
  std::uint64_t next_serial_ = 1;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  std::vector<Done> done_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace lorvey::ui
