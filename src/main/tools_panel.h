#pragma once
// The tools column: the type-to-TV box and its live-typing switch, then the
// YouTube, share and routines sections. draw_tools_panel (main/panels.h) is
// the entry point.

#include <string_view>

#include "main/app_state.h"
#include "main/share_section.h"

namespace lorvey {

inline constexpr std::string_view LIVE_TYPING_LABEL = "Send each key as I type";
inline constexpr std::string_view LIVE_TYPING_HINT =
    "Letters and Backspace go to the TV's on-screen keyboard right away";

// What the share section shows this frame: locks SharedState, and under it
// the running share's client map, only for the look-up and the copies.
ShareSnapshot take_share_snapshot(const AppState& app);

}  // namespace lorvey
