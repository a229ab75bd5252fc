#pragma once
// The windowed run: one instance per session, the core and its threads,
// the tray, the AppState, the first commands, then the window loop.

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/window.h"

namespace lorvey {

// Said (and shown) when the name of a running instance is taken but its owner
// does not show its window when asked; the start then ends with exit code 1.
inline constexpr std::string_view UNANSWERED_INSTANCE_TEXT =
    "Another Lorvey Remote seems to be running but does not answer; end it, then start Lorvey Remote "
    "again.";

// The first inner width: wide only for the setting "wide" exactly "on".
float first_window_width();

// The options of every opening (the icon decoded anew each time).
ui::NativeOptions window_options(float first_width);

struct AppState;

// The first commands: with a saved TV, Connect to it ("Connecting…"); else
// the searching sentence. Discover goes out beside it in both cases.
void queue_first_commands(AppState& app, const std::string& saved_host);

// `args` are the arguments after the program name, the first (if any)
// "--hidden". Returns only for a hand-off to a running instance (0) or for
// one that does not answer (1); every other end is an immediate process exit
// with its code.
int run_window(const std::vector<std::string>& args);

}  // namespace lorvey
