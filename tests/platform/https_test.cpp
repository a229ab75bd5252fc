/*
 * Checks the HTTPS client against a local TLS server that logs the requests it receives. A request
 * carries its own limits, and the result is either the body or a one-line error that starts with
 * the host. The tests cover headers, size cap, redirects, time-out and certificate checks, and use
 * the server's log to show that some refusals happen before anything is sent. The last two groups
 * replace libcurl's option setter and run a fresh process to see when the library is loaded.
 */
#include "platform/https.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "platform/curl_seam.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;

// One server is shared by the whole suite, so its request log holds entries from earlier tests
// too. Tests therefore look at the last entry or compare the count before and after, and do not
// expect an empty log.
class Https : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new test::TestHttpsServer();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  // The baseline request, which tests then alter: it accepts the server's own CA, caps the body at
  // 1000 bytes and allows five seconds.
  static HttpsGet get(const std::string& path) {
    HttpsGet request;
    request.url = server->url(path);
    request.extra_ca_file = server->ca_file();
    request.timeout = 5s;
    request.max_body = 1000;
    return request;
  }

  static test::TestHttpsServer* server;
};
test::TestHttpsServer* Https::server = nullptr;

TEST_F(Https, GetsTheBodyWithTheCallersHeaders) {
  HttpsGet request = get("/release/v1.2.3");
  request.headers = {"Accept: application/vnd.github+json", "User-Agent: tester/1", "X-Extra: yes"};
  const auto body = https_get(request);
  ASSERT_TRUE(body) << body.error();
  EXPECT_NE(body->find("\"tag_name\": \"v1.2.3\""), std::string::npos) << *body;
  const auto seen = server->requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().path, "/release/v1.2.3");
  // Header names are looked up in lower case although the request spelled them with capitals; HTTP
  // header names ignore case.
  EXPECT_EQ(seen.back().header("accept"), "application/vnd.github+json");
  EXPECT_EQ(seen.back().header("user-agent"), "tester/1");
  EXPECT_EQ(seen.back().header("x-extra"), "yes");
}

// The cap is inclusive: 1000 bytes pass here on both paths, and 1001 fail on the same two in
// FailuresAreOneLineEach.
TEST_F(Https, BodyOfExactlyTheCapIsKept) {
  for (const char* path : {"/big/1000", "/stream/1000"}) {
    const auto body = https_get(get(path));
    ASSERT_TRUE(body) << path << ": " << body.error();
    EXPECT_EQ(body->size(), 1000u) << path;
  }
}

TEST_F(Https, FollowsRedirectsToHttpsOnly) {
  const auto followed = https_get(get("/redirect/" + server->url("/release/v2.0")));
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_NE(followed->find("v2.0"), std::string::npos);

  std::string plain = server->url("/release/v2.0");
  // Replacing the five letters "https" leaves "://" and the rest untouched, so the target differs
  // from the one followed above only in its scheme.
  plain.replace(0, 5, "http");
  EXPECT_FALSE(https_get(get("/redirect/" + plain)));
}

TEST_F(Https, FailuresAreOneLineEach) {
  // The whole error is compared, which also proves that it names the host without its port and
  // holds no line break.
  const struct {
    std::string path;
    std::string text;  // what the description holds
  } cases[] = {
      {"/status/404", "127.0.0.1: HTTP 404"},
      {"/status/500", "127.0.0.1: HTTP 500"},
      {"/status/599", "127.0.0.1: HTTP 599"},
      {"/big/1001", "127.0.0.1: reply larger than 1000 bytes"},
      {"/stream/1001", "127.0.0.1: reply larger than 1000 bytes"},
  };
  for (const auto& c : cases) {
    const auto body = https_get(get(c.path));
    ASSERT_FALSE(body) << c.path;
    EXPECT_EQ(body.error(), c.text) << c.path;
  }
  // Statuses below 400 are successes, even an unusual one such as 399, and a 204 without a body is
  // no failure.
  EXPECT_TRUE(https_get(get("/status/204")));
  EXPECT_TRUE(https_get(get("/status/399")));
}

TEST_F(Https, TimeOutCoversTheWholeExchange) {
  // The server stalls for 4000 ms and the limit is 300 ms. Unscaled, the call must end within 2000
  // ms, so waiting out the stall cannot pass.
  HttpsGet request = get("/stall/4000");
  request.timeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  const auto body = https_get(request);
  EXPECT_FALSE(body);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms + test::scaled(1700ms));
  EXPECT_EQ(body.error().find('\n'), std::string::npos);
  // A search anchored at position 0 checks that the error begins with the host.
  EXPECT_EQ(body.error().rfind("127.0.0.1: ", 0), 0u) << body.error();
}

