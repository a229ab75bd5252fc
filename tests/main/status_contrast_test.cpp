// The status texts read at 4.5:1 in every theme, and in the animated ones
// at every moment: measured on the frames drawn, over the panel's fill and
// the moving picture's bands as they pass beneath.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "look/theme.h"
#include "main/app_update.h"
#include "main/mini_strip.h"
#include "main/window_fixture.h"
#include "platform/ui/painter.h"
#include "screen_contrast.h"
#include "tv/core_handle.h"

namespace lorvey {
namespace {

using test::Rgb;

// The animated themes over a window's time; each moment is a frame.
constexpr int MOMENTS = 48;
constexpr double MOMENT_STEP = 0.5;  // s: a band's edge moves a few points between two

struct Look {
  std::uint32_t theme;
  bool dark;  // the desktop's mode, for System
  std::uint32_t accent;
};

std::string look_name(const Look& l) {
  if (l.theme != 0) return THEMES[l.theme].name;
  return fmt::format("System {} accent {:x}", l.dark ? "dark" : "light", l.accent);
}

std::vector<Look> every_look() {
  std::vector<Look> looks = {{0, false, NO_ACCENT}, {0, true, NO_ACCENT}, {0, false, 0x0078D4}, {0, true, 0x0078D4}};
  for (std::uint32_t i = 1; i < THEME_COUNT; ++i) looks.push_back({i, false, NO_ACCENT});
  return looks;
}

struct Figure {
  float least = 1e9f;
  int moments = 0, below = 0;
  void add(float ratio) {
    least = std::min(least, ratio);
    ++moments;
    if (ratio < 4.5f) ++below;
  }
};

// The window at a size of its own, with a chosen TV, a sleep timer set and
// a newer version known, so that the whole status line shows.
class Contrast : public test::WindowUi {
 protected:
  explicit Contrast(ImVec2 display) : test::WindowUi(display) {}

  void SetUp() override {
    test::WindowUi::SetUp();
    app().connection.current_tv = test::tv("192.168.1.20");
    shell.connect_core(*app().connection.current_tv);
    set_sleep_timer(shell.shared(), 30);
    shell.shared().lock()->update_version = "0.13.1";
  }
  void TearDown() override {
    SYSTEM_DARK = false;
    SYSTEM_ACCENT = NO_ACCENT;
    test::WindowUi::TearDown();
  }

  void use(const Look& l) {
    THEME_INDEX = l.theme;
    SYSTEM_DARK = l.dark;
    SYSTEM_ACCENT = l.accent;
    apply_theme(h.context());
  }

  // One frame at `t`; then the least contrast of the text probed as `name`
  // in `window` against what lies beneath it.
  std::optional<float> measure(const char* window, std::string_view name, double t) {
    h.clock().set(t);
    ui::PaintRecorder paint;
    {
      ui::ScopedPaintRecording recording(paint);
      frame();
    }
    const auto w = h.probe().find(name);
    ImGuiWindow* panel = ImGui::FindWindowByName(window);
    if (!w || !panel) return std::nullopt;
    const ImDrawList& list = *panel->DrawList;
    const std::optional<ImU32> text = test::glyph_colour(list, w->rect);
    if (!text) return std::nullopt;
    const Rgb fill = test::over_straight(Rgb{}, test::window_fill(list));  // over the black the frame starts on
    float least = 1e9f;
    // Pixel centres, every third pixel.
    for (float y = std::floor(w->rect.min.y) + 0.5f; y < w->rect.max.y; y += 3) {
      for (float x = std::floor(w->rect.min.x) + 0.5f; x < w->rect.max.x; x += 3) {
        Rgb below = fill;
        for (const ui::DrawnShape& s : paint.shapes)
          if (s.source == ui::ShapeSource::Mesh) below = test::over_mesh(below, s, ImVec2(x, y));
        least = std::min(least, test::contrast(test::over_straight(below, *text), below));
      }
    }
    return least;
  }

  // Every look, at every moment of the animated ones.
  void expect_readable(const char* window, std::string_view name) {
    for (const Look& look : every_look()) {
      SCOPED_TRACE(look_name(look) + ", " + std::string(name));
      use(look);
      Figure figure;
      const int moments = look.theme >= FIRST_ANIMATED_THEME ? MOMENTS : 1;
      for (int k = 0; k < moments; ++k) {
        const std::optional<float> ratio = measure(window, name, 10.0 + k * MOMENT_STEP);
        ASSERT_TRUE(ratio.has_value());
        figure.add(*ratio);
      }
      EXPECT_GE(figure.least, 4.5f) << "below in " << figure.below << " of " << figure.moments << " moments";
    }
  }
};

// The full window as it opens, wide enough that the status line's parts
// stand apart.
class StatusLineContrast : public Contrast {
 protected:
  StatusLineContrast() : Contrast(ImVec2(WIDE_WIDTH, FIRST_HEIGHT)) {}
};

TEST_F(StatusLineContrast, TheStatusLineAndTheFooterRead) {
  for (const char* name : {"status_bar", "sleep_timer", "update_link"}) expect_readable("##central_panel", name);
  expect_readable("##footer_panel", SHORTCUT_HINT);
  app().status.text = "Done.";
  expect_readable("##footer_panel", "Done.");
}

class MiniStripContrast : public Contrast {
 protected:
  MiniStripContrast() : Contrast(ImVec2(MINI_WIDTH, MINI_HEIGHT)) {}
};

TEST_F(MiniStripContrast, TheStripsLineReads) {
  app().layout.mini = true;
  expect_readable("##mini_panel", "Living Room");
}

}  // namespace
}  // namespace lorvey
