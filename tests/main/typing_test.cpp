// What is typed into a field of the window stays there, also after Enter,
// until the user leaves the field; only then are keys shortcuts again.

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "main/app_update.h"
#include "main/channel_grid.h"
#include "main/window_fixture.h"
#include "main/youtube_search_ui.h"
#include "tv/core_handle.h"

namespace lorvey {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* HOST = "10.0.0.7";

// The whole window, narrow and tall enough to show every part at once,
// with a chosen TV the core is connected to.
class Typing : public test::WindowUi {
 protected:
  Typing() : test::WindowUi(ImVec2(386, 3200)) {}

  void SetUp() override {
    test::WindowUi::SetUp();
    saved_starter = std::exchange(youtube_search_starter(), [this](YoutubeSearchJob job) {
      searches.push_back(job.query);
      return true;
    });
    app().connection.current_tv = test::tv(HOST);
    shell.connect_core(*app().connection.current_tv);
  }
  void TearDown() override {
    youtube_search_starter() = std::move(saved_starter);
    test::WindowUi::TearDown();
  }

  // A key going down and up, as the window's key callback and ImGui's
  // backend both see it, with the character it types, if any.
  void key(int glfw_key, std::string_view typed = {}) {
    frame_key_presses().add(glfw_key);
    h.key_down(glfw_key);
    if (!typed.empty()) h.type_text(typed);
    frame();
    h.key_up(glfw_key);
    frame();
  }
  void type(std::string_view text) {
    for (char c : text) {
      const std::string one(1, c);
      if (c >= 'a' && c <= 'z')
        key(GLFW_KEY_A + (c - 'a'), one);
      else if (c >= '0' && c <= '9')
        key(GLFW_KEY_0 + (c - '0'), one);
      else if (c == '.')
        key(GLFW_KEY_PERIOD, one);
      else
        ADD_FAILURE() << "no key for " << c;
    }
  }
  std::string key_line(std::string_view key) { return fmt::format("Key {} {}", key, HOST); }

  std::vector<std::string> searches;

 private:
  YoutubeSearchStarter saved_starter;
};

// Every field the user types into, each with what its Enter does. What is
// typed after Enter holds shortcut keys (m mutes, r replays): none reaches
// the TV as a key, the first not even when it comes in the very next frame.
TEST_F(Typing, LettersAfterEnterStayInTheField) {
  const auto advice = std::make_shared<const FirewallAdvice>(
      FirewallAdvice{"It keeps the TV out. To let the TV in, run:", "ufw", "sudo ufw allow 8200:8209/tcp"});
  const auto nothing = [](AppState&) {};
  const auto one_routine_edited = [](AppState& a) {
    a.routines.list = {Routine{"R", {step::Volume{10}}}};
    a.routines.editing = true;
  };
  const auto volume_step = [&] {
    return fmt::format("{}", std::get<step::Volume>(app().routines.list.at(0).steps.at(0)).level);
  };
  struct Field {
    const char* name;
    std::function<void(AppState&)> setup;
    std::string before;                 // typed, then Enter
    std::vector<std::string> on_enter;  // the commands Enter sends
    std::function<std::string()> text;  // the field's text, read back
    std::string then;                   // typed after Enter
    std::string after;                  // the text then
    bool ctrl_click = false;            // a number field is typed into after Ctrl+click
  };
  const std::vector<Field> fields = {
      {"type box", nothing, "ab", {"Text [ab] 10.0.0.7"}, [&] { return app().remote.type_text; }, "more", "more"},
      {"type box",
       [](AppState& a) { a.remote.live_typing = true; },
       "ab",
       {"Key Enter 10.0.0.7"},
       [&] { return app().remote.type_text; },
       "more",
       "more"},
      {"ip_field",
       [](AppState& a) { a.connection.ip_entry_open = true; },
       "10.0.0.9",
       {"Connect 10.0.0.9"},
       [&] { return app().connection.ip_text; },
       "more",
       "10.0.0.9more"},
      {CHANNEL_FILTER_HINT.data(),
       [](AppState& a) {
         a.channels.list = {ChannelInfo{"12", "Weather"}};
       },
       "ab",
       {},
       [&] { return app().channels.filter; },
       "more",
       "abmore"},
      {YOUTUBE_BOX_NAME.data(), nothing, "ab", {}, [&] { return app().video.input; }, "more", "more"},
      {"Name", one_routine_edited, "ab", {}, [&] { return app().routines.list.at(0).name; }, "more", "Rabmore"},
      // The letters are no digits: only the 3 replaces the value.
      {"volume field", one_routine_edited, "25", {}, volume_step, "m3r", "3", true},
      {"firewall_command",
       [&](AppState& a) {
         a.pages.share_help = true;
         shell.shared().lock()->firewall_advice = advice;
       },
       "ab",
       {},
       [] { return std::string("read only"); },
       "more",
       "read only"},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    f.setup(app());
    frame(2);
    if (f.ctrl_click) h.key_down(GLFW_KEY_LEFT_CONTROL);
    ASSERT_TRUE(click(f.name));
    h.key_up(GLFW_KEY_LEFT_CONTROL);
    frame();
    type(f.before);
    if (app().remote.live_typing) (void)commands();  // each letter went out as typed text
    // Enter, and the first letter in the very next frame.
    frame_key_presses().add(GLFW_KEY_ENTER);
    h.key_down(GLFW_KEY_ENTER);
    frame();
    h.key_up(GLFW_KEY_ENTER);
    EXPECT_EQ(commands(), f.on_enter);
    type(f.then);
    std::vector<std::string> typed_out;  // live typing sends each letter as text
    if (app().remote.live_typing)
      for (char c : f.then) typed_out.push_back(fmt::format("Text [{}] {}", c, HOST));
    EXPECT_EQ(commands(), typed_out);
    EXPECT_EQ(f.text(), f.after);
    EXPECT_TRUE(h.io().WantTextInput);

    // Escape leaves the field and is no key either; then keys are shortcuts.
    key(GLFW_KEY_ESCAPE);
    frame();
    EXPECT_FALSE(h.io().WantTextInput);
    // ImGui's Escape puts back the text the field had when it took the
    // keyboard, and live typing follows that on the TV with Backspaces.
    if (!app().remote.live_typing) {
      EXPECT_THAT(commands(), IsEmpty());
    }
    (void)commands();
    key(GLFW_KEY_M, "m");
    EXPECT_THAT(commands(), ElementsAre(key_line("VolumeMute")));

    app().remote.live_typing = false;
    app().connection.ip_entry_open = false;
    app().pages.share_help = false;
    app().routines.editing = false;
    frame(2);
  }
  EXPECT_THAT(searches, ElementsAre("ab"));
}

}  // namespace
}  // namespace lorvey
