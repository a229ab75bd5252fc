/*
 * Checks how a request to show the remote reaches the window, first by calling show_remote
 * directly and then through a running tray_thread. With no window open the request arrives on the
 * core's window channel; with one open the callback is run instead. The thread tests use detached
 * threads that outlive them, and wait for the thread's answer on the ready channel before they go
 * on.
 */
#include "tray/tray_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/detached.h"
#include "support/fake_ui_link.h"
#include "support/private_bus.h"
#include "support/scoped_env.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;

TEST(ShowRemote, OpensOrFocusesTheWindow) {
  CoreParts parts = make_core();
  int focused = 0;
  ShowOpenWindow show = [&](UiLink&) { ++focused; };

  show_remote(parts.handle, show);
  // Takes the request off the channel, so the empty channel at the end shows that the second call
  // sent none.
  EXPECT_EQ(parts.window_rx.try_recv().value, std::optional(WindowRequest::open));
  EXPECT_EQ(focused, 0);

  {
    // Scoped so that the lock is free again before show_remote looks at the same state.
    auto state = parts.handle.shared->lock();
    state->ui_context = std::make_shared<test::FakeUiLink>();
  }
  show_remote(parts.handle, show);
  EXPECT_EQ(focused, 1);
  EXPECT_EQ(parts.window_rx.try_recv().status, RecvStatus::empty);
}

TEST(TrayThread, AnswersNoTrayAndTurnsSecondStartsIntoShowRequests) {
  test::PrivateBus bus;
  // Set before the first SingleInstance is made, so that this one, the later ones and the thread
  // meet on the private bus.
  test::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address());
  // The thread runs until the process ends, so what it holds must too.
  auto* instance = new SingleInstance();
  ASSERT_EQ(instance->role(), InstanceRole::first);
  CoreParts parts = make_core();
  // Shared with the thread, which can still hold it after the test has returned; a local counter
  // would dangle.
  auto focused = std::make_shared<std::atomic<int>>(0);
  auto [ready_tx, ready_rx] = make_channel<bool>();
  // No tick within the test: only the request's own wake can answer it.
  TrayOptions no_icon;
  // These bytes do not decode as an image, so the thread answers false on the ready channel, yet
  // keeps serving show requests.
  no_icon.icon_png = "not a picture";
  no_icon.tick = std::chrono::hours(1);
  ASSERT_TRUE(spawn_detached([ready = std::move(ready_tx), core = parts.handle, instance, focused, no_icon]() mutable {
    tray_thread(
        std::move(ready), core, instance, [focused](UiLink&) { ++*focused; }, no_icon);
  }));
  EXPECT_EQ(ready_rx.recv(), std::optional<bool>(false));

  {
    SingleInstance second;
    EXPECT_EQ(second.role(), InstanceRole::handed_off);
  }
  // Long before the next tick: the request wakes the loop.
  auto got = parts.window_rx.recv_for(30s);
  EXPECT_EQ(got.value, std::optional(WindowRequest::open));

  {
    // From here on a window counts as open, so the third start must end in the callback and not on
    // the channel.
    auto state = parts.handle.shared->lock();
    state->ui_context = std::make_shared<test::FakeUiLink>();
  }
  {
    SingleInstance third;
    EXPECT_EQ(third.role(), InstanceRole::handed_off);
  }
  // Polls for up to 3000 times 10 ms, 30 seconds, and stops as soon as the callback has run.
  for (int i = 0; i < 3000 && focused->load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(focused->load(), 1);
  EXPECT_EQ(parts.window_rx.try_recv().status, RecvStatus::empty);
}

TEST(TrayThread, WithoutASessionBusTheDebugLogSaysWhyThereIsNoTrayNorMediaKeys) {
  // No value means the variable is removed, not set to something empty.
  test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  test::ScopedEnv log("LORVEY_REMOTE_LOG", "1");
  CoreParts parts = make_core();
  auto [ready_tx, ready_rx] = make_channel<bool>();
  ::testing::internal::CaptureStderr();
  // The thread runs until the process ends; it logs before it answers.
  ASSERT_TRUE(spawn_detached([ready = std::move(ready_tx), core = parts.handle]() mutable {
    tray_thread(std::move(ready), core, nullptr, {});
  }));
  EXPECT_EQ(ready_rx.recv(), std::optional<bool>(false));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("No tray icon: No session bus"), std::string::npos) << said;
  EXPECT_NE(said.find("No media controls: "), std::string::npos) << said;
}

}  // namespace
}  // namespace lorvey
