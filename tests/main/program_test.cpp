// The real program under a private X server, in a network namespace of the
// test's own (only loopback), with a private session bus and a temporary
// home whose "updates" setting is "off".

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ecp/device_info.h"
#include "main/program.h"
#include "platform/message_box.h"
#include "platform/bus/single_instance.h"
#include "platform/spawn.h"
#include "settings/settings.h"
#include "support/fake_program.h"
#include "support/fake_sni_watcher.h"
#include "support/fake_tv.h"
#include "support/frame_watch.h"
#include "support/hung_instance.h"
#include "support/netns.h"
#include "support/private_bus.h"
#include "support/private_desktop.h"
#include "support/program_run.h"
#include "support/scoped_env.h"
#include "support/skip.h"
#include "support/temp_dir.h"
#include "support/test_time.h"
#include "support/xvfb.h"
#include "tray/tray_thread.h"
#include "tv/status_poller.h"

// Xlib last: its macros (Status, None, Bool) would rename our own names.
#include "main/x11_window.h"

extern char** environ;

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

const std::string WM_CLASS(APP_ID);

// One run of the program with its output in files named by `tag`.
class Program : public test::ProgramRun {
 public:
  Program(const test::TempDir& dir, std::vector<std::string> args, const std::string& tag)
      : ProgramRun(with_program(std::move(args)), dir / (tag + ".out"), dir / (tag + ".err")) {}

 private:
  static std::vector<std::string> with_program(std::vector<std::string> args) {
    args.insert(args.begin(), LORVEY_PROGRAM);
    return args;
  }
};

// Everything a run needs, private to the test. The calling thread stays in
// the namespace, so the program, the X server, the bus and the fake TV all
// live there and no datagram reaches a real network.
class Desktop {
 public:
  explicit Desktop(std::vector<std::string> x_args = {}) {
    if (!ns_.ok()) {
      why_ = "no network namespace: " + ns_.error();
      return;
    }
    inside_ = std::make_unique<test::NetNs::Scope>(ns_);
    if (!inside_->ok()) {
      why_ = "could not enter the namespace";
      return;
    }
    desktop_ = std::make_unique<test::PrivateDesktop>(dir, std::move(x_args));
    why_ = desktop_->why();
  }

  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  const test::XvfbServer& x() const { return desktop_->x(); }
  const std::string& bus_address() const { return desktop_->bus_address(); }

  test::TempDir dir;

 private:
  test::NetNs ns_;
  std::unique_ptr<test::NetNs::Scope> inside_;
  std::unique_ptr<test::PrivateDesktop> desktop_;
  std::string why_;
};

#define NEED_DESKTOP(d) \
  if (!(d).ok()) LORVEY_SKIP() << (d).why()

std::string geometry(Window w) {
  SpawnOptions options;
  options.out = ChildOutput::capture;
  auto run = spawn_program({"xdotool", "getwindowgeometry", std::to_string(w)}, options);
  if (!run.ok()) return "no xdotool";
  auto& text = run->out;
  auto at = text.find("Geometry: ");
  if (at == std::string::npos) return text;
  return text.substr(at + 10, text.find('\n', at) - at - 10);
}

// Waits until the window's viewable, polling its map state.
bool wait_viewable(test::X11Client& x, Window w, std::chrono::milliseconds timeout = test::scaled(20s)) {
  for (const auto end = std::chrono::steady_clock::now() + timeout; !x.viewable(w);) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(Program, OpensAtItsFirstSizeAndClosingEndsIt) {
  struct Case {
    std::optional<std::string> wide;
    std::string size;
  };
  for (const Case& c : {Case{std::nullopt, "386x640"}, Case{"on", "1138x640"}, Case{"On", "386x640"}}) {
    SCOPED_TRACE(c.size);
    Desktop desktop;
    NEED_DESKTOP(desktop);
    if (c.wide) {
      EXPECT_TRUE(write_setting("wide", *c.wide).ok());
    }
    test::FrameWatch frames;
    Program program(desktop.dir, {}, "first");
    ASSERT_TRUE(program.started());
    test::X11Client x(desktop.x().display());
    ASSERT_TRUE(x.ok());
    auto window = x.wait_for(WM_CLASS, 20s);
    ASSERT_TRUE(window) << program.err();
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(c.size.c_str(), "%dx%d", &w, &h), 2);
    EXPECT_TRUE(frames.settle(0, std::pair(w, h))) << "no frame at " << c.size;
    EXPECT_EQ(geometry(*window), c.size);
    x.close(*window);
    EXPECT_EQ(program.wait(10s), std::optional<int>(0)) << program.err();
    EXPECT_EQ(program.out(), "");
  }
}

