/*
 * Checks what a frame of the app does with keys, window size and mini mode, and how a program
 * start and a new window read settings and reset state. In the key tests the harness runs
 * app_update as its UI. Commands for the core are read through shell.commands() and window
 * commands through taken(); both empty their list, so a check sees what came since the last one.
 * Tests that change the theme or animation globals put them back at the end, as the whole process
 * shares them.
 */
#include "main/app_update.h"

#include <GLFW/glfw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "look/theme.h"
#include "look/widgets.h"
#include "main/app_creator.h"
#include "main/desktop_look.h"
#include "main/event_handover.h"
#include "main/program.h"
#include "main/shell_fixture.h"
#include "platform/ui/headless.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace lorvey {
namespace {

using test::Shell;
using test::tv;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

ui::HeadlessHarness::Options windowless() {
  ui::HeadlessHarness::Options o;
  o.in_window = false;
  return o;
}

// A shell with a chosen TV that the core is connected to, and a harness
// whose frames run app_update.
class Frames : public ::testing::Test {
 protected:
  // A shortcut needs a chosen TV to count at all, and a device known to the core to be sent; tests
  // below take away one or the other. The TV is set first because connect_core reads it.
  Frames() : harness(windowless()) {
    shell.app.connection.current_tv = tv("10.0.0.7");
    shell.connect_core(*shell.app.connection.current_tv);
    harness.set_ui([this] {
      if (before_update) before_update();
      app_update(shell.app, harness.viewport());
    });
    harness.step();  // first frame: title, size fit
    harness.viewport().queue.take_all();
  }

  // One frame with these keys going down in it, then released.
  std::vector<std::string> press(std::initializer_list<int> keys) {
    // The second frame lets the release be seen, so the same key counts as a new press next time.
    // The result covers both frames.
    for (int k : keys) harness.key_down(k);
    harness.step();
    for (int k : keys) harness.key_up(k);
    harness.step();
    return shell.commands();
  }

