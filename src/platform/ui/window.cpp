/*
 * Runs one native window, from starting GLFW to tearing everything down, on the calling thread.
 * run_native opens the GL context, starts ImGui and hands over to run_session, whose loop sleeps
 * in GLFW until an event, a repaint request, a deadline or a queued command calls for a frame.
 * Other threads go through WindowLink, which stores a request under its mutex and then wakes the
 * loop with an empty event. Commands wait in the link until a frame has been drawn. Teardown goes
 * in reverse order, so that GL objects are released while their context is still current.
 */
#include "platform/ui/window.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "platform/ui/fonts.h"
#include "platform/ui/frame_report.h"
#include "platform/ui/gl_renderer.h"
#include "platform/ui/image_cache.h"
#include "platform/ui/probe.h"
#include "platform/ui/settle.h"

namespace lorvey::ui {
namespace {

using steady = std::chrono::steady_clock;

// GLFW reports errors through a callback on the thread that made the call.
thread_local std::string last_glfw_error;

void on_glfw_error(int code, const char* description) {
  last_glfw_error = description ? description : fmt::format("GLFW error {}", code);
}

// Clears the text as it hands it over, so an old failure isn't reported for a later one; the
// fallback serves when GLFW gave no reason.
std::string take_glfw_error(const char* fallback) {
  std::string text = last_glfw_error.empty() ? fallback : last_glfw_error;
  last_glfw_error.clear();
  return text;
}

bool glfw_ready = false;
// True from the moment a context exists until shut_down is done; meanwhile run_native refuses a
// second window, even when called from a frame callback.
bool running = false;

Result<void> init_glfw() {
  if (glfw_ready) return {};
  // GLFW allows this before glfwInit, so a failed start already leaves its reason in
  // last_glfw_error.
  glfwSetErrorCallback(on_glfw_error);
  last_glfw_error.clear();
  if (!glfwInit()) return fail(take_glfw_error("GLFW couldn't start."));
  glfw_ready = true;  // never terminated: later openings reuse it
  return {};
}

// Anything the user or the window system does: the next frames are drawn.
struct EventFlags {
  // Raised by the callbacks while GLFW polls or waits; run_loop lowers it when it turns it into
  // owed frames.
  bool events = false;
};

EventFlags* flags_of(GLFWwindow* w) { return static_cast<EventFlags*>(glfwGetWindowUserPointer(w)); }
void mark(GLFWwindow* w) {
  // The pointer is null until start_backends sets it and again once shut_down clears it; events
  // are then ignored.
  if (auto* f = flags_of(w)) f->events = true;
}

// GLFW takes plain function pointers, so the lambdas capture nothing and find the flags through
// the window's user pointer.
void install_event_callbacks(GLFWwindow* w) {
  glfwSetWindowPosCallback(w, [](GLFWwindow* w, int, int) { mark(w); });
  glfwSetWindowSizeCallback(w, [](GLFWwindow* w, int, int) { mark(w); });
  glfwSetFramebufferSizeCallback(w, [](GLFWwindow* w, int, int) { mark(w); });
  glfwSetWindowRefreshCallback(w, [](GLFWwindow* w) { mark(w); });
  glfwSetWindowFocusCallback(w, [](GLFWwindow* w, int) { mark(w); });
  glfwSetWindowIconifyCallback(w, [](GLFWwindow* w, int) { mark(w); });
  glfwSetWindowMaximizeCallback(w, [](GLFWwindow* w, int) { mark(w); });
  glfwSetWindowContentScaleCallback(w, [](GLFWwindow* w, float, float) { mark(w); });
  glfwSetCursorPosCallback(w, [](GLFWwindow* w, double, double) { mark(w); });
  glfwSetCursorEnterCallback(w, [](GLFWwindow* w, int) { mark(w); });
  glfwSetMouseButtonCallback(w, [](GLFWwindow* w, int, int, int) { mark(w); });
  glfwSetScrollCallback(w, [](GLFWwindow* w, double, double) { mark(w); });
  glfwSetKeyCallback(w, [](GLFWwindow* w, int, int, int, int) { mark(w); });
  glfwSetCharCallback(w, [](GLFWwindow* w, unsigned) { mark(w); });
  glfwSetDropCallback(w, [](GLFWwindow* w, int, const char**) { mark(w); });
}

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// Logical points to window coordinates: a point is `k` window units.
int to_window(float points, float k) {
  // NaN and infinity become 1 first, because clamp would let a NaN through to lround. With k =
  // 1.5, 800 points give 1200 units, and 0 points are raised to 1, which gives 1.5 and rounds to
  // 2.
  float v = std::clamp(finite_or(points, 1.0f), 1.0f, 16384.0f) * k;
  return static_cast<int>(std::lround(v));
}

// Commands and repaint requests go straight to the link, which does its own locking. state_ has no
// lock and belongs to the UI thread; snapshot() replaces it whole.
class NativeViewport : public Viewport {
 public:
  explicit NativeViewport(std::shared_ptr<WindowLink> link) : link_(std::move(link)) {}
  void send(ViewportCommand command) override { link_->send(std::move(command)); }
  ViewportState state() const override { return state_; }
  RepaintScheduler& repaint() override { return *link_; }
  ViewportState state_;

