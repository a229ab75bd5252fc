/*
 * Checks that one running program owns the application's name on the session bus and that later
 * starts ask it to show its window. The constructor does the whole exchange, so role() tells the
 * outcome at once: first, handed off, unanswered, or alone without a bus. A request reaches the
 * owner as a flag, which take_show_request reads and clears, and a waker callback signals each
 * arrival. Several instances in one process stand in for separate starts, and gdbus checks the
 * interface from outside.
 */
#include "platform/bus/single_instance.h"

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "platform/spawn.h"
#include "support/hung_instance.h"
#include "support/private_bus.h"
#include "support/scoped_env.h"
#include "support/test_time.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using test::PrivateBus;
using test::ScopedEnv;

TEST(SingleInstance, ObjectPathFollowsTheApplicationId) {
  EXPECT_EQ(app_object_path(APP_ID), "/io/github/mervale/LorveyRemote");
  // Dots become slashes, and the hyphen becomes an underscore because D-Bus object paths allow
  // only letters, digits and underscores between slashes.
  EXPECT_EQ(app_object_path("org.example.my-app"), "/org/example/my_app");
}

TEST(SingleInstance, WithoutASessionBusTheProgramCarriesOnAlone) {
  ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lorvey-bus");
  SingleInstance instance;
  EXPECT_EQ(instance.role(), InstanceRole::alone);
  // Without a bus no request can arrive, but the call must still work so that callers need not
  // check the role first.
  EXPECT_FALSE(instance.take_show_request());
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  PrivateBus bus;
  ScopedEnv bus_env{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
};

TEST_F(SingleInstanceTest, SecondStartAsksTheFirstToShowAndRequestsCoalesce) {
  SingleInstance first;
  ASSERT_EQ(first.role(), InstanceRole::first);
  // The counter is atomic because the waker runs while this thread is still inside a later
  // instance's constructor, waiting for the answer.
  std::atomic<int> wakes{0};
  first.set_waker([&] { ++wakes; });
  EXPECT_FALSE(first.take_show_request());

  for (int i = 0; i < 3; ++i) {
    SingleInstance second;
    EXPECT_EQ(second.role(), InstanceRole::handed_off);
  }
  // Activate is answered after the flag is up, so no waiting is needed.
  EXPECT_EQ(wakes.load(), 3);
  // Three activations woke the owner three times but left a single flag, so the first call takes
  // them all and the second finds nothing.
  EXPECT_TRUE(first.take_show_request());
  EXPECT_FALSE(first.take_show_request());

  // Taking the flag must not stop later requests: a new start raises it again.
  SingleInstance third;
  EXPECT_EQ(third.role(), InstanceRole::handed_off);
  EXPECT_TRUE(first.take_show_request());
}

TEST_F(SingleInstanceTest, AnotherProcessActivatesThroughTheStandardInterface) {
  SingleInstance first;
  ASSERT_EQ(first.role(), InstanceRole::first);
  auto call = [&](const std::string& method, std::vector<std::string> args) {
    // The arguments go to gdbus as separate words, so the D-Bus literals below, such as "{}" for
    // an empty dictionary, need no shell quoting.
    std::vector<std::string> argv = {"gdbus",         "call",
                                     "--address",     bus.address(),
                                     "--dest",        std::string(APP_ID),
                                     "--object-path", "/io/github/mervale/LorveyRemote",
                                     "--method",      "org.freedesktop.Application." + method};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = spawn_program(argv);
    return run && run->exit_code == 0;
  };
  EXPECT_TRUE(call("Activate", {"{}"}));
  EXPECT_TRUE(first.take_show_request());
  // Open is treated like Activate: it raises the same flag, and the test expects nothing more from
  // the links passed.
  EXPECT_TRUE(call("Open", {"['https://example.org/']", "{}"}));
  EXPECT_TRUE(first.take_show_request());
  // The two calls above succeeded, so gdbus is known to run and this failure comes from the
  // refused action. A refusal must not raise the flag either.
  EXPECT_FALSE(call("ActivateAction", {"quit", "[]", "{}"}));
  EXPECT_FALSE(first.take_show_request());
}

TEST_F(SingleInstanceTest, TheNameIsFreeAgainOnceTheFirstEnds) {
  {
    // The inner scope destroys the owner before the next one starts, and its destructor has to
    // release the name.
    SingleInstance first;
    ASSERT_EQ(first.role(), InstanceRole::first);
  }
  SingleInstance next;
  EXPECT_EQ(next.role(), InstanceRole::first);
}

TEST_F(SingleInstanceTest, AnOwnerThatDoesNotShowAWindowStillKeepsASecondWindowAway) {
  // In both cases the name is taken but no window is promised, so the role is unanswered rather
  // than first. The time range tells them apart: an immediate error must not wait for the
  // time-out, and a hang must use it in full.
  struct Case {
    const char* what;
    bool exported;
    std::chrono::milliseconds at_least, below;
  };
  const Case cases[] = {
      {"exports nothing there, so Activate fails at once", false, 0ms, 1000ms},
      {"hangs: Activate is never answered", true, ACTIVATE_TIMEOUT, ACTIVATE_TIMEOUT + 1000ms},
  };
  for (const Case& c : cases) {
    // A new owner is made for each case and destroyed at the end of the round, which leaves the
    // name free for the next.
    test::HungInstance owner(bus.address(), std::string(APP_ID), c.exported);
    ASSERT_TRUE(owner.ok()) << c.what;
    const auto start = std::chrono::steady_clock::now();
    SingleInstance second;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(second.role(), InstanceRole::unanswered) << c.what;
    EXPECT_FALSE(second.take_show_request());
    EXPECT_GE(took, c.at_least) << c.what;
    // Only the width of the range, 1000 ms in both cases, is stretched on slow machines; the lower
    // bound stays exact.
    EXPECT_LT(took, c.at_least + test::scaled(c.below - c.at_least)) << c.what;  // asked once, not once more
  }
}

}  // namespace
}  // namespace lorvey
