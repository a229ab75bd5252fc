#pragma once
// A fake's request held at a point of the test's choosing: the request's
// thread calls the function point() gives and waits in it until release().
// The Hold lets the request go when it ends too, so a test that fails
// before it releases does not leave the fake's threads waiting: declare it
// after the fake it holds, so it ends first.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "support/test_time.h"

namespace lorvey::test {

class Hold {
 public:
  explicit Hold(std::string what) : state_(std::make_shared<State>()) { state_->what = std::move(what); }
  ~Hold() { release(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  // For the request's thread: says it is held, and waits for release().
  std::function<void()> point() const {
    return [state = state_] {
      std::call_once(state->held_once, [&] { state->held.set_value(); });
      state->go.wait();
    };
  }

  // Once the request is held; after a stretched limit, a failure that names
  // what never came.
  [[nodiscard]] testing::AssertionResult wait_held(
      std::chrono::milliseconds limit = scaled(std::chrono::seconds(5))) const {
    if (state_->held_seen.wait_for(limit) == std::future_status::ready) return testing::AssertionSuccess();
    return testing::AssertionFailure() << state_->what << " was never held within " << limit.count() << " ms";
  }

  void release() const {
    std::call_once(state_->release_once, [this] { state_->released.set_value(); });
  }

 private:
  struct State {
    std::string what;
    std::once_flag held_once, release_once;
    std::promise<void> held;
    std::future<void> held_seen = held.get_future();
    std::promise<void> released;
    std::shared_future<void> go = released.get_future().share();
  };
  std::shared_ptr<State> state_;
};

}  // namespace lorvey::test
