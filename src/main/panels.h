#pragma once
// The window's panels, drawn by the per-frame update into the current ImGui
// window (the region of the moment). Each takes the state it draws (the
// AppState, or only its record where one is enough) for the call only and
// returns nothing the caller uses.

#include <string>

namespace lorvey {

struct AppState;
struct LayoutState;
struct StatusLine;

// The central panel of the full window (background, bars, body).
void draw_window(AppState& app);
// The 18 px strip at the right edge that switches the wide layout.
void draw_wide_toggle(LayoutState& layout, StatusLine& status);
// The bottom panel's row ("Mini", spinner, status or shortcut hint).
void draw_footer_row(AppState& app);
// The whole window in mini mode.
void draw_mini_strip(AppState& app);

// The tools section: type box, live typing, video search, sharing, routines.
void draw_tools_panel(AppState& app);
// The channels section: filter and channel tiles.
void draw_channel_list(AppState& app);

// Pages of the main column, chosen by draw_main_layout.
void draw_theme_settings(bool& updates_on, StatusLine& status);
void draw_login_setting(std::string& status_text, bool& notice_shown, bool& run_at_login);
void draw_about();
void draw_help_page(AppState& app);
void draw_remote(AppState& app);
void draw_connect_screen(AppState& app);

}  // namespace lorvey
