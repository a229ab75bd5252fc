/*
 * Keeps one moving value and one ripple start per id and advances them when a widget asks for
 * them. Each read compares the clock with the time of the previous read, and a value not yet at
 * rest requests another frame, so drawing goes on just as long as something moves. Widgets reach
 * the current set through animations(), which a ScopedAnimations object can redirect.
 */
#include "platform/ui/anim.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace lorvey::ui {
namespace {

Animations* installed = nullptr;

Animations& fallback() {
  // The clock comes first because the animations keep a pointer to it, and statics are destroyed
  // in reverse order.
  static SteadyClock clock;
  static Animations a(clock, nullptr);
  return a;
}

}  // namespace

double SteadyClock::now() const {
  static const auto epoch = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - epoch).count();
}

ImGuiID anim_key(ImGuiID widget, std::uint32_t salt) {
  // Each step is reversible on 32 bits, so different salts on one widget, or one salt on different
  // widgets, can't give the same key.
  std::uint32_t x = widget ^ (salt * 0x9E3779B9u);
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

Animations::Animations(const Clock& clock, RepaintScheduler* repaint) : clock_(&clock), repaint_(repaint) {}

void Animations::keep_moving() {
  moving_ = true;
  if (repaint_) repaint_->request_repaint();
}

float Animations::animate_value(ImGuiID id, float target, float duration, float full_range) {
  const double now = clock_->now();
  auto [it, inserted] = values_.try_emplace(id, Value{target, target, now});
  Value& v = it->second;
  if (inserted) return target;
  // Written as a negation so that a NaN duration also jumps to the target, as zero does.
  if (!enabled_ || !(duration > 0)) {
    v = Value{target, target, now};
    return target;
  }
  if (v.target != target) {
    // The change is seen now; it moves from now on, whatever idle time
    // passed since this value was last read.
    v.target = target;
    v.last = now;
  } else {
    const double dt = std::max(0.0, now - v.last);
    v.last = now;
    // With a range of 1 and a duration of 0.2 s, a read 0.016 s after the last one moves the value
    // by 0.08.
    const float step = static_cast<float>(dt * std::abs(full_range) / duration);
    if (v.value < v.target)
      v.value = std::min(v.target, v.value + step);
    else if (v.value > v.target)
      v.value = std::max(v.target, v.value - step);
    // Rounding must not leave a value a hair short of rest, asking for frames.
    if (std::abs(v.value - v.target) < 1e-5f * std::max(1.0f, std::abs(full_range))) v.value = v.target;
  }
  if (v.value != v.target) keep_moving();
  return v.value;
}

float Animations::animate_bool_linear(ImGuiID id, bool on, float duration) {
  return animate_value(id, on ? 1.0f : 0.0f, duration);
}

std::optional<float> Animations::ripple(ImGuiID id, bool trigger, float duration) {
  if (!enabled_) return std::nullopt;
  const double now = clock_->now();
  // A new trigger restarts a running ripple. The entry stays after the ripple has ended, so
  // ripple_start can still report it.
  if (trigger) ripples_[id] = now;
  auto it = ripples_.find(id);
  if (it == ripples_.end() || !(duration > 0)) return std::nullopt;
  const double t = std::max(0.0, (now - it->second) / duration);
  if (t >= 1.0) return std::nullopt;
  keep_moving();
  return static_cast<float>(t);
}

std::optional<double> Animations::ripple_start(ImGuiID id) const {
  auto it = ripples_.find(id);
  if (it == ripples_.end()) return std::nullopt;
  return it->second;
}

void Animations::forget(ImGuiID id) {
  values_.erase(id);
  ripples_.erase(id);
}

void Animations::clear() {
  values_.clear();
  ripples_.clear();
}

Animations& animations() { return installed ? *installed : fallback(); }

// Scopes nest, so they must end in reverse order of creation for the right set to come back.
ScopedAnimations::ScopedAnimations(Animations& a) : previous_(installed) { installed = &a; }
ScopedAnimations::~ScopedAnimations() { installed = previous_; }

}  // namespace lorvey::ui
