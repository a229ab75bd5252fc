/*
 * Exercises the ECP client from its pure functions outward: reply judging and address rules are
 * run as tables without a socket, then whole requests go over loopback to a scripted fake TV. A
 * socket test usually scripts a route first, sends through http_exchange, ecp_request,
 * send_keypress or launch_channel, and then compares the result or error sentence with the raw
 * bytes the fake logged. Cases the fake cannot stage use real sockets instead: a bound but silent
 * port, a full accept queue, and a child process in an empty network namespace. The last tests
 * check the fake TV itself, since the others rely on its routing, defaults and log.
 */
#include "ecp/ecp_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/exchange_limit.h"
#include "support/fake_tv.h"
#include "support/skip.h"
#include "support/test_time.h"

namespace lorvey {
namespace {

using test::FakeTv;
using test::Reply;
using namespace std::chrono_literals;

// Spelled out in full so that a change of wording in the client fails here. Unlike the other
// status errors, which read like "tv: HTTP 404", this sentence replaces the status and does not
// name the address.
const std::string REFUSED_403 =
    "TV refused the command. On the TV, set Settings > System > Advanced system settings > "
    "Control by mobile apps to Enabled.";

// Expected texts come from the same C library as the errno, so the tests do not depend on how a
// platform words ETIMEDOUT or ECONNRESET.
std::string os_text(int err) { return std::strerror(err); }

// Tests compare this with the raw request byte for byte, so header order, the blank line and the
// absence of further headers are all part of the check. Content-Length: 0 is expected on GET as
// well as POST.
std::string head_for(std::string_view method, std::string_view path, std::string_view host) {
  return fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", method, path,
                     host);
}

// "ok:<body>" or "error:<sentence>", so one table column covers both.
template <class T>
std::string outcome(const Result<T>& result) {
  // Branches on ok() first, so a failed result is never dereferenced. The prefixes keep an empty
  // body ("ok:") distinct from an error.
  return result.ok() ? "ok:" + std::string(*result) : "error:" + result.error();
}

// Gives a reply of exactly total bytes, head included: a 19-byte head padded to 100 leaves an
// 81-byte body. A total shorter than the head would cut the head, so callers pass larger ones.
std::string padded_reply(std::string head, std::size_t total) {
  head.resize(total, 'x');
  return head;
}

// ---- judging replies -------------------------------------------------------

TEST(JudgeReply, StatusHeadersAndBody) {
  struct Case {
    const char* name;
    // Held as std::string because one case has a NUL in its body. That literal is built with an
    // explicit length: 15 bytes of status line, 4 of separator and 3 of body make 22, where a
    // plain C string would end at the NUL.
    std::string reply;
    std::string expected;
  };
  // Several rows pin the order of the checks. Chunked is reported ahead of both a 403 and an
  // unreadable status, so "HTTP/1.1 OK" with a chunked header gives the chunked error. The header
  // is matched without regard to case but with exactly one space after the colon, and only in the
  // head, so the same text in a body is plain data. A status must be three digits after an HTTP
  // version; 200 to 299 succeed even when the separator is missing.
  const std::vector<Case> cases = {
      {"body after the separator", "HTTP/1.1 200 OK\r\n\r\nabc", "ok:abc"},
      {"2xx without separator", "HTTP/1.1 200 OK\r\nContent-Length: 3", "ok:"},
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", "ok:"},
      {"299 is success", "HTTP/1.1 299 Whatever\r\n\r\nz", "ok:z"},
      {"Content-Length not consulted", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nabc", "ok:abc"},
      {"first separator splits", "HTTP/1.1 200 OK\r\n\r\na\r\n\r\nb", "ok:a\r\n\r\nb"},
      {"binary body kept", std::string("HTTP/1.1 200 OK\r\n\r\n\0\xff\r", 22), std::string("ok:\0\xff\r", 6)},
      {"leading plus", "HTTP/1.1 +200 OK\r\n\r\nx", "error:tv: bad response"},
      {"four digits", "HTTP/1.1 0200 OK\r\n\r\nx", "error:tv: bad response"},
      {"a tab between the parts", "HTTP/1.1\t200\r\n\r\nx", "ok:x"},
      // White space in a status line is SP and HTAB only.
      {"a line feed between the parts", "HTTP/1.1\t\n200\r\n\r\nx", "error:tv: bad response"},
      {"Unicode space (NBSP)",
       "HTTP/1.1\xc2\xa0"
       "200\r\n\r\nx",
       "error:tv: bad response"},
      {"a vertical tab", "HTTP/1.1\v200 OK\r\n\r\nx", "error:tv: bad response"},
      {"invalid UTF-8 in the head", "HTTP/1.1 200 \xff\xfe\r\n\r\nx", "ok:x"},
      {"no version, status first", "200 OK\r\n\r\nx", "error:tv: bad response"},
      {"another protocol's status line", "RTSP/1.0 200 OK\r\n\r\nx", "error:tv: bad response"},
      {"a banner with a number second", "ERR 403 busy\r\n\r\n", "error:tv: bad response"},
      {"empty reply", "", "error:tv: bad response"},
      {"one word", "HTTP/1.1", "error:tv: bad response"},
      {"status OK", "HTTP/1.1 OK\r\n\r\n", "error:tv: bad response"},
      {"status 99999", "HTTP/1.1 99999 Big\r\n\r\n", "error:tv: bad response"},
      {"status glued to bad byte", "HTTP/1.1 200\xff\r\n\r\n", "error:tv: bad response"},
      {"status 0", "HTTP/1.1 0 Zero\r\n\r\n", "error:tv: bad response"},
      {"403", "HTTP/1.1 403 Forbidden\r\n\r\nnope", "error:" + REFUSED_403},
      {"404", "HTTP/1.1 404 Not Found\r\n\r\n", "error:tv: HTTP 404"},
      {"199", "HTTP/1.1 199 Early\r\n\r\n", "error:tv: HTTP 199"},
      {"300", "HTTP/1.1 300 Choices\r\n\r\n", "error:tv: HTTP 300"},
      {"500", "HTTP/1.1 500 Oops\r\n\r\n", "error:tv: HTTP 500"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "error:tv: chunked responses are not supported"},
      {"chunked shouting, with 403", "HTTP/1.1 403 Forbidden\r\nTRANSFER-ENCODING: CHUNKED\r\n\r\n",
       "error:tv: chunked responses are not supported"},
      {"chunked mixed case, bad status", "HTTP/1.1 OK\r\ntransfer-Encoding: ChUnKeD\r\n\r\n",
       "error:tv: chunked responses are not supported"},
      {"chunked without separator", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked",
       "error:tv: chunked responses are not supported"},
      {"chunked without the space", "HTTP/1.1 403 Forbidden\r\nTransfer-Encoding:chunked\r\n\r\n",
       "error:" + REFUSED_403},
      {"chunked without the space, 200", "HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\n\r\nb", "ok:b"},
      {"chunked with two spaces", "HTTP/1.1 200 OK\r\nTransfer-Encoding:  chunked\r\n\r\nb", "ok:b"},
      {"chunked only in the body", "HTTP/1.1 200 OK\r\n\r\nTransfer-Encoding: chunked",
       "ok:Transfer-Encoding: chunked"},
  };
  // The case name is printed on failure, as the reply itself may hold control bytes or nothing at
  // all.
  for (const auto& c : cases) EXPECT_EQ(outcome(judge_reply("tv", c.reply)), c.expected) << c.name;
}

// The cap covers the whole reply, not just the body. At exactly ECP_REPLY_CAP bytes the reply
// passes and its body is the cap less the 19-byte head; one byte more fails.
TEST(JudgeReply, ReplyCapIsEightMiB) {
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  const auto exact = judge_reply("tv", padded_reply(head, ECP_REPLY_CAP));
  // ASSERT rather than EXPECT, because the next line dereferences the result.
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact->size(), ECP_REPLY_CAP - head.size());

  EXPECT_EQ(judge_reply("tv", padded_reply(head, ECP_REPLY_CAP + 1)).error(), "tv: reply too large");
  // Size is judged before anything in the head.
  EXPECT_EQ(judge_reply("tv", padded_reply("HTTP/1.1 403 X\r\nTransfer-Encoding: chunked\r\n\r\n", ECP_REPLY_CAP + 1))
                .error(),
            "tv: reply too large");
}

TEST(JudgeReply, ResponseBodyStartsFourBytesAfterTheSeparator) {
  // The second argument is where the separator begins, so the body starts at 2 + 4 = 6, which is
  // the "c".
  EXPECT_EQ(response_body("ab\r\n\r\ncd", 2), "cd");
  EXPECT_EQ(response_body("ab\r\n\r\n", 2), "");
  EXPECT_EQ(response_body("\r\n\r\n\r\n\r\n", 0), "\r\n\r\n");
  // Positions that do not fit give nothing rather than reading past the end.
  EXPECT_EQ(response_body("ab\r\n", 2), "");
  // Here 7 + 4 = 11 lies beyond a 2-byte text. An unchecked substr would throw for such a start,
  // so the position has to be compared with the size first.
  EXPECT_EQ(response_body("ab", 7), "");
}

// ---- home-network tests ----------------------------------------------------

TEST(HomeAddress, ClientAndMediaServerTests) {
  struct Case {
    const char* ip;
    bool client;  // where the ECP client may connect
    bool media;   // who may reach the media server
  };
  const std::vector<Case> cases = {
      {"192.168.1.50", true, true},
      {"192.168.0.0", true, true},
      {"192.169.0.1", false, false},
      {"10.0.0.1", true, true},
      {"10.255.255.255", true, true},
      {"9.255.255.255", false, false},
      {"11.0.0.0", false, false},
      {"172.16.0.0", true, true},
      {"172.31.255.255", true, true},
      {"172.15.255.255", false, false},
      {"172.32.0.1", false, false},
      {"169.254.10.1", true, true},
      {"169.253.0.1", false, false},
      {"127.0.0.1", true, true},
      {"127.255.255.255", true, true},
      {"128.0.0.1", false, false},
      {"8.8.8.8", false, false},
      {"0.0.0.0", false, false},
      {"255.255.255.255", false, false},
      {"::1", true, true},
      {"::", false, false},
      {"::2", false, false},
      {"fe80::1", true, false},
      {"febf:ffff::1", true, false},
      {"fec0::1", false, false},
      {"fe00::1", false, false},
      {"fc00::1", true, false},
      {"fdff::1", true, false},
      {"fbff::1", false, false},
      {"2001:4860::8888", false, false},
      {"::ffff:192.168.1.9", false, true},
      {"::ffff:10.1.2.3", false, true},
      {"::ffff:8.8.8.8", false, false},
      {"::ffff:127.0.0.1", false, true},
      // Not IP literals.
      {"", false, false},
      {"localhost", false, false},
      {"192.168.1", false, false},
      {" 192.168.1.1", false, false},
      {"192.168.1.1 ", false, false},
      {"[::1]", false, false},
      {"192.168.1.1:8060", false, false},
  };
  // Both scopes are asked about each row, so loosening a rule for one of them cannot slip into the
  // other unnoticed.
  for (const auto& c : cases) {
    EXPECT_EQ(is_home_address(c.ip, HomeScope::tv_client), c.client) << c.ip;
    EXPECT_EQ(is_home_address(c.ip, HomeScope::media_server), c.media) << c.ip;
  }
  EXPECT_FALSE(is_home_address(std::string_view("127.0.0.1\0", 10), HomeScope::media_server));
}

TEST(HomeAddress, SocketAddressFamilies) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  inet_pton(AF_INET, "172.20.1.1", &v4.sin_addr);
  EXPECT_TRUE(is_home_address(reinterpret_cast<sockaddr*>(&v4), HomeScope::media_server));
  EXPECT_TRUE(is_home_address(reinterpret_cast<sockaddr*>(&v4), HomeScope::tv_client));

  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::ffff:172.20.1.1", &v6.sin6_addr);
  EXPECT_TRUE(is_home_address(reinterpret_cast<sockaddr*>(&v6), HomeScope::media_server));
  EXPECT_FALSE(is_home_address(reinterpret_cast<sockaddr*>(&v6), HomeScope::tv_client));

