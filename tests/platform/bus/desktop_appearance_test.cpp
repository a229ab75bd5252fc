/*
 * Tests the reading and watching of the desktop's colour scheme and accent against a fake portal
 * on a private session bus. The code under test finds that bus through DBUS_SESSION_BUS_ADDRESS,
 * which the fixture sets for the length of a test. Watcher callbacks are gathered in Reports,
 * where the test waits for a number of them before it goes on.
 */
#include "platform/bus/desktop_appearance.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_portal.h"
#include "support/private_bus.h"
#include "support/scoped_env.h"
#include "support/test_time.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using test::FakePortal;
using test::PrivateBus;
using test::ScopedEnv;
using Options = test::FakePortalOptions;

// Each channel is scaled by 255 and rounded: 0.2, 0.4, 0.6 become 51, 102, 153, or 0x336699. One
// channel outside 0 to 1, or NaN, voids the whole colour; 1.01 is not clamped.
TEST(DesktopAppearance, PortalAccentBecomesRgb) {
  struct Case {
    double r, g, b;
    std::optional<std::uint32_t> rgb;
  };
  const Case cases[] = {
      {1, 0, 0, 0xFF0000},         {0.2, 0.4, 0.6, 0x336699}, {0.5, 0.5, 0.5, 0x808080},   // 127.5 + 0.5 rounds up
      {0.001, 0.999, 0, 0x00FF00}, {0, 0, 0, 0x000000},       {-1, -1, -1, std::nullopt},  // the portal's "no accent"
      {1.01, 0, 0, std::nullopt},  {0, NAN, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accent_from_portal(c.r, c.g, c.b), c.rgb) << c.r << " " << c.g << " " << c.b;
  }
}

TEST(DesktopAppearance, NoSessionBusReadsAsNothing) {
  ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lorvey-bus");
  EXPECT_EQ(read_desktop_appearance(), DesktopAppearance{});
  AppearanceWatcher watcher([](const DesktopAppearance&) {});
  EXPECT_FALSE(watcher.running());
}

class AppearanceTest : public ::testing::Test {
 protected:
  // Must stay above bus_env, which takes its address. Destruction runs the other way, so the
  // variable is restored before the bus goes.
  PrivateBus bus;
  ScopedEnv bus_env{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
};

TEST_F(AppearanceTest, ReadsWhatThePortalHolds) {
  struct Case {
    test::FakePortalOptions portal;
    DesktopAppearance expected;
  };
  // A scheme of 0 is a value, no_preference, while a key the portal doesn't hold reads as nullopt.
  const Case cases[] = {
      {Options().scheme(1).accent_rgb(0.2, 0.4, 0.6), {ColorScheme::prefer_dark, 0x336699}},
      {Options().scheme(2), {ColorScheme::prefer_light, std::nullopt}},
      {Options().scheme(0).accent_rgb(-1, -1, -1), {ColorScheme::no_preference, std::nullopt}},
      {Options().accent_rgb(0, 0.5, 1), {std::nullopt, 0x0080FF}},
      {Options(), {}},
  };
  for (const auto& c : cases) {
    FakePortal portal(bus.address(), c.portal);
    auto read = read_desktop_appearance();
    EXPECT_EQ(read, c.expected);
    EXPECT_EQ(read.dark(), c.expected.color_scheme == ColorScheme::prefer_dark);
  }
}

TEST_F(AppearanceTest, NoPortalOrASlowOneReadsAsNothingWithinTheTimeOut) {
  EXPECT_EQ(read_desktop_appearance(), DesktopAppearance{});
  FakePortal portal(bus.address(), Options().scheme(1).slow(3s));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_desktop_appearance(300ms), DesktopAppearance{});
  // The limit is one second before scaling, well below the portal's three, so waiting for its
  // answer would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms + test::scaled(700ms));
}

// Collects what the watcher reports, for waiting on.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<DesktopAppearance> seen;

  void add(const DesktopAppearance& a) {
    std::lock_guard lock(mutex);
    seen.push_back(a);
    changed.notify_all();
  }
  // `n` counts all reports since the start, not new ones. Reports that came before the call count
  // too, so none is missed; false means the time ran out.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return seen.size() >= n; });
  }
  std::vector<DesktopAppearance> all() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

TEST_F(AppearanceTest, WatcherFollowsChangesWithBothValues) {
  FakePortal portal(bus.address(), Options().scheme(2).accent_rgb(1, 0, 0));
  Reports reports;
  {
    // The inner block ends the watcher before the list is compared and before `reports`, which its
    // callback refers to, is destroyed.
    AppearanceWatcher watcher([&](const DesktopAppearance& a) { reports.add(a); });
    ASSERT_TRUE(watcher.running());
    // A change made before the watch stands would be in the first read and
    // never reported.
    ASSERT_TRUE(watcher.wait_until_watching(5s));

    portal.change("color-scheme", "<uint32 1>");
    ASSERT_TRUE(reports.wait_for(1));
    portal.change("accent-color", "<(0.0, 0.0, 1.0)>");
    ASSERT_TRUE(reports.wait_for(2));
    // Same value again, another namespace, another key: nothing to report.
    portal.change("color-scheme", "<uint32 1>");
    portal.change("color-scheme", "<uint32 0>", "org.gnome.desktop.interface");
    portal.change("contrast", "<uint32 1>");
    // The accent unset: reported as none.
    portal.change("accent-color", "<(-1.0, -1.0, -1.0)>");
    // This third report also closes the quiet changes above: had one of them been reported, it
    // would stand before this one and the comparison below would fail.
    ASSERT_TRUE(reports.wait_for(3));
  }
  EXPECT_EQ(reports.all(), (std::vector<DesktopAppearance>{
                               {ColorScheme::prefer_dark, 0xFF0000},
                               {ColorScheme::prefer_dark, 0x0000FF},
                               {ColorScheme::prefer_dark, std::nullopt},
                           }));
}

}  // namespace
}  // namespace lorvey