 private:
  std::shared_ptr<WindowLink> link_;
};

// Owns what belongs to the window except the GLFW window and the ImGui context, which it borrows
// and which must outlive it. Call measure() before snapshot() or apply_commands(): both convert
// with the k_ it computes.
class NativeWindow : public WindowContext {
 public:
  NativeWindow(GLFWwindow* window, ImGuiContext* imgui)
      : window_(window),
        imgui_(imgui),
        link_(std::make_shared<WindowLink>()),
        viewport_(link_),
        animations_(window_clock(), link_.get()),
        images_(textures_, link_.get()) {}

  ImGuiContext* imgui() override { return imgui_; }
  std::shared_ptr<WindowLink> link() override { return link_; }
  Viewport& viewport() override { return viewport_; }
  Fonts& fonts() override { return fonts_; }
  ImageCache& images() override { return images_; }
  Animations& animations() override { return animations_; }
  float content_scale() const override { return scale_; }

  // Window units per logical point.
  float units_per_point() const { return k_; }

  void measure() {
    float sx = 1, sy = 1;
    glfwGetWindowContentScale(window_, &sx, &sy);
    // The horizontal scale stands for both axes; a zero, negative or non-finite one counts as 1.
    scale_ = sx > 0 && std::isfinite(sx) ? sx : 1.0f;
    int ww = 0, wh = 0, fw = 0, fh = 0;
    glfwGetWindowSize(window_, &ww, &wh);
    glfwGetFramebufferSize(window_, &fw, &fh);
    // Framebuffer pixels per window unit. Dividing the content scale by it leaves window units per
    // point: at scale 2, an 800 wide window with an 800 wide framebuffer gets k = 2, with a 1600
    // wide one k = 1. A zero width counts as 1, which also avoids a division by zero.
    float fb_scale = ww > 0 && fw > 0 ? static_cast<float>(fw) / ww : 1.0f;
    // X11 windows are sized in pixels and need our scaling; Wayland and
    // macOS windows are already in points (their framebuffer is scaled).
    k_ = std::max(0.25f, scale_ / fb_scale);
  }

