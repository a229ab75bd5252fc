#include "platform/ui/image_cache.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lorvey::ui {
namespace {

// Points to whole pixels at the frame's scale; 0 leaves the side free.
ImageFit fit_for(ImVec2 drawn) {
  float scale = 1.0f;
  if (ImGui::GetCurrentContext()) {
    const float s = ImGui::GetIO().DisplayFramebufferScale.x;
    if (s > 0 && std::isfinite(s)) scale = s;
  }
  auto side = [scale](float points) {
    const float px = points * scale;
    return px > 0 && std::isfinite(px) ? static_cast<int>(std::ceil(std::min(px, 65536.0f))) : 0;
  };
  return ImageFit{side(drawn.x), side(drawn.y)};
}

// Either side free (0) stays free; otherwise the larger.
ImageFit widest(ImageFit a, ImageFit b) {
  auto side = [](int x, int y) { return x == 0 || y == 0 ? 0 : std::max(x, y); };
  return ImageFit{side(a.width, b.width), side(a.height, b.height)};
}

// "bytes://channel/host/7.img" is of the kind "channel".
std::string kind_of(std::string_view id) {
  id.remove_prefix(std::min(id.size(), std::string_view("bytes://").size()));
  return std::string(id.substr(0, id.find('/')));
}

std::size_t pixel_cost(const ImageCache::Image& image) {
  return static_cast<std::size_t>(image.size.x) * static_cast<std::size_t>(image.size.y) * 4;
}

}  // namespace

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
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(tex));
}

void GlTextureBackend::destroy(ImTextureID texture) {
  GLuint tex = static_cast<GLuint>(reinterpret_cast<std::intptr_t>(texture));
  if (tex) glDeleteTextures(1, &tex);
}

ImageCache::ImageCache(TextureBackend& textures, RepaintScheduler* repaint, ImageLimits limits, ImageBudget budget,
                       int workers, Decoder decoder)
    : textures_(textures),
      repaint_(repaint),
      limits_(limits),
      budget_(budget),
      decoder_(decoder ? std::move(decoder) : Decoder(decode_image)) {
  for (int i = 0; i < std::max(workers, 1); ++i) workers_.emplace_back([this] { work(); });
}

ImageCache::~ImageCache() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  forget_all();
}

// Of the kinds with the fewest decodes running, the image drawn most
// recently; the oldest request among equals. Under the lock.
std::deque<ImageCache::Job>::iterator ImageCache::next_job() {
  auto best = jobs_.end();
  int best_running = 0;
  for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
    const auto r = running_.find(it->kind);
    const int running = r == running_.end() ? 0 : r->second;
    if (best == jobs_.end() || running < best_running || (running == best_running && it->drawn > best->drawn)) {
      best = it;
      best_running = running;
    }
  }
  return best;
}

void ImageCache::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (stop_) return;
    const auto next = next_job();
    Job job = std::move(*next);
    jobs_.erase(next);
    ++busy_;
    ++running_[job.kind];
    lock.unlock();
    Done done{std::move(job.id), job.serial, fail("The image is empty."), {}};
    if (job.bytes) {
      done.result = decoder_(*job.bytes, limits_, job.fit);
      if (done.result)
        if (auto info = read_image_info(*job.bytes, limits_)) done.source = info->size;
    }
    job.bytes.reset();
    lock.lock();
    done_.push_back(std::move(done));
    lock.unlock();
    // The result is in place before the window is woken for it.
    if (repaint_) repaint_->request_repaint();
    lock.lock();
    --busy_;
    if (--running_[job.kind] == 0) running_.erase(job.kind);
    if (jobs_.empty() && busy_ == 0) idle_.notify_all();
  }
}

std::size_t ImageCache::kept_cost(const std::string& id, const Entry& entry) {
  return sizeof(Entry) + id.size() + entry.image.error.size() + (entry.bytes ? entry.bytes->size() : 0);
}

void ImageCache::queue(const std::string& id, Entry& entry) {
  entry.serial = next_serial_++;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(Job{id, entry.serial, entry.bytes, entry.want, kind_of(id), entry.used});
  }
  wake_.notify_one();
}

void ImageCache::drop_texture(Entry& entry) {
  if (!entry.image.texture) return;
  textures_.destroy(entry.image.texture);
  pixel_bytes_ -= pixel_cost(entry.image);
  entry.image.texture = nullptr;
}

void ImageCache::erase(Entries::iterator it) {
  drop_texture(it->second);
  kept_bytes_ -= kept_cost(it->first, it->second);
  // A decode still queued or running is dropped by serial when it lands.
  {
    std::lock_guard lock(mutex_);
    std::erase_if(jobs_, [&](const Job& j) { return j.id == it->first; });
  }
  entries_.erase(it);
}

