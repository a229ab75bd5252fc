#pragma once
// The desktop's light/dark preference and accent colour, from the
// xdg-desktop-portal Settings interface (namespace org.freedesktop.appearance),
// read once with a short time-out and then followed through SettingChanged.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace lorvey {

inline constexpr std::chrono::milliseconds APPEARANCE_READ_TIMEOUT{300};

enum class ColorScheme : std::uint8_t { no_preference = 0, prefer_dark = 1, prefer_light = 2 };

struct DesktopAppearance {
  std::optional<ColorScheme> color_scheme;  // absent: the portal said nothing
  std::optional<std::uint32_t> accent;      // 0x00RRGGBB; absent: none set
  bool dark() const { return color_scheme == ColorScheme::prefer_dark; }
  bool operator==(const DesktopAppearance&) const = default;
};

// The portal's (ddd) accent, each channel 0..1, as 0x00RRGGBB (x * 255,
// plus 0.5, clamped, fraction dropped); absent when a channel lies outside
// 0..1, which the portal uses for "no accent".
std::optional<std::uint32_t> accent_from_portal(double r, double g, double b);

// Both values as the portal gives them now; everything absent without a
// session bus, a portal, or an answer within `timeout`.
DesktopAppearance read_desktop_appearance(std::chrono::milliseconds timeout = APPEARANCE_READ_TIMEOUT);

// Follows the portal's SettingChanged on a thread of its own (with its own
// GLib main context). After each change of either value, `on_change` runs on
// that thread with both values as now known; it should only store them and
// ask for a repaint.
class AppearanceWatcher {
 public:
  using Callback = std::function<void(const DesktopAppearance&)>;
  explicit AppearanceWatcher(Callback on_change);
  ~AppearanceWatcher();  // stops and joins the thread
  AppearanceWatcher(const AppearanceWatcher&) = delete;
  AppearanceWatcher& operator=(const AppearanceWatcher&) = delete;

  // False when there was no session bus to watch.
  bool running() const;

  // Waits until the watch is in place and the first read made; false when
  // that did not happen in time (or the watcher is not running).
  bool wait_until_watching(std::chrono::milliseconds timeout) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace lorvey
