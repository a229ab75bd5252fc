#pragma once
// The help page: the chosen TV's details, then how to let the TV take
// commands from the network. draw_help_page (main/panels.h) is the entry.

#include <array>
#include <string_view>
#include <utility>

namespace lorvey {

inline constexpr std::string_view HELP_HEADING_TEXT = "TV not responding?";
inline constexpr std::string_view HELP_INTRO_TEXT =
    "Newer Roku TVs only accept volume from apps until \u201c"
    "Control by mobile apps\u201d is "
    "enabled. Using the TV's own remote:";
inline constexpr std::string_view HELP_LIMITED_TEXT = "This TV is set to Limited right now, so only volume works.";
inline constexpr std::string_view HELP_CLOSING_TEXT =
    "Still nothing? Make sure the TV and this computer are on the same network, then press the "
    "search button to look again.";
inline constexpr std::string_view ADDRESS_ROW_LABEL = "Address";

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> HELP_STEPS = {{
    {"1", "Press Home and open Settings"},
    {"2", "System"},
    {"3", "Advanced system settings"},
    {"4", "Control by mobile apps"},
    {"5", "Network access: choose Enabled"},
}};

}  // namespace lorvey