  void snapshot() {
    ViewportState s;
    const float k = k_;
    int wx = 0, wy = 0, ww = 0, wh = 0, l = 0, t = 0, r = 0, b = 0;
    glfwGetWindowPos(window_, &wx, &wy);
    glfwGetWindowSize(window_, &ww, &wh);
    glfwGetWindowFrameSize(window_, &l, &t, &r, &b);
    s.focused = glfwGetWindowAttrib(window_, GLFW_FOCUSED) != 0;
    s.minimised = glfwGetWindowAttrib(window_, GLFW_ICONIFIED) != 0;
    s.always_on_top = glfwGetWindowAttrib(window_, GLFW_FLOATING) != 0;
    s.inner_size = ImVec2(ww / k, wh / k);
    s.inner_position = ImVec2(wx / k, wy / k);
    // GLFW reports the client area, so the left and top borders are taken off: a client area at
    // 108, 130 with borders of 8 and 30 puts the outer corner at 100, 100 (before the division by
    // k).
    s.outer_position = ImVec2((wx - l) / k, (wy - t) / k);
    s.outer_size = ImVec2((ww + l + r) / k, (wh + t + b) / k);
    s.content_scale = scale_;
    // The monitor nearest the window's centre.
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    const double cx = wx + ww / 2.0, cy = wy + wh / 2.0;
    GLFWmonitor* best = nullptr;
    double best_d = std::numeric_limits<double>::max();
    for (int i = 0; i < count; ++i) {
      const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
      if (!mode) continue;
      int mx = 0, my = 0;
      glfwGetMonitorPos(monitors[i], &mx, &my);
      // How far the centre lies outside the monitor on this axis, 0 when within it. For a monitor
      // from 0 to 1920, a centre at 2000 gives max(-2000, 0, 80) = 80, and one at 960 gives 0.
      double dx = std::max({mx - cx, 0.0, cx - (mx + mode->width)});
      double dy = std::max({my - cy, 0.0, cy - (my + mode->height)});
      double d = dx * dx + dy * dy;
      // Strictly less, so on a tie the monitor listed first wins.
      if (d < best_d) {
        best_d = d;
        best = monitors[i];
      }
    }
    if (best) {
      const GLFWvidmode* mode = glfwGetVideoMode(best);
      s.monitor_size = ImVec2(mode->width / k, mode->height / k);
      int ax = 0, ay = 0, aw = 0, ah = 0;
      glfwGetMonitorWorkarea(best, &ax, &ay, &aw, &ah);
      // An empty work area stays unreported, so that nobody lays out against a zero size.
      if (aw > 0 && ah > 0) s.work_area = ImVec4(ax / k, ay / k, aw / k, ah / k);
    }
    viewport_.state_ = s;
  }

  // Returns whether anything but a title was applied: the next frame may
  // look different.
  bool apply_commands() {
    auto commands = link_->take_commands();
    const float k = k_;
    bool changed = false;
    for (ViewportCommand& c : commands) {
      std::visit(
          [&](auto& cmd) {
            using T = std::decay_t<decltype(cmd)>;
            if constexpr (std::is_same_v<T, ViewportCommand::Close>) {
              // This just sets GLFW's flag; the rest of the batch is still applied before the loop
              // tests it and leaves.
              glfwSetWindowShouldClose(window_, GLFW_TRUE);
            } else if constexpr (std::is_same_v<T, ViewportCommand::Minimise>) {
              glfwIconifyWindow(window_);
            } else if constexpr (std::is_same_v<T, ViewportCommand::Focus>) {
              // A minimised or hidden window can't take the focus, so it is brought back first.
              if (glfwGetWindowAttrib(window_, GLFW_ICONIFIED)) glfwRestoreWindow(window_);
              glfwShowWindow(window_);
              glfwFocusWindow(window_);
            } else if constexpr (std::is_same_v<T, ViewportCommand::InnerSize>) {
              glfwSetWindowSize(window_, to_window(cmd.size.x, k), to_window(cmd.size.y, k));
            } else if constexpr (std::is_same_v<T, ViewportCommand::MinInnerSize>) {
              // A size of zero or less lifts the limit on its axis; to_window would have made it a
              // minimum of one point.
              int w = cmd.size.x > 0 ? to_window(cmd.size.x, k) : GLFW_DONT_CARE;
              int h = cmd.size.y > 0 ? to_window(cmd.size.y, k) : GLFW_DONT_CARE;
              glfwSetWindowSizeLimits(window_, w, h, GLFW_DONT_CARE, GLFW_DONT_CARE);
            } else if constexpr (std::is_same_v<T, ViewportCommand::OuterPosition>) {
              if (std::isfinite(cmd.pos.x) && std::isfinite(cmd.pos.y)) {
                int l = 0, t = 0, r = 0, b = 0;
                glfwGetWindowFrameSize(window_, &l, &t, &r, &b);
                auto coord = [k](float p) {
                  // The clamp keeps the product well within what an int holds.
                  return static_cast<int>(std::lround(std::clamp(p, -65536.0f, 65536.0f) * k));
                };
                // glfwSetWindowPos places the client area, so the borders are added back, the
                // inverse of outer_position in snapshot().
                glfwSetWindowPos(window_, coord(cmd.pos.x) + l, coord(cmd.pos.y) + t);
              }
            } else if constexpr (std::is_same_v<T, ViewportCommand::AlwaysOnTop>) {
              glfwSetWindowAttrib(window_, GLFW_FLOATING, cmd.on ? GLFW_TRUE : GLFW_FALSE);
            } else if constexpr (std::is_same_v<T, ViewportCommand::Title>) {
              glfwSetWindowTitle(window_, cmd.text.c_str());
            }
            // Gathered over the whole batch. A title lies outside what ImGui draws, so titles
            // alone call for no new frame.
            changed = changed || !std::is_same_v<T, ViewportCommand::Title>;
          },
          c.kind);
    }
    return changed;
  }