  // A family other than IPv4 or IPv6 is refused by its family field, before any bytes are read as
  // an IP address.
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  EXPECT_FALSE(is_home_address(reinterpret_cast<sockaddr*>(&local), HomeScope::media_server));
  EXPECT_FALSE(is_home_address(reinterpret_cast<sockaddr*>(&local), HomeScope::tv_client));
  // The cast selects the socket-address overload, since a bare nullptr could also be taken for
  // text. A null pointer counts as not home.
  EXPECT_FALSE(is_home_address(static_cast<const sockaddr*>(nullptr), HomeScope::media_server));
}

// ---- requests against the fake TV -----------------------------------------

TEST(EcpClient, GetWritesTheExactHeadAndReturnsTheBody) {
  FakeTv tv;
  tv.serve_fixture("GET", "/query/device-info", "rokuecp__device-info-3500x.xml");
  const auto body = http_exchange(tv.address(), "GET", "/query/device-info");
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(*body, test::read_fixture("rokuecp__device-info-3500x.xml"));

  const auto log = tv.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].raw, head_for("GET", "/query/device-info", tv.address()));
  // One request uses one connection, so the client neither probes the TV beforehand nor sends the
  // request twice.
  EXPECT_EQ(tv.connection_count(), 1u);
}

// The first three requests need no script because the fake TV answers unscripted POSTs with
// success. The third shows that a query string reaches the TV with its %20 still encoded.
TEST(EcpClient, KeypressAndLaunchArePostsWithAnEmptyBody) {
  FakeTv tv;
  ASSERT_TRUE(send_keypress(tv.address(), "Home").ok());
  ASSERT_TRUE(launch_channel(tv.address(), "837").ok());
  ASSERT_TRUE(ecp_request(tv.address(), "POST", "/search/browse?keyword=a%20b").ok());
  const auto log = tv.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].raw, head_for("POST", "/keypress/Home", tv.address()));
  EXPECT_EQ(log[1].raw, head_for("POST", "/launch/837", tv.address()));
  EXPECT_EQ(log[2].path, "/search/browse?keyword=a%20b");

  // Scripting a route after requests have been made affects the ones that follow, so the same TV
  // now refuses what it accepted above. A 403 becomes the settings advice, and a 404 keeps the
  // address and number.
  tv.on("POST", "/keypress/*", Reply::http(403));
  EXPECT_EQ(send_keypress(tv.address(), "Lit_a").error(), REFUSED_403);
  tv.on("POST", "/launch/*", Reply::http(404));
  EXPECT_EQ(launch_channel(tv.address(), "12").error(), tv.address() + ": HTTP 404");
}

