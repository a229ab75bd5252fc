#pragma once
// The window being drawn: what a frame may know about it (focus, minimised,
// sizes, content scale, monitor work area) and what it may ask of it
// (viewport commands, frames). Commands are queued from any thread and
// applied on the main thread after the frame is rendered.

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <imgui.h>

#include "platform/ui/repaint.h"

namespace lorvey::ui {

struct ViewportCommand {
  struct Close {};
  struct Minimise {};
  struct Focus {};
  struct InnerSize {
    ImVec2 size;
  };  // logical points
  struct MinInnerSize {
    ImVec2 size;
  };  // logical points
  struct OuterPosition {
    ImVec2 pos;
  };  // logical points, screen coordinates
  struct AlwaysOnTop {
    bool on;
  };
  struct Title {
    std::string text;
  };
  using Kind = std::variant<Close, Minimise, Focus, InnerSize, MinInnerSize, OuterPosition, AlwaysOnTop, Title>;
  Kind kind;
};

// What the window reports; "not reported" is nullopt.
struct ViewportState {
  std::optional<bool> focused;
  std::optional<bool> minimised;
  ImVec2 inner_size{0, 0};  // logical points
  // Outer rectangle (title bar and borders included), logical points,
  // screen coordinates; absent until the window manager reports it.
  std::optional<ImVec2> outer_position;
  std::optional<ImVec2> outer_size;
  // Inner (client area) position, logical points, screen coordinates.
  std::optional<ImVec2> inner_position;
  float content_scale = 1.0f;  // physical pixels per point
  // The monitor nearest the window centre: its size and its work area
  // (without panels and docks), logical points; work area as x, y, w, h.
  std::optional<ImVec2> monitor_size;
  std::optional<ImVec4> work_area;
  bool always_on_top = false;
};

// Thread-safe queue of viewport commands, applied in order.
class ViewportCommandQueue {
 public:
  void push(ViewportCommand command) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(command));
  }
  std::vector<ViewportCommand> take_all() {
    std::lock_guard lock(mutex_);
    std::vector<ViewportCommand> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    return out;
  }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return queue_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<ViewportCommand> queue_;
};

class Viewport {
 public:
  virtual ~Viewport() = default;
  // Queue a command (any thread); applied after the current frame renders.
  virtual void send(ViewportCommand command) = 0;
  // The state as of the start of the current frame. UI thread.
  virtual ViewportState state() const = 0;
  // Frames for this window (any thread).
  virtual RepaintScheduler& repaint() = 0;
};

// Records commands and returns a state set by the test.
class RecordingViewport : public Viewport {
 public:
  void send(ViewportCommand command) override { queue.push(std::move(command)); }
  ViewportState state() const override { return state_value; }
  RepaintScheduler& repaint() override { return scheduler; }

  ViewportCommandQueue queue;
  ViewportState state_value;
  RecordingRepaintScheduler scheduler;
};

// The viewport of the window being drawn (installed by run_native and the
// harness); null outside a frame. UI thread.
Viewport* current_viewport();

class ScopedViewport {
 public:
  explicit ScopedViewport(Viewport& v);
  ~ScopedViewport();
  ScopedViewport(const ScopedViewport&) = delete;
  ScopedViewport& operator=(const ScopedViewport&) = delete;

 private:
  Viewport* previous_;
};

}  // namespace lorvey::ui