 private:
  GLFWwindow* window_;
  ImGuiContext* imgui_;
  std::shared_ptr<WindowLink> link_;
  NativeViewport viewport_;
  Animations animations_;
  Fonts fonts_;
  GlTextureBackend textures_;
  ImageCache images_;
  float scale_ = 1.0f;
  float k_ = 1.0f;
};

// "4.5 (Compatibility Profile) Mesa ..." is 4; 0 without a version.
int gl_major_version() {
  // The string is null when no context is current. Text that doesn't begin with a number fails the
  // scan and gives 0 too, which open_context treats as too old.
  const auto* v = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  int major = 0;
  if (!v || std::sscanf(v, "%d", &major) < 1) return 0;
  return major;
}

// An input or a window event owes this many frames; ImGui still settling
// afterwards adds frames up to the limit, against a state that never rests.
constexpr int FRAMES_AFTER_INPUT = 2;
// Counted by settled_for in run_loop, which starts again from 0 with each input or due request.
constexpr int MOST_SETTLING_FRAMES = 8;

}  // namespace

// glfwPostEmptyEvent may be called from any thread and makes a waiting loop return.
WindowLink::WindowLink() : waker_([] { glfwPostEmptyEvent(); }) {}

void WindowLink::wake() {
  // Copied out so that the waker runs without the mutex held and may itself call into the link
  // without a deadlock.
  std::function<void()> waker;
  {
    std::lock_guard lock(mutex_);
    waker = waker_;
  }
  // The link is shared and can outlive the window; once it is marked closed, requests are still
  // stored but wake nothing.
  if (open_.load() && waker) waker();
}

void WindowLink::set_waker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
}

void WindowLink::request_repaint() {
  {
    std::lock_guard lock(mutex_);
    repaint_ = true;
  }
  wake();
}

void WindowLink::request_repaint_after(std::chrono::milliseconds delay) {
  // A negative delay counts as due now.
  const auto at = steady::now() + std::max(delay, std::chrono::milliseconds(0));
  bool earlier = false;
  {
    std::lock_guard lock(mutex_);
    // A single deadline is kept, the earliest. With one 100 ms away, a request for 300 ms is not
    // kept, while one for 50 ms takes its place and wakes the loop.
    if (!deadline_ || at < *deadline_) {
      deadline_ = at;
      earlier = true;
    }
  }
  if (earlier) wake();  // the loop shortens its wait
}

void WindowLink::close() { send(ViewportCommand{ViewportCommand::Close{}}); }

void WindowLink::send(ViewportCommand command) {
  // Queued before the repaint is flagged, so a loop woken by the request finds the command.
  commands_.push(std::move(command));
  request_repaint();  // the loop applies commands after a frame
}

bool WindowLink::repaint_asked() const {
  std::lock_guard lock(mutex_);
  return repaint_;
}

// Reads and clears under one lock, so a request made meanwhile is either taken now or left for the
// next call. A repaint and a passed deadline merge into one frame; a deadline still ahead stays.
bool WindowLink::take_due(steady::time_point now) {
  std::lock_guard lock(mutex_);
  bool due = repaint_;
  repaint_ = false;
  if (deadline_ && *deadline_ <= now) {
    due = true;
    deadline_.reset();
  }
  return due;
}