// http_exchange hands back the raw bytes, while ecp_request makes them valid UTF-8: the lone 0xff
// becomes the three bytes of U+FFFD. Code that needs binary data, such as an icon, has to use the
// former.
TEST(EcpClient, BodyDecodedLossilyByEcpRequest) {
  FakeTv tv;
  tv.on("GET", "/query/apps", Reply::ok("<a>\xff</a>"));
  EXPECT_EQ(outcome(http_exchange(tv.address(), "GET", "/query/apps")), "ok:<a>\xff</a>");
  EXPECT_EQ(outcome(ecp_request(tv.address(), "GET", "/query/apps")), "ok:<a>\xef\xbf\xbd</a>");
}

TEST(EcpClient, HostLineNamesTheConnectedAddress) {
  {
    // A name: the Host line carries the address it resolved to.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    bool local_v4 = false;
    if (getaddrinfo("localhost", "1", &hints, &list) == 0) {
      char text[INET6_ADDRSTRLEN] = {};
      // For another family the buffer stays empty, so the comparison below is false and the block
      // is passed over.
      if (list->ai_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr, text, sizeof text);
      local_v4 = std::string(text) == "127.0.0.1";
      freeaddrinfo(list);
    }
    if (local_v4) {
      FakeTv tv;
      const std::string address = fmt::format("localhost:{}", tv.port());
      // The two names part here: the error quotes the address as the caller typed it, localhost
      // included, while the Host line below carries the numeric address. The 404 is the fake's
      // answer to an unscripted GET.
      EXPECT_EQ(outcome(http_exchange(address, "GET", "/x")), "error:" + address + ": HTTP 404");
      ASSERT_EQ(tv.request_count(), 1u);
      EXPECT_EQ(tv.requests()[0].raw, head_for("GET", "/x", tv.address()));
    }
  }
  // Held by pointer so that a failed construction can be caught and turned into a skip, while the
  // object still outlives the try block. The localhost checks above have already run by then.
  std::unique_ptr<FakeTv> v6;
  try {
    v6 = std::make_unique<FakeTv>("::1");
  } catch (const std::exception&) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  EXPECT_EQ(v6->address(), fmt::format("[::1]:{}", v6->port()));
  ASSERT_TRUE(send_keypress(v6->address(), "Up").ok());
  // An IPv6 Host line keeps the brackets around the address, as the port would otherwise run into
  // it.
  EXPECT_EQ(v6->requests().at(0).raw, head_for("POST", "/keypress/Up", v6->address()));
}

