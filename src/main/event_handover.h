#pragma once
// Where the core's results enter the window: once per frame, before
// anything is drawn, everything waiting on the event, YouTube and folder
// channels is taken without blocking and applied to the AppState.

#include <string>
#include <string_view>

#include "main/app_state.h"
#include "tv/command.h"
#include "tv/core_handle.h"

namespace lorvey {

inline constexpr std::string_view NONE_FOUND_TEXT =
    "No Roku found. Choose \u201c"
    "Enter IP address\u201d in the device menu.";
// Follows the shown notice, its trailing white space removed.
inline constexpr std::string_view NONE_FOUND_AFTER_NOTICE_TEXT =
    " No other Roku answered either. Check the TV is on and on the same Wi-Fi, or choose "
    "\u201c"
    "Enter IP address\u201d in the device menu.";
inline constexpr std::string_view SEVERAL_FOUND_TEXT = "Pick your TV from the device menu above.";
inline constexpr std::string_view CONNECTING_TEXT = "Connecting\u2026";
inline constexpr std::string_view SEARCHING_TEXT = "Searching for Roku devices\u2026";
inline constexpr std::string_view LIMITED_TV_TEXT =
    "This TV only accepts volume from the network. On the TV, set Settings > System > "
    "Advanced system settings > Control by mobile apps to Enabled.";
inline constexpr std::string_view WAKING_TEXT = "Waking the TV\u2026";

// "Lorvey Remote", or "{app} · {tv} — Lorvey Remote" while something plays.
std::string wanted_window_title(const AppState& app);

// Once per frame on the GUI thread; a search that finds nothing starts
// the firewall flag worker and a chosen folder is shared, both through
// shell_hooks(). The title command goes to the viewport
// of the frame (ui::current_viewport()); without one the title is not sent.
void poll_core_events(AppState& app);

// Shows the progress sentence and queues the command; a failed send is
// dropped silently.
void send_with_status(AppState& app, Command command, std::string_view text);

}  // namespace lorvey
