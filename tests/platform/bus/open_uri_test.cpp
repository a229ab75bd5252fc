/*
 * Checks that web links, and nothing else, are handed to the desktop: to the portal on the session
 * bus if it takes them, otherwise to xdg-open. The link is validated before either is contacted.
 * Each test sets up one kind of portal behaviour and then looks at what the fake portal received
 * and how often the fake xdg-open ran, so that a link is neither lost nor opened twice.
 */
#include "platform/bus/open_uri.h"

#include <chrono>

#include <gtest/gtest.h>

#include "support/fake_portal.h"
#include "support/fake_program.h"
#include "support/private_bus.h"
#include "support/scoped_env.h"
#include "support/test_time.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using test::FakePortal;
using test::FakeProgram;
using test::PrivateBus;
using test::ScopedEnv;

TEST(OpenUri, OnlyWebLinks) {
  // The scheme is compared without regard to case, and something must follow the "//". Blanks,
  // control characters and DEL are refused, and bytes above ASCII must form complete UTF-8: C3 A9
  // passes, a lone C3 does not. Requiring the scheme at the start also keeps a word like --help
  // from reaching xdg-open as an option.
  struct Case {
    std::string_view uri;
    bool web;
  };
  const Case cases[] = {
      {"https://github.com/mervale/lorvey-remote", true},
      {"http://192.168.1.50:8060/query/apps", true},
      {"HTTPS://EXAMPLE.ORG/", true},
      {"https://example.org/caf\xC3\xA9", true},
      {"https://", false},
      {"http:/example.org", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org/", false},
      {"--help", false},
      {"https://example.org/a b", false},
      {"https://example.org/\n--new-window", false},
      {"https://example.org/\x7F", false},
      {"https://example.org/\xC3", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_web_link(c.uri), c.web) << c.uri;
}

// Declaration order matters: each variable is built from the object above it, the bus's address or
// the program's directory. The fake comes first in PATH, so a real xdg-open is not started.
class OpenUriTest : public ::testing::Test {
 protected:
  PrivateBus bus;
  ScopedEnv bus_env{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
  FakeProgram xdg_open{"xdg-open"};
  ScopedEnv path{"PATH", xdg_open.dir().string() + ":/usr/bin:/bin"};
};

// The portal drops a request whose caller has left the bus, so the caller
// stays until the request's Response, which may come a while later.
TEST_F(OpenUriTest, ThePortalOpensTheLinkAndIsHeardOut) {
  // The answer is success, code 0, sent half a second after the call, so a caller that left early
  // would miss it.
  FakePortal portal(bus.address(), test::FakePortalOptions().responding(0, 500ms));
  ASSERT_TRUE(open_uri("https://example.org/a?b=c&d"));
  EXPECT_EQ(portal.next_opened(), "https://example.org/a?b=c&d");
  EXPECT_EQ(portal.next_response(), "delivered");
  EXPECT_TRUE(xdg_open.calls().empty());
}

TEST_F(OpenUriTest, APortalThatNeverAnswersStillHasTheLink) {
  FakePortal portal(bus.address(), test::FakePortalOptions().never_responding());
  // Silence after an accepted call counts as success. Falling back here could open the link twice,
  // as the portal may still be asking the user.
  ASSERT_TRUE(open_uri("https://example.org/ask"));
  EXPECT_EQ(portal.next_opened(), "https://example.org/ask");
  EXPECT_TRUE(xdg_open.calls().empty());
}

TEST_F(OpenUriTest, WithoutAPortalXdgOpenTakesIt) {
  ASSERT_TRUE(open_uri("https://example.org/"));
  EXPECT_EQ(xdg_open.calls(), (std::vector<std::vector<std::string>>{{"https://example.org/"}}));
}

TEST_F(OpenUriTest, APortalThatFailsFallsBackToXdgOpen) {
  struct Case {
    const char* how;
    test::FakePortalOptions options;
  };
  // The call refused, or taken and then answered "failed".
  const Case cases[] = {{"refused", test::FakePortalOptions().failing_open()},
                        {"answered failed", test::FakePortalOptions().responding(2)}};
  // The fake program's record grows across the cases, so the expected count rises by one each time
  // instead of starting again.
  std::size_t calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    FakePortal portal(bus.address(), c.options);
    ASSERT_TRUE(open_uri("https://example.org/x"));
    EXPECT_EQ(portal.next_opened(), "https://example.org/x");
    EXPECT_EQ(xdg_open.calls().size(), ++calls);
  }
}

TEST_F(OpenUriTest, APortalThatHangsIsGivenUpAfterTheTimeOut) {
  // The delay has to exceed PORTAL_OPEN_TIMEOUT by more than the slack allowed below, or a caller
  // that simply waited for the reply would pass.
  FakePortal portal(bus.address(), test::FakePortalOptions().slow(10s));
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(open_uri("https://example.org/slow"));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, PORTAL_OPEN_TIMEOUT);
  // Only the slack is scaled for slow machines; the time-out itself is a fixed part of the
  // expected range.
  EXPECT_LT(took, PORTAL_OPEN_TIMEOUT + test::scaled(3s));
  EXPECT_EQ(xdg_open.calls().size(), 1u);
}

TEST_F(OpenUriTest, NoSessionBusAtAllStillOpensThroughXdgOpen) {
  ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lorvey-bus");
  ASSERT_TRUE(open_uri("http://example.org/"));
  EXPECT_EQ(xdg_open.calls().size(), 1u);
}

TEST_F(OpenUriTest, OtherLinksStartNothing) {
  FakePortal portal(bus.address());
  for (auto uri : {"file:///etc/passwd", "javascript:alert(1)", "--version"}) {
    auto opened = open_uri(uri);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Only web links can be opened");
  }
  // Proving that nothing arrived takes a wait: the portal is given 300 ms to show a call before
  // its absence is accepted.
  EXPECT_EQ(portal.next_opened(300ms), std::nullopt);
  EXPECT_TRUE(xdg_open.calls().empty());
}

TEST(OpenUriFallback, AFailingXdgOpenIsReported) {
  FakeProgram xdg_open("xdg-open", 3);
  // PATH holds this one directory and the bus is unreachable, so the exit status 3 is the only
  // outcome open_uri can report. The second half then hides xdg-open altogether.
  ScopedEnv path("PATH", xdg_open.dir().string());
  ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lorvey-bus");
  EXPECT_FALSE(open_uri("https://example.org/"));
  FakeProgram missing_dir("unrelated");
  ScopedEnv no_path("PATH", missing_dir.dir().string());
  EXPECT_FALSE(open_uri("https://example.org/"));
}

}  // namespace
}  // namespace lorvey
