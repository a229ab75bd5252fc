#include "main/app_creator.h"

#include <GLFW/glfw3.h>

#include <utility>

#include "look/theme.h"
#include "look/widgets.h"
#include "main/app_update.h"
#include "main/desktop_look.h"
#include "platform/ui/fonts.h"
#include "settings/setting_keys.h"

namespace lorvey {
namespace {

GLFWkeyfun key_callback_before_ours = nullptr;

// ImGui 1.86's backend keeps only up/down state, so auto-repeats would be
// lost; this sees every press and repeat, then hands on.
void on_key(GLFWwindow* window, int key, int scancode, int action, int mods) {
  if (action == GLFW_PRESS || action == GLFW_REPEAT) frame_key_presses().add(key);
  if (key_callback_before_ours) key_callback_before_ours(window, key, scancode, action, mods);
}

}  // namespace

void load_look_settings() {
  BUTTON_ANIMATIONS.store(read(setting::ANIMATE));
  THEME_INDEX.store(theme_index_for_name(read(setting::THEME)));
}

void begin_window(AppState& app, SharedCell& shared, std::shared_ptr<UiLink> link) {
  {
    auto state = shared.lock();
    state->ui_context = std::move(link);
  }
  app.connection.window_title.clear();
  app.layout.mini_request = app.layout.mini;
  app.layout.mini = false;
  app.layout.size_applied = false;
  app.remote.popups_open = 0;  // a new window, a new ImGui context
  {
    auto state = shared.lock();
    app.connection.now_playing = state->now_playing;
    app.connection.link = state->link;
  }
  raise_tray_menu_stale();
}

ui::AppCreator make_app_creator(std::shared_ptr<SharedCell> shared, AppCell app) {
  return [shared = std::move(shared), app = std::move(app)](ui::WindowContext& window) -> ui::FrameCallback {
    window.fonts().install_on_demand(ui::system_fonts(), window.content_scale());
    load_look_settings();
    // Noted before the theme is applied: a look read meanwhile is a change.
    remember_desktop_look();
    apply_theme(window.imgui());
    if (GLFWwindow* native = glfwGetCurrentContext()) {
      GLFWkeyfun previous = glfwSetKeyCallback(native, on_key);
      if (previous != on_key) key_callback_before_ours = previous;
    }
    frame_key_presses().clear();
    begin_window(*app, *shared, window.link());
    return [app](ui::WindowContext& w) { app_update(*app, w.viewport(), &w.images()); };
  };
}

}  // namespace lorvey
