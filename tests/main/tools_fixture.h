#pragma once
// A window-side AppState on a real core's channels (no threads), a headless
// frame harness and a settings folder of its own, for the tools column's
// panels: commands are read off the command channel, settings off disk.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "look/widgets.h"
#include "main/app_state.h"
#include "platform/ui/headless.h"
#include "settings/settings.h"
#include "support/image_limits.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "support/test_time.h"
#include "tv/core_handle.h"

namespace lorvey::test::tools {

inline std::string describe(const Command& c) {
  if (const auto* l = std::get_if<cmd::Launch>(&c)) return fmt::format("Launch {} @{}", l->app_id, l->host);
  if (const auto* r = std::get_if<cmd::RunRoutine>(&c))
    return fmt::format("RunRoutine {} steps @{}", r->steps.size(), r->host);
  if (const auto* t = std::get_if<cmd::Text>(&c)) return fmt::format("Text [{}] @{}", t->text, t->host);
  if (const auto* k = std::get_if<cmd::Key>(&c)) return fmt::format("Key {} @{}", k->key, k->host);
  return fmt::format("command {}", c.index());
}

// A window of `size` far down a tall screen, scrolled to `scroll` (its end
// when negative; none: where it stands), for lists longer than any window:
// ImGui rounds positions above the screen's top the other way, and this
// window's content never reaches there. The harness runs with
// `low_window_options`.
inline constexpr float LOW_WINDOW_TOP = 250000;
inline ui::HeadlessHarness::Options low_window_options(ImVec2 size) {
  ui::HeadlessHarness::Options o;
  o.display = ImVec2(size.x, LOW_WINDOW_TOP + size.y);
  o.in_window = false;
  o.image_limits = stretched_image_limits();
  return o;
}
// Returns the scroll the window stood at while `draw` ran.
inline float low_window(ImVec2 size, std::optional<float> scroll, const std::function<void()>& draw) {
  ImGui::SetNextWindowPos(ImVec2(0, LOW_WINDOW_TOP));
  ImGui::SetNextWindowSize(size);
  ImGui::Begin("##low window", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
  if (scroll) ImGui::SetScrollY(*scroll < 0 ? ImGui::GetScrollMaxY() : *scroll);
  const float at = ImGui::GetScrollY();
  draw();
  ImGui::End();
  return at;
}

// Vertices of the fullest draw list: 16-bit indices stop at 65,536.
inline int fullest_draw_list(const ImDrawData* data) {
  int most = 0;
  for (int i = 0; i < data->CmdListsCount; ++i) most = std::max(most, data->CmdLists[i]->VtxBuffer.Size);
  return most;
}

class ToolsUi : public ::testing::Test {
 protected:
  static ui::HeadlessHarness::Options options(ImVec2 display, ui::ImageBudget images, ui::ImageLimits limits) {
    ui::HeadlessHarness::Options o;
    o.display = display;
    o.image_budget = images;
    o.image_limits = limits;
    return o;
  }

  // The window's picture limits, stretched: the sanitizers and a busy
  // machine make an ordinary large icon cost the budget whole.
  explicit ToolsUi(ImVec2 display = ImVec2(400, 1200), ui::ImageBudget images = {},
                   ui::ImageLimits limits = stretched_image_limits())
      : h(options(display, images, limits)) {
    app.core = core.handle;
    BUTTON_ANIMATIONS.store(true);
    tray_menu_stale.store(false);
  }

  // The window's TV and the core's connected TV.
  void choose(const std::string& host, bool limited = false) {
    DeviceInfo d;
    d.host = host;
    d.name = "Living Room";
    d.is_tv = true;
    d.limited = limited;
    app.connection.current_tv = d;
    app.connection.link = TvLink{TvReach::answers, 0, limited};  // as the connection starts it
    auto state = core.handle.shared->lock();
    state->device = d;
    state->link = app.connection.link;
  }

  void show(std::function<void(AppState&)> draw) {
    h.set_ui([this, draw = std::move(draw)] { draw(app); });
    h.step();
  }

  // Every command sent since the last call, the whole values.
  std::vector<Command> taken() {
    std::vector<Command> out;
    for (;;) {
      auto got = core.commands.try_recv();
      if (got.status != RecvStatus::value) return out;
      out.push_back(std::move(*got.value));
    }
  }
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    for (const Command& c : taken()) out.push_back(describe(c));
    return out;
  }

  // The setting's file byte for byte; none while it does not exist.
  static std::optional<std::string> setting_file(std::string_view key) {
    const auto path = data_path(key);
    if (!path || !std::filesystem::exists(*path)) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void remove_setting(std::string_view key) {
    if (const auto path = data_path(key)) std::filesystem::remove(*path);
  }

  // A click on what the current state shows (a fresh frame first), then
  // the harness's press and release frames.
  bool click(std::string_view name, int index = 0, int button = 0) {
    h.step();
    return h.click(name, index, button);
  }
  // A click on the window's empty bottom-left corner, away from any menu.
  void click_outside() {
    h.move_mouse(ImVec2(2, h.io().DisplaySize.y - 2));
    h.step();
    h.mouse_down();
    h.step();
    h.mouse_up();
    h.step();
  }

  int count(std::string_view name) { return h.probe().count(name); }
  ui::Rect rect_of(std::string_view name, int index = 0) {
    auto w = h.probe().find(name, index);
    EXPECT_TRUE(w.has_value()) << name;
    return w ? w->rect : ui::Rect{};
  }

  TempDir dir;
  ScopedHome home{dir};
  CoreParts core = make_core(std::make_shared<ManualClock>());
  AppState app;
  ui::HeadlessHarness h;
};

}  // namespace lorvey::test::tools