// Repeats the main reply rules through a real connection, where a reply arrives in pieces and ends
// when the TV closes. The oversized ones must give the size error even when far more data is on
// its way, as with three times the cap.
TEST(EcpClient, RepliesReadOffTheSocket) {
  FakeTv tv;
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  tv.on("GET", "/exact", Reply::raw(padded_reply(head, ECP_REPLY_CAP)));
  tv.on("GET", "/over", Reply::raw(padded_reply(head, ECP_REPLY_CAP + 1)));
  tv.on("GET", "/far-over", Reply::raw(padded_reply(head, 3 * ECP_REPLY_CAP)));
  tv.on("GET", "/chunked", Reply::raw("HTTP/1.1 403 Forbidden\r\ntransfer-encoding: CHUNKED\r\n\r\n0\r\n\r\n"));
  tv.on("GET", "/silent", Reply::close());
  tv.on("GET", "/no-separator", Reply::raw("HTTP/1.1 202 Accepted\r\nServer: Roku"));
  tv.on("GET", "/empty", Reply::http(204));
  // Well inside the 3-second read time-out, so a slow but working TV still succeeds.
  tv.on("GET", "/late", Reply::ok("slow").after(300ms));
  const std::string a = tv.address();

  const auto exact = http_exchange(a, "GET", "/exact");
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact->size(), ECP_REPLY_CAP - head.size());
  EXPECT_EQ(http_exchange(a, "GET", "/over").error(), a + ": reply too large");
  EXPECT_EQ(http_exchange(a, "GET", "/far-over").error(), a + ": reply too large");
  EXPECT_EQ(http_exchange(a, "GET", "/chunked").error(), a + ": chunked responses are not supported");
  EXPECT_EQ(http_exchange(a, "GET", "/silent").error(), a + ": bad response");
  EXPECT_EQ(outcome(http_exchange(a, "GET", "/no-separator")), "ok:");
  EXPECT_EQ(outcome(http_exchange(a, "GET", "/empty")), "ok:");
  EXPECT_EQ(outcome(http_exchange(a, "GET", "/late")), "ok:slow");
  EXPECT_EQ(http_exchange(a, "GET", "/unscripted").error(), a + ": HTTP 404");
}

