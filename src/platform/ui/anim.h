#pragma once
// Animated values keyed by widget id. They are driven by a clock read each
// frame, not by summed frame deltas: after an idle wait a value starts
// moving from where it rested instead of jumping by the whole wait.

#include <cstdint>
#include <optional>
#include <unordered_map>

#include <imgui.h>

#include "platform/ui/repaint.h"

namespace lorvey::ui {

// Seconds on a monotonic clock. UI thread.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;
};

// The monotonic clock (seconds since the first call in the process).
class SteadyClock : public Clock {
 public:
  double now() const override;
};

// A clock that tests move by hand.
class FakeClock : public Clock {
 public:
  explicit FakeClock(double start = 0) : now_(start) {}
  double now() const override { return now_; }
  void set(double t) { now_ = t; }
  void advance(double seconds) { now_ += seconds; }

 private:
  double now_;
};

// The ease-out cubic 1 + (x − 1)³.
inline float ease_out_cubic(float x) {
  const float d = x - 1.0f;
  return 1.0f + d * d * d;
}

// A widget id combined with a constant that tells its fades apart.
ImGuiID anim_key(ImGuiID widget, std::uint32_t salt);

class Animations {
 public:
  // `repaint` may be null (nothing asks for frames).
  Animations(const Clock& clock, RepaintScheduler* repaint);

  // Off: every value jumps to its target, ripples never run.
  void set_enabled(bool on) { enabled_ = on; }
  bool enabled() const { return enabled_; }

  double now() const { return clock_->now(); }

  // A value that moves linearly toward 1 while `on` holds and toward 0
  // otherwise, a full sweep taking `duration` seconds. Returns the linear
  // value (0..1). A value asked for the first time starts at its target.
  // While it moves, a frame is requested.
  float animate_bool_linear(ImGuiID id, bool on, float duration);
  // The same read through ease_out_cubic.
  float animate_bool(ImGuiID id, bool on, float duration) {
    return ease_out_cubic(animate_bool_linear(id, on, duration));
  }
  // A value moving toward `target` at |full_range| / duration per second
  // (linear); the first call starts it at the target.
  float animate_value(ImGuiID id, float target, float duration, float full_range = 1.0f);

  // Ripple: with `trigger` the id's start time becomes now. Answers the
  // progress (0 to below 1) while now − start < duration, and then asks for
  // a frame; nothing when no ripple runs or animations are off.
  std::optional<float> ripple(ImGuiID id, bool trigger, float duration);
  // The stored start of the id's last ripple, if any.
  std::optional<double> ripple_start(ImGuiID id) const;

  // Whether any value moved or ripple ran since the last begin_frame().
  bool moving() const { return moving_; }
  // Marks the start of a frame (run_native and the harness call it).
  void begin_frame() { moving_ = false; }

  void forget(ImGuiID id);
  void clear();

  const Clock& clock() const { return *clock_; }
  void set_clock(const Clock& clock) { clock_ = &clock; }
  void set_repaint(RepaintScheduler* repaint) { repaint_ = repaint; }

 private:
  struct Value {
    float value = 0;
    float target = 0;
    double last = 0;
  };
  void keep_moving();

  const Clock* clock_;
  RepaintScheduler* repaint_;
  bool enabled_ = true;
  bool moving_ = false;
  std::unordered_map<ImGuiID, Value> values_;
  std::unordered_map<ImGuiID, double> ripples_;
};

// The animations of the window being drawn (installed by run_native and the
// headless harness; otherwise a process-wide default on the steady clock
// that asks for no frames). UI thread.
Animations& animations();

// Installs `a` as animations() for its lifetime; restores the previous one.
class ScopedAnimations {
 public:
  explicit ScopedAnimations(Animations& a);
  ~ScopedAnimations();
  ScopedAnimations(const ScopedAnimations&) = delete;
  ScopedAnimations& operator=(const ScopedAnimations&) = delete;

 private:
  Animations* previous_;
};

}  // namespace lorvey::ui