TEST_F(Https, CertificateMustChainToATrustedCa) {
  HttpsGet untrusted = get("/release/v9.0");
  untrusted.extra_ca_file.clear();  // the system's store alone
  const auto refused = https_get(untrusted);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("certificate"), std::string::npos) << refused.error();
  EXPECT_EQ(refused.error().find('\n'), std::string::npos);

  test::TempDir other;
  // An unrelated CA must be refused as well, which shows that naming an extra CA file adds that
  // one authority and does not switch checking off.
  test::make_test_ca(other.path(), false);
  untrusted.extra_ca_file = (other / "ca.pem").string();
  EXPECT_FALSE(https_get(untrusted));
}

TEST_F(Https, PlainHttpIsRefusedBeforeConnecting) {
  HttpsGet request = get("/release/v1");
  request.url.replace(0, 5, "http");
  // The log is shared, so an unchanged count is what shows that the server saw no request.
  const std::size_t before = server->requests().size();
  EXPECT_FALSE(https_get(request));
  EXPECT_EQ(server->requests().size(), before);
}

// A libcurl that refuses one option; the others are taken and dropped,
// which is safe only because a refusal ends the request before it runs.
std::atomic<CURLoption> option_refused{CURLOPT_URL};

// The variadic signature matches curl_easy_setopt, so it can take its place; the value passed with
// the option is never read.
CURLcode refuse_one_option(CURL*, CURLoption option, ...) {
  return option == option_refused.load() ? CURLE_UNKNOWN_OPTION : CURLE_OK;
}

TEST_F(Https, ARefusedOptionFailsTheRequestBeforeItIsSent) {
  struct Case {
    CURLoption option;
    const char* name;
  };
  const Case cases[] = {
      {CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR"},        // https only
      {CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR"},
      {CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER"},      // certificate checks
      {CURLOPT_MAXFILESIZE_LARGE, "CURLOPT_MAXFILESIZE_LARGE"},  // the cap
      {CURLOPT_ERRORBUFFER, "CURLOPT_ERRORBUFFER"},            // the last one handed
  };
  const std::size_t before = server->requests().size();
  for (const Case& c : cases) {
    option_refused = c.option;
    // The setter is put back before the assertions, as a failing ASSERT leaves the test at once
    // and would leave the replacement in place for the tests that follow.
    replace_curl_setopt(refuse_one_option);
    const auto body = https_get(get("/release/v1"));
    replace_curl_setopt(nullptr);
    ASSERT_FALSE(body) << c.name;
    EXPECT_EQ(body.error(),
              fmt::format("127.0.0.1: libcurl refused an option ({}: An unknown option was passed in to libcurl)",
                          c.name));
  }
  EXPECT_EQ(server->requests().size(), before);
  EXPECT_TRUE(https_get(get("/release/v1")));  // libcurl's own options again
}

// Linux lists each file mapped into the process in /proc/self/maps, so a library shows up there
// whether it was linked at start or opened later.
bool curl_mapped() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("libcurl") != std::string::npos) return true;
  return false;
}

// What the first request in a fresh process finds: 0 when libcurl was not
// mapped before it and is after it.
int first_request_in_this_process() {
  if (curl_mapped()) {
    std::fprintf(stderr, "libcurl is linked at start again\n");
    return 1;
  }
  HttpsGet request;
  // The request is meant to fail: no network or server is needed, because even a refused
  // connection requires libcurl to be open. A filled-in host and a failure text confirm that the
  // attempt was made.
  request.url = "https://127.0.0.1:1/";  // refused on loopback
  request.timeout = 2s;
  const HttpsExchange x = https_exchange(request);
  if (x.host != "127.0.0.1" || x.failure.empty()) {
    std::fprintf(stderr, "the refused request gave host \"%s\", failure \"%s\"\n", x.host.c_str(), x.failure.c_str());
    return 1;
  }
  if (!curl_mapped()) {
    std::fprintf(stderr, "the request did not open libcurl\n");
    return 1;
  }
  return 0;
}

// The window starts without libcurl and its libraries mapped; the first
// request, on whichever thread, opens them. In a process of its own (the
// test program run again for this test alone), as any test before it in
// this one may have made a request.
TEST(HttpsLoad, LibcurlIsOpenedByTheFirstRequestAndNotBefore) {
  // The threadsafe style starts the test program anew for the child. The default style merely
  // forks, and the child would inherit a libcurl already mapped by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The function's result becomes the exit status, and _Exit ends the child without running static
  // destructors. The empty pattern accepts whatever was printed to stderr.
  EXPECT_EXIT(std::_Exit(first_request_in_this_process()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lorvey
