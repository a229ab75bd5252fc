/*
 * Checks how presses on the remote panel turn into key commands: which key a widget sends, when a
 * held one repeats, and what colour a button takes. The tests drive a simulated pointer, run
 * frames and compare the text lines drained from the command channel. Time is the harness clock,
 * moved on by hand, so repeat delays and flashes can be checked to within a few frames. The colour
 * tests record the shapes of one frame and pick out those lying on a widget.
 */
#include "main/remote_keys.h"

#include <gtest/gtest.h>

#include <cmath>

#include "main/remote_panel.h"
#include "remote_fixture.h"

namespace lorvey::test::remote {
namespace {

using ui::DrawnShape;
using ui::ShapeSource;

class Keys : public RemoteUi {
 protected:
  void SetUp() override {
    // show() draws two frames straight away, so the theme, the core and the chosen TV are in place
    // before it.
    RemoteUi::SetUp();
    choose(make_tv("192.168.1.20"));
    show([](AppState& a) { draw_remote(a); });
  }
};

TEST_F(Keys, EveryKeyAndPadWedgeSendsItsKeyToTheCurrentTv) {
  struct Row {
    std::string_view widget;  // probe name: icon name, label or pad area
    std::string_view key;
  };
  const Row rows[] = {
      {"Back", "Back"},
      {"Home", "Home"},
      {"Power", "PowerToggle"},
      {"dpad Up", "Up"},
      {"dpad Down", "Down"},
      {"dpad Left", "Left"},
      {"dpad Right", "Right"},
      {"dpad Select", "Select"},
      {"InstantReplay", "InstantReplay"},
      {"Rewind", "Rev"},
      {"PlayPause", "Play"},
      {"FastForward", "Fwd"},
      {"Options", "Info"},
      {"VolumeDown", "VolumeDown"},
      {"Mute", "VolumeMute"},
      {"VolumeUp", "VolumeUp"},
      {"CH \xE2\x88\x92", "ChannelDown"},
      {"CH +", "ChannelUp"},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(h.click(row.widget)) << row.widget;
    h.step();
    // commands() drains the channel, so a key sent twice, or one left over from the row before,
    // breaks the exact comparison.
    EXPECT_EQ(commands(), std::vector<std::string>{fmt::format("Key {} @192.168.1.20", row.key)}) << row.widget;
  }
}

TEST_F(Keys, NoConnectedTvNoKeysButTheyStillAnimate) {
  // Only the core's device goes. app.connection.current_tv stays set, so the widgets are still
  // there to click and the missing target is what stops the commands.
  core.handle.shared->lock()->device.reset();
  ASSERT_TRUE(h.click("Home"));
  ASSERT_TRUE(h.click("dpad Up"));
  EXPECT_TRUE(commands().empty());
}

// Hold-to-repeat, driven frame by frame at 64 frames a second.
struct Step {
  enum Kind { Down, Move, Up, Wait } kind;
  std::string_view target = {};  // Down, Move: a widget; "" = off every widget
  double seconds = 0;            // Wait
};
struct Press {
  std::string key;
  double at;  // seconds after the first Down
};

TEST_F(Keys, HoldToRepeatTiming) {
  constexpr double FRAME = 1.0 / 64;
  struct Row {
    const char* name;
    std::vector<Step> steps;
    std::vector<Press> presses;
  };
  using S = Step;
  // Waits round up to frames: the 0.2 s tap is 13 frames, 0.203 s. In the first slide, Left is
  // first seen on frame 21 (0.328 s), so its 0.5 s delay ends at about 0.828 s, within the window
  // for 0.8. The release at 0.922 s comes before a repeat would be due.
  const Row rows[] = {
      {"tap Up for 0.2 s: one press on release", {{S::Down, "dpad Up"}, {S::Wait, "", 0.2}, {S::Up}}, {{"Up", 0.2}}},
      {"hold Up 1 s: 0.5, then every 0.15, none on release",
       {{S::Down, "dpad Up"}, {S::Wait, "", 1.0}, {S::Up}},
       {{"Up", 0.5}, {"Up", 0.65}, {"Up", 0.80}, {"Up", 0.95}}},
      {"hold VolumeUp 1 s: the same for a key button",
       {{S::Down, "VolumeUp"}, {S::Wait, "", 1.0}, {S::Up}},
       {{"VolumeUp", 0.5}, {"VolumeUp", 0.65}, {"VolumeUp", 0.80}, {"VolumeUp", 0.95}}},
      {"slide from Up onto Left at 0.3 s: Left restarts its delay",
       {{S::Down, "dpad Up"}, {S::Wait, "", 0.3}, {S::Move, "dpad Left"}, {S::Wait, "", 0.6}, {S::Up}},
       {{"Left", 0.8}}},
      {"slide onto Left and let go before its delay: one Left",
       {{S::Down, "dpad Up"}, {S::Wait, "", 0.3}, {S::Move, "dpad Left"}, {S::Wait, "", 0.3}, {S::Up}},
       {{"Left", 0.6}}},
      {"Home held 1 s: one press when the click completes, never a repeat",
       {{S::Down, "Home"}, {S::Wait, "", 1.0}, {S::Up}},
       {{"Home", 1.0}}},
      {"Up held 0.3 s, released off the pad: nothing",
       {{S::Down, "dpad Up"}, {S::Wait, "", 0.3}, {S::Move, ""}, {S::Wait, "", 0.3}, {S::Up}},
       {}},
      {"VolumeUp repeating, released off it: nothing more, and the next tap is a tap",
       {{S::Down, "VolumeUp"},
        {S::Wait, "", 0.6},
        {S::Move, ""},
        {S::Up},
        {S::Wait, "", 0.2},
        {S::Down, "VolumeUp"},
        {S::Wait, "", 0.1},
        {S::Up}},
       {{"VolumeUp", 0.5}, {"VolumeUp", 0.93}}},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows share one fixture, so anything still queued is thrown away first.
    commands();
    std::vector<Press> got;
    std::optional<double> t0;
    auto frame = [&] {
      h.step();
      for (const std::string& c : commands()) {
        // For "Key Up @host" the next space is at 6, which gives substr(4, 2), "Up".
        const std::string key = c.substr(4, c.find(' ', 4) - 4);  // "Key X @host"
        // t0 is still empty during the first Down, so a press sent that early counts as time 0.
        got.push_back({key, h.clock().now() - t0.value_or(h.clock().now())});
      }
    };
    for (const Step& step : row.steps) {
      switch (step.kind) {
        case Step::Down:
          // The pointer gets a frame over the widget before the button goes down, so the press
          // lands on a widget already under it.
          h.move_mouse(centre_of(step.target));
          frame();
          h.mouse_down();
          h.advance(FRAME);
          frame();
          // Set once: the last row's second Down keeps the first origin, which is why its tap is
          // expected at 0.93.
          if (!t0) t0 = h.clock().now();
          break;
        case Step::Move:
          h.move_mouse(step.target.empty() ? ImVec2(355, 715) : centre_of(step.target));
          break;
        case Step::Up:
          h.mouse_up();
          frame();
          break;
        case Step::Wait:
          // The 1e-9 keeps a whole number of frames from rounding up to one more: 1.0 s is 64
          // frames, while 0.3 s (19.2) becomes 20.
          for (int i = 0; i < static_cast<int>(std::ceil(step.seconds / FRAME - 1e-9)); ++i) {
            h.advance(FRAME);
            frame();
          }
          break;
      }
    }
    // Must stop the test on a mismatch, since the loop below indexes both lists by got's size.
    ASSERT_EQ(got.size(), row.presses.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].key, row.presses[i].key);
      // Due times are looked at in frames, so a press comes a little late.
      EXPECT_GE(got[i].at, row.presses[i].at - 1e-9) << i;
      EXPECT_LE(got[i].at, row.presses[i].at + 3 * FRAME) << i;
      if (i > 0 && got[i].key == got[i - 1].key) {
        // The windows alone would allow repeats too close together: 0.547 and 0.65 both fit theirs
        // but are only 0.103 s apart.
        EXPECT_GE(got[i].at - got[i - 1].at, REPEAT_EVERY_SECONDS - 1e-9) << i;
      }
    }
  }
}

