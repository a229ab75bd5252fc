#pragma once
// The tray thread. It lives for the whole process on its own GLib main
// context, waking at least every 500 ms, and turns show requests from a
// second start into a shown window. This form has no icon yet: it answers
// the tray-ready channel with "no tray" and carries on for the requests.

#include <chrono>
#include <functional>

#include "core/channel.h"
#include "core/core_handle.h"
#include "core/ui_link.h"
#include "platform/single_instance.h"

namespace lorvey {

inline constexpr std::chrono::milliseconds TRAY_TICK{500};

// Restores and focuses the open window (the toolkit's viewport commands).
using ShowOpenWindow = std::function<void(UiLink&)>;

// One show request: under the lock, an open window is restored and
// focused; without one, 0 goes on the window channel.
void show_remote(const CoreHandle& core, const ShowOpenWindow& show_open);

// Thread body; never returns. `instance` may be null (no single instance).
[[noreturn]] void tray_thread(Sender<bool> ready, CoreHandle core, SingleInstance* instance,
                              ShowOpenWindow show_open);

}  // namespace lorvey
