/*
 * Passes the desktop's look from the watcher's callback to the frames through two atomics: the
 * callback stores, then asks for a repaint, and a frame compares the pair with the last one it
 * saw.
 */
#include "main/desktop_look.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "look/theme.h"

namespace lorvey {
namespace {

struct Seen {
  bool dark = false;
  std::uint32_t accent = NO_ACCENT;
  bool operator==(const Seen&) const = default;
};

Seen seen_now() { return Seen{SYSTEM_DARK.load(), SYSTEM_ACCENT.load()}; }

// No lock guards this pair, so follow_desktop_look and remember_desktop_look must run on the same
// thread.
Seen& last_seen() {
  static Seen seen{};
  return seen;
}

}  // namespace

void store_desktop_appearance(const DesktopAppearance& appearance) {
  SYSTEM_DARK.store(appearance.dark());
  SYSTEM_ACCENT.store(appearance.accent.value_or(NO_ACCENT));
}

void start_desktop_look(std::function<void()> repaint) {
  static std::unique_ptr<AppearanceWatcher> watcher;
  if (watcher) return;
  // Watch first, so a change between the read and the watch is not lost.
  watcher = std::make_unique<AppearanceWatcher>([repaint = std::move(repaint)](const DesktopAppearance& a) {
    store_desktop_appearance(a);
    if (repaint) repaint();
  });
  store_desktop_appearance(read_desktop_appearance(APPEARANCE_READ_TIMEOUT));
}

bool follow_desktop_look(ImGuiContext* context) {
  const Seen now = seen_now();
  if (now == last_seen()) return false;
  last_seen() = now;
  // Index 0 is the System theme; under another theme the change is still marked as seen and
  // reported.
  if (THEME_INDEX.load() == 0) apply_theme(context);
  return true;
}

void remember_desktop_look() { last_seen() = seen_now(); }

}  // namespace lorvey
