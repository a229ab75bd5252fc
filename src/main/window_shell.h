#pragma once
// The frame of the full window: background, top bar (device menu, search
// again, help, settings), status bar, notice box, and the body in one
// scroll area (narrow) or two or three columns (wide); and the strip along
// the right edge that switches the wide layout. draw_window and
// draw_wide_toggle (main/panels.h) are the entry points.

#include <optional>
#include <string>
#include <string_view>

#include "look/theme.h"
#include "main/app_state.h"

namespace lorvey {

inline constexpr float TWO_COLUMN_WIDTH = 560.0f;
inline constexpr float THREE_COLUMN_WIDTH = 900.0f;
inline constexpr float REMOTE_COLUMN_WIDTH = 340.0f;
inline constexpr float TOOLS_COLUMN_WIDTH = 300.0f;
inline constexpr float COLUMN_GAP = 14.0f;
inline constexpr float TOP_BUTTON_SIZE = 34.0f;
inline constexpr float DEVICE_MENU_MAX_HEIGHT = 320.0f;

inline constexpr std::string_view NO_TVS_YET_TEXT = "No TVs found yet";
inline constexpr std::string_view ENTER_IP_ROW_TEXT = "Enter IP address\u2026";

// The body's columns for the width w left in the panel: narrow below 560;
// `right` is the tools column (0 = none) and `middle` the channels column.
struct BodyColumns {
  bool wide = false;
  float middle = 0;
  float right = 0;
};
BodyColumns body_columns(float w);

// The status bar's text: "{host}  ·  not answering", "{host}  ·  TV error
// (HTTP 503)", "{host}  ·  connected", "{host}  ·  volume only",
// "searching…" or "not connected".
std::string status_bar_text(const AppState& app);
// The colour of the dot before it: the warning colour for a TV that does
// not answer, errs or gives volume only, green for one that answers, else
// grey.
ui::Color status_dot_colour(const AppState& app, const Palette& p);

void draw_top_bar(AppState& app);
// The popup's rows; a picked host, if any. `width` is the combo's width.
std::optional<std::string> draw_device_menu(AppState& app, float width);
void draw_status_bar(AppState& app);
void draw_update_link(const std::string& version);
// True when the dismiss button was clicked.
bool draw_notice(const std::string& text);

void draw_columns(AppState& app, float gap, float height, float middle, float right);
void draw_remote_column(AppState& app, float height);
void draw_channels_column(AppState& app, float middle, float height, bool third_column);
void draw_tools_column(AppState& app, float height);
void draw_narrow_body(AppState& app);

}  // namespace lorvey
