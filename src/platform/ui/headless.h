#pragma once
// A frame harness without a window: an ImGui context with a built font
// atlas, scripted mouse and keys through ImGui 1.86's input arrays, a fake
// clock, a recording viewport and repaint scheduler, and a probe so that a
// test clicks widgets by name. Key indexes are GLFW key codes, as with
// the real backend.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include <imgui.h>

#include "platform/ui/anim.h"
#include "platform/ui/fonts.h"
#include "platform/ui/image_cache.h"
#include "platform/ui/probe.h"
#include "platform/ui/viewport.h"

namespace lorvey::ui {

// Textures as counters; nothing reaches a GPU.
class FakeTextureBackend : public TextureBackend {
 public:
  ImTextureID upload(const RgbaImage& image) override;
  void destroy(ImTextureID texture) override;
  int live() const { return static_cast<int>(sizes_.size()); }
  int uploaded() const { return uploaded_; }
  // Pixel bytes of the textures alive now, and the most there ever were.
  std::size_t live_bytes() const { return live_bytes_; }
  std::size_t peak_bytes() const { return peak_bytes_; }

 private:
  std::map<std::intptr_t, std::size_t> sizes_;
  std::size_t live_bytes_ = 0;
  std::size_t peak_bytes_ = 0;
  int uploaded_ = 0;
  std::intptr_t next_ = 1;
};

class HeadlessHarness {
 public:
  struct Options {
    ImVec2 display{800, 600};
    double start_time = 1.0;
    // Bake the system's fonts (slower) rather than ImGui's own.
    bool system_fonts = false;
    // Each frame runs inside a borderless window covering the display.
    bool in_window = true;
    ImageBudget image_budget{};
    ImageLimits image_limits{};
  };
  HeadlessHarness();
  explicit HeadlessHarness(Options options);
  ~HeadlessHarness();
  HeadlessHarness(const HeadlessHarness&) = delete;
  HeadlessHarness& operator=(const HeadlessHarness&) = delete;

  // The UI drawn by every frame from now on.
  void set_ui(std::function<void()> ui) { ui_ = std::move(ui); }
  // Runs `n` frames of the current UI at the clock's current time(s).
  void step(int n = 1);
  // One frame of `ui` (and makes it the current UI).
  void frame(std::function<void()> ui);
  // Moves the fake clock; the next frame sees the new time.
  void advance(double seconds) { clock_.advance(seconds); }

  // Input, applied at the next frame.
  void move_mouse(ImVec2 pos);
  void mouse_down(int button = 0);
  void mouse_up(int button = 0);
  void key_down(int key);  // GLFW key code
  void key_up(int key);
  void type_text(std::string_view utf8);

  // Finds `name` (the index-th of that name) in the last frame's probe,
  // moves there and runs frames for press and release. False when absent.
  bool click(std::string_view name, int index = 0, int button = 0);
  // Moves over the widget and runs one frame. False when absent.
  bool hover(std::string_view name, int index = 0);
  // A key press and release over two frames.
  void press_key(int key);

  ImGuiContext* context() const { return context_; }
  ImGuiIO& io();
  FakeClock& clock() { return clock_; }
  RecordingViewport& viewport() { return viewport_; }
  RecordingRepaintScheduler& repaint() { return viewport_.scheduler; }
  Animations& animations() { return animations_; }
  WidgetProbe& probe() { return probe_; }
  Fonts& fonts() { return fonts_; }
  ImageCache& images() { return *images_; }
  FakeTextureBackend& textures() { return textures_; }
  int frame_count() const { return frames_; }
  // Draw data of the last frame.
  ImDrawData* draw_data();

 private:
  void run_frame();

  Options options_;
  ImGuiContext* context_ = nullptr;
  ImGuiContext* previous_context_ = nullptr;
  FakeClock clock_;
  double last_time_;
  RecordingViewport viewport_;
  Animations animations_;
  WidgetProbe probe_;
  Fonts fonts_;
  FakeTextureBackend textures_;
  std::unique_ptr<ImageCache> images_;
  std::unique_ptr<ScopedAnimations> scoped_animations_;
  std::unique_ptr<ScopedViewport> scoped_viewport_;
  std::unique_ptr<ScopedProbe> scoped_probe_;
  std::unique_ptr<ScopedFonts> scoped_fonts_;
  std::function<void()> ui_;
  int frames_ = 0;
};

}  // namespace lorvey::ui
