#pragma once
// The desktop's light/dark mode and accent colour as the look's
// process-wide SYSTEM_DARK and SYSTEM_ACCENT: read once with a short
// time-out at program start, then kept current by a watcher thread that
// only stores the values and asks for a frame. Frames re-apply the System
// theme when they see the values change.

#include <functional>

#include "platform/bus/desktop_appearance.h"

struct ImGuiContext;

namespace lorvey {

// Stores what the desktop reports, both values: dark only for "prefer
// dark"; no accent (none set, or one withdrawn) is NO_ACCENT, so the System
// theme takes its own accent again.
void store_desktop_appearance(const DesktopAppearance& appearance);

// The first read and the watcher, once per process; `repaint` runs on the
// watcher thread after each change.
void start_desktop_look(std::function<void()> repaint);

// Per frame: when SYSTEM_DARK or SYSTEM_ACCENT differ from what the last
// frame saw and the theme is System, re-applies it. True when the values
// changed.
bool follow_desktop_look(ImGuiContext* context);

// Marks the present values as seen (after the app creator applied the theme).
void remember_desktop_look();

}  // namespace lorvey