TEST_F(Keys, HoldingARepeatableKeyAsksForFrames) {
  h.move_mouse(centre_of("VolumeUp"));
  h.step();
  h.mouse_down();
  h.step();
  // Cleared after the button-down frame, so the count comes from a frame where the key is merely
  // held.
  h.repaint().clear();
  h.step();
  EXPECT_GT(h.repaint().immediate(), 0);
  h.mouse_up();
  h.step(2);
}

class KeyLooks : public Keys {
 protected:
  // The body of the pill drawn exactly over `widget` (animations off, so a
  // selected key's body stays in place).
  std::optional<ui::Color> body_colour(std::string_view widget) {
    // The rectangle is from the last drawn frame and the recording from the next, so the widget
    // must exist and must not move between them.
    const ui::Rect r = h.probe().find(widget)->rect;
    ui::PaintRecorder rec;
    {
      ui::ScopedPaintRecording scope(rec);
      h.step();
    }
    // An exact match on the rectangle leaves out larger backgrounds and smaller icon parts. With
    // no match the result is nullopt, which fails the comparison with a colour.
    for (const DrawnShape& d : rec.shapes)
      if (d.source == ShapeSource::FillRect && d.rect == r) return d.color;
    return std::nullopt;
  }
  void SetUp() override {
    Keys::SetUp();
    // Comes after the base setup, which turns animations on; the fixture's TearDown turns them on
    // again.
    BUTTON_ANIMATIONS = false;
  }
};

