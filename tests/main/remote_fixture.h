#pragma once
// The remote's panels on the headless harness against a real command
// channel with no core thread behind it: tests click widgets by name and
// read the commands that came out.

#include <GLFW/glfw3.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "look/theme.h"
#include "look/widgets.h"
#include "main/app_state.h"
#include "platform/ui/headless.h"
#include "tv/core_handle.h"

namespace lorvey::test::remote {

inline DeviceInfo make_tv(std::string host = "192.168.1.20", std::string name = "Living Room", bool is_tv = true,
                          bool find_remote = true) {
  DeviceInfo d;
  d.host = std::move(host);
  d.name = std::move(name);
  d.is_tv = is_tv;
  d.find_remote = find_remote;
  return d;
}

// A command as one short line.
inline std::string line_of(const Command& c) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, cmd::Key>)
          return fmt::format("Key {} @{}", x.key, x.host);
        else if constexpr (std::is_same_v<T, cmd::Text>)
          return fmt::format("Text [{}] @{}", x.text, x.host);
        else if constexpr (std::is_same_v<T, cmd::SearchOnTv>)
          return fmt::format("SearchOnTv [{}] @{}", x.keyword, x.host);
        else if constexpr (std::is_same_v<T, cmd::SetVolume>)
          return fmt::format("SetVolume {} @{}", x.level, x.host);
        else
          return fmt::format("other command {}", Command(x).index());
      },
      c);
}

class RemoteUi : public ::testing::Test {
 protected:
  explicit RemoteUi(ImVec2 display = ImVec2(360, 720)) : h(ui::HeadlessHarness::Options{display, 1.0, false, true}) {}

  void SetUp() override {
    THEME_INDEX = 1;
    BUTTON_ANIMATIONS = true;
    app.core = core.handle;
    h.move_mouse(ImVec2(-100, -100));
  }
  void TearDown() override {
    THEME_INDEX = 0;
    BUTTON_ANIMATIONS = true;
  }

  // The chosen TV, also connected in the core (press_key sends to it).
  void choose(const DeviceInfo& tv) {
    app.connection.current_tv = tv;
    app.connection.link = TvLink{TvReach::answers, 0, tv.limited};  // as the connection starts it
    auto state = core.handle.shared->lock();
    state->device = tv;
    state->link = app.connection.link;
  }

  // Every frame draws `panel`, then, as the per-frame update does, drops
  // the held key once no pointer button is down.
  void show(std::function<void(AppState&)> panel) {
    h.set_ui([this, panel = std::move(panel)] {
      panel(app);
      const ImGuiIO& io = ImGui::GetIO();
      if (std::none_of(std::begin(io.MouseDown), std::end(io.MouseDown), [](bool d) { return d; }))
        app.remote.held_key.phase = KeyPhase::idle;
    });
    h.step(2);
  }

  std::vector<std::string> commands() {
    std::vector<std::string> out;
    for (;;) {
      auto got = core.commands.try_recv();
      if (got.status != RecvStatus::value) return out;
      out.push_back(line_of(*got.value));
    }
  }

  ImVec2 centre_of(std::string_view name, int index = 0) {
    auto w = h.probe().find(name, index);
    EXPECT_TRUE(w) << "no widget " << name;
    return w ? w->rect.center() : ImVec2(-100, -100);
  }

  CoreParts core = make_core();
  AppState app;
  ui::HeadlessHarness h;
};

}  // namespace lorvey::test::remote
