#pragma once
// The whole full window (app_update) on the headless harness against a
// real command channel with no core thread behind it, in a temporary home:
// tests click the frame's and pages' widgets by name and read the commands
// and settings that came out.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "look/theme.h"
#include "look/widgets.h"
#include "main/app_update.h"
#include "main/shell_fixture.h"
#include "main/window_widgets.h"
#include "platform/ui/headless.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace lorvey::test {

// The display for a central panel whose body is `body_width` wide: the
// right-edge strip (18) and the panel's margins (2 × 14) come off.
inline ImVec2 display_for_body(float body_width, float height = 720) { return ImVec2(body_width + 18 + 28, height); }

class WindowUi : public ::testing::Test {
 protected:
  explicit WindowUi(ImVec2 display = ImVec2(386, 900))
      : h(ui::HeadlessHarness::Options{display, 1.0, false, false}), home(dir) {}

  void SetUp() override {
    THEME_INDEX = 2;  // a dark theme with an opaque panel
    BUTTON_ANIMATIONS = false;
    apply_theme(h.context());
    saved_opener = link_opener();
    link_opener() = [this](std::string url) { opened.push_back(std::move(url)); };
    h.set_ui([this] {
      if (before_update) before_update();
      app_update(app(), h.viewport());
    });
    h.move_mouse(ImVec2(-100, -100));
  }
  void TearDown() override {
    link_opener() = saved_opener;
    THEME_INDEX = 0;
    BUTTON_ANIMATIONS = true;
  }

  AppState& app() { return shell.app; }
  std::vector<std::string> commands() { return shell.commands(); }
  void frame(int n = 1) { h.step(n); }
  bool shown(std::string_view name) { return h.probe().count(name) > 0; }
  int count(std::string_view name) { return h.probe().count(name); }
  ui::Rect rect_of(std::string_view name, int index = 0) {
    auto w = h.probe().find(name, index);
    EXPECT_TRUE(w.has_value()) << name;
    return w ? w->rect : ui::Rect{};
  }
  // Clicks a widget of the last frame, then lets one more frame settle.
  bool click(std::string_view name, int index = 0) {
    const bool found = h.click(name, index);
    h.move_mouse(ImVec2(-100, -100));
    h.step();
    return found;
  }
  std::optional<std::string> setting(std::string_view key) { return read_setting(key); }

  Shell shell;
  ui::HeadlessHarness h;
  TempDir dir;
  ScopedHome home;
  std::vector<std::string> opened;
  std::function<void()> before_update;

 private:
  std::function<void(std::string)> saved_opener;
};

}  // namespace lorvey::test