TEST(Program, ConnectsToTheSavedTv) {
  Desktop desktop;
  NEED_DESKTOP(desktop);
  test::FakeTv tv;
  tv.serve_fixture("GET", "/query/device-info", "rokuecp__device-info-3500x.xml");
  tv.serve_fixture("GET", "/query/apps", "node-roku-client__apps.xml");
  tv.serve_fixture("GET", "/query/active-app", "node-roku-client__active-app-none.xml");
  EXPECT_TRUE(write_setting("host", tv.address()).ok());
  Program program(desktop.dir, {}, "first");
  ASSERT_TRUE(program.started());
  EXPECT_TRUE(tv.wait_for("GET", "/query/device-info", 1, 20s)) << program.err();
  EXPECT_TRUE(tv.wait_for("GET", "/query/apps", 1, 20s)) << program.err();
  // The connection is remembered and the poller follows the TV.
  EXPECT_TRUE(tv.wait_for("GET", "/query/active-app", 1, 20s));
  EXPECT_TRUE(program.running());
}

TEST(Program, ASecondStartShowsTheFirstWindowAndEnds) {
  Desktop desktop;
  NEED_DESKTOP(desktop);
  test::FrameWatch frames;
  Program first(desktop.dir, {}, "first");
  test::X11Client x(desktop.x().display());
  ASSERT_TRUE(x.ok());
  auto window = x.wait_for(WM_CLASS, 20s);
  ASSERT_TRUE(window) << first.err();
  x.unmap(*window);
  ASSERT_FALSE(x.viewable(*window));

  for (const char* extra : {"", "--hidden"}) {
    SCOPED_TRACE(extra);
    std::vector<std::string> args;
    if (*extra) args.push_back(extra);
    const std::uint64_t before = frames.frames();
    Program second(desktop.dir, args, "second");
    EXPECT_EQ(second.wait(20s), std::optional<int>(0)) << second.err();
    EXPECT_EQ(second.out(), "");
    EXPECT_TRUE(wait_viewable(x, *window));
    // The show and focus are applied after a frame; then the window rests.
    EXPECT_TRUE(frames.settle(before));
    x.unmap(*window);
  }
  EXPECT_TRUE(first.running());
  x.close(*window);
  EXPECT_EQ(first.wait(10s), std::optional<int>(0));
}

TEST(Program, ASecondStartThatGetsNoAnswerSaysSoAndEndsWithOne) {
  Desktop desktop;
  NEED_DESKTOP(desktop);
  test::HungInstance hung(std::getenv("DBUS_SESSION_BUS_ADDRESS"), WM_CLASS);
  ASSERT_TRUE(hung.ok());
  test::FakeProgram zenity("zenity");
  const char* path = std::getenv("PATH");
  test::ScopedEnv env("PATH", zenity.dir().string() + ":" + (path ? path : "/usr/bin:/bin"));
  Program second(desktop.dir, {"--hidden"}, "second");
  EXPECT_EQ(second.wait(20s), std::optional<int>(1)) << second.err();
  EXPECT_EQ(second.err(), std::string(UNANSWERED_INSTANCE_TEXT) + "\n");
  EXPECT_EQ(second.out(), "");
  EXPECT_THAT(zenity.calls(), ElementsAre(ElementsAre("--error", "--no-markup", "--title=Lorvey Remote couldn't start",
                                                      "--text=" + std::string(UNANSWERED_INSTANCE_TEXT))));
}

// Once this call to the tray item is answered, the program has dealt with
// every answer that the watcher sent before it.
bool item_answers(const std::string& bus_address, const std::string& item) {
  auto run =
      spawn_program({"gdbus", "call", "--address", bus_address, "--dest", item, "--object-path", "/StatusNotifierItem",
                     "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Status"},
                    SpawnOptions{});
  return run && run->exit_code == 0;
}

// The open window was closed: the program goes on in the tray (it would
// have ended at once), and a second start shows the window again.
void expect_back_in_tray(Desktop& desktop, test::X11Client& x, Program& program) {
  EXPECT_EQ(program.wait(3s), std::nullopt) << program.err();
  Program again(desktop.dir, {}, "again");
  EXPECT_EQ(again.wait(20s), std::optional<int>(0)) << again.err();
  EXPECT_TRUE(x.wait_for(WM_CLASS, 20s)) << program.err();
}

