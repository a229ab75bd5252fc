#pragma once
// A test's view of a program's X11 window through Xlib: find it by its
// WM_CLASS, ask the window manager's way to close it (WM_DELETE_WINDOW),
// read its map state and one pixel. For tests and benchmarks only.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace lorvey::test {

class X11Client {
 public:
  explicit X11Client(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~X11Client() {
    if (display_) XCloseDisplay(display_);
  }
  X11Client(const X11Client&) = delete;
  X11Client& operator=(const X11Client&) = delete;

  bool ok() const { return display_ != nullptr; }

  // The first top-level window whose WM_CLASS class is `wm_class`.
  std::optional<Window> find(const std::string& wm_class) {
    return find_below(DefaultRootWindow(display_), wm_class, 0);
  }

  std::optional<Window> wait_for(const std::string& wm_class, std::chrono::milliseconds timeout,
                                 std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto w = find(wm_class)) return w;
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(step);
    }
  }

  bool viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
  }

  void unmap(Window w) {
    XUnmapWindow(display_, w);
    XSync(display_, False);
  }

  // What a window manager's close button sends.
  void close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &e);
    XSync(display_, False);
  }

  // The window's title as the window manager reads it (_NET_WM_NAME, UTF-8).
  std::optional<std::string> title(Window w) {
    const Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, name, 0, 4096, False, utf8, &type, &format, &count, &after, &data) != Success ||
        !data)
      return std::nullopt;
    std::string text(reinterpret_cast<const char*>(data), count);
    XFree(data);
    return text;
  }

  // The pixel at (x, y) of the window as 0xRRGGBB; nothing when unreadable.
  std::optional<unsigned long> pixel(Window w, int x, int y) {
    XImage* image = XGetImage(display_, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFFul;
    XDestroyImage(image);
    return p;
  }

 private:
  std::optional<Window> find_below(Window parent, const std::string& wm_class, int depth) {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, parent, &root, &up, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
      XClassHint hint{};
      if (XGetClassHint(display_, children[i], &hint)) {
        if (hint.res_class && wm_class == hint.res_class) found = children[i];
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
      if (!found && depth < 2) found = find_below(children[i], wm_class, depth + 1);
    }
    if (children) XFree(children);
    return found;
  }

  Display* display_;
};

}  // namespace lorvey::test
