#pragma once
// What the core may ask of an open window, from any thread. The window layer
// gives the real one; tests give fakes that count calls.

#include <chrono>

namespace lorvey {

class UiLink {
 public:
  virtual ~UiLink() = default;
  // Draw a new frame soon.
  virtual void request_repaint() = 0;
  // Draw a new frame once `delay` has passed.
  virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
  // Close the window (the program may stay in the tray).
  virtual void close() = 0;
};

}  // namespace lorvey
