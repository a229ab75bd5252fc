// The window and a real core's command threads against a fake TV: the icons
// of a connection reach the grid whatever the order the threads run in.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "main/app_state.h"
#include "main/event_handover.h"
#include "support/fake_tv.h"
#include "support/temp_dir.h"
#include "tv/tv_fakes.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Frames until `done` holds or the time is up; true if it holds.
template <class Done>
bool poll_until(AppState& app, Done done, std::chrono::milliseconds timeout) {
  for (const auto until = SteadyClock::now() + timeout; SteadyClock::now() < until;) {
    poll_core_events(app);
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(ConnectIcons, FiveInstantIconsAreAllKeptOnEveryConnection) {
  test::TempDir dir;
  test::ScopedHome home(dir);
  test::FakeTv tv;
  tv.serve_fixture("GET", "/query/device-info", "rokuecp__device-info-3500x.xml");
  std::string apps = "<apps>";
  for (int i = 1; i <= 5; ++i) apps += fmt::format("<app id=\"{}\">Channel {}</app>", i, i);
  tv.on("GET", "/query/apps", test::Reply::ok(apps + "</apps>"));
  tv.on("GET", "/query/icon/*", test::Reply::ok("icon"));
  test::TestCore core;
  AppState app = make_app_state(core.handle(), std::move(core.parts.event_rx), AppStart{});
  core.start_worker();

  // The first connection and reconnections to the TV already current.
  for (std::size_t run = 1; run <= 10; ++run) {
    send_with_status(app, cmd::Connect{tv.address()}, CONNECTING_TEXT);
    ASSERT_TRUE(poll_until(
        app, [&] { return !app.status.busy && tv.count("GET", "/query/icon/*") == 5 * run; }, 5s))
        << "run " << run << ": " << app.status.text;
    ASSERT_TRUE(app.connection.current_tv);
    EXPECT_EQ(app.channels.list.size(), 5u);
    // The last icon may still be on its way once the TV has answered.
    EXPECT_TRUE(poll_until(
        app, [&] { return app.channels.icons.size() == 5; }, 500ms))
        << "run " << run << ": " << app.channels.icons.size() << " icons";
  }
}

}  // namespace
}  // namespace lorvey
