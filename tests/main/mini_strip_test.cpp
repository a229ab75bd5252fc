/*
 * Draws the mini strip and the footer row through the RemoteUi fixture and checks them from
 * outside: widgets the probe saw, commands that clicks sent, and viewport commands left in the
 * queue. The function given to show() draws again on h.step(), so a test changes `app` first,
 * steps, and only then reads the probe. Reading commands() or viewport_commands() also empties
 * what was collected, which lets each check name just what the latest click caused. Drawing and
 * sending are tested together because the connection state decides both which keys appear and
 * whether they do anything.
 */
#include "main/mini_strip.h"

#include <gtest/gtest.h>

#include "main/app_update.h"
#include "main/panels.h"
#include "remote_fixture.h"

namespace lorvey::test::remote {
namespace {

// A viewport command as one short line.
std::string viewport_line(const ui::ViewportCommand& c) {
  // The visitor takes `x` by const reference, so decay_t has to strip that before is_same_v can
  // match a plain type. Commands without a branch come out as "other", so an unexpected one still
  // shows up in a comparison.
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ui::ViewportCommand::InnerSize>)
          return fmt::format("inner {}x{}", x.size.x, x.size.y);
        else if constexpr (std::is_same_v<T, ui::ViewportCommand::MinInnerSize>)
          return fmt::format("least {}x{}", x.size.x, x.size.y);
        else if constexpr (std::is_same_v<T, ui::ViewportCommand::AlwaysOnTop>)
          return x.on ? "on top" : "normal level";
        else
          return "other";
      },
      c.kind);
}

// The 300x92 window is the size that the Mini button asks for, so the layout is tested in the room
// it really gets.
class Strip : public RemoteUi {
 protected:
  Strip() : RemoteUi(ImVec2(300, 92)) {}
  std::vector<std::string> viewport_commands() {
    std::vector<std::string> out;
    // take_all() empties the queue, so a second call returns only what was queued since.
    for (const ui::ViewportCommand& c : h.viewport().queue.take_all()) out.push_back(viewport_line(c));
    return out;
  }
  std::vector<std::string> key_names() {
    std::vector<std::string> out;
    // Plain text is probed with id 0, so this leaves the clickable keys, in the order they were
    // probed.
    for (const ui::ProbedWidget& w : h.probe().widgets())
      if (w.name != "Full" && w.id != 0) out.push_back(w.name);
    return out;
  }
  float row_width() {
    // The bounds start inside out so that the first widget replaces both. "Full" isn't filtered
    // out here, so the width runs over it as well as the keys.
    float left = 1e9f, right = -1e9f;
    for (const ui::ProbedWidget& w : h.probe().widgets())
      if (w.id != 0) {
        left = std::min(left, w.rect.min.x);
        right = std::max(right, w.rect.max.x);
      }
    return right - left;
  }
};

TEST_F(Strip, KeysByKindOfDevice) {
  app.layout.mini = true;
  show([](AppState& a) { draw_mini_strip(a); });
  EXPECT_EQ(h.probe().count("Not connected"), 1);
  EXPECT_EQ(key_names(), (std::vector<std::string>{"Rewind", "PlayPause", "FastForward"}));
  EXPECT_FLOAT_EQ(row_width(), 216);

  // A device made with both flags false gets the same three keys as no device at all; the default
  // one below gets volume keys in place of Rewind and FastForward.
  choose(make_tv("10.0.0.2", "Bedroom Stick", false, false));
  h.step();
  EXPECT_EQ(h.probe().count("Bedroom Stick"), 1);
  EXPECT_EQ(key_names(), (std::vector<std::string>{"Rewind", "PlayPause", "FastForward"}));

  choose(make_tv("10.0.0.3", "Living Room"));
  app.connection.now_playing = NowPlaying{"12", "Netflix", 0, 0, PlayState::playing};
  h.step();
  EXPECT_EQ(h.probe().count("Netflix  \xC2\xB7  Living Room"), 1);
  EXPECT_EQ(key_names(), (std::vector<std::string>{"Pause", "VolumeDown", "Mute", "VolumeUp"}));
  // One key more than before makes the row 56 wider: 216 + 56 = 272.
  EXPECT_FLOAT_EQ(row_width(), 272);
  // The probe name and the key sent can differ: "Pause" sends the same Play key that "Play" would,
  // and "Mute" sends VolumeMute. Only the first pair spells out its type; the loop deduces the
  // rest from it.
  for (auto [widget, key] : {std::pair{"Pause", "Play"},
                             {"VolumeDown", "VolumeDown"},
                             {"Mute", "VolumeMute"},
                             {"VolumeUp", "VolumeUp"}}) {
    ASSERT_TRUE(h.click(widget));
    EXPECT_EQ(commands(), std::vector<std::string>{fmt::format("Key {} @10.0.0.3", key)});
  }
}

