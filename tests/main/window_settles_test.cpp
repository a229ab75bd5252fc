// The full window on the headless harness, asked after every frame whether
// ImGui is still settling, as the window loop asks before it goes back to
// waiting: it must come to rest within a frame or two of each cause (or
// the idle window keeps drawing), and not before what the cause opened
// is on show.

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "main/routines_section.h"
#include "main/window_fixture.h"
#include "platform/ui/settle.h"

namespace lorvey {
namespace {

using test::tv;

class WindowSettles : public test::WindowUi {
 protected:
  WindowSettles() : WindowUi(ImVec2(386, 1600)) {}

  void SetUp() override {
    WindowUi::SetUp();
    app().connection.current_tv = tv("10.0.0.7", "Living Room");
    app().connection.now_playing = NowPlaying{"74519", "Pluto TV", 73313, 95000, PlayState::playing};
    app().routines.list = {Routine{"Movie night", {step::Key{"PowerOn"}}}};
    app().routines.editing = true;
  }

  // Frames drawn until the watch says nothing moves any more.
  int frames_to_rest() {
    for (int n = 1; n <= 20; ++n) {
      h.advance(0.016);
      frame();
      if (!watch.unsettled()) return n;
    }
    return 99;
  }

  bool popup_on_show() {
    for (const ImGuiWindow* w : h.context()->Windows)
      if (w->Active && (w->Flags & ImGuiWindowFlags_Popup) && !w->Hidden) return true;
    return false;
  }

  ui::SettleWatch watch;
};

TEST_F(WindowSettles, WithinAFrameOrTwoOfEachCause) {
  EXPECT_LE(frames_to_rest(), 4);  // the window's first frames
  EXPECT_LE(frames_to_rest(), 1);  // nothing happened since

  // A poll's event: playback moved on.
  shell.send(ev::NowPlaying{"10.0.0.7", "74519", "Pluto TV", 74313, 95000, PlayState::playing});
  EXPECT_LE(frames_to_rest(), 2);

  // A click that opens a menu: at rest only once the menu shows.
  const ui::Rect button = rect_of(ADD_STEP_TEXT);
  h.move_mouse(button.center());
  EXPECT_LE(frames_to_rest(), 2);
  h.mouse_down();
  h.step();
  h.mouse_up();
  const int frames = frames_to_rest();
  EXPECT_LE(frames, 3);
  EXPECT_GE(frames, 2);  // the menu is hidden in its first frame
  EXPECT_TRUE(popup_on_show());
}

}  // namespace
}  // namespace lorvey