  // Declared before the harness, whose callback refers to it, so it is built first and destroyed
  // last.
  Shell shell;
  ui::HeadlessHarness harness;
  std::function<void()> before_update;
};

// Order follows the shortcut table, not the key calls: Down then Up sends Up first. Two keys bound
// to the same command, such as Escape and Backspace, each send it. Control doesn't block H, and
// keys without a row send nothing.
TEST_F(Frames, ShortcutsGoOutInTableOrderOncePerRow) {
  struct Case {
    std::vector<int> keys;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {{GLFW_KEY_DOWN, GLFW_KEY_UP}, {"Key Up 10.0.0.7", "Key Down 10.0.0.7"}},
      {{GLFW_KEY_ESCAPE, GLFW_KEY_BACKSPACE}, {"Key Back 10.0.0.7", "Key Back 10.0.0.7"}},
      {{GLFW_KEY_EQUAL, GLFW_KEY_KP_ADD}, {"Key VolumeUp 10.0.0.7", "Key VolumeUp 10.0.0.7"}},
      {{GLFW_KEY_LEFT_CONTROL, GLFW_KEY_H}, {"Key Home 10.0.0.7"}},
      {{GLFW_KEY_SPACE, GLFW_KEY_COMMA, GLFW_KEY_PERIOD},
       {"Key Play 10.0.0.7", "Key Rev 10.0.0.7", "Key Fwd 10.0.0.7"}},
      {{GLFW_KEY_MINUS, GLFW_KEY_M, GLFW_KEY_PAGE_DOWN},
       {"Key VolumeDown 10.0.0.7", "Key VolumeMute 10.0.0.7", "Key ChannelDown 10.0.0.7"}},
      {{GLFW_KEY_A, GLFW_KEY_F1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    // Spelled out because press() takes an initializer_list, which can't be made from a vector.
    for (int k : c.keys) harness.key_down(k);
    harness.step();
    for (int k : c.keys) harness.key_up(k);
    harness.step();
    EXPECT_EQ(shell.commands(), c.sent);
  }
}

TEST_F(Frames, AShortcutFlashesAndAsksForTheFlashsEnd) {
  harness.repaint().clear();
  harness.advance(2.0);
  const double t = harness.clock().now();
  EXPECT_THAT(press({GLFW_KEY_R}), ElementsAre("Key InstantReplay 10.0.0.7"));
  EXPECT_EQ(shell.app.remote.last_key, std::optional<std::string_view>("InstantReplay"));
  EXPECT_DOUBLE_EQ(shell.app.remote.last_key_at, t);
  // One request for 150 ms, though press() ran two frames: the release frame asks for nothing
  // more.
  EXPECT_THAT(harness.repaint().delayed(), ElementsAre(std::chrono::milliseconds(150)));
}

TEST_F(Frames, HeldKeyRepeatsWithTheSystemsRepeats) {
  harness.key_down(GLFW_KEY_RIGHT);
  harness.step();
  EXPECT_THAT(shell.commands(), ElementsAre("Key Right 10.0.0.7"));
  harness.advance(0.5);
  harness.step();  // held, no repeat from the system
  EXPECT_THAT(shell.commands(), IsEmpty());
  for (int i = 0; i < 3; ++i) {
    harness.advance(0.03);
    // Each entry added here sends one command, while holding the key for the 0.5 s above sent
    // none.
    frame_key_presses().add(GLFW_KEY_RIGHT);  // what the key callback sees
    harness.step();
    EXPECT_DOUBLE_EQ(shell.app.remote.last_key_at, harness.clock().now());
  }
  harness.key_up(GLFW_KEY_RIGHT);
  harness.step();
  EXPECT_EQ(shell.commands().size(), 3u);
}

TEST_F(Frames, AFocusedTextFieldKeepsTheKeys) {
  char text[32] = "";
  bool focus = true;
  before_update = [&] {
    ImGui::Begin("typing");
    // The focus request takes effect in the following frame, so two steps run before any typing.
    if (focus) ImGui::SetKeyboardFocusHere();
    focus = false;
    ImGui::InputText("##type", text, sizeof text);
    ImGui::End();
  };
  harness.step(2);
  harness.type_text("hm");
  EXPECT_THAT(press({GLFW_KEY_H, GLFW_KEY_M, GLFW_KEY_UP}), IsEmpty());
  frame_key_presses().add(GLFW_KEY_H);
  harness.step();
  EXPECT_THAT(shell.commands(), IsEmpty());
  EXPECT_FALSE(shell.app.remote.last_key);
}

TEST_F(Frames, NoTvNoShortcuts) {
  // The core still has its device, so it is the missing choice that stops both the command and the
  // flash.
  shell.app.connection.current_tv.reset();
  EXPECT_THAT(press({GLFW_KEY_UP, GLFW_KEY_ENTER}), IsEmpty());
  EXPECT_FALSE(shell.app.remote.last_key);
}

TEST_F(Frames, AChosenTvTheCoreHasNotConnectedFlashesButSendsNothing) {
  {
    auto state = shell.shared().lock();
    state->device.reset();
  }
  EXPECT_THAT(press({GLFW_KEY_UP}), IsEmpty());
  EXPECT_EQ(shell.app.remote.last_key, std::optional<std::string_view>("Up"));
}

TEST_F(Frames, ReleasingEveryButtonStopsAHeldKey) {
  // Set by hand, as if a button were already being held. The frame with the mouse down must leave
  // it alone; the frame after the release ends it.
  shell.app.remote.held_key = KeyRepeat{"Up", 3.0, KeyPhase::repeating};
  harness.move_mouse(ImVec2(10, 10));
  harness.mouse_down();
  harness.step();
  EXPECT_EQ(shell.app.remote.held_key.phase, KeyPhase::repeating);
  harness.mouse_up();
  harness.step();
  EXPECT_EQ(shell.app.remote.held_key.phase, KeyPhase::idle);
}

using Kind = ui::ViewportCommand::Kind;

// Text keeps the expected lists short and a mismatch readable. A kind without its own branch
// becomes "other", so an unexpected command still breaks an exact list.
std::string describe(const ui::ViewportCommand& c) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        // This has to be if constexpr, as each branch uses fields that the other kinds don't have.
        // Whole floats print without a decimal point, so 300.0f gives 300.
        if constexpr (std::is_same_v<T, ui::ViewportCommand::InnerSize>)
          return fmt::format("size {}x{}", x.size.x, x.size.y);
        else if constexpr (std::is_same_v<T, ui::ViewportCommand::MinInnerSize>)
          return fmt::format("least {}x{}", x.size.x, x.size.y);
        else if constexpr (std::is_same_v<T, ui::ViewportCommand::OuterPosition>)
          return fmt::format("at {},{}", x.pos.x, x.pos.y);
        else if constexpr (std::is_same_v<T, ui::ViewportCommand::AlwaysOnTop>)
          return x.on ? "on top" : "normal level";
        else if constexpr (std::is_same_v<T, ui::ViewportCommand::Title>)
          return "title " + x.text;
        else
          return "other";
      },
      c.kind);
}

