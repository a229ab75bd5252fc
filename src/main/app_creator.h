#pragma once
// The app creator: runs once at every opening of the window, before its
// first frame, and hands the toolkit the per-frame update of the one
// AppState.

#include <memory>

#include "base/ui_link.h"
#include "main/app_state.h"
#include "platform/ui/window.h"
#include "tv/core_handle.h"

namespace lorvey {

// The look settings: BUTTON_ANIMATIONS off only for "animate" exactly
// "off"; THEME_INDEX from "theme" by exact name, else System.
void load_look_settings();

// The per-window part of the creator: tells the core where the new window
// is, resets the per-window fields (title, mini, size fit), copies what
// plays now, and raises tray_menu_stale.
void begin_window(AppState& app, SharedCell& shared, std::shared_ptr<UiLink> link);

// Fonts from fontconfig, look settings and theme, our own key callback,
// then begin_window; the callback it returns is app_update.
ui::AppCreator make_app_creator(std::shared_ptr<SharedCell> shared, AppCell app);

}  // namespace lorvey
