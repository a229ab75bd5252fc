/*
 * Drives the connect screen through a simulated window and checks what it shows and which commands
 * clicks and keys send. A test writes connection and status fields straight into the app state,
 * runs a frame so the widgets appear, then acts on them. Reading commands() also empties it, so a
 * later check sees only what was sent since. Two tests go further: the hint test builds its own
 * window to measure text, and the trickling test carries out the queued command against a fake TV
 * and feeds the resulting event back.
 */
#include "main/connect_screen.h"

#include <GLFW/glfw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "main/event_handover.h"
#include "main/window_fixture.h"
#include "main/window_shell.h"
#include "support/exchange_limit.h"
#include "support/fake_tv.h"
#include "support/test_time.h"
#include "tv/command_runner.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using test::tv;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ConnectScreen : public test::WindowUi {
 protected:
  // Clicks into the address field and types.
  void type_address(std::string_view text) {
    // A fatal assertion in a helper leaves only the helper, so the calling test goes on after a
    // failed click here and its later checks may fail too.
    ASSERT_TRUE(h.click("ip_field"));
    h.type_text(text);
    frame();
  }
};

TEST_F(ConnectScreen, SearchingShowsOnlyTheProgressLine) {
  app().status.busy = true;
  // The address row and a TV are both on offer, so their absence below shows that busy outranks
  // them while no TV is current.
  app().connection.ip_entry_open = true;
  app().connection.tvs = {tv("10.0.0.5")};
  for (const char* status : {"Searching for Roku devices\u2026", ""}) {
    app().status.text = status;
    // Requests left from earlier frames must go first, or the spinner check could pass on an old
    // one.
    h.repaint().clear();
    frame();
    EXPECT_TRUE(shown("searching_text"));
    EXPECT_TRUE(shown("spinner"));
    EXPECT_TRUE(shown(SEARCH_HINT_TEXT));
    EXPECT_FALSE(shown("ip_field"));
    EXPECT_FALSE(shown("tv"));
    EXPECT_FALSE(h.repaint().delayed().empty());  // the spinner turns
  }
}

TEST_F(ConnectScreen, ListConnectsToThePickedTv) {
  // The second name holds printf conversions and the ## with which Dear ImGui starts the hidden
  // part of a label, so it must be drawn as plain text. Its address has a port, which the command
  // must keep.
  app().connection.tvs = {tv("10.0.0.5", "Living Room"), tv("10.0.0.6:8061", "%s%n##x")};
  frame();
  EXPECT_TRUE(shown(CHOOSE_TV_TEXT));
  ASSERT_EQ(count("tv"), 2);
  EXPECT_GE(rect_of("tv", 1).height(), 48);
  EXPECT_FALSE(shown("ip_field"));

  ASSERT_TRUE(click("tv", 1));
  EXPECT_THAT(commands(), ElementsAre("Connect 10.0.0.6:8061"));
  EXPECT_TRUE(app().status.busy);
  EXPECT_EQ(app().status.text, CONNECTING_TEXT);
  EXPECT_FALSE(shown("tv"));  // searching now
}

TEST_F(ConnectScreen, NotListedLinkOnlyOpensTheAddressRow) {
  app().connection.tvs = {tv("10.0.0.5")};
  frame();
  // The second click finds the row already open and must leave it open, unlike the Enter IP
  // button, which toggles.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(click(NOT_LISTED_TEXT));
    EXPECT_TRUE(app().connection.ip_entry_open);
    EXPECT_TRUE(shown("ip_field"));
    EXPECT_TRUE(shown(IP_WHERE_TEXT));
  }
}