// No tray within the wait: the window opens. Closing it ends the program,
// unless a panel that came meanwhile has taken the tray icon.
TEST(Program, HiddenWithoutATrayOpensTheWindow) {
  for (bool panel_comes : {false, true}) {
    SCOPED_TRACE(panel_comes ? "a panel comes later" : "no panel");
    Desktop desktop;
    NEED_DESKTOP(desktop);
    Program program(desktop.dir, {"--hidden"}, "hidden");
    test::X11Client x(desktop.x().display());
    ASSERT_TRUE(x.ok());
    auto window = x.wait_for(WM_CLASS, 20s);
    ASSERT_TRUE(window) << program.err();
    EXPECT_TRUE(wait_viewable(x, *window));
    std::unique_ptr<test::FakeSniWatcher> watcher;
    if (panel_comes) {
      watcher = std::make_unique<test::FakeSniWatcher>(desktop.bus_address());
      auto item = watcher->next_registered();
      ASSERT_TRUE(item) << program.err();
      ASSERT_TRUE(item_answers(desktop.bus_address(), *item));
    }
    x.close(*window);
    if (panel_comes) {
      expect_back_in_tray(desktop, x, program);
    } else {
      EXPECT_EQ(program.wait(10s), std::optional<int>(0));
    }
  }
}

// A start at login with the panel two seconds behind: nothing opens.
TEST(Program, HiddenWaitsForATrayThatComesLate) {
  Desktop desktop;
  NEED_DESKTOP(desktop);
  test::FakeSniWatcher watcher(desktop.bus_address(), {.appear_after = 2s});
  const auto started = std::chrono::steady_clock::now();
  Program program(desktop.dir, {"--hidden"}, "hidden");
  ASSERT_TRUE(watcher.wait_ready());
  ASSERT_TRUE(watcher.next_registered()) << program.err();
  test::X11Client x(desktop.x().display());
  ASSERT_TRUE(x.ok());
  // Well past the program's wait for a tray.
  std::this_thread::sleep_until(started + TRAY_HOST_WAIT + 2s);
  EXPECT_FALSE(x.find(WM_CLASS));
  ASSERT_TRUE(program.running()) << program.err();

  Program second(desktop.dir, {}, "second");
  EXPECT_EQ(second.wait(20s), std::optional<int>(0)) << second.err();
  auto window = x.wait_for(WM_CLASS, 20s);
  ASSERT_TRUE(window) << program.err();
  EXPECT_TRUE(wait_viewable(x, *window));
  x.close(*window);
  expect_back_in_tray(desktop, x, program);
}

constexpr const char* STICK_INFO = "rokuecp__device-info-3500x.xml";
constexpr const char* AT_HOME = "node-roku-client__active-app-none.xml";
constexpr const char* PLUTO = "rokuecp__active-app-pluto.xml";
constexpr const char* PLUTO_PLAYER = "rokuecp__media-player-pluto-live.xml";

// A stand-in TV on loopback that plays `active` (with Pluto's player);
// the program's saved TV.
void serve_tv(test::FakeTv& tv, const char* active) {
  tv.serve_fixture("GET", "/query/device-info", STICK_INFO);
  tv.serve_fixture("GET", "/query/apps", "node-roku-client__apps.xml");
  tv.serve_fixture("GET", "/query/active-app", active);
  tv.serve_fixture("GET", "/query/media-player", PLUTO_PLAYER);
  tv.on("GET", "/query/icon/*", test::Reply::http(404));
  EXPECT_TRUE(write_setting("host", tv.address()).ok());
}

// The title while `active` plays on the stand-in TV.
std::string title_playing(const test::FakeTv& tv, const char* active) {
  const std::string tv_name = parse_device_info(tv.address(), test::read_fixture(STICK_INFO)).name;
  return fmt::format("{} \u00b7 {} \u2014 Lorvey Remote", parse_active_app(test::read_fixture(active)).app_name,
                     tv_name);
}