ImageCache::Image ImageCache::request(std::string_view id, std::shared_ptr<const Bytes> bytes, ImVec2 drawn) {
  const ImageFit fit = fit_for(drawn);
  if (auto it = entries_.find(id); it != entries_.end()) {
    Entry& e = it->second;
    e.used = frame_;
    const ImageFit want = widest(e.want, fit);
    const bool wider = want.width != e.want.width || want.height != e.want.height;
    e.want = want;
    if (e.image.state == State::Missing) {
      // Dropped for the budget, or its decode given up once it went off
      // screen: decoded (again) from its bytes.
      e.image.state = State::Loading;
      queue(it->first, e);
    } else if (wider && e.image.state == State::Ready) {
      // Drawn larger than it was decoded for: the old texture stays up meanwhile.
      const ImageSize now{static_cast<int>(e.image.size.x), static_cast<int>(e.image.size.y)};
      if (fitted_size(e.source, want) != now) queue(it->first, e);
    }
    return e.image;
  }
  Entry entry;
  entry.used = frame_;
  entry.want = fit;
  if (!id.starts_with("bytes://")) {
    entry.image.state = State::Failed;
    entry.image.error = "Only images given as bytes can be shown.";
  } else {
    entry.image.state = State::Loading;
    entry.bytes = std::move(bytes);
  }
  auto [it, added] = entries_.emplace(std::string(id), std::move(entry));
  kept_bytes_ += kept_cost(it->first, it->second);
  if (it->second.image.state == State::Loading) queue(it->first, it->second);
  return it->second.image;
}

ImageCache::Image ImageCache::lookup(std::string_view id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? Image{} : it->second.image;
}

void ImageCache::forget(std::string_view id) {
  if (auto it = entries_.find(id); it != entries_.end()) erase(it);
}

void ImageCache::forget_all() {
  for (auto& [id, entry] : entries_) drop_texture(entry);
  entries_.clear();
  kept_bytes_ = 0;
  std::lock_guard lock(mutex_);
  jobs_.clear();
  done_.clear();
}

int ImageCache::upload_ready() {
  ++frame_;
  std::vector<Done> done;
  std::vector<std::string> dropped;
  {
    std::lock_guard lock(mutex_);
    done.swap(done_);
    // Decodes not yet started for images the last frame no longer drew (a
    // grid scrolled past) wait until they are drawn again.
    std::erase_if(jobs_, [&](Job& j) {
      auto it = entries_.find(j.id);
      if (it == entries_.end()) return false;
      j.drawn = it->second.used;
      const bool stale =
          it->second.serial == j.serial && it->second.image.state == State::Loading && it->second.used + 1 < frame_;
      if (stale) dropped.push_back(j.id);
      return stale;
    });
  }
  for (const std::string& id : dropped) entries_.find(id)->second.image.state = State::Missing;
  // Room is made before the upload, so the textures never pass the budget
  // while older ones are there to drop.
  std::size_t incoming = 0;
  for (const Done& d : done)
    if (d.result) incoming += d.result->pixels.size();
  keep_budget(incoming);
  int uploaded = 0;
  for (Done& d : done) {
    auto it = entries_.find(d.id);
    if (it == entries_.end() || it->second.serial != d.serial) continue;  // forgotten or asked again
    Entry& e = it->second;
    ImTextureID tex = d.result ? textures_.upload(*d.result) : nullptr;
    if (!tex) {
      if (e.image.state == State::Ready && e.image.texture) continue;  // a larger copy failed: keep this one
      kept_bytes_ -= kept_cost(it->first, e);
      e.image.state = State::Failed;
      e.image.error = d.result ? "The image couldn't be shown." : d.result.error();
      e.bytes.reset();  // bytes that failed once fail again
      kept_bytes_ += kept_cost(it->first, e);
      continue;
    }
    drop_texture(e);
    e.image.state = State::Ready;
    e.image.texture = tex;
    e.image.size = ImVec2(static_cast<float>(d.result->width), static_cast<float>(d.result->height));
    e.source = d.source;
    pixel_bytes_ += pixel_cost(e.image);
    ++uploaded;
  }
  keep_budget(0);
  return uploaded;
}

void ImageCache::keep_budget(std::size_t incoming) {
  const std::size_t pixels = budget_.pixels > incoming ? budget_.pixels - incoming : 0;
  if (pixel_bytes_ <= pixels && kept_bytes_ <= budget_.kept) return;
  // Least recently drawn first; what the last frame drew is on screen and stays.
  std::vector<Entries::iterator> old;
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->second.used + 1 < frame_) old.push_back(it);
  std::sort(old.begin(), old.end(), [](auto a, auto b) { return a->second.used < b->second.used; });
  for (auto it : old) {
    if (pixel_bytes_ <= pixels) break;
    if (it->second.image.state != State::Ready) continue;
    drop_texture(it->second);
    it->second.image = Image{};  // Missing: a request decodes it again from its bytes
  }
  for (auto it : old) {
    if (kept_bytes_ <= budget_.kept) break;
    erase(it);
  }
}

void ImageCache::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return stop_ || (jobs_.empty() && busy_ == 0); });
}

}  // namespace lorvey::ui