TEST_F(ConnectScreen, NothingFoundHeadingFollowsTheNotice) {
  struct Case {
    bool notice;
    const char* text;
    std::string_view heading;
    bool framed;
  };
  // The reach heading needs both the flag and a text. A text without the flag, or the flag with an
  // empty text, still gets the plain heading and no framed error.
  const Case cases[] = {
      {false, "", NO_TV_FOUND_TEXT, false},
      {true, "", NO_TV_FOUND_TEXT, false},
      {false, "Couldn't reach 10.0.0.9", NO_TV_FOUND_TEXT, false},
      {true, "Couldn't reach 10.0.0.9", COULDNT_REACH_TEXT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    app().status.notice_shown = c.notice;
    app().status.text = c.text;
    frame();
    EXPECT_TRUE(shown(c.heading));
    EXPECT_EQ(shown("reach_error_text"), c.framed);
    for (const auto& [number, text] : CONNECT_CHECKLIST) EXPECT_TRUE(shown(text)) << number;
    EXPECT_FALSE(shown(PUBLIC_NETWORK_TEXT));
    EXPECT_FALSE(shown(WAKE_TEXT));
  }
  // This flag lives in the state shared with the core, not in the app state. The temporary guard
  // is released at the end of the statement, so the lock is free when the frame runs.
  shell.shared().lock()->public_network = true;
  frame();
  EXPECT_TRUE(shown(PUBLIC_NETWORK_TEXT));
}

TEST_F(ConnectScreen, NothingFoundButtonsSearchAndToggleTheAddressRow) {
  frame();
  EXPECT_GE(rect_of(SEARCH_AGAIN_TEXT).width(), 110);
  EXPECT_GE(rect_of(ENTER_IP_TEXT).width(), 130);
  ASSERT_TRUE(click(ENTER_IP_TEXT));
  EXPECT_TRUE(app().connection.ip_entry_open);
  EXPECT_TRUE(shown("ip_field"));
  ASSERT_TRUE(click(ENTER_IP_TEXT));
  EXPECT_FALSE(app().connection.ip_entry_open);
  EXPECT_FALSE(shown("ip_field"));
  EXPECT_THAT(commands(), IsEmpty());

  ASSERT_TRUE(click(SEARCH_AGAIN_TEXT));
  EXPECT_THAT(commands(), ElementsAre("Discover"));
  EXPECT_TRUE(app().status.busy);
  EXPECT_EQ(app().status.text, SEARCHING_TEXT);
  EXPECT_TRUE(shown("searching_text"));
}

// Each way into the address row leaves the keyboard in its field: what is
// typed next, with no click into it, is the address Enter connects to.
TEST_F(ConnectScreen, EveryWayIntoTheAddressRowTypesIntoItsField) {
  struct Case {
    const char* way;
    std::function<void()> setup;
    std::function<bool()> open;
  };
  const Case cases[] = {
      {"Enter IP address, nothing found", [] {}, [&] { return click(ENTER_IP_TEXT); }},
      {"not listed", [&] { app().connection.tvs = {tv("10.0.0.5")}; }, [&] { return click(NOT_LISTED_TEXT); }},
      {"the TV menu's row",
       [&] {
         app().connection.current_tv = tv("10.0.0.5");
         shell.connect_core(*app().connection.current_tv);
       },
       [&] { return click("device_menu") && click(ENTER_IP_ROW_TEXT); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    app().connection = ConnectionView{};
    c.setup();
    frame();
    ASSERT_TRUE(c.open());
    ASSERT_TRUE(shown("ip_field"));
    h.type_text("10.0.0.9");
    frame();
    EXPECT_EQ(app().connection.ip_text, "10.0.0.9");
    h.press_key(GLFW_KEY_ENTER);
    EXPECT_THAT(commands(), ElementsAre("Connect 10.0.0.9"));
    // The Connect left the status busy, which would put the progress line in place of the next
    // case's buttons.
    app().status = StatusLine{};
  }
}

TEST_F(ConnectScreen, WakeSendsTheStoredTargetAndShowsTheSpinner) {
  app().connection.wake_target = WakeTarget{"10.0.0.9", MacAddress{0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}};
  frame();
  ASSERT_TRUE(click(WAKE_TEXT));
  EXPECT_THAT(commands(), ElementsAre("Wake 10.0.0.9"));
  // send_with_status by itself leaves busy clear for a Wake, so this flag has to be set elsewhere
  // on the click's path.
  EXPECT_TRUE(app().status.busy);
  EXPECT_EQ(app().status.text, WAKING_TEXT);
  EXPECT_TRUE(shown("searching_text"));
  EXPECT_TRUE(shown("spinner"));
}

TEST_F(ConnectScreen, AddressIsSentTrimmedAndBlanksSendNothing) {
  app().connection.ip_entry_open = true;
  frame();
  // U+3000 is the ideographic space, three bytes in UTF-8, so trimming has to know more than the
  // ASCII blanks.
  type_address("  192.168.1.50\u3000 ");
  ASSERT_TRUE(click(CONNECT_TEXT));
  EXPECT_THAT(commands(), ElementsAre("Connect 192.168.1.50"));
  EXPECT_EQ(app().connection.ip_text, "  192.168.1.50\u3000 ");  // the field keeps its text

  // The first Connect set busy, and with no current TV that hides the field, so it is cleared
  // before typing again.
  app().status.busy = false;
  app().connection.ip_text.clear();
  frame();
  type_address("   ");
  h.press_key(GLFW_KEY_ENTER);
  ASSERT_TRUE(click(CONNECT_TEXT));
  EXPECT_THAT(commands(), IsEmpty());
}

// Under the status bar while another connection runs: the button is inert,
// Enter in the field still connects.
// With the system's fonts, in the window's first size: the whole hint, down
// to its last character, stands inside the field's margins, and typing
// hides it.
TEST(ConnectScreenHint, FitsTheFieldAtTheFirstWidth) {
  ui::HeadlessHarness h(ui::HeadlessHarness::Options{ImVec2(386, 640), 1.0, true, false});
  test::Shell shell;
  shell.app.connection.tvs = {tv("10.0.0.5")};
  shell.app.connection.ip_entry_open = true;
  apply_theme(h.context());
  h.set_ui([&] { app_update(shell.app, h.viewport()); });
  h.move_mouse(ImVec2(-100, -100));
  h.step(2);
  const auto field = h.probe().find("ip_field");
  const auto hint = h.probe().find(IP_FIELD_HINT);
  ASSERT_TRUE(field && hint);
  EXPECT_GE(hint->rect.min.x, field->rect.min.x + 10);
  EXPECT_LE(hint->rect.max.x, field->rect.max.x - 10);
  EXPECT_GE(hint->rect.min.y, field->rect.min.y);
  EXPECT_LE(hint->rect.max.y, field->rect.max.y);

  ASSERT_TRUE(h.click("ip_field"));
  h.type_text("1");
  h.step(2);
  EXPECT_EQ(shell.app.connection.ip_text, "1");
  EXPECT_FALSE(h.probe().find(IP_FIELD_HINT));
}

TEST_F(ConnectScreen, EnterSendsEvenWhileBusy) {
  // With a current TV the address row stays on screen during a connection; without one, busy
  // leaves only the progress line.
  app().connection.current_tv = tv("10.0.0.7");
  app().connection.ip_entry_open = true;
  app().status.busy = true;
  frame();
  type_address("10.0.0.8");
  ASSERT_TRUE(click(CONNECT_TEXT));
  EXPECT_THAT(commands(), IsEmpty());

  ASSERT_TRUE(h.click("ip_field"));
  h.press_key(GLFW_KEY_ENTER);
  EXPECT_THAT(commands(), ElementsAre("Connect 10.0.0.8"));
}

// A TV that answers one byte at a time: the connection ends at the
// exchange limit with the time-out sentence, and the screen works again.
TEST_F(ConnectScreen, ATricklingTvEndsConnectingWithTheTimeOutAndTheButtonsWork) {
  // At one byte every 100 ms, about four bytes arrive within 400 ms, far short of the whole reply.
  const test::ScopedExchangeLimit limit(400ms);
  test::FakeTv trickling;
  trickling.on("GET", "/query/device-info",
               test::Reply::ok(test::read_fixture("rokuecp__device-info-3500x.xml")).trickled(100ms));
  const std::string address = trickling.address();
  app().connection.ip_entry_open = true;
  frame();
  type_address(address);
  ASSERT_TRUE(click(CONNECT_TEXT));
  EXPECT_TRUE(shown("searching_text"));
  EXPECT_EQ(app().status.text, CONNECTING_TEXT);

  // Carried out here, as the first command thread would.
  auto command = shell.take_command();
  ASSERT_TRUE(command);
  const auto start = std::chrono::steady_clock::now();
  shell.send(execute_command(shell.handle(), std::move(*command), {}));
  // Bytes keep arriving well within the limit, so a time-out that restarted with each byte would
  // not end this. The bound holds only if the limit covers the whole exchange.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms + test::scaled(600ms));
  frame();
  EXPECT_FALSE(app().status.busy);
  EXPECT_FALSE(shown("searching_text"));
  EXPECT_TRUE(shown(COULDNT_REACH_TEXT));
  EXPECT_TRUE(shown("reach_error_text"));
  EXPECT_EQ(app().status.text, address + ": Connection timed out");

  ASSERT_TRUE(click(SEARCH_AGAIN_TEXT));
  EXPECT_THAT(commands(), ElementsAre("Discover"));
  shell.send(ev::Tvs{});  // nobody answered
  frame();
  // Nothing is typed again: the row stayed open and the field kept its address through the
  // time-out and the empty search.
  ASSERT_TRUE(click(CONNECT_TEXT));
  EXPECT_THAT(commands(), ElementsAre("Connect " + address));
  EXPECT_TRUE(app().status.busy);
}

}  // namespace
}  // namespace lorvey
