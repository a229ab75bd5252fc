/*
 * Tests the update check from the bottom up: tables feed texts to parse_version and release bodies
 * to newer_version, then a fixture runs update_check over HTTPS and looks at what it leaves
 * behind. A check is judged by two traces, the update_version in the core's shared state and the
 * repaints counted by a fake window. Both are read as soon as update_check returns, so the call
 * must have finished its work by then. One server serves the whole suite, while the core and the
 * window are new for each test.
 */
#include "tv/update_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/version.h"
#include "support/https_server.h"
#include "tv/tv_fakes.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using Version = std::vector<std::uint32_t>;

// Each part must fit in 32 bits: 4294967295 is the largest that passes, and one more fails the
// whole text. A plus before a part is taken, a minus, a blank, a letter or an empty part is not.
TEST(UpdateCheck, ParseVersionTable) {
  const struct {
    const char* text;
    std::optional<Version> version;
  } cases[] = {
      {"0.12.0", Version{0, 12, 0}}, {"1", Version{1}},
      {"+1.+2", Version{1, 2}},      {"4294967295.0", Version{4294967295u, 0}},
      {"4294967296", std::nullopt},  {"", std::nullopt},
      {"1..2", std::nullopt},        {"1.2.", std::nullopt},
      {".1", std::nullopt},          {"1.-2", std::nullopt},
      {" 1.2", std::nullopt},        {"0.13.0-beta", std::nullopt},
      {"v0.13", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.version) << c.text;
}

// The tag is pasted in without escaping, so a quote in it would end the string early.
std::string release(const std::string& tag) {
  return R"({"url":"https://x/releases/1","tag_name":")" + tag + R"(","name":"Release"})";
}

// Parts are compared as numbers, not as text: 0.9.99 is older than 0.12.0 because 9 is less than
// 12. Small v's before the tag are dropped from the result too, while a capital V makes the tag
// unreadable. Nothing is returned both for a tag that is not newer and for one that can't be read.
TEST(UpdateCheck, TagAndComparisonTable) {
  const struct {
    std::string body;
    std::optional<std::string> newer;
  } cases[] = {
      {release("0.12.0"), std::nullopt},
      {release("v0.12.0"), std::nullopt},
      {release("0.12.1"), "0.12.1"},
      {release("v0.12.1"), "0.12.1"},
      {release("vv0.13"), "0.13"},
      {release("0.13"), "0.13"},
      {release("1.0.0"), "1.0.0"},
      {release("0.12.0.1"), "0.12.0.1"},  // longer with an equal prefix: newer
      {release("0.12"), std::nullopt},    // a prefix: older
      {release("0.11.9"), std::nullopt},
      {release("0.9.99"), std::nullopt},
      {release("0.13.0-beta"), std::nullopt},
      {release("V0.13.0"), std::nullopt},
      {release(""), std::nullopt},
      {R"({"name":"no tag"})", std::nullopt},
      {R"({"tag_name":null,"name":"1.0"})", std::nullopt},
      {R"({"tag_name": "2.0)", "2.0"},  // no closing quote: to the end
      {R"({"tag_name":5})", std::nullopt},
      // Only the first member counts, up to the next one.
      {R"({"tag_name":"0.1","x":{"tag_name":"9.0"}})", std::nullopt},
      {R"({"tag_name":,"tag_name":"9.0"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(newer_version(c.body, "0.12.0"), c.newer) << c.body;
}

// The whole check against a local HTTPS server with a throw-away CA.
class UpdateCheckHttps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new test::TestHttpsServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  // The window has to be open before a check runs, or there would be nothing to count its
  // repaints.
  void SetUp() override { window = core.open_window(); }

  // Without trusted, the path of the server's CA is not passed on, so its certificate can't be
  // verified.
  void check(const std::string& path, std::chrono::milliseconds timeout = 10s, bool trusted = true) {
    UpdateCheckOptions options;
    options.url = server->url(path);
    options.extra_ca_file = trusted ? server->ca_file() : "";
    options.timeout = timeout;
    update_check(core.handle(), options);
  }
  // The lock lasts to the end of the full expression, so the version is copied out while it is
  // still held.
  std::optional<std::string> stored() { return core.shared().lock()->update_version; }

  static test::TestHttpsServer* server;
  test::TestCore core;
  std::shared_ptr<test::FakeUiLink> window;
};
test::TestHttpsServer* UpdateCheckHttps::server = nullptr;

TEST_F(UpdateCheckHttps, NewerReleaseIsStoredAndARepaintAsked) {
  // One more part after an equal prefix makes a version newer, so this holds whatever OWN_VERSION
  // is.
  const std::string newer = std::string(OWN_VERSION) + ".1";
  check("/release/v" + newer);
  EXPECT_EQ(stored(), newer);
  EXPECT_EQ(window->repaints, 1);
  const auto seen = server->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("accept"), "application/vnd.github+json");
  EXPECT_EQ(seen[0].header("user-agent"), "lorvey-remote/" + std::string(OWN_VERSION));
}

TEST_F(UpdateCheckHttps, SameVersionStoresNothing) {
  check("/release/v" + std::string(OWN_VERSION));
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(window->repaints, 0);
}

TEST_F(UpdateCheckHttps, BodyOfExactlyTenMebibytesIsRead) {
  // 10 * 1024 * 1024 is 10485760, and the limit includes it; the next test asks for one byte more.
  check("/big/10485760");  // begins with a newer tag
  EXPECT_EQ(stored(), "9.9.9");
}

TEST_F(UpdateCheckHttps, FailedExchangesStoreNothing) {
  // Each of these replies would announce 9.9.9 if it were read.
  const struct {
    const char* what;
    std::string path;
    std::chrono::milliseconds timeout;
    bool trusted;
  } cases[] = {
      {"404", "/status/404", 10s, true},
      {"500", "/status/500", 10s, true},
      {"a body over 10 MiB", "/big/10485761", 10s, true},
      {"a body over 10 MiB without a length", "/stream/10485761", 10s, true},
      {"a stall past the time-out", "/stall/3000", 300ms, true},
      {"an untrusted certificate", "/release/v9.9.9", 10s, false},
  };
  // All rows share one core and one window, so a row that stored or repainted would fail the later
  // ones as well.
  for (const auto& c : cases) {
    check(c.path, c.timeout, c.trusted);
    EXPECT_EQ(stored(), std::nullopt) << c.what;
    EXPECT_EQ(window->repaints, 0) << c.what;
  }
}

}  // namespace
}  // namespace lorvey
