#pragma once
// The settings page's three cards: preferences (animated buttons, theme,
// update check), start at login, and about. draw_theme_settings,
// draw_login_setting and draw_about (main/panels.h) are the entry points.

#include <string_view>

#include "look/widgets.h"

namespace lorvey {

inline constexpr std::string_view SETTINGS_HEADING_TEXT = "Settings";
inline constexpr std::string_view ANIMATED_BUTTONS_TEXT = "Animated buttons";
inline constexpr std::string_view ANIMATED_BUTTONS_NOTE = "Keys fade, press in and ripple when clicked";
inline constexpr std::string_view THEME_TEXT = "Theme";
inline constexpr std::string_view ANIMATED_THEMES_TEXT = "Animated themes";
inline constexpr std::string_view ANIMATED_THEMES_NOTE = "The background moves";
inline constexpr std::string_view CHECK_UPDATES_TEXT = "Check for updates";
inline constexpr std::string_view CHECK_UPDATES_NOTE = "Asks GitHub at startup if a newer version is out";
inline constexpr std::string_view START_AT_LOGIN_TEXT = "Start at login";
inline constexpr std::string_view START_AT_LOGIN_NOTE = "Opens with the computer, tucked in the tray";
inline constexpr std::string_view WEBSITE_TEXT = "Website";
inline constexpr std::string_view LICENCES_TEXT = "Open-source licenses";

// A switch row: title over description on the left, the switch at the
// right end bound to `value`; what the switch did.
WidgetResponse settings_row(std::string_view title, std::string_view description, bool& value);

// The space before the links that centres a row `row_width` wide in
// `available`: half the difference, not below 0, to the nearest 1/32 px.
float links_indent(float available, float row_width);

// The width of the two about links side by side in the small text style of
// the loaded font.
float links_row_width();

}  // namespace lorvey