TEST_F(Strip, WithoutACurrentTvTheKeysAreInertButFullWorks) {
  app.layout.mini = true;
  core.handle.shared->lock()->device = make_tv("10.0.0.4");  // the core is ahead of the window
  show([](AppState& a) { draw_mini_strip(a); });
  // The clicks land, yet nothing is sent, although the core already has a device: the window's own
  // current TV decides.
  for (const char* widget : {"Rewind", "PlayPause", "FastForward"}) ASSERT_TRUE(h.click(widget));
  EXPECT_TRUE(commands().empty());
  ASSERT_TRUE(h.click("Full"));
  EXPECT_FALSE(app.layout.mini);
}

// The strip is the one view with no status bar: its name line says what
// the status bar would, it names an app only while the TV answers and says
// what it shows, its Play / Pause key shows which it would do, and a
// limited TV's keys are off but for the volume.
TEST_F(Strip, TheNameLineAndKeysFollowTheTv) {
  const NowPlaying netflix{"12", "Netflix", 0, 0, PlayState::playing};
  const NowPlaying paused{"12", "Netflix", 0, 0, PlayState::paused};
  const NowPlaying home{"", "Home", 0, 0, PlayState::other};
  // An empty TvLink stands for a TV that answers normally. The rows share one fixture and run in
  // order, so "back" also proves that the strip recovers after the failing links. Only the two
  // rows with the limited flag set stop Play; a TV that errs or is silent still gets the key.
  const struct {
    const char* name;
    NowPlaying now;
    TvLink link;
    const char* line;
    const char* play_key;  // the probe name of the Play / Pause key
    bool play_sends;
  } cases[] = {
      {"playing", netflix, {}, "Netflix  \xC2\xB7  Living Room", "Pause", true},
      {"paused", paused, {}, "Netflix  \xC2\xB7  Living Room", "Play", true},
      {"home", home, {}, "Home  \xC2\xB7  Living Room", "PlayPause", true},
      {"limited", netflix, {TvReach::answers, 0, true}, "Living Room  \xC2\xB7  volume only", "PlayPause", false},
      {"refusing", netflix, {TvReach::refuses, 0, true}, "Living Room  \xC2\xB7  volume only", "PlayPause", false},
      {"answering 503", netflix, {TvReach::errs, 503}, "Living Room  \xC2\xB7  TV error (HTTP 503)", "PlayPause",
       true},
      {"not answering", netflix, {TvReach::silent}, "Living Room  \xC2\xB7  not answering", "PlayPause", true},
      {"back", netflix, {}, "Netflix  \xC2\xB7  Living Room", "Pause", true},
  };
  choose(make_tv("10.0.0.3", "Living Room"));
  show([](AppState& a) { draw_mini_strip(a); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.connection.now_playing = c.now;
    app.connection.link = c.link;
    // The link is kept twice, in the window's state and in the core's, and both must agree for the
    // row to be consistent. The temporary lock ends with this statement, before the step draws.
    core.handle.shared->lock()->link = c.link;
    h.step();
    EXPECT_EQ(h.probe().count(c.line), 1);
    // click() succeeds on a key that is switched off too, so the command list is what tells
    // whether it worked.
    ASSERT_TRUE(h.click(c.play_key));
    EXPECT_EQ(commands(), c.play_sends ? std::vector<std::string>{"Key Play @10.0.0.3"} : std::vector<std::string>{});
    ASSERT_TRUE(h.click("VolumeUp"));
    EXPECT_EQ(commands(), std::vector<std::string>{"Key VolumeUp @10.0.0.3"});
  }
}

TEST_F(Strip, ALongNameIsCutToOneLine) {
  choose(make_tv("10.0.0.5", "The Very Long Name Of The Television In The Back Room"));
  app.connection.now_playing = NowPlaying{"12", "An Even Longer Channel Name Than That", 0, 0, PlayState::playing};
  show([](AppState& a) { draw_mini_strip(a); });
  // The name line is probed first. Its app name comes before the TV's, so cutting at the end keeps
  // "An Even" and adds the ellipsis (U+2026); the limit is 300 less 8 on each side, 284.
  const ui::ProbedWidget line = h.probe().widgets().front();
  EXPECT_TRUE(line.name.ends_with("\xE2\x80\xA6")) << line.name;
  EXPECT_TRUE(line.name.starts_with("An Even"));
  EXPECT_LE(line.rect.width(), 300 - 2 * 8);
}

TEST_F(Strip, ATvNameIsShownLiterallyAndIsNoPartOfAnyId) {
  choose(make_tv("10.0.0.6", "Den"));
  show([](AppState& a) { draw_mini_strip(a); });
  const ImGuiID full = h.probe().find("Full")->id;
  // The address stays the same and only the name changes. Used as a format string, "%s%n" would
  // read arguments that aren't there, and as an ImGui label the text from "##" on would be hidden.
  choose(make_tv("10.0.0.6", "%s%n##x"));
  h.step();
  EXPECT_EQ(h.probe().count("%s%n##x"), 1);
  EXPECT_EQ(h.probe().find("Full")->id, full);
}

TEST_F(Strip, MiniAndFullSendTheirViewportCommandsInOrder) {
  choose(make_tv("10.0.0.7"));
  // Choosing the view on each draw lets a click on Mini or Full swap it at the next step.
  show([](AppState& a) {
    if (a.layout.mini)
      draw_mini_strip(a);
    else
      draw_footer_row(a);
  });
  // Set by hand so that the check after Full can see it cleared.
  app.layout.size_applied = true;
  ASSERT_TRUE(h.click("Mini"));
  EXPECT_TRUE(app.layout.mini);
  // The least size drops first, because 300x92 lies below the full window's least size of 386x480.
  EXPECT_EQ(viewport_commands(), (std::vector<std::string>{"least 300x92", "inner 300x92", "on top"}));
  // The strip has to be drawn once before there is a Full key to click.
  h.step();
  ASSERT_TRUE(h.click("Full"));
  EXPECT_FALSE(app.layout.mini);
  EXPECT_FALSE(app.layout.size_applied);
  // The least size goes back to the one the window was built with.
  EXPECT_EQ(viewport_commands(), (std::vector<std::string>{"normal level", "least 386x480", "inner 386x640"}));

  app.layout.wide = true;
  h.step();
  ASSERT_TRUE(h.click("Mini"));
  // Throws away the commands from Mini, so the last check sees only those from Full, now with the
  // wide width of 1138.
  viewport_commands();
  h.step();
  ASSERT_TRUE(h.click("Full"));
  EXPECT_EQ(viewport_commands(), (std::vector<std::string>{"normal level", "least 386x480", "inner 1138x640"}));
}

class Footer : public RemoteUi {
 protected:
  Footer() : RemoteUi(ImVec2(386, 40)) {}
  void SetUp() override {
    RemoteUi::SetUp();
    show([](AppState& a) { draw_footer_row(a); });
  }
};

TEST_F(Footer, StatusHintAndSpinner) {
  struct Row {
    const char* name;
    bool tv, busy, notice;
    std::string status;
    std::vector<std::string> shown;  // probed widgets after "Mini"
  };
  const std::string hint(SHORTCUT_HINT);
  // Two status texts must stay out of the footer: "Searching" while there is no TV, and "Couldn't
  // connect" while a notice already shows it.
  const std::vector<Row> rows = {
      {"no TV: only Mini", false, false, false, "", {}},
      {"no TV, searching: Mini and the spinner", false, true, false, "Searching", {"spinner"}},
      {"TV: the hint", true, false, false, "", {hint}},
      {"TV, passing status", true, false, false, "Opening search on the TV", {"Opening search on the TV"}},
      {"TV, a notice shows elsewhere", true, false, true, "Couldn't connect", {hint}},
      {"TV, busy", true, true, false, "", {"spinner", hint}},
  };
  // Each row sets or resets all four inputs, so nothing carries over from the row before.
  for (const Row& r : rows) {
    if (r.tv)
      choose(make_tv());
    else
      app.connection.current_tv.reset();
    app.status.busy = r.busy;
    app.status.notice_shown = r.notice;
    app.status.text = r.status;
    h.step();
    std::vector<std::string> shown;
    for (const ui::ProbedWidget& w : h.probe().widgets()) shown.push_back(w.name);
    // front() and erase() below need at least one widget, so an empty footer has to end the test
    // here.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "Mini") << r.name;
    shown.erase(shown.begin());
    EXPECT_EQ(shown, r.shown) << r.name;
  }
  // The rows compare against the constant itself and would pass whatever it said; this pins its
  // wording.
  EXPECT_EQ(hint,
            "Arrows \xC2\xB7 Enter \xC2\xB7 Backspace \xC2\xB7 H \xC2\xB7 Space \xC2\xB7 +/\xE2\x88\x92 \xC2\xB7 M");
}

}  // namespace
}  // namespace lorvey::test::remote
