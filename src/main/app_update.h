#pragma once
// The per-frame update: bring in the core's results, follow the desktop's
// light or dark mode, turn keyboard shortcuts into remote keys, handle mini
// mode and the window's size, then draw the panels.

#include <array>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "main/app_state.h"
#include "platform/ui/image_cache.h"
#include "platform/ui/viewport.h"

namespace lorvey {

// One shortcut row: the keyboard keys (GLFW key codes; 0 = none) and the
// ECP key it sends.
struct ShortcutKey {
  std::array<int, 2> glfw_keys;
  std::string_view ecp_key;
};
extern const std::array<ShortcutKey, 19> SHORTCUT_KEYS;

inline constexpr float NARROW_WIDTH = 386.0f;
inline constexpr float WIDE_WIDTH = 1138.0f;
inline constexpr float FIRST_HEIGHT = 640.0f;
inline constexpr float LEAST_WIDTH = 386.0f;
inline constexpr float LEAST_HEIGHT = 480.0f;
inline constexpr float TASKBAR_ALLOWANCE = 48.0f;
inline constexpr float MINI_WIDTH = 300.0f;
inline constexpr float MINI_HEIGHT = 92.0f;
inline constexpr int SHORTCUT_REPAINT_MS = 150;

// Key presses of the frame, auto-repeats included, as the window's own key
// callback saw them (ImGui 1.86's backend drops repeats). Main thread.
class KeyPresses {
 public:
  void add(int glfw_key) { keys_.push_back(glfw_key); }
  bool contains(int glfw_key) const;
  void clear() { keys_.clear(); }
  bool empty() const { return keys_.empty(); }

 private:
  std::vector<int> keys_;
};
// The presses gathered since the last frame; app_update empties it.
KeyPresses& frame_key_presses();

// The ECP keys of the frame's shortcuts in table order, each row at most
// once. A key counts when `presses` holds it or ImGui saw it go down.
std::vector<std::string_view> collect_shortcuts(const KeyPresses& presses);

// Makes the full window's inner size fit its layout inside the monitor's
// work area and moves it back inside; skipped while mini, or when it has run
// for this window at this scale, or while the geometry is not reported.
void fit_window_size(LayoutState& layout, ui::Viewport& viewport);

// Mini mode: least inner size, inner size, always on top, in that order.
void enter_mini_mode(LayoutState& layout, ui::Viewport& viewport);

// The whole frame, inside an ImGui frame; `images` is the window's image
// cache (null: none), reachable by the panels through frame_images().
void app_update(AppState& app, ui::Viewport& viewport, ui::ImageCache* images = nullptr);

// The image cache of the frame being drawn; null outside app_update.
ui::ImageCache* frame_images();

// Chooses the page of the main column.
void draw_main_layout(AppState& app);
// Frames the now-playing bar; draws nothing and takes no space while
// nothing plays.
void draw_now_playing_panel(AppState& app);

}  // namespace lorvey