std::optional<steady::time_point> WindowLink::earliest_deadline() const {
  std::lock_guard lock(mutex_);
  return deadline_;
}

void WindowLink::mark_open(bool open) { open_.store(open); }

// The result can be dropped: after a failure glfw_ready stays false, so open_context tries again
// and reports the error.
void start_window_system() { (void)init_glfw(); }

const Clock& window_clock() {
  // Lives until the program ends, so the reference stays valid for whoever keeps it.
  static SteadyClock clock;
  return clock;
}

namespace {

void close_context(GLFWwindow* window) {
  // GL calls are over from here on, so owners of GL objects must be gone by now.
  glfwMakeContextCurrent(nullptr);
  glfwDestroyWindow(window);
}

// The window with its OpenGL context current on this thread, 2.0 or later.
Result<GLFWwindow*> open_context(const NativeOptions& options) {
  if (auto ok = init_glfw(); !ok) return fail(ok.error());

  // GLFW keeps hints from one window to the next, so those of an earlier opening are reset.
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_RESIZABLE, options.resizable ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  if (!options.app_id.empty()) {
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_id.c_str());
  }
  last_glfw_error.clear();
  // k is 1 because nothing has been measured yet; GLFW_SCALE_TO_MONITOR has GLFW apply the
  // monitor's scale where windows are sized in pixels.
  const int w = to_window(options.inner_size.x, 1.0f), h = to_window(options.inner_size.y, 1.0f);
  GLFWwindow* window = glfwCreateWindow(w, h, options.title.c_str(), nullptr, nullptr);
  if (!window) return fail(take_glfw_error("The window couldn't be created."));
  glfwMakeContextCurrent(window);
  if (gl_major_version() < 2) {  // the renderer asks for OpenGL 2.0
    // The driver owns this string, so it goes into the message before the context is closed.
    const auto* v = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    std::string text = fmt::format("OpenGL 2.0 is not available (the driver offers {}).", v ? v : "no version");
    close_context(window);
    return fail(std::move(text));
  }
  // Each swap waits for the display's refresh, which paces the loop while frames follow one
  // another.
  glfwSwapInterval(1);
  return window;
}

// Our event callbacks, then ImGui and its GLFW backend, which chains to them.
Result<ImGuiContext*> start_backends(GLFWwindow* window, EventFlags& flags, const NativeOptions& options) {
  // The order matters: ImGui's backend remembers the callbacks it finds and calls them from its
  // own. Installed after it, ours would replace them and ImGui would get no input.
  glfwSetWindowUserPointer(window, &flags);
  install_event_callbacks(window);

  // GLFW reads width × height × 4 bytes, 4096 for a 32 by 32 icon, so a buffer of any other length
  // is skipped and the window opens without this icon.
  if (!options.icon.empty() &&
      options.icon.pixels.size() == static_cast<std::size_t>(options.icon.width) * options.icon.height * 4) {
    GLFWimage image{options.icon.width, options.icon.height, const_cast<unsigned char*>(options.icon.pixels.data())};
    glfwSetWindowIcon(window, 1, &image);
  }

  IMGUI_CHECKVERSION();
  ImGuiContext* imgui = ImGui::CreateContext();
  ImGui::SetCurrentContext(imgui);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no imgui.ini beside the program
  io.LogFilename = nullptr;
  io.ConfigInputTextCursorBlink = false;  // a blinking caret would need frames forever
  if (!ImGui_ImplGlfw_InitForOpenGL(window, true)) {
    // Undoes what this function set up; closing the window is left to run_native.
    ImGui::DestroyContext(imgui);
    glfwSetWindowUserPointer(window, nullptr);
    return fail("The window couldn't take input.");
  }
  return imgui;
}