// Whether the TV answered at all: any HTTP status it sent travels with the
// failure, through every call; no reply, or one that is not HTTP, has none.
TEST(EcpClient, AFailureCarriesTheStatusTheTvAnsweredWith) {
  FakeTv tv;
  tv.on("GET", "/refused", Reply::http(403));
  tv.on("GET", "/broken", Reply::http(500));
  tv.on("GET", "/chunked", Reply::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"));
  // The status outlives a failure that has nothing to do with it: this reply is over the cap, yet
  // its head was readable, so 200 is reported. The next route is just as long but has no status
  // line and gives 0.
  tv.on("GET", "/over", Reply::raw(padded_reply("HTTP/1.1 200 OK\r\n\r\n", ECP_REPLY_CAP + 1)));
  tv.on("GET", "/over-unheaded", Reply::raw(std::string(ECP_REPLY_CAP + 1, 'x')));
  tv.on("GET", "/not-http", Reply::raw("SSH-2.0-OpenSSH_9.2\r\n"));
  tv.on("GET", "/other-protocol", Reply::raw("RTSP/1.0 403 Forbidden\r\n\r\n"));
  tv.on("GET", "/closed", Reply::close());
  tv.on("GET", "/reset", Reply::reset());
  tv.on("POST", "/keypress/Home", Reply::http(403));
  tv.on("POST", "/launch/12", Reply::http(503));
  const std::string a = tv.address();
  // A status of 0 means that no HTTP answer came. It covers a closed or reset connection and other
  // protocols, even one whose status line says 403.
  const struct {
    const char* path;
    std::uint16_t status;
  } cases[] = {
      {"/refused", 403}, {"/broken", 500},       {"/chunked", 200}, {"/over", 200}, {"/over-unheaded", 0},
      {"/not-http", 0},  {"/other-protocol", 0}, {"/closed", 0},    {"/reset", 0},  {"/unscripted", 404},
  };
  for (const auto& c : cases) {
    // Each path is requested twice, once through each function, so the status must also survive
    // the step that decodes the body. A route with a single reply keeps giving it.
    const auto reply = http_exchange(a, "GET", c.path);
    ASSERT_FALSE(reply.ok()) << c.path;
    EXPECT_EQ(reply.failure().http_status, c.status) << c.path;
    EXPECT_EQ(ecp_request(a, "GET", c.path).failure().http_status, c.status) << c.path;
  }
  EXPECT_EQ(send_keypress(a, "Home").failure().http_status, 403);
  EXPECT_EQ(launch_channel(a, "12").failure().http_status, 503);
  EXPECT_EQ(send_keypress(a, "Home").error(), REFUSED_403);

  // With nothing listening the connection is refused, so the 403 scripted for this path cannot
  // show up in the result.
  tv.stop_listening();
  EXPECT_EQ(http_exchange(a, "GET", "/refused").failure().http_status, 0);
  EXPECT_EQ(http_exchange("8.8.8.8", "GET", "/refused").failure().http_status, 0);  // never contacted
}

// The port must be plain digits no greater than 65535, so a sign, a space, a service name or 65536
// fails. Brackets belong to an IPv6 literal followed by a port, which rules out [::1] alone and
// [localhost]:8060. The whole text is quoted back, even when it is empty.
TEST(EcpClient, AddressTextsThatNameNoPeer) {
  // All of these fail before any look-up or connection.
  for (const std::string address :
       {"127.0.0.1:http", "127.0.0.1:", "127.0.0.1:+80", "127.0.0.1:-1", "127.0.0.1:99999", "127.0.0.1:65536",
        "127.0.0.1: 80", "127.0.0.1:80 ", "::1:8060", "[::1]", "[::1:8060", "[localhost]:8060", ":8060", ""}) {
    EXPECT_EQ(http_exchange(address, "GET", "/query/device-info").error(),
              fmt::format("Couldn't find {} on the network. Check the address and that the TV is on.", address))
        << address;
  }
}

// The IPv4 address of an address text: what the share vouches for and
// what it picks its own address toward.
TEST(EcpClient, AnAddressTextsIpv4AddressLeavesItsPortOut) {
  const struct {
    const char* address;
    std::optional<Ipv4> ip;
  } cases[] = {
      {"192.168.1.50", Ipv4{192, 168, 1, 50}},
      {"192.168.1.50:8061", Ipv4{192, 168, 1, 50}},
      {"10.0.0.1:8060", Ipv4{10, 0, 0, 1}},
      {"roku.local", std::nullopt},
      {"roku.local:8060", std::nullopt},
      {"[::ffff:192.168.1.50]:8060", std::nullopt},  // an IPv6 literal, though it maps one
      {"[fe80::1]:8060", std::nullopt},
      {"fe80::1", std::nullopt},
      {"192.168.1.50:http", std::nullopt},  // names no peer, as for a request
      {"192.168.1.50:99999", std::nullopt},
      {"192.168.1", std::nullopt},
      {"", std::nullopt},
  };
  // Compares optionals, so a missing address has to be nullopt and not merely 0.0.0.0. A short
  // form such as 192.168.1, which some older parsers accept, gives nullopt too.
  for (const auto& c : cases) EXPECT_EQ(address_ipv4(c.address), c.ip) << c.address;
}

// Runs the requests in a child process inside a network namespace of its
// own: no route leads anywhere, so nothing can leave this machine even if
// the home test were wrong.
std::vector<std::string> errors_in_empty_namespace(const std::vector<std::string>& addresses) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    // Needs a privilege that ordinary users and containers often lack. The exit code only has to
    // differ from 0 for the parent to return an empty list.
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    for (const auto& address : addresses) {
      // The error is sent with its terminating NUL, which marks where one message ends and the
      // next begins in the pipe.
      const std::string text = http_exchange(address, "GET", "/query/device-info").error();
      (void)!write(out[1], text.c_str(), text.size() + 1);
    }
    // _exit ends the child at once. A plain return or exit would carry on with the test program's
    // own clean-up and flush its buffered output a second time.
    _exit(0);
  }
  // The parent must give up its copy of the write end first, or the read loop would wait for ever:
  // end of file comes only when no writer is left.
  close(out[1]);
  std::string all;
  char buf[4096];
  // Drains the pipe before waiting for the child. In the other order, a child blocked on a full
  // pipe and a parent blocked in waitpid would hold each other up.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // WEXITSTATUS means something only after a normal exit, so that is tested first. Output from a
  // child that failed halfway is dropped rather than returned as a short list.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::vector<std::string> texts;
  // Splits at the NULs: for "a\0b\0" it takes "a" from 0, moves to 2, takes "b" and stops at 4,
  // the size. Since each text ends in a NUL, the loop leaves no empty entry at the end.
  for (std::size_t at = 0; at < all.size();) {
    const auto end = all.find('\0', at);
    texts.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return texts;
}

