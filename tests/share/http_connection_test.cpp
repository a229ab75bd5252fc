// Connection-level behaviour of the server on loopback: the request time
// limit, the send time-out, the connection cap and the stop flag. Time
// limits are shortened so the tests run in well under a second each.

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "share_harness.h"
#include "support/test_time.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::get;
using test::RawClient;
using test::ShareHarness;
using steady = std::chrono::steady_clock;

constexpr ShareHttpLimits SHORT{std::chrono::milliseconds(400), std::chrono::milliseconds(400)};

TEST(HttpConnections, SilentConnectionClosedWhenTheRequestTimeRunsOut) {
  ShareHarness server(SHORT);
  RawClient idle(server.port());
  const auto start = steady::now();
  ASSERT_TRUE(idle.closed_by_server(3s));
  const auto waited = steady::now() - start;
  EXPECT_GE(waited, 350ms);
  EXPECT_LT(waited, test::scaled(1500ms));

  // The limit is per request: a connection that asks often stays open.
  RawClient busy(server.port());
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(busy.exchange(get("/x"))) << i;
  }
}

// Sends `request` one byte every 25 ms; how long until the server closed
// the connection, or nothing when it never did (nor answered). `sent`:
// the bytes that went out before the close.
std::optional<steady::duration> trickle(RawClient& client, std::string_view request, std::size_t& sent) {
  const auto start = steady::now();
  sent = 0;
  for (const char byte : request) {
    if (!client.send(std::string_view(&byte, 1))) return steady::now() - start;
    ++sent;
    pollfd p{client.fd(), POLLIN, 0};
    if (::poll(&p, 1, 25) == 1) {
      char c;
      const ssize_t n = ::recv(client.fd(), &c, 1, MSG_PEEK);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return steady::now() - start;
      return std::nullopt;  // an answer
    }
  }
  if (client.closed_by_server(2s)) return steady::now() - start;
  return std::nullopt;
}

TEST(HttpConnections, TricklingPeerCannotStretchARequest) {
  ShareHarness server(SHORT);
  const std::string long_line(60, 'x');
  const struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"request line", "GET /" + long_line + " HTTP/1.1\r\n\r\n"},
      {"header line", "GET / HTTP/1.1\r\nX-Long: " + long_line + "\r\n\r\n"},
      {"body", "POST / HTTP/1.1\r\nContent-Length: 60\r\n\r\n" + long_line},
  };
  for (const auto& c : cases) {
    RawClient client(server.port());
    std::size_t sent = 0;
    const auto closed_after = trickle(client, c.request, sent);
    // Every byte came within 25 ms of the last, yet the request's 400 ms
    // ran out long before its last byte (which would come after 1.5 s).
    ASSERT_TRUE(closed_after) << c.name;
    EXPECT_GE(*closed_after, 350ms) << c.name;
    EXPECT_LT(sent, c.request.size()) << c.name << ": the close came before the last byte";
  }
}

TEST(HttpConnections, SendTimeOutEndsATransferNobodyReads) {
  ShareHarness server(SHORT);
  server.put("big.mkv", std::string(32 << 20, 'v'));
  RawClient client(server.port());
  const int small = 4096;
  ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(client.send(get("/media/big.mkv")));
  ASSERT_TRUE(eventually([&] { return server.state().active_connections.load() == 1; }));
  // Nobody reads, the socket fills, a send waits out its time-out and the
  // connection ends.
  EXPECT_TRUE(eventually([&] { return server.state().active_connections.load() == 0; }, 3s));
}

// Loopback addresses other than 127.0.0.1 stand for other hosts.
std::string peer_ip(int n) { return "127.0.0." + std::to_string(n); }

TEST(HttpConnections, AtMostThirtyTwoAtOnceAndEightPerPeer) {
  ShareHarness server;
  std::vector<std::unique_ptr<RawClient>> clients;  // peers 1 to 4, eight each
  for (int i = 0; i < 32; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.port(), "127.0.0.1", peer_ip(1 + i / 8)));
    ASSERT_TRUE(clients.back()->exchange(get("/x"))) << i;
  }
  EXPECT_EQ(server.state().active_connections.load(), 32u);

  RawClient refused(server.port(), "127.0.0.1", peer_ip(5));
  ASSERT_TRUE(refused.connected());
  EXPECT_TRUE(refused.closed_by_server(2s));
  EXPECT_EQ(server.state().active_connections.load(), 32u);

  clients.front().reset();  // one of peer 1's
  ASSERT_TRUE(eventually([&] { return server.state().active_connections.load() == 31; }));
  RawClient next(server.port(), "127.0.0.1", peer_ip(5));
  EXPECT_TRUE(next.exchange(get("/x")));
  for (auto& c : clients) {
    if (c) {
      EXPECT_TRUE(c->exchange(get("/y")));  // the others were served all along
    }
  }

  // Peer 2 holds its eight: a ninth is closed at once, while peer 1, with
  // seven, still gets one more.
  clients.clear();
  next.close();
  ASSERT_TRUE(eventually([&] { return server.state().active_connections.load() == 0; }));
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.port(), "127.0.0.1", peer_ip(2)));
    ASSERT_TRUE(clients.back()->exchange(get("/x"))) << i;
  }
  RawClient ninth(server.port(), "127.0.0.1", peer_ip(2));
  EXPECT_TRUE(ninth.closed_by_server(2s));
  RawClient other(server.port(), "127.0.0.1", peer_ip(1));
  EXPECT_TRUE(other.exchange(get("/x")));
  clients.front().reset();
  ASSERT_TRUE(eventually([&] { return server.state().active_connections.load() == 8; }));
  RawClient again(server.port(), "127.0.0.1", peer_ip(2));
  EXPECT_TRUE(again.exchange(get("/x"))) << "a slot given back is the peer's again";
}

TEST(HttpConnections, StopEndsConnectionsAfterTheirAnswer) {
  ShareHarness server;
  RawClient client(server.port());
  ASSERT_TRUE(client.exchange(get("/x")));
  std::this_thread::sleep_for(200ms);  // the connection thread waits for the next request
  server.stop();                       // the accept loop has returned

  // The waiting connection still gets the answer to the request it is
  // reading, then the server sees the flag and closes.
  ASSERT_TRUE(client.exchange(get("/x")));
  EXPECT_TRUE(client.closed_by_server(2s));

  RawClient late(server.port());
  EXPECT_FALSE(late.connected());  // nobody listens any more
}

}  // namespace
}  // namespace lorvey
