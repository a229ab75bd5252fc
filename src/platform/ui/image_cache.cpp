#include "platform/ui/image_cache.h"

#include <GL/gl.h>
#include <stb_image.h>
#include <webp/decode.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace lorvey::ui {
namespace {

bool is_webp(std::string_view b) {
  return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP";
}

Result<void> check_size(int w, int h, const ImageLimits& limits) {
  if (w <= 0 || h <= 0) return fail("The image has no pixels.");
  if (w > limits.max_width || h > limits.max_height)
    return fail(fmt::format("The image is too large ({} x {}; at most {} x {}).", w, h,
                            limits.max_width, limits.max_height));
  return {};
}

}  // namespace

Result<RgbaImage> decode_image(std::string_view bytes, ImageLimits limits) {
  if (bytes.empty()) return fail("The image is empty.");
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return fail("The image is too large.");
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const int len = static_cast<int>(bytes.size());
  RgbaImage image;
  if (is_webp(bytes)) {
    int w = 0, h = 0;
    if (!WebPGetInfo(data, bytes.size(), &w, &h)) return fail("The WebP image is damaged.");
    if (auto ok = check_size(w, h, limits); !ok) return Error{ok.error()};
    std::uint8_t* px = WebPDecodeRGBA(data, bytes.size(), &w, &h);
    if (!px) return fail("The WebP image is damaged.");
    image.width = w;
    image.height = h;
    image.pixels.assign(px, px + static_cast<std::size_t>(w) * h * 4);
    WebPFree(px);
    return image;
  }
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(data, len, &w, &h, &comp))
    return fail("The image is not a PNG, JPEG, BMP or WebP picture.");
  if (auto ok = check_size(w, h, limits); !ok) return Error{ok.error()};
  int dw = 0, dh = 0;
  stbi_uc* px = stbi_load_from_memory(data, len, &dw, &dh, &comp, 4);
  if (!px) return fail("The image is damaged.");
  // The header's size was checked; the decoder must agree with it.
  if (dw != w || dh != h) {
    stbi_image_free(px);
    return fail("The image is damaged.");
  }
  image.width = dw;
  image.height = dh;
  image.pixels.assign(px, px + static_cast<std::size_t>(dw) * dh * 4);
  stbi_image_free(px);
  return image;
}

ImTextureID GlTextureBackend::upload(const RgbaImage& image) {
  if (image.empty()) return nullptr;
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  if (image.width > max_size || image.height > max_size) return nullptr;
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, image.pixels.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(tex));
}

void GlTextureBackend::destroy(ImTextureID texture) {
  GLuint tex = static_cast<GLuint>(reinterpret_cast<std::intptr_t>(texture));
  if (tex) glDeleteTextures(1, &tex);
}

ImageCache::ImageCache(TextureBackend& textures, RepaintScheduler* repaint, ImageLimits limits)
    : textures_(textures), repaint_(repaint), limits_(limits) {
  worker_ = std::thread([this] { work(); });
}

ImageCache::~ImageCache() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  worker_.join();
  forget_all();
}

void ImageCache::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (stop_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    Result<RgbaImage> result = job.bytes ? decode_image(*job.bytes, limits_)
                                         : Result<RgbaImage>(fail("The image is empty."));
    lock.lock();
    done_.push_back(Done{std::move(job.id), job.serial, std::move(result)});
    lock.unlock();
    // The result is in place before the window is woken for it.
    if (repaint_) repaint_->request_repaint();
    lock.lock();
    busy_ = false;
    if (jobs_.empty()) idle_.notify_all();
  }
}

ImageCache::Image ImageCache::request(std::string_view id, std::shared_ptr<const Bytes> bytes) {
  if (auto it = entries_.find(id); it != entries_.end()) return it->second.image;
  Entry entry;
  entry.serial = next_serial_++;
  if (!id.starts_with("bytes://")) {
    entry.image.state = State::Failed;
    entry.image.error = "Only images given as bytes can be shown.";
    entries_.emplace(std::string(id), entry);
    return entry.image;
  }
  entry.image.state = State::Loading;
  entries_.emplace(std::string(id), entry);
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(Job{std::string(id), entry.serial, std::move(bytes)});
  }
  wake_.notify_one();
  return entry.image;
}

ImageCache::Image ImageCache::lookup(std::string_view id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? Image{} : it->second.image;
}

void ImageCache::forget(std::string_view id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  if (it->second.image.texture) textures_.destroy(it->second.image.texture);
  entries_.erase(it);
  // A decode still queued or running is dropped by serial when it lands.
  std::lock_guard lock(mutex_);
  std::erase_if(jobs_, [&](const Job& j) { return j.id == id; });
}

void ImageCache::forget_all() {
  for (auto& [id, entry] : entries_)
    if (entry.image.texture) textures_.destroy(entry.image.texture);
  entries_.clear();
  std::lock_guard lock(mutex_);
  jobs_.clear();
  done_.clear();
}

int ImageCache::upload_ready() {
  std::vector<Done> done;
  {
    std::lock_guard lock(mutex_);
    done.swap(done_);
  }
  int uploaded = 0;
  for (Done& d : done) {
    auto it = entries_.find(d.id);
    if (it == entries_.end() || it->second.serial != d.serial) continue;  // forgotten
    Image& image = it->second.image;
    if (!d.result) {
      image.state = State::Failed;
      image.error = d.result.error();
      continue;
    }
    ImTextureID tex = textures_.upload(*d.result);
    if (!tex) {
      image.state = State::Failed;
      image.error = "The image couldn't be shown.";
      continue;
    }
    image.state = State::Ready;
    image.texture = tex;
    image.size = ImVec2(static_cast<float>(d.result->width), static_cast<float>(d.result->height));
    ++uploaded;
  }
  return uploaded;
}

void ImageCache::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return stop_ || (jobs_.empty() && !busy_); });
}

}  // namespace lorvey::ui
