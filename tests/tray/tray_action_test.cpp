/*
 * Runs single tray actions against an in-memory core and checks what each leaves behind: a command
 * in the queue, a window request, or a change in the shared state. Each case builds a fresh core,
 * puts it in the wanted state, calls run_tray_action on the test's own thread and then reads the
 * results without waiting. A fake window link counts repaints and closes in place of a real
 * window. The stale-menu flag lives outside the core, so tests that check it lower it first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "tray/tray_fixture.h"
#include "tray/tray_menu.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using test::tv;

// The command that went out, in words; "none" when nothing did.
std::string sent(test::TrayCore& core) {
  // Takes one command off the queue without waiting, so a second call reports the next command,
  // not the same one again.
  auto got = core.parts.commands.try_recv();
  if (got.status != RecvStatus::value) return "none";
  const Command& command = *got.value;
  if (const auto* c = std::get_if<cmd::Key>(&command)) return "Key " + c->key + " " + c->host;
  if (const auto* c = std::get_if<cmd::Connect>(&command)) return "Connect " + c->host;
  if (const auto* c = std::get_if<cmd::RunRoutine>(&command))
    return fmt::format("RunRoutine {} {} steps", c->host, c->steps.size());
  // The variant index tells a failed comparison which unexpected command was sent.
  return fmt::format("command #{}", command.index());
}

TEST(TrayAction, CommandsGoToTheConnectedTv) {
  const std::vector<RoutineStep> steps = {step::Key{"PowerOn"}, step::Wait{2}};
  struct Case {
    TrayAction action;
    bool connected;
    std::string expected;
  };
  const Case cases[] = {
      {tray::Key{"VolumeUp"}, true, "Key VolumeUp 10.0.0.6:8060"},
      {tray::Key{"VolumeUp"}, false, "none"},
      {tray::RunRoutine{steps}, true, "RunRoutine 10.0.0.6:8060 2 steps"},
      {tray::RunRoutine{steps}, false, "none"},
      // Picking a TV connects to it, the connected one included.
      {tray::SelectTv{"10.0.0.9"}, false, "Connect 10.0.0.9"},
      {tray::SelectTv{"10.0.0.6:8060"}, true, "Connect 10.0.0.6:8060"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test::describe(c.action));
    test::TrayCore core;
    if (c.connected) core.connect(tv("10.0.0.6:8060", "Den"));
    run_tray_action(core.handle(), test::RecordingShare{}.ops(), c.action);
    EXPECT_EQ(sent(core), c.expected);
    // The queue must now be empty: a command sent twice would pass the check above and fail here.
    EXPECT_EQ(sent(core), "none");
  }
}

TEST(TrayAction, SleepTimerSetsAndCancelsAndMarksTheMenu) {
  test::TrayCore core;
  auto link = core.open_window();
  tray_menu_stale.store(false);
  run_tray_action(core.handle(), {}, tray::SleepTimer{60});
  // Reading with exchange also lowers the flag, so the check after the cancel sees only what the
  // cancel raised.
  EXPECT_TRUE(tray_menu_stale.exchange(false));
  EXPECT_EQ(sleep_minutes_left(core.shared()), std::optional<std::uint64_t>(60));
  EXPECT_EQ(link->repaints.load(), 1);

  run_tray_action(core.handle(), {}, tray::SleepTimer{std::nullopt});
  EXPECT_TRUE(tray_menu_stale.exchange(false));
  EXPECT_EQ(sleep_minutes_left(core.shared()), std::nullopt);
}

TEST(TrayAction, StopShareReleasesTheShareAndMarksTheMenu) {
  test::TrayCore core;
  auto link = core.open_window();
  auto released = std::make_shared<std::atomic<bool>>(false);
  // The core's state holds the only reference to the share once this returns, so clearing that
  // field runs the deleter that sets the flag.
  core.share(released);
  tray_menu_stale.store(false);

  run_tray_action(core.handle(), test::RecordingShare{}.ops(), tray::StopShare{});
  EXPECT_TRUE(released->load());  // the last reference went with the field
  {
    auto state = core.shared().lock();
    EXPECT_EQ(state->share, nullptr);
  }
  EXPECT_TRUE(tray_menu_stale.load());
  EXPECT_EQ(link->repaints.load(), 1);
}

TEST(TrayAction, WindowAndQuitWithAndWithoutAWindow) {
  struct Case {
    TrayAction action;
    bool window_open;
    // Empty means that nothing may be sent: an open window is closed through its link instead.
    std::optional<WindowRequest> window_message;
    int closes;
    bool quit;
  };
  const Case cases[] = {
      {tray::ToggleWindow{}, false, WindowRequest::open, 0, false},
      {tray::ToggleWindow{}, true, std::nullopt, 1, false},
      {tray::Quit{}, false, WindowRequest::quit, 0, true},
      {tray::Quit{}, true, std::nullopt, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test::describe(c.action) + (c.window_open ? " with a window" : " without a window"));
    test::TrayCore core;
    std::shared_ptr<test::FakeLink> link = c.window_open ? core.open_window() : nullptr;
    run_tray_action(core.handle(), {}, c.action);
    EXPECT_EQ(core.parts.window_rx.try_recv().value, c.window_message);
    if (link) {
      EXPECT_EQ(link->closes.load(), c.closes);
    }
    auto state = core.shared().lock();
    EXPECT_EQ(state->quit, c.quit);
  }
}

// The window may take the shared lock while it closes (its last frame,
// the main thread's clean-up), so Quit must not hold it then.
TEST(TrayAction, QuitClosesTheWindowWithTheLockReleased) {
  test::TrayCore core;
  std::shared_ptr<test::FakeLink> link = core.open_window();
  bool quit_seen_unlocked = false;
  // Outlives the action: were the lock still held, the waiting thread ends
  // only once the action has returned.
  std::future<bool> other;
  link->on_close = [&] {
    // Another thread tries the lock, since this callback runs on the thread that would be holding
    // it.
    other = std::async(std::launch::async, [&] { return core.shared().lock()->quit; });
    // The result is fetched only when ready. If the lock were held, get() would wait for a thread
    // that itself waits for this callback to return; the timeout leaves false instead.
    quit_seen_unlocked = other.wait_for(2s) == std::future_status::ready && other.get();
  };
  run_tray_action(core.handle(), {}, tray::Quit{});
  EXPECT_EQ(link->closes.load(), 1);
  EXPECT_TRUE(quit_seen_unlocked) << "the window was closed under the lock, or before quit was set";
}

}  // namespace
}  // namespace lorvey