// The two kinds of error tell how far each request got. The "home network" sentence means it
// stopped at the address check, and ENETUNREACH means the check passed and connect was tried. The
// mapped form of a home address is refused, as the client scope requires.
TEST(EcpClient, OnlyHomeAddressesAreContacted) {
  const std::vector<std::string> addresses = {
      "8.8.8.8",      "8.8.8.8:8060", "[2001:4860:4860::8888]:8060", "[::ffff:192.168.1.9]:8060",
      "192.168.1.50", "10.1.2.3:8061"};
  const auto texts = errors_in_empty_namespace(addresses);
  if (texts.empty()) LORVEY_SKIP() << "cannot make a network namespace here";
  ASSERT_EQ(texts.size(), addresses.size());
  const auto outside = [](const std::string& a) {
    return a + " isn't on your home network. Roku addresses usually look like 192.168.x.x or 10.x.x.x.";
  };
  EXPECT_EQ(texts[0], outside("8.8.8.8"));
  EXPECT_EQ(texts[1], outside("8.8.8.8:8060"));
  EXPECT_EQ(texts[2], outside("[2001:4860:4860::8888]:8060"));
  EXPECT_EQ(texts[3], outside("[::ffff:192.168.1.9]:8060"));
  // Home addresses get as far as connecting; the message quotes the text as given.
  EXPECT_EQ(texts[4], "192.168.1.50: " + os_text(ENETUNREACH));
  EXPECT_EQ(texts[5], "10.1.2.3:8061: " + os_text(ENETUNREACH));
}

TEST(EcpClient, ConnectionRefused) {
  // A bound socket that never listens refuses, and holds the port meanwhile.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  // The port is left at 0, so the kernel picks a free one at bind, and getsockname reads it back
  // for the address text.
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  socklen_t length = sizeof any;
  getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length);
  const std::string address = fmt::format("127.0.0.1:{}", ntohs(any.sin_port));
  EXPECT_EQ(send_keypress(address, "Home").error(), address + ": " + os_text(ECONNREFUSED));
  close(fd);

  // The fake TV can switch off and on again at the same address.
  FakeTv tv;
  // The port must stay the same across the stop and start, because the same tv.address() is used
  // for both the refused and the accepted keypress.
  tv.stop_listening();
  EXPECT_EQ(send_keypress(tv.address(), "Home").error(), tv.address() + ": " + os_text(ECONNREFUSED));
  ASSERT_TRUE(tv.start_listening());
  EXPECT_TRUE(send_keypress(tv.address(), "Home").ok());
}

// A listener with a full backlog drops the handshake, like a TV that is gone.
class HandshakeDropper {
 public:
  HandshakeDropper() {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A backlog of 0 still lets Linux queue one finished connection, which is why a single filler
    // is enough to fill it.
    ok_ = bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(listener_, 0) == 0;
    socklen_t length = sizeof at;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length);
    // This connect succeeds although nothing calls accept, because the kernel completes the
    // handshake by itself. The connection then sits in the queue and takes its only place.
    ok_ = ok_ && connect(filler_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    address_ = fmt::format("127.0.0.1:{}", ntohs(at.sin_port));
  }
  ~HandshakeDropper() {
    close(filler_);
    close(listener_);
  }
  bool ok() const { return ok_; }
  const std::string& address() const { return address_; }

 private:
  // These initializers run before the constructor body, so both sockets exist by the time it binds
  // and connects them.
  int listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok_ = false;
  std::string address_;
};

TEST(EcpClient, ConnectTimesOutAfterThreeSecondsOrAtTheExchangeLimit) {
  struct Case {
    std::optional<std::chrono::milliseconds> limit;
    std::chrono::milliseconds at_least, below;
  };
  // With no limit set, the connect's own 3 seconds apply, and 2900 ms leaves a little room for
  // timer rounding. With a 500 ms limit the shorter time wins, but the error text is the same.
  for (const Case& c : {Case{std::nullopt, 2900ms, 4000ms}, Case{500ms, 500ms, 900ms}}) {
    // Declared inside the loop so that one case's limit is gone before the next case runs.
    std::optional<test::ScopedExchangeLimit> limit;
    if (c.limit) limit.emplace(*c.limit);
    const HandshakeDropper tv;
    ASSERT_TRUE(tv.ok());
    const auto start = std::chrono::steady_clock::now();
    const auto result = send_keypress(tv.address(), "Home");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.error(), tv.address() + ": " + os_text(ETIMEDOUT));
    EXPECT_GE(took, c.at_least);
    // Only the slack is scaled, never the lower bound: the second case allows 500 ms plus
    // scaled(400 ms). A slow machine may finish late, but no machine may time out early.
    EXPECT_LT(took, c.at_least + test::scaled(c.below - c.at_least));
  }
}

