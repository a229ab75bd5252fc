#pragma once
// A real window on a private X server that shows every themed widget and
// icon in one theme, for screenshots and CPU measurements. The window runs
// in a forked child; it reports on a pipe: "R" once its first frames are on
// screen, then one "." per frame, or "E" and the error when it can't open.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <imgui.h>

#include "look/background.h"
#include "look/icons.h"
#include "look/theme.h"
#include "look/widgets.h"
#include "platform/ui/fonts.h"
#include "platform/ui/window.h"
#include "support/xvfb.h"

namespace lorvey::test {

// One title per theme: a closed window may linger a moment on the server.
inline std::string gallery_title(std::uint32_t theme) {
  return std::string("Lorvey look gallery ") + THEMES[theme % THEME_COUNT].name;
}
inline constexpr int GALLERY_WIDTH = 640;
inline constexpr int GALLERY_HEIGHT = 480;
// The strip along the top stays empty: only the background shows there.
inline constexpr float GALLERY_EMPTY_TOP = 40;

// The gallery's own X server (Xvfb with GLX), gone with the object; null
// without Xvfb.
inline std::unique_ptr<XvfbServer> start_gallery_x() { return XvfbServer::start(800, 600, {"+extension", "GLX"}); }

// Draws every widget and icon once; the caller's window covers the screen.
inline void draw_gallery() {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(size);
  // The main panel covers the window: no frame, corners or padding of its own.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("##gallery", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
  paint_background(ui::Rect{ImVec2(0, 0), size});
  ImGui::SetCursorPos(ImVec2(16, GALLERY_EMPTY_TOP + 8));
  ImGui::Indent(16);

  for (std::uint32_t i = 0; i < ICON_COUNT; ++i) {
    const auto icon = static_cast<IconKind>(i);
    icon_button(40, 40, icon, i == ICON_COUNT - 1 ? 3.14159265f / 2 : 0.0f, i % 5 == 0);
    if (i % 9 != 8) ImGui::SameLine();
  }
  text_button(120, 36, "Connect", false);
  ImGui::SameLine();
  text_button(120, 36, "Selected", true);
  ImGui::SameLine();
  menu_button(120, 36, "Input");
  static bool on = true, off = false;
  toggle_switch(off);
  ImGui::SameLine();
  toggle_switch(on);
  ImGui::SameLine();
  for (std::uint32_t t = 0; t < THEME_COUNT; ++t) {
    const Palette p = t == 0 ? system_palette() : THEMES[t].palette;
    theme_swatch(p.button, p.accent, t == THEME_INDEX.load());
    ImGui::SameLine();
  }
  ImGui::NewLine();
  // The bare icons in text colour, large.
  ui::Painter painter = ui::Painter::window();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  for (std::uint32_t i = 0; i < ICON_COUNT; ++i) {
    const float x = origin.x + static_cast<float>(i % 9) * 64, y = origin.y + static_cast<float>(i / 9) * 64;
    paint_icon(painter, ui::Rect{ImVec2(x, y), ImVec2(x + 56, y + 56)}, static_cast<IconKind>(i), 0,
               current_palette().text);
  }
  ImGui::Unindent(16);
  ImGui::End();
  ImGui::PopStyleVar(3);
}

struct GalleryWindow {
  pid_t pid = -1;
  int fd = -1;  // the child's reports
};

// Opens the gallery in theme `theme` on `display` in a child process.
inline GalleryWindow start_gallery(std::uint32_t theme, const std::string& display) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
  }
  if (pid == 0) {
    ::close(fds[0]);
    const int out = fds[1];
    ::setenv("DISPLAY", display.c_str(), 1);
    THEME_INDEX = theme;
    ui::NativeOptions options;
    options.title = gallery_title(theme);
    options.inner_size = ImVec2(GALLERY_WIDTH, GALLERY_HEIGHT);
    options.resizable = false;
    int frames = 0;
    const Result<void> r = ui::run_native(options, [&](ui::WindowContext& w) -> ui::FrameCallback {
      w.fonts().install(ui::system_fonts(), w.content_scale());
      apply_theme(w.imgui());
      return [&frames, out](ui::WindowContext& w) {
        draw_gallery();
        ++frames;
        // A few paced frames first, so the picture is complete before "ready".
        if (frames < 6) w.link()->request_repaint_after(std::chrono::milliseconds(50));
        const char* report = frames == 6 ? "R" : ".";
        if (::write(out, report, 1) < 0) ::_exit(3);
      };
    });
    if (!r) {
      const std::string text = "E" + r.error();
      if (::write(out, text.data(), text.size()) < 0) ::_exit(3);
    }
    ::_exit(r ? 0 : 1);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

// Waits until the child says it is ready; nullopt when ready, else the reason.
inline std::optional<std::string> wait_ready(const GalleryWindow& g, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string seen;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{g.fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(g.fd, buf, sizeof buf);
    if (n <= 0) return seen.empty() ? "the window ended before its first frames" : seen;
    seen.append(buf, static_cast<size_t>(n));
    if (seen[0] == 'E') continue;  // the rest of the error follows, then EOF
    if (seen.find('R') != std::string::npos) return std::nullopt;
  }
  return seen.empty() ? "no frames in time" : seen;
}

// Frames reported since the last call (reads what is there, never blocks).
inline int drain_frames(const GalleryWindow& g) {
  int count = 0;
  char buf[4096];
  for (;;) {
    pollfd p{g.fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    const ssize_t n = ::read(g.fd, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) count += buf[i] == '.' || buf[i] == 'R';
  }
  return count;
}

inline void stop_gallery(GalleryWindow& g) {
  if (g.pid > 0) {
    ::kill(g.pid, SIGTERM);
    int status = 0;
    ::waitpid(g.pid, &status, 0);
  }
  if (g.fd >= 0) ::close(g.fd);
  g = {};
}

}  // namespace lorvey::test