// Waits for the window's title to read `want`; the time it did.
std::optional<std::chrono::steady_clock::time_point> wait_title(test::X11Client& x, Window w, const std::string& want,
                                                                std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (x.title(w) == want) return std::chrono::steady_clock::now();
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// Nothing moves the pointer or presses a key: the title follows the TV by
// itself, as soon as the poll that saw the change is applied.
TEST(Program, TheTitleFollowsWhatTheTvPlaysWithinOnePoll) {
  Desktop desktop;
  NEED_DESKTOP(desktop);
  test::FakeTv tv;
  serve_tv(tv, AT_HOME);
  Program program(desktop.dir, {}, "title");
  test::X11Client x(desktop.x().display());
  ASSERT_TRUE(x.ok());
  auto window = x.wait_for(WM_CLASS, 20s);
  ASSERT_TRUE(window) << program.err();
  ASSERT_TRUE(wait_title(x, *window, title_playing(tv, AT_HOME), 20s)) << x.title(*window).value_or("none");

  for (const char* active : {PLUTO, AT_HOME}) {  // playback starts, then ends
    SCOPED_TRACE(active);
    const auto changed_at = std::chrono::steady_clock::now();
    tv.serve_fixture("GET", "/query/active-app", active);
    const auto shown_at = wait_title(x, *window, title_playing(tv, active), 10s);
    ASSERT_TRUE(shown_at) << "still " << x.title(*window).value_or("none");
    // A poll under way at the change may still have had the old answer.
    // Counted polls measure the window's time to show the new one, which
    // a slow machine stretches.
    int polls = 0;
    for (const test::Request& r : tv.requests())
      polls += r.path == "/query/active-app" && r.at > changed_at && r.at < *shown_at;
    EXPECT_LE(polls, 2 * test::time_factor());
    std::printf("title followed the TV %.0f ms after the change, %d polls\n",
                std::chrono::duration<double, std::milli>(*shown_at - changed_at).count(), polls);
  }
  x.close(*window);
  EXPECT_EQ(program.wait(10s), std::optional<int>(0)) << program.err();
}

// While the window is closed the poller tells only the shared state; the
// first window must show what plays without waiting for the TV to change.
TEST(Program, HiddenInTheTrayThenShownBySecondStartShowsWhatPlays) {
  Desktop desktop;
  NEED_DESKTOP(desktop);
  test::FakeSniWatcher watcher(desktop.bus_address());
  test::FakeTv tv;
  serve_tv(tv, PLUTO);
  Program first(desktop.dir, {"--hidden"}, "hidden");
  ASSERT_TRUE(watcher.next_registered()) << first.err();
  ASSERT_TRUE(tv.wait_for("GET", "/query/media-player", 1, 20s)) << first.err();
  test::X11Client x(desktop.x().display());
  ASSERT_TRUE(x.ok());
  EXPECT_FALSE(x.find(WM_CLASS));

  Program second(desktop.dir, {}, "second");
  EXPECT_EQ(second.wait(20s), std::optional<int>(0)) << second.err();
  auto window = x.wait_for(WM_CLASS, 20s);
  ASSERT_TRUE(window) << first.err();
  EXPECT_TRUE(wait_title(x, *window, title_playing(tv, PLUTO), 20s)) << x.title(*window).value_or("none");
  x.close(*window);  // back to the tray
  EXPECT_TRUE(first.running());
}

TEST(Program, WithoutOpenGlItSaysSoAndEndsWithOne) {
  Desktop desktop({"-extension", "GLX"});
  NEED_DESKTOP(desktop);
  test::FakeProgram zenity("zenity");
  const char* path = std::getenv("PATH");
  test::ScopedEnv env("PATH", zenity.dir().string() + ":" + (path ? path : "/usr/bin:/bin"));
  Program program(desktop.dir, {}, "nogl");
  ASSERT_EQ(program.wait(30s), std::optional<int>(1)) << program.err();

  const std::string err = program.err();
  const auto at = err.rfind("Error: ");
  ASSERT_NE(at, std::string::npos) << err;
  ASSERT_EQ(err.back(), '\n');
  const std::string details = err.substr(at + 7, err.size() - at - 8);
  EXPECT_THAT(details, ::testing::HasSubstr("GLX"));
  EXPECT_THAT(zenity.calls(),
              ElementsAre(ElementsAre("--error", "--no-markup", "--title=Lorvey Remote couldn't open its window",
                                      "--text=Lorvey Remote needs OpenGL 2.0 graphics to draw its window, and it "
                                      "couldn't start them.\n\nUpdating your graphics driver (Mesa, or your "
                                      "graphics card maker's driver) usually fixes this. Remote sessions and some "
                                      "virtual machines don't provide OpenGL.\n\nDetails: " +
                                          details)));
  EXPECT_EQ(program.out(), "");
}

}  // namespace
}  // namespace lorvey