// The read's own time-out names the TV, as the connect's does.
TEST(EcpClient, StalledTvTimesOutNamingTheTv) {
  FakeTv tv;
  // The delay is far beyond the 3-second read time-out, so the result cannot be a late success.
  // The connection itself works, which sets this apart from the connect time-out above.
  tv.on("GET", "/query/active-app", Reply::ok("late").after(10s));
  const auto start = std::chrono::steady_clock::now();
  const auto result = http_exchange(tv.address(), "GET", "/query/active-app");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.error(), tv.address() + ": " + os_text(ETIMEDOUT));
  // A TV that accepted the connection but sent nothing has not answered, so there is no status to
  // report.
  EXPECT_EQ(result.failure().http_status, 0);
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 3000ms + test::scaled(1000ms));
}

TEST(EcpClient, AReplyThatKeepsTricklingEndsAtTheExchangeLimit) {
  // Each byte comes well within the per-read time-out; only the limit on
  // the whole exchange can end these.
  const test::ScopedExchangeLimit limit(600ms);
  FakeTv tv;
  const std::string a = tv.address();
  // One hundred bytes at 50 ms each would take 5 seconds, so the 600 ms limit cuts in long before
  // the end.
  tv.on("GET", "/query/device-info", Reply::ok(std::string(100, 'x')).trickled(50ms));
  // The wait uses up 550 ms and leaves at most 50 ms for a reply sent byte by byte. If the clock
  // restarted with the first byte, this one would succeed.
  tv.on("GET", "/query/apps", Reply::ok("ab").after(550ms).trickled(50ms));
  // The control case: trickling alone is no error as long as the whole reply arrives within the
  // limit.
  tv.on("GET", "/query/icon/1", Reply::ok("ab").trickled(5ms));
  struct Case {
    const char* path;
    std::string outcome;
    std::chrono::milliseconds at_least, below;
  };
  const Case cases[] = {
      {"/query/device-info", "error:" + a + ": " + os_text(ETIMEDOUT), 600ms, 900ms},
      {"/query/apps", "error:" + a + ": " + os_text(ETIMEDOUT), 600ms, 900ms},  // the wait counts too
      {"/query/icon/1", "ok:ab", 0ms, 600ms},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(http_exchange(a, "GET", c.path)), c.outcome) << c.path;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, c.at_least) << c.path;
    EXPECT_LT(took, c.at_least + test::scaled(c.below - c.at_least)) << c.path;
  }
}

TEST(EcpClient, ResetsNameTheTvNeverASignal) {
  FakeTv tv;
  const std::string named = tv.address() + ": ";
  // The reset comes after the request has been received, so the client meets it while reading and
  // the outcome is ECONNRESET alone.
  tv.on("POST", "/keypress/Home", Reply::reset());
  EXPECT_EQ(send_keypress(tv.address(), "Home").error(), named + os_text(ECONNRESET));

  // Reset while the request is still being written: a head far larger than
  // the socket buffers (SIGPIPE would end this test program).
  tv.reset_on_accept(true);
  // 32 MiB of path cannot fit in the socket buffers, so the client is still writing when the reset
  // arrives. substr(10) takes off "/keypress/", which send_keypress adds again.
  const std::string path = "/keypress/" + std::string(32u << 20, 'a');
  const std::string error = send_keypress(tv.address(), path.substr(10)).error();
  // The reset can also overtake the end of a non-blocking connect.
  EXPECT_TRUE(error == named + os_text(EPIPE) || error == named + os_text(ECONNRESET)) << error;
  // Two keypresses and two connections: a reset is reported and not retried, since a retry could
  // press the key twice.
  EXPECT_EQ(tv.connection_count(), 2u);
}

TEST(EcpClient, RefusesPathsThatCouldSplitTheRequest) {
  FakeTv tv;
  const std::string a = tv.address();
  const std::string refused =
      "Couldn't send that to " + a + ": the request holds a space, a control character or a non-ASCII character.";
  // A space or line break in the path would end the request line early or start a header of its
  // own. The last string has an explicit length of 6 so that the NUL and the x after it are kept.
  for (const std::string& path :
       std::vector<std::string>{"/keypress/Lit_ ", "/launch/12\r\nX-Extra: 1", "/a\nGET /b", "/tab\t", "/del\x7f",
                                "/caf\xc3\xa9", "/high\x80", std::string("/nul\0x", 6)}) {
    EXPECT_EQ(http_exchange(a, "GET", path).error(), refused) << path;
  }
  // The key and channel arguments go into the path as given, so the same check has to cover them.
  EXPECT_EQ(send_keypress(a, "Home\r\nHost: elsewhere").error(), refused);
  EXPECT_EQ(launch_channel(a, "837 HTTP/1.0").error(), refused);
  // The fake TV saw no connection at all, so the check comes before connecting and not merely
  // before writing.
  EXPECT_EQ(tv.connection_count(), 0u);

  // Percent-encoding is the way to send such characters: %E2%82%AC is plain ASCII on the wire, and
  // the client passes it on without decoding it.
  EXPECT_TRUE(send_keypress(a, "Lit_%E2%82%AC").ok());
  EXPECT_TRUE(launch_channel(a, "837?contentId=dQw4w9WgXcQ&mediaType=movie").ok());
  EXPECT_EQ(tv.count("POST", "/launch/837?contentId=dQw4w9WgXcQ&mediaType=movie"), 1u);
}

