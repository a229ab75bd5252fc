/*
 * Checks what reaches standard error from debug_log and from a detached thread whose body throws.
 * Both are read through the test library's capture, so the text must have been written before the
 * capture is taken. For the thread, a marker object signals that moment when its last owner lets
 * go.
 */
#include "base/debug_log.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/detached.h"
#include "support/scoped_env.h"

namespace lorvey {
namespace {

TEST(DebugLog, ALineWhileTheVariableIsSetAndNothingWithout) {
  {
    test::ScopedEnv on("LORVEY_REMOTE_LOG", "");
    ::testing::internal::CaptureStderr();
    // The escape byte must come out as the four visible characters \x1b, so that a message can't
    // drive the terminal.
    debug_log("No tray icon: The bus name \x1b[2Jx is taken");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "No tray icon: The bus name \\x1b[2Jx is taken\n");
  }
  test::ScopedEnv off("LORVEY_REMOTE_LOG", std::nullopt);
  ::testing::internal::CaptureStderr();
  debug_log("No tray icon: no session bus");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Set when the thread lets go of its body, which is after it caught what
// the body threw.
struct BodyGone {
  std::promise<void> gone;
  ~BodyGone() { gone.set_value(); }
};

TEST(SpawnDetached, WhatABodyThrowsIsSaidOnStandardError) {
  struct Case {
    std::function<void()> fault;
    const char* said;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("disk\nfull"); }, "lorvey-remote: a worker thread stopped: disk\\x0afull\n"},
      {[] { throw 42; }, "lorvey-remote: a worker thread stopped: an unknown exception\n"},
  };
  for (const Case& c : cases) {
    auto marker = std::make_shared<BodyGone>();
    // Taken now because the marker is moved into the thread's body below. From then on the body
    // holds the only reference, and its release fulfils the promise.
    std::future<void> gone = marker->gone.get_future();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(spawn_detached([marker = std::move(marker), fault = c.fault] { fault(); }));
    gone.wait();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said);
  }
}

}  // namespace
}  // namespace lorvey