// The window's first measures, then the app's frame callback; the app may
// install fonts of its own, else ImGui's own font serves.
FrameCallback start_app(GLFWwindow* window, NativeWindow& native, const NativeOptions& options,
                        const AppCreator& create) {
  // Comes first because the minimum size below is converted with the k measured here.
  native.measure();
  if (options.min_inner_size.x > 0 || options.min_inner_size.y > 0) {
    const float k = native.units_per_point();
    glfwSetWindowSizeLimits(window,
                            options.min_inner_size.x > 0 ? to_window(options.min_inner_size.x, k) : GLFW_DONT_CARE,
                            options.min_inner_size.y > 0 ? to_window(options.min_inner_size.y, k) : GLFW_DONT_CARE,
                            GLFW_DONT_CARE, GLFW_DONT_CARE);
  }
  // Marked open before the app is created, so that requests made during its creation can already
  // wake the loop; the snapshot then gives the creator a filled state to read.
  native.link()->mark_open(true);
  native.snapshot();
  FrameCallback frame = create ? create(native) : FrameCallback{};
  if (!native.fonts().installed()) native.fonts().install_on_demand(FontSource{}, native.content_scale());
  return frame;
}

// Draws one frame, and once or twice more when it asked for font sizes
// not baked yet, before anything shows. The first frame shows with the
// sizes baked (the nearest stand in): the rest are baked in the next.
void draw_frame(GLFWwindow* window, NativeWindow& native, GlRenderer& renderer, const FrameCallback& frame,
                bool bake_now = true) {
  native.measure();
  // The window may have moved to a monitor with another scale. Fonts are rebuilt here, outside a
  // frame, because ImGui uses the atlas from NewFrame to Render.
  if (std::fabs(native.content_scale() - native.fonts().scale()) > 1e-3f) {
    native.fonts().rebuild(native.content_scale());
    renderer.reload_fonts();
  }
  native.images().upload_ready();
  renderer.new_frame();
  ImGui_ImplGlfw_NewFrame();
  // ImGui works in logical points: the window's units divided by k.
  ImGuiIO& io = ImGui::GetIO();
  // The backend has just written the display size in window units. With k = 2 and a window and
  // framebuffer both 1600 wide, DisplaySize becomes 800 and the framebuffer scale 2, so the
  // product still covers every pixel.
  const float k = native.units_per_point();
  io.DisplaySize = ImVec2(io.DisplaySize.x / k, io.DisplaySize.y / k);
  io.DisplayFramebufferScale = ImVec2(io.DisplayFramebufferScale.x * k, io.DisplayFramebufferScale.y * k);
  if (io.MousePos.x != -FLT_MAX) io.MousePos = ImVec2(io.MousePos.x / k, io.MousePos.y / k);
  native.snapshot();
  const auto build = [&] {
    native.animations().begin_frame();
    ImGui::NewFrame();
    if (frame) frame(native);
  };

  build();
  ImGui::Render();
  // Each pass builds the whole frame again, so one shown frame can run the app's callback up to
  // three times. The bound of two ends it even if every pass asks for further sizes.
  for (int pass = 0; pass < 2 && bake_now && native.fonts().bake_asked(); ++pass) {
    renderer.reload_fonts();
    build();
    ImGui::Render();
  }

  // GL wants framebuffer pixels here, not window units or points.
  int fw = 0, fh = 0;
  glfwGetFramebufferSize(window, &fw, &fh);
  glViewport(0, 0, fw, fh);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  renderer.render(ImGui::GetDrawData());
  glfwSwapBuffers(window);
}