TEST(EcpClient, ManyRequestsAtOnce) {
  FakeTv tv;
  tv.on("GET", "/query/icon/*", Reply::ok("icon"));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Odd threads press keys and even ones fetch icons, so 4 threads of 20 give the 80 of each
        // kind counted below. Mixing the two would expose a reply that reached the wrong request.
        const bool ok = t % 2 ? send_keypress(tv.address(), "Right").ok()
                              : outcome(http_exchange(tv.address(), "GET", "/query/icon/12")) == "ok:icon";
        failures += !ok;
      }
    });
  }
  // All threads must be joined before the counts are read, and before tv and failures, which they
  // hold by reference, go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(tv.count("POST", "/keypress/Right"), 80u);
  EXPECT_EQ(tv.count("GET", "/query/icon/*"), 80u);
}

// ---- the fake TV itself ----------------------------------------------------

TEST(FakeTv, RoutesSequencesAndDefaults) {
  FakeTv tv;
  const std::string a = tv.address();
  // A list of replies is used up in order and its last one then repeats, so four requests get 503,
  // "one", "two" and "two".
  tv.on("GET", "/query/device-info", {Reply::http(503), Reply::ok("one"), Reply::ok("two")});
  // The three patterns go from broad to narrow, and each key gets the narrowest one that fits:
  // Home gives 403, PowerOff 500 and PowerOn success. The narrowest is also the latest added here,
  // so keep this order when adding routes.
  tv.on("POST", "/keypress/*", Reply::http(403));
  tv.on("POST", "/keypress/Power*", Reply::http(500));
  tv.on("POST", "/keypress/PowerOn", Reply::ok());

  EXPECT_EQ(http_exchange(a, "GET", "/query/device-info").error(), a + ": HTTP 503");
  EXPECT_EQ(outcome(http_exchange(a, "GET", "/query/device-info")), "ok:one");
  EXPECT_EQ(outcome(http_exchange(a, "GET", "/query/device-info")), "ok:two");
  EXPECT_EQ(outcome(http_exchange(a, "GET", "/query/device-info")), "ok:two");
  EXPECT_EQ(send_keypress(a, "Home").error(), REFUSED_403);
  EXPECT_EQ(send_keypress(a, "PowerOff").error(), a + ": HTTP 500");
  EXPECT_TRUE(send_keypress(a, "PowerOn").ok());
  EXPECT_TRUE(launch_channel(a, "12").ok());                                    // unscripted POST
  EXPECT_EQ(http_exchange(a, "GET", "/query/apps").error(), a + ": HTTP 404");  // unscripted GET

  EXPECT_EQ(tv.count("POST", "/keypress/*"), 3u);
  EXPECT_EQ(tv.count("GET", "/query/device-info"), 4u);
  // Nine is the sum of four device-info requests, three keypresses, one launch and one request for
  // apps. A wait of 0 ms suffices because each call above has already returned.
  EXPECT_TRUE(tv.wait_for_requests(9, 0ms));
  // Apps was requested only once, so waiting for a second request has to give up after 50 ms and
  // return false.
  EXPECT_FALSE(tv.wait_for("GET", "/query/apps", 2, 50ms));
  const auto log = tv.requests();
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_LE(log[i - 1].at, log[i].at);

  // Scripting again restarts the sequence.
  tv.on("GET", "/query/device-info", {Reply::http(503), Reply::ok("one")});
  EXPECT_EQ(http_exchange(a, "GET", "/query/device-info").error(), a + ": HTTP 503");
}

TEST(FakeTv, WaitsForRequestsFromOtherThreads) {
  FakeTv tv;
  tv.on("POST", "/keypress/Home", Reply::ok().after(50ms));
  std::thread presser([&] { (void)send_keypress(tv.address(), "Home"); });
  EXPECT_TRUE(tv.wait_for("POST", "/keypress/Home", 1, 2000ms));
  // Joined before the raw request below is sent, so the keypress is entry 0 of the log and the raw
  // request entry 1.
  presser.join();

  // A request with a body is logged whole.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(tv.port());
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  // The lower-case header name checks that the fake finds the length whatever its case. It needs
  // those 5 bytes to know that "hello" belongs to the request.
  const std::string sent = "POST /x HTTP/1.1\r\ncontent-length: 5\r\n\r\nhello";
  ASSERT_EQ(send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
  // Waits for the request to be logged before closing the socket, since send returns as soon as
  // the bytes are buffered. The keypress counts as the first of the two.
  ASSERT_TRUE(tv.wait_for_requests(2));
  close(fd);
  const auto log = tv.requests();
  EXPECT_EQ(log[1].raw, sent);
  EXPECT_EQ(log[1].body, "hello");
  EXPECT_EQ(log[1].path, "/x");
}

}  // namespace
}  // namespace lorvey
