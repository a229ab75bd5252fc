/*
 * Checks the workers that run a firewall diagnosis and write the outcome into the shared state.
 * The fixture builds a core, gives it a fake window and can put a dummy share in or take it out;
 * its helpers read the state back under its lock. Three tests call the workers directly, so the
 * result can be read as soon as the call returns. The last one starts them on threads, holds both
 * inside their diagnosis with a promise, then polls for the repaints and for the release of the
 * state.
 */
#include "tv/firewall_worker.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/ui_link.h"
#include "support/fake_ui_link.h"

namespace lorvey {
namespace {

// A running share stands in as a non-null pointer that is never used.
std::shared_ptr<RunningShare> some_share() {
  // The result shares ownership of the int but is typed as a share, so dropping it frees an int
  // and never runs RunningShare's destructor.
  auto owner = std::make_shared<int>(0);
  return std::shared_ptr<RunningShare>(owner, reinterpret_cast<RunningShare*>(owner.get()));
}

// Everything is captured by value, so the callback can outlive this call and run on another
// thread; without advice the diagnosis carries just the public flag.
FirewallDiagnose answer(std::optional<std::string> advice, bool is_public) {
  return [=] {
    FirewallDiagnosis d;
    if (advice) d.advice = FirewallAdvice{*advice, FIREWALLD_TITLE, ""};
    d.public_network = is_public;
    return d;
  };
}

class FirewallWorkerTest : public ::testing::Test {
 protected:
  CoreParts parts = make_core();
  std::shared_ptr<test::FakeUiLink> window = std::make_shared<test::FakeUiLink>();

  void SetUp() override {
    auto state = parts.handle.shared->lock();
    state->ui_context = window;
  }
  void set_share(bool running) {
    auto state = parts.handle.shared->lock();
    state->share = running ? some_share() : nullptr;
  }
  std::shared_ptr<const FirewallAdvice> advice() {
    auto state = parts.handle.shared->lock();
    return state->firewall_advice;
  }
  bool public_network() {
    auto state = parts.handle.shared->lock();
    return state->public_network;
  }
};

TEST_F(FirewallWorkerTest, CheckStoresItsResultWhileTheShareRuns) {
  set_share(true);
  firewall_check_worker(parts.handle, answer("open the ports", true));
  ASSERT_TRUE(advice());
  EXPECT_EQ(advice()->text, "open the ports");
  EXPECT_EQ(advice()->title, "firewalld");
  EXPECT_TRUE(public_network());
  EXPECT_EQ(window->repaints.load(), 1);

  // No advice this time: the old one goes.
  firewall_check_worker(parts.handle, answer(std::nullopt, false));
  EXPECT_FALSE(advice());
  EXPECT_FALSE(public_network());
  EXPECT_EQ(window->repaints.load(), 2);
}

// The first check stores "earlier"; the second finds no share, so neither its advice nor its true
// flag may land, while repaints still goes from 1 to 2.
TEST_F(FirewallWorkerTest, CheckOfAStoppedShareStoresNothing) {
  set_share(true);
  firewall_check_worker(parts.handle, answer("earlier", false));
  set_share(false);
  firewall_check_worker(parts.handle, answer("later", true));
  ASSERT_TRUE(advice());
  EXPECT_EQ(advice()->text, "earlier");
  EXPECT_FALSE(public_network());
  EXPECT_EQ(window->repaints.load(), 2);  // the window is asked to redraw in both cases
}

// No share is set here, yet the flag is stored: this worker does not depend on one.
TEST_F(FirewallWorkerTest, FlagWorkerSetsOnlyThePublicFlag) {
  firewall_flag_worker(parts.handle, answer("dropped", true));
  EXPECT_TRUE(public_network());
  EXPECT_FALSE(advice());
  EXPECT_EQ(window->repaints.load(), 1);
  firewall_flag_worker(parts.handle, answer(std::nullopt, false));
  EXPECT_FALSE(public_network());
}

TEST_F(FirewallWorkerTest, WorkersRunOnThreadsOfTheirOwnAndLetGoOfTheHandle) {
  // A weak pointer adds nothing to use_count(), so it can count the owners without being one.
  std::weak_ptr<SharedCell> cell = parts.handle.shared;
  set_share(true);
  // Both checks are under way at once before either stores anything.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto started = std::make_shared<std::atomic<int>>(0);
  auto slow = [released, started](bool is_public) {
    return [released, started, is_public] {
      ++*started;
      released.wait();
      return answer(std::nullopt, is_public)();
    };
  };
  ASSERT_TRUE(start_firewall_flag_worker(parts.handle, slow(true)));
  ASSERT_TRUE(start_firewall_check_worker(parts.handle, slow(true)));
  for (int i = 0; i < 1000 && started->load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(started->load(), 2);
  // Both threads sit in released.wait(), so neither has reached the point of storing or
  // repainting.
  EXPECT_EQ(window->repaints.load(), 0);
  release->set_value();
  for (int i = 0; i < 1000 && window->repaints.load() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(window->repaints.load(), 2);
  EXPECT_TRUE(public_network());
  // Both threads dropped their copies: ours is the last one.
  for (int i = 0; i < 100 && cell.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(cell.use_count(), 1);
}

}  // namespace
}  // namespace lorvey
