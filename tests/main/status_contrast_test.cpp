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
#include "main/channel_grid.h"
#include "main/connect_screen.h"
#include "main/mini_strip.h"
#include "main/routines_section.h"
#include "main/tools_panel.h"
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

  // One frame at `t`; then the least contrast of each text probed under
  // one of `names` against what lies beneath it: the fill of the panel
  // `window` (the columns inside it have none of their own) and the picture.
  std::vector<std::optional<float>> measure(const char* window, const std::vector<std::string_view>& names, double t) {
    h.clock().set(t);
    ui::PaintRecorder paint;
    {
      ui::ScopedPaintRecording recording(paint);
      frame();
    }
    std::vector<std::optional<float>> out;
    ImGuiWindow* panel = ImGui::FindWindowByName(window);
    for (std::string_view name : names) {
      const auto w = h.probe().find(name);
      std::optional<ImU32> text;
      for (int i = 0; w && i < h.draw_data()->CmdListsCount && !text; ++i)
        text = test::glyph_colour(*h.draw_data()->CmdLists[i], w->rect);
      if (!panel || !text) {
        out.emplace_back();
        continue;
      }
      // Over the black the frame starts on.
      const Rgb fill = test::over_straight(Rgb{}, test::window_fill(*panel->DrawList));
      std::vector<ui::DrawnShape> bands;
      for (const ui::DrawnShape& s : paint.shapes)
        if (s.source == ui::ShapeSource::Mesh) bands.push_back(test::mesh_over(s, w->rect));
      float least = 1e9f;
      // Pixel centres, every third pixel.
      for (float y = std::floor(w->rect.min.y) + 0.5f; y < w->rect.max.y; y += 3) {
        for (float x = std::floor(w->rect.min.x) + 0.5f; x < w->rect.max.x; x += 3) {
          Rgb below = fill;
          for (const ui::DrawnShape& band : bands) below = test::over_mesh(below, band, ImVec2(x, y));
          least = std::min(least, test::contrast(test::over_straight(below, *text), below));
        }
      }
      out.emplace_back(least);
    }
    return out;
  }

  // Every look, at every moment of the animated ones.
  void expect_readable(const char* window, const std::vector<std::string_view>& names) {
    for (const Look& look : every_look()) {
      use(look);
      std::vector<Figure> figures(names.size());
      const int moments = look.theme >= FIRST_ANIMATED_THEME ? MOMENTS : 1;
      for (int k = 0; k < moments; ++k) {
        const std::vector<std::optional<float>> ratios = measure(window, names, 10.0 + k * MOMENT_STEP);
        for (std::size_t i = 0; i < names.size(); ++i) {
          ASSERT_TRUE(ratios[i].has_value()) << names[i];
          figures[i].add(*ratios[i]);
        }
      }
      for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_GE(figures[i].least, 4.5f) << look_name(look) << ", " << names[i] << ": below in " << figures[i].below
                                          << " of " << figures[i].moments << " moments";
      }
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
  expect_readable("##central_panel", {"status_bar", "sleep_timer", "update_link"});
  expect_readable("##footer_panel", {SHORTCUT_HINT});
  app().status.text = "Done.";
  expect_readable("##footer_panel", {"Done."});
}

// Everything else drawn straight on the window's background, where the
// picture passes too: the sections' titles and their lines outside cards,
// and the address hint under the status line.
class BackgroundTextContrast : public Contrast {
 protected:
  BackgroundTextContrast() : Contrast(ImVec2(WIDE_WIDTH, 1000)) {}
};

TEST_F(BackgroundTextContrast, TheTextsOutsideCardsRead) {
  app().connection.ip_entry_open = true;
  expect_readable("##central_panel", {IP_WHERE_TEXT, "CHANNELS", NO_CHANNEL_LIST_TEXT, "YOUTUBE", "SHARE MEDIA",
                                      "ROUTINES", ROUTINES_HINT_TEXT, LIVE_TYPING_LABEL});
}

class MiniStripContrast : public Contrast {
 protected:
  MiniStripContrast() : Contrast(ImVec2(MINI_WIDTH, MINI_HEIGHT)) {}
};

TEST_F(MiniStripContrast, TheStripsLineReads) {
  app().layout.mini = true;
  expect_readable("##mini_panel", {"Living Room"});
}

}  // namespace
}  // namespace lorvey