// Sleeps until something is due, draws, and so on until the window closes.
void run_loop(GLFWwindow* window, NativeWindow& native, GlRenderer& renderer, const FrameCallback& frame,
              EventFlags& flags, std::function<void()> after_first_frame) {
  const auto link = native.link();
  SettleWatch settling;
  // Starting above zero draws the window without waiting for a first input.
  int owed = FRAMES_AFTER_INPUT;  // frames still owed
  int settled_for = 0;            // frames added for settling since the last cause
  FrameReport report;
  for (;;) {
    if (glfwWindowShouldClose(window)) break;
    // Nothing owed or asked for: what comes next is an event or a timer.
    if (report.active() && owed == 0 && !flags.events && !link->has_commands() && !link->repaint_asked())
      report.wait(link->frames(), link->earliest_deadline());
    // Requests made before this round are taken now, so the loop polls instead of sleeping over
    // them.
    bool due = link->take_due(steady::now());
    // A request that arrives between this test and the wait isn't slept over: its wake has posted
    // an empty event, which ends the wait at once.
    if (!due && owed == 0 && !flags.events && !link->has_commands()) {
      if (auto deadline = link->earliest_deadline()) {
        double secs = std::chrono::duration<double>(*deadline - steady::now()).count();
        // The deadline can pass after take_due looked at it, and GLFW takes no negative timeout.
        if (secs > 0)
          glfwWaitEventsTimeout(secs);
        else
          glfwPollEvents();
      } else {
        glfwWaitEvents();
      }
    } else {
      glfwPollEvents();
    }
    if (glfwWindowShouldClose(window)) break;
    // take_due stands on the left so that it runs even when due is already true; skipped, it would
    // leave a request made during the wait standing and cost an extra frame.
    due = link->take_due(steady::now()) || due;
    if (flags.events) {
      flags.events = false;
      // The larger of the two, not their sum: a burst of events still owes two frames.
      owed = std::max(owed, FRAMES_AFTER_INPUT);
      settled_for = 0;
    }
    if (due) settled_for = 0;
    // Something ended the wait without asking for a frame, so go back to sleep.
    if (!due && owed == 0 && !link->has_commands()) continue;

    draw_frame(window, native, renderer, frame, link->frames() > 0);
    link->count_frame();
    // Emptied before it is called, so it runs once.
    if (after_first_frame) std::exchange(after_first_frame, nullptr)();
    if (report.active()) {
      int w = 0, h = 0;
      glfwGetWindowSize(window, &w, &h);
      report.frame(link->frames(), w, h);
    }
    // Counted down before settling and commands add theirs, or the frame just drawn would use up
    // the one they ask for.
    if (owed > 0) --owed;
    // A popup shows in its second frame, a panel takes its new size in
    // the next: draw on until nothing moves any more.
    if (settling.unsettled() && settled_for < MOST_SETTLING_FRAMES) {
      owed = std::max(owed, 1);
      ++settled_for;
    }
    // Applied after the swap; the next frame measures the window again and so picks up a new size.
    if (native.apply_commands()) owed = std::max(owed, 1);
  }
}

// From the app's start to its last frame; everything that needs the GL
// context goes before it returns.
void run_session(GLFWwindow* window, ImGuiContext* imgui, const NativeOptions& options, const AppCreator& create,
                 EventFlags& flags) {
  // Declared first, so it is destroyed last, after the window's own objects.
  GlRenderer renderer;
  auto native = std::make_unique<NativeWindow>(window, imgui);
  ScopedAnimations scoped_animations(native->animations());
  ScopedViewport scoped_viewport(native->viewport());
  ScopedFonts scoped_fonts(native->fonts());
  FrameCallback frame = start_app(window, *native, options, create);

  run_loop(window, *native, renderer, frame, flags, options.after_first_frame);

  native->link()->mark_open(false);
  // Whatever the app's callback holds goes while the fonts, images and viewport it was given still
  // exist.
  frame = nullptr;
  native->images().forget_all();  // GL textures, while the context is current
  native.reset();
}  // the renderer goes while the context is current

void shut_down(GLFWwindow* window, ImGuiContext* imgui) {
  // The backend goes before the ImGui context it is attached to, and both before the GLFW window.
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext(imgui);
  // Closing may still bring events, and the flags are a local of run_native.
  glfwSetWindowUserPointer(window, nullptr);
  close_context(window);
  glfwPollEvents();  // let the window system see it go
}

}  // namespace

Result<void> run_native(const NativeOptions& options, const AppCreator& create) {
  if (running) return fail("A window is already open.");
  auto context = open_context(options);
  if (!context) return fail(context.error());
  GLFWwindow* window = *context;
  // Reset by hand on each way out below; a new early return must do the same, or no window can
  // open again.
  running = true;

  EventFlags flags;
  auto imgui = start_backends(window, flags, options);
  if (!imgui) {
    close_context(window);
    running = false;
    return fail(imgui.error());
  }
  run_session(window, *imgui, options, create, flags);
  shut_down(window, *imgui);
  running = false;
  return {};
}

}  // namespace lorvey::ui
