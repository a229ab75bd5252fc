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

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main/x11_window.h"
#include "platform/message_box.h"
#include "platform/single_instance.h"
#include "platform/spawn.h"
#include "settings/settings.h"
#include "support/fake_program.h"
#include "support/fake_tv.h"
#include "support/netns.h"
#include "support/private_bus.h"
#include "support/program_run.h"
#include "support/scoped_env.h"
#include "support/skip.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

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
    x_ = test::XvfbServer::start(1280, 800, std::move(x_args));
    if (!x_) {
      why_ = "Xvfb is missing or did not start";
      return;
    }
    bus_ = std::make_unique<test::PrivateBus>();
    bus_env_ = std::make_unique<test::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    runtime_ = std::make_unique<test::TempDir>();
    std::filesystem::permissions(runtime_->path(), std::filesystem::perms::owner_all);
    runtime_env_ = std::make_unique<test::ScopedEnv>("XDG_RUNTIME_DIR", runtime_->path().string());
    home_ = std::make_unique<test::ScopedHome>(dir);
    write_setting("updates", "off");
  }

  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  const test::XvfbServer& x() const { return *x_; }

  test::TempDir dir;

 private:
  test::NetNs ns_;
  std::unique_ptr<test::NetNs::Scope> inside_;
  std::unique_ptr<test::XvfbServer> x_;
  std::unique_ptr<test::PrivateBus> bus_;
  std::unique_ptr<test::ScopedEnv> bus_env_;
  std::unique_ptr<test::TempDir> runtime_;
  std::unique_ptr<test::ScopedEnv> runtime_env_;
  std::unique_ptr<test::ScopedHome> home_;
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

// Waits until the window's size settles (the first frames fit it).
std::string settled_geometry(Window w) {
  std::string last = geometry(w), now;
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(100ms);
    now = geometry(w);
    if (now == last) return now;
    last = now;
  }
  return now;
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
    if (c.wide) write_setting("wide", *c.wide);
    Program program(desktop.dir, {}, "first");
    ASSERT_TRUE(program.started());
    test::X11Client x(desktop.x().display());
    ASSERT_TRUE(x.ok());
    auto window = x.wait_for(WM_CLASS, 20s);
    ASSERT_TRUE(window) << program.err();
    EXPECT_EQ(settled_geometry(*window), c.size);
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
  write_setting("host", tv.address());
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
    Program second(desktop.dir, args, "second");
    EXPECT_EQ(second.wait(20s), std::optional<int>(0)) << second.err();
    EXPECT_EQ(second.out(), "");
    bool shown = false;
    for (int i = 0; i < 200 && !shown; ++i) {
      shown = x.viewable(*window);
      if (!shown) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(shown);
    std::this_thread::sleep_for(500ms);  // let the show and focus finish
    x.unmap(*window);
  }
  EXPECT_TRUE(first.running());
  x.close(*window);
  EXPECT_EQ(first.wait(10s), std::optional<int>(0));
}

TEST(Program, HiddenWithoutATrayOpensTheWindowAtOnce) {
  Desktop desktop;
  NEED_DESKTOP(desktop);
  Program program(desktop.dir, {"--hidden"}, "hidden");
  test::X11Client x(desktop.x().display());
  ASSERT_TRUE(x.ok());
  auto window = x.wait_for(WM_CLASS, 20s);
  ASSERT_TRUE(window) << program.err();
  for (int i = 0; i < 100 && !x.viewable(*window); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(x.viewable(*window));
  x.close(*window);
  EXPECT_EQ(program.wait(10s), std::optional<int>(0));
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