std::vector<std::string> taken(ui::RecordingViewport& viewport) {
  std::vector<std::string> out;
  for (const auto& c : viewport.queue.take_all()) out.push_back(describe(c));
  return out;
}

TEST_F(Frames, MiniModeRequestSendsItsCommandsInOrderAndStopsTheFit) {
  shell.app.layout.mini_request = true;
  // A mini request and a size fit are both pending. The geometry below is complete, so missing
  // data can't be what holds the fit back.
  shell.app.layout.size_applied = false;
  auto& st = harness.viewport().state_value;
  st.inner_size = ImVec2(386, 640);
  st.outer_position = ImVec2(0, 0);
  st.outer_size = ImVec2(402, 679);
  st.monitor_size = ImVec2(1920, 1080);
  harness.step();
  // The smaller minimum goes before the size, as a window can be held to the minimum in force when
  // a resize arrives.
  EXPECT_THAT(taken(harness.viewport()), ElementsAre("least 300x92", "size 300x92", "on top"));
  EXPECT_TRUE(shell.app.layout.mini);
  EXPECT_FALSE(shell.app.layout.mini_request);
  harness.step();
  EXPECT_THAT(taken(harness.viewport()), IsEmpty());
}

// One window as found, and the commands the fit must send for it. An empty sent means the window
// is already right; a nullopt work_area means none was reported.
struct FitCase {
  const char* name;
  bool wide;
  std::optional<float> fitted_scale;  // a fit ran before in this process
  ImVec2 inner;
  ImVec2 outer_pos;
  ImVec2 frame;                     // outer size minus inner size
  std::optional<ImVec4> work_area;  // x, y, w, h
  ImVec2 monitor;
  std::vector<std::string> sent;
};

class WindowFit : public ::testing::TestWithParam<FitCase> {};

// The wanted width is 1138 for the wide layout and 386 otherwise; the height is 640 on a first fit
// and the current one later. Both are cut to what the work area leaves inside the frame, then the
// outer rectangle is moved in. Size and position are sent separately, each only if it changes.
TEST_P(WindowFit, FitsTheLayoutIntoTheWorkArea) {
  const FitCase& c = GetParam();
  Shell shell;
  shell.app.layout.wide = c.wide;
  shell.app.layout.fitted_scale = c.fitted_scale;
  ui::RecordingViewport viewport;
  auto& st = viewport.state_value;
  st.content_scale = 1.0f;
  st.inner_size = c.inner;
  st.outer_position = c.outer_pos;
  st.outer_size = ImVec2(c.inner.x + c.frame.x, c.inner.y + c.frame.y);
  st.monitor_size = c.monitor;
  st.work_area = c.work_area;
  fit_window_size(shell.app.layout, viewport);
  EXPECT_THAT(taken(viewport), ElementsAreArray(c.sent));
  EXPECT_TRUE(shell.app.layout.size_applied);
  EXPECT_EQ(shell.app.layout.fitted_scale, std::optional<float>(1.0f));
  // Done for this window at this scale.
  fit_window_size(shell.app.layout, viewport);
  EXPECT_THAT(taken(viewport), IsEmpty());
}

const ImVec2 FRAME{16, 39};
const ImVec4 FULL_HD{0, 0, 1920, 1040};

