#pragma once
// The native window: one GLFW window with an ImGui context per call of
// run_native, on the main thread. Idle windows sleep in glfwWaitEvents and
// draw nothing until an input event, a repaint request or a timed repaint;
// then frames follow until ImGui has settled (settle.h). One renderer,
// OpenGL 2, on any context from 2.0 up; it draws lists of any length
// (gl_renderer.h).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "base/result.h"
#include "base/ui_link.h"
#include "platform/rgba_image.h"
#include "platform/ui/anim.h"
#include "platform/ui/repaint.h"
#include "platform/ui/viewport.h"

namespace lorvey::ui {

class Fonts;
class ImageCache;

struct NativeOptions {
  std::string title{};
  ImVec2 inner_size{800, 600};  // logical points
  ImVec2 min_inner_size{0, 0};  // logical points; 0 = no limit
  bool resizable = true;
  // WM_CLASS (X11) / app id; empty = GLFW's default.
  std::string app_id{};
  // The window icon; empty = none.
  RgbaImage icon{};
  // Called on the main thread once the first frame is on screen: work the
  // first frame does not need starts here, not before it.
  std::function<void()> after_first_frame{};
};

// The window's side of UiLink: repaint (now or later), close and viewport
// commands from any thread. It outlives the window: after the window has
// closed every call is a harmless no-op.
class WindowLink : public UiLink, public RepaintScheduler {
 public:
  WindowLink();
  void request_repaint() override;
  void request_repaint_after(std::chrono::milliseconds delay) override;
  void close() override;
  // Queued; applied on the main thread after the current frame renders.
  void send(ViewportCommand command);

  bool open() const { return open_.load(); }
  // Frames rendered by this window so far.
  std::uint64_t frames() const { return frames_.load(); }

  // Seam: where wake-ups go (default glfwPostEmptyEvent). Tests record.
  void set_waker(std::function<void()> waker);

  // --- for the window loop (main thread) ---
  struct Pending {
    bool repaint = false;
    std::optional<std::chrono::steady_clock::time_point> deadline;
  };
  // Takes the immediate request and the earliest deadline if it has passed.
  bool take_due(std::chrono::steady_clock::time_point now);
  // Whether a frame is asked for at once (not only at a deadline).
  bool repaint_asked() const;
  std::optional<std::chrono::steady_clock::time_point> earliest_deadline() const;
  std::vector<ViewportCommand> take_commands() { return commands_.take_all(); }
  bool has_commands() const { return !commands_.empty(); }
  void mark_open(bool open);
  void count_frame() { frames_.fetch_add(1); }

 private:
  void wake();
  std::atomic<bool> open_{false};
  std::atomic<std::uint64_t> frames_{0};
  mutable std::mutex mutex_;
  bool repaint_ = false;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::function<void()> waker_;
  ViewportCommandQueue commands_;
};

// What the app creator and every frame can reach. Main thread, for the
// lifetime of one opening.
class WindowContext {
 public:
  virtual ~WindowContext() = default;
  virtual ImGuiContext* imgui() = 0;
  // Shared: the core may keep it beyond the window (calls then do nothing).
  virtual std::shared_ptr<WindowLink> link() = 0;
  virtual Viewport& viewport() = 0;
  virtual Fonts& fonts() = 0;
  virtual ImageCache& images() = 0;
  virtual Animations& animations() = 0;
  // Physical pixels per logical point.
  virtual float content_scale() const = 0;
};

using FrameCallback = std::function<void(WindowContext&)>;
// Runs once per opening before the first frame; returns the per-frame callback.
using AppCreator = std::function<FrameCallback(WindowContext&)>;

// Opens the window, runs frames until it closes, returns. An error carries
// GLFW's own description (no display, no OpenGL 2.0). Main thread only;
// may be called again after it returns.
Result<void> run_native(const NativeOptions& options, const AppCreator& create);

// Starts GLFW (it opens the display) ahead of the first run_native, so the
// start overlaps other waits; a failure is only reported by run_native.
// Main thread only.
void start_window_system();

// The monotonic clock that run_native gives its animations and ui::now().
const Clock& window_clock();

}  // namespace lorvey::ui