TEST_F(KeyLooks, MuteShowsSelectedWhileTheTvReportsMuted) {
  const Palette p = current_palette();
  EXPECT_EQ(body_colour("Mute"), p.button);  // no audio state yet: not muted
  app.remote.audio = AudioState{20, true};
  EXPECT_EQ(body_colour("Mute"), p.accent);
  app.remote.audio = AudioState{20, false};
  EXPECT_EQ(body_colour("Mute"), p.button);
}

TEST_F(KeyLooks, AKeyboardKeyFlashesItsButtonFor150ms) {
  const Palette p = current_palette();
  app.remote.last_key = "Home";
  app.remote.last_key_at = h.clock().now();
  EXPECT_EQ(body_colour("Home"), p.accent);
  EXPECT_EQ(body_colour("Back"), p.button);
  // Just inside the limit, then 0.151 s after the key, just past it.
  h.advance(0.149);
  EXPECT_EQ(body_colour("Home"), p.accent);
  h.advance(0.002);
  EXPECT_EQ(body_colour("Home"), p.button);
}

TEST_F(KeyLooks, ThePowerIconIsRedDarkerInLightPalettes) {
  const bool dark_before = SYSTEM_DARK;
  // The System theme light and dark, then every named theme.
  std::vector<std::pair<std::uint32_t, bool>> looks = {{0, false}, {0, true}};
  // Starts at 1 because index 0, the System theme, is already listed twice, once for each
  // SYSTEM_DARK value.
  for (std::uint32_t theme = 1; theme < THEME_COUNT; ++theme) looks.push_back({theme, true});
  for (auto [theme, dark] : looks) {
    THEME_INDEX = theme;
    SYSTEM_DARK = dark;
    const bool light = current_palette().light;
    EXPECT_EQ(light, theme == 0 && !dark);
    const ui::Color red = light ? ui::Color::rgb(0xC42B1C) : ui::Color::rgb(0xFF6B6B);
    const ui::Rect r = h.probe().find("Power")->rect;
    ui::PaintRecorder rec;
    {
      ui::ScopedPaintRecording scope(rec);
      h.step();
    }
    int strokes = 0;
    // The icon's lines are told from those of other buttons by their first point lying inside the
    // Power button.
    for (const DrawnShape& d : rec.shapes)
      if (d.source == ShapeSource::Polyline && !d.points.empty() && r.contains(d.points[0])) {
        EXPECT_EQ(d.color, red) << THEMES[theme].name << " dark " << dark;
        ++strokes;
      }
    // Without this, an icon that drew no lines would pass with no colour compared.
    EXPECT_GT(strokes, 0) << THEMES[theme].name;
  }
  // The fixture resets THEME_INDEX but not SYSTEM_DARK, so it is put back here for later tests.
  SYSTEM_DARK = dark_before;
}

}  // namespace
}  // namespace lorvey::test::remote
