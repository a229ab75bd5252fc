#include "base/stop_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "support/test_time.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;

// Every waker living at the raise is called once, however often the stop
// is raised; one made after it at once; one gone, never.
TEST(StopSignal, EachLivingWakerIsCalledOnce) {
  StopSignal stop;
  int early = 0, gone = 0, late = 0;
  StopSignal::Waker a(stop, [&] { ++early; });
  std::optional<StopSignal::Waker> b(std::in_place, stop, [&] { ++gone; });
  b.reset();
  EXPECT_EQ(early, 0);
  stop.raise();
  stop.raise();
  EXPECT_TRUE(stop.raised());
  EXPECT_TRUE(stop.flag().load());
  EXPECT_EQ(early, 1);
  EXPECT_EQ(gone, 0);
  StopSignal::Waker c(stop, [&] { ++late; });
  EXPECT_EQ(late, 1) << "made once the stop was up";
}

// What runs under the guard has ended when the raise returns, and nothing
// runs under it after.
TEST(StopSignal, TheRaiseWaitsForWhatRunsUnderItsGuard) {
  StopSignal stop;
  std::promise<void> inside, release;
  std::atomic<bool> acting{false};
  std::thread act([&] {
    EXPECT_TRUE(stop.unless_raised([&] {
      acting = true;
      inside.set_value();
      release.get_future().wait();
      acting = false;
    }));
  });
  ASSERT_EQ(inside.get_future().wait_for(test::scaled(5s)), std::future_status::ready) << "the act never ran";
  std::atomic<bool> raised{false};
  std::thread raiser([&] {
    stop.raise();
    raised = true;
    EXPECT_FALSE(acting.load()) << "the raise returned while the act ran";
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(raised.load());
  release.set_value();
  raiser.join();
  act.join();
  bool ran = false;
  EXPECT_FALSE(stop.unless_raised([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace lorvey
