#pragma once
// Pointer and button events a window benchmark sends to the program's
// window, over a connection of its own. Include after every other header:
// Xlib's macros clash with them.

#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "main/x11_window.h"

namespace lorvey::bench {

class WindowEvents {
 public:
  // The first window of class `wm_class` on `display`.
  WindowEvents(const std::string& display, const std::string& wm_class)
      : d_(XOpenDisplay(display.c_str())), w_(test::X11Client(display).find(wm_class)) {}
  ~WindowEvents() {
    if (d_) XCloseDisplay(d_);
  }
  WindowEvents(const WindowEvents&) = delete;
  WindowEvents& operator=(const WindowEvents&) = delete;

  bool ok() const { return d_ && w_; }

  // The pointer moves to (x, y) of the window (ImGui reads it from the
  // server) and the hover frame is given time.
  void point_at(int x, int y) {
    XWarpPointer(d_, 0, *w_, 0, 0, 0, 0, x, y);
    XSync(d_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }

  // A press and release of `button` (Button4 and Button5: the wheel) at
  // (x, y); returns when the press was sent.
  std::chrono::steady_clock::time_point press_release(int x, int y, unsigned button = Button1) {
    XEvent e{};
    e.xbutton.type = ButtonPress;
    e.xbutton.window = *w_;
    e.xbutton.root = DefaultRootWindow(d_);
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.button = button;
    e.xbutton.same_screen = True;
    const auto at = std::chrono::steady_clock::now();
    XSendEvent(d_, *w_, True, ButtonPressMask, &e);
    e.xbutton.type = ButtonRelease;
    e.xbutton.state = button == Button1 ? Button1Mask : 0;
    XSendEvent(d_, *w_, True, ButtonReleaseMask, &e);
    XFlush(d_);
    return at;
  }

 private:
  Display* d_;
  std::optional<Window> w_;
};

}  // namespace lorvey::bench
