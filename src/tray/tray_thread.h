#pragma once
// The tray thread. It lives for the whole process on its own GLib main
// context, waking at least every 500 ms: it owns the notification-area icon
// (exported at start, shown once the desktop's StatusNotifierWatcher and a
// host take it, which may be seconds later), its menu and the media
// controls, and turns show requests from a second start into a shown window.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/channel.h"
#include "base/ui_link.h"
#include "platform/bus/single_instance.h"
#include "platform/bus/status_notifier.h"
#include "tray/tray_menu.h"
#include "tv/core_handle.h"

namespace lorvey {

inline constexpr std::chrono::milliseconds TRAY_TICK{500};
// How long a start in the tray ("--hidden") gives the desktop's tray host to
// show the icon before the window opens instead.
inline constexpr std::chrono::seconds TRAY_HOST_WAIT{3};

// Restores and focuses the open window (the toolkit's viewport commands).
using ShowOpenWindow = std::function<void(UiLink&)>;

// One show request: under the lock, an open window is restored and
// focused; without one, 0 goes on the window channel.
void show_remote(const CoreHandle& core, const ShowOpenWindow& show_open);

struct TrayOptions {
  TrayShareOps share = default_tray_share();
  std::optional<std::string> icon_png;  // none: the embedded application icon
  std::chrono::milliseconds tick = TRAY_TICK;
};

// Thread body; never returns. Sends once on `ready` whether the icon is
// exported (a host may show it later, SharedState::tray_shown says when);
// without one it goes on answering show requests only. `instance` may be
// null (no single instance).
[[noreturn]] void tray_thread(Sender<bool> ready, CoreHandle core, SingleInstance* instance, ShowOpenWindow show_open);
[[noreturn]] void tray_thread(Sender<bool> ready, CoreHandle core, SingleInstance* instance, ShowOpenWindow show_open,
                              TrayOptions options);

// The passes of a tray whose icon exists, on the thread's default main
// context: show requests, clicks on the icon, menu choices, then a rebuild
// of menu, tooltip and media display when tray_menu_stale was raised. It
// keeps SharedState::tray_shown in step with the icon's host.
[[noreturn]] void run_tray_loop(const CoreHandle& core, StatusNotifierIcon& icon, SingleInstance* instance,
                                const ShowOpenWindow& show_open, const TrayShareOps& share);

}  // namespace lorvey