// A wide window is 1138 + 16 = 1154 outside, so its left edge goes to 1920 − 1154 = 766. A 1000 px
// area leaves 984 inside the frame, and a height of 600 leaves 561. A 300 px area would leave 284,
// but the width stops at 300; the outer 316 is then too wide and lines up at the left. Without a
// work area, y = 73 on an 800 px monitor keeps 800 − 73 − 679 = 48 px free at the bottom.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowFit,
    ::testing::Values(
        FitCase{"WideMovedInside",
                true,
                std::nullopt,
                {386, 640},
                {1500, 100},
                FRAME,
                FULL_HD,
                {1920, 1080},
                {"size 1138x640", "at 766,100"}},
        FitCase{"AlreadyFits", false, std::nullopt, {386, 640}, {40, 30}, FRAME, FULL_HD, {1920, 1080}, {}},
        FitCase{"NarrowWorkArea",
                true,
                std::nullopt,
                {386, 640},
                {0, 0},
                FRAME,
                ImVec4(0, 0, 1000, 1040),
                {1000, 1080},
                {"size 984x640"}},
        FitCase{"ShortWorkArea",
                false,
                std::nullopt,
                {386, 640},
                {0, 0},
                FRAME,
                ImVec4(0, 0, 1920, 600),
                {1920, 1080},
                {"size 386x561"}},
        FitCase{"TinyWorkAreaAlignsLeft",
                false,
                std::nullopt,
                {386, 640},
                {50, 0},
                FRAME,
                ImVec4(0, 0, 300, 1040),
                {300, 1080},
                {"size 300x640", "at 0,0"}},
        FitCase{"WorkAreaOnSecondMonitor",
                false,
                std::nullopt,
                {386, 640},
                {100, 100},
                FRAME,
                ImVec4(1920, 24, 1280, 1000),
                {1280, 1024},
                {"at 1920,100"}},
        FitCase{"NoWorkAreaLeavesTheTaskbar",
                false,
                std::nullopt,
                {386, 640},
                {0, 200},
                FRAME,
                std::nullopt,
                {1280, 800},
                {"at 0,73"}},
        FitCase{
            "LaterFitsKeepTheHeight", true, 1.0f, {386, 700}, {0, 0}, FRAME, FULL_HD, {1920, 1080}, {"size 1138x700"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowFitRuns, OnlyWhenNeeded) {
  Shell shell;
  ui::RecordingViewport viewport;
  auto& st = viewport.state_value;
  st.content_scale = 1.0f;
  st.inner_size = ImVec2(386, 600);

  // Geometry not reported yet: tried again later.
  fit_window_size(shell.app.layout, viewport);
  EXPECT_FALSE(shell.app.layout.size_applied);

  st.outer_position = ImVec2(0, 0);
  st.outer_size = ImVec2(402, 639);
  st.monitor_size = ImVec2(1920, 1080);
  st.work_area = ImVec4(0, 0, 1920, 1040);
  // A first fit, so the height goes from 600 to 640; the later one below keeps its 700.
  fit_window_size(shell.app.layout, viewport);
  EXPECT_THAT(taken(viewport), ElementsAre("size 386x640"));

  // Another monitor's scale: again, from the current height.
  st.inner_size = ImVec2(386, 700);
  st.outer_size = ImVec2(402, 739);
  shell.app.layout.wide = true;
  // The scale differs from the 1.0 of the last fit, so the fit runs again although size_applied is
  // true. The width is still 1138, not multiplied by 1.5.
  st.content_scale = 1.5f;
  fit_window_size(shell.app.layout, viewport);
  EXPECT_THAT(taken(viewport), ElementsAre("size 1138x700"));
  EXPECT_EQ(shell.app.layout.fitted_scale, std::optional<float>(1.5f));

  shell.app.layout.size_applied = false;
  // Mini mode leaves the fit pending instead of marking it done.
  shell.app.layout.mini = true;
  fit_window_size(shell.app.layout, viewport);
  EXPECT_FALSE(shell.app.layout.size_applied);
}

TEST(BeginWindow, ResetsThePerWindowFields) {
  Shell shell;
  AppState& app = shell.app;
  // The layout fields and the title start with values from an earlier window, so one left
  // untouched would fail below. The status text must survive.
  app.layout.mini = true;
  app.layout.size_applied = true;
  app.connection.window_title = "Netflix \u00b7 Den \u2014 Lorvey Remote";
  app.status.text = "kept";
  {
    // Put in the shared state and not in app, so finding it in app later shows that begin_window
    // copied it.
    auto state = shell.shared().lock();
    state->now_playing = NowPlaying{"12", "Netflix", 5, 10, PlayState::paused};
  }
  tray_menu_stale.store(false);
  auto link = std::make_shared<ui::WindowLink>();
  begin_window(app, shell.shared(), link);
  // Mini mode turns into a request, because the new window hasn't had its mini commands yet;
  // app_update sends them when it sees the request.
  EXPECT_TRUE(app.layout.mini_request);
  EXPECT_FALSE(app.layout.mini);
  EXPECT_FALSE(app.layout.size_applied);
  EXPECT_EQ(app.connection.window_title, "");
  EXPECT_EQ(app.status.text, "kept");
  EXPECT_EQ(app.connection.now_playing, (NowPlaying{"12", "Netflix", 5, 10, PlayState::paused}));
  EXPECT_TRUE(tray_menu_stale.load());
  auto state = shell.shared().lock();
  EXPECT_EQ(state->ui_context, link);
}

TEST(LookSettings, ExactNamesOnly) {
  struct Case {
    std::optional<std::string> theme, animate;
    std::uint32_t index;
    bool animations;
  };
  // Case matters, so ocean and OFF fall back to the defaults, while surrounding blanks and line
  // ends are dropped, so Ember is found. The third case follows one that set 2 and false, so it
  // also shows that loading resets old values.
  for (const Case& c : {Case{std::nullopt, std::nullopt, 0, true}, Case{"Ocean", "off", 2, false},
                        Case{"ocean", "OFF", 0, true}, Case{"  Ember \n", "on", 10, true}}) {
    test::TempDir dir;
    test::ScopedHome home(dir);
    if (c.theme) {
      EXPECT_TRUE(write_setting("theme", *c.theme).ok());
    }
    if (c.animate) {
      EXPECT_TRUE(write_setting("animate", *c.animate).ok());
    }
    load_look_settings();
    EXPECT_EQ(THEME_INDEX.load(), c.index);
    EXPECT_EQ(BUTTON_ANIMATIONS.load(), c.animations);
  }
  THEME_INDEX.store(0);
  BUTTON_ANIMATIONS.store(true);
}

TEST(DesktopLook, ADesktopChangeReappliesOnlyTheSystemTheme) {
  ui::HeadlessHarness harness;
  ImGuiStyle& style = ImGui::GetStyle();
  const ImVec4 marker(0.1f, 0.2f, 0.3f, 1.0f);
  struct Case {
    std::uint32_t theme;
    bool reapplied;
  };
  for (const Case& c : {Case{2, false}, Case{0, true}}) {
    THEME_INDEX.store(c.theme);
    // Back to light for each round: the second would otherwise find the desktop already dark with
    // the same accent, and see no change.
    SYSTEM_DARK.store(false);
    remember_desktop_look();
    EXPECT_FALSE(follow_desktop_look(ImGui::GetCurrentContext()));
    style.Colors[ImGuiCol_WindowBg] = marker;
    store_desktop_appearance(DesktopAppearance{ColorScheme::prefer_dark, 0x336699});
    // True in both rounds: it reports a changed desktop, not a rewritten style. The marker colour
    // tells whether the style was rewritten.
    EXPECT_TRUE(follow_desktop_look(ImGui::GetCurrentContext()));
    EXPECT_TRUE(SYSTEM_DARK.load());
    EXPECT_EQ(SYSTEM_ACCENT.load(), 0x336699u);
    const ImVec4 bg = style.Colors[ImGuiCol_WindowBg];
    EXPECT_EQ(bg.x != marker.x || bg.y != marker.y || bg.z != marker.z, c.reapplied);
  }
  // The accent withdrawn: the System theme's own comes back at once.
  style.Colors[ImGuiCol_CheckMark] = marker;
  store_desktop_appearance(DesktopAppearance{ColorScheme::prefer_light, std::nullopt});
  EXPECT_TRUE(follow_desktop_look(ImGui::GetCurrentContext()));
  EXPECT_FALSE(SYSTEM_DARK.load());
  EXPECT_EQ(SYSTEM_ACCENT.load(), NO_ACCENT);
  EXPECT_EQ(current_palette().accent, ui::Color::rgb(0x005FB8));
  const ImVec4 check = style.Colors[ImGuiCol_CheckMark];
  // The tolerance is under one colour step, 1/255 or about 0.0039, so a channel off by one fails.
  EXPECT_NEAR(check.x, 0x00 / 255.0f, 1e-3f);
  EXPECT_NEAR(check.y, 0x5F / 255.0f, 1e-3f);
  EXPECT_NEAR(check.z, 0xB8 / 255.0f, 1e-3f);
  THEME_INDEX.store(0);
}

TEST(AppStartValues, ReadFromTheSettings) {
  test::TempDir dir;
  test::ScopedHome home(dir);
  AppStart none = read_app_start();
  EXPECT_EQ(none.host, "");
  EXPECT_THAT(none.favorite_ids, IsEmpty());
  EXPECT_FALSE(none.wake_target);
  EXPECT_TRUE(none.updates_on);
  EXPECT_FALSE(none.run_at_login);
  EXPECT_FALSE(none.wide);
  EXPECT_FALSE(none.live_typing);
  EXPECT_EQ(first_window_width(), 386.0f);

  EXPECT_TRUE(write_setting("host", "10.0.0.7").ok());
  // One id per line: blanks, empty lines and the carriage return are dropped, while the order and
  // the repeated 12 are kept.
  EXPECT_TRUE(write_setting("favorites", " 12 \n\n837\r\n12\n").ok());
  EXPECT_TRUE(write_setting("wake", "10.0.0.7 0a:0b:0c:0d:0e:0f").ok());
  EXPECT_TRUE(write_setting("updates", "off").ok());
  EXPECT_TRUE(write_setting("wide", "on").ok());
  EXPECT_TRUE(write_setting("live", "on").ok());
  EXPECT_TRUE(write_setting("routines", "[Night]\nkey PowerOff\n").ok());
  AppStart s = read_app_start();
  EXPECT_EQ(s.host, "10.0.0.7");
  EXPECT_THAT(s.favorite_ids, ElementsAre("12", "837", "12"));
  EXPECT_EQ(s.wake_target, (WakeTarget{"10.0.0.7", {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}}));
  EXPECT_FALSE(s.updates_on);
  EXPECT_TRUE(s.wide);
  EXPECT_TRUE(s.live_typing);
  ASSERT_EQ(s.routines.size(), 1u);
  EXPECT_EQ(s.routines[0].name, "Night");
  EXPECT_EQ(first_window_width(), 1138.0f);

  // A value other than the exact word leaves a setting at its default: wide needs "on" and updates
  // needs "off". So "On" and "yes" mean narrow, and "OFF" keeps updates on.
  for (const char* off : {"On", "yes"}) {
    EXPECT_TRUE(write_setting("wide", off).ok());
    EXPECT_TRUE(write_setting("updates", "OFF").ok());
    EXPECT_EQ(first_window_width(), 386.0f);
    EXPECT_FALSE(read_app_start().wide);
    EXPECT_TRUE(read_app_start().updates_on);
  }
}

TEST(AppStartValues, RunAtLoginComesFromItsHook) {
  test::TempDir dir;
  test::ScopedHome home(dir);
  Shell shell;  // restores the hooks afterwards
  // No setting has been written in this home, so the true below comes from the hook.
  shell_hooks().read_run_at_login = [] { return true; };
  EXPECT_TRUE(read_app_start().run_at_login);
}

// An address alone, a MAC of three bytes and one with a non-hex digit are each refused. The
// address keeps its port, and upper-case hex digits are accepted.
TEST(AppStartValues, WakeNeedsAnAddressAndAValidMac) {
  EXPECT_FALSE(parse_wake_setting("10.0.0.7"));
  EXPECT_FALSE(parse_wake_setting("10.0.0.7 0a:0b:0c"));
  EXPECT_FALSE(parse_wake_setting("10.0.0.7 zz:0b:0c:0d:0e:0f"));
  EXPECT_EQ(parse_wake_setting("10.0.0.7:8060 0A:0B:0C:0D:0E:0F"),
            (WakeTarget{"10.0.0.7:8060", {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}}));
}

TEST(FirstCommands, ConnectToTheSavedTvBesideASearch) {
  struct Case {
    std::string host;
    std::vector<std::string> sent;
    std::string_view status;
  };
  for (const Case& c :
       {Case{"10.0.0.7", {"Connect 10.0.0.7", "Discover"}, CONNECTING_TEXT}, Case{"", {"Discover"}, SEARCHING_TEXT}}) {
    Shell shell;
    shell.app.status.notice_shown = true;
    // Connecting is queued first and the search right behind it, whatever the connection's
    // outcome; an empty host leaves just the search.
    queue_first_commands(shell.app, c.host);
    EXPECT_EQ(shell.commands(), c.sent);
    EXPECT_EQ(shell.app.status.text, c.status);
    EXPECT_TRUE(shell.app.status.busy);
  }
}

TEST(AppStartValues, ProgramStartBuildsTheYoutubeChannel) {
  Shell shell;
  // The two ends must belong to one channel: a message sent on one can be received from the other
  // at once.
  EXPECT_TRUE(shell.app.video.tx.send(YoutubeMessage{0, yt::Results{std::vector<VideoResult>{}}}));
  EXPECT_EQ(shell.app.video.rx.try_recv().status, RecvStatus::value);
  EXPECT_EQ(shell.app.remote.held_key.phase, KeyPhase::idle);
  EXPECT_FALSE(shell.app.connection.current_tv);
}

}  // namespace
}  // namespace lorvey
