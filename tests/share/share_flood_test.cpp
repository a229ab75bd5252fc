// The share under a flood of connections from one host, inside a network
// namespace whose loopback link holds the flooding host's address and a
// TV's.

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "share_harness.h"
#include "support/netns.h"
#include "support/skip.h"
#include "support/test_time.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
using test::get;
using test::RawClient;
using test::ShareHarness;
using steady = std::chrono::steady_clock;

constexpr const char* FLOODER = "10.9.0.2";
constexpr const char* TV = "10.9.0.3";

// Keeps `count` connections from `from` open, each sending a byte of a
// request every 100 ms so that none ever completes; a connection the server
// closes is opened again at once.
class TricklingHost {
 public:
  TricklingHost(std::uint16_t port, const char* from, int count) {
    thread_ = std::thread([=, this] {
      std::vector<std::unique_ptr<RawClient>> held(static_cast<std::size_t>(count));
      while (!stop_) {
        for (auto& c : held) {
          if (!c || !alive(*c)) {
            c = std::make_unique<RawClient>(port, "10.9.0.1", from);
            ++opened_;
          }
          c->send("G");
        }
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~TricklingHost() {
    stop_ = true;
    thread_.join();
  }
  int opened() const { return opened_; }

 private:
  static bool alive(RawClient& c) {
    pollfd p{c.fd(), POLLIN, 0};
    return c.connected() && ::poll(&p, 1, 0) == 0;  // nothing to read: no close, no answer
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> opened_{0};
  std::thread thread_;
};

TEST(ShareFlood, OneHostHoldingFortyTricklingConnectionsStarvesNobody) {
  test::NetNs ns;
  if (!ns.ok()) LORVEY_SKIP() << ns.error();
  for (const char* ip : {"10.9.0.1", FLOODER, TV})
    ASSERT_TRUE(ns.ip({"addr", "add", std::string(ip) + "/32", "dev", "lo"}));
  auto inside = ns.enter();
  ShareHarness server({}, "10.9.0.1");  // the real 30 s request time: trickling holds a slot that long
  TricklingHost flood(server.port(), FLOODER, 40);
  ASSERT_TRUE(test::eventually([&] { return flood.opened() >= 40; }));

  // The TV asks once a second, each time on a new connection.
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(1s);
    EXPECT_LE(server.state().active_connections.load(), MAX_CONNECTIONS_PER_PEER) << "the flooder holds its share";
    const auto asked = steady::now();
    RawClient tv(server.port(), "10.9.0.1", TV);
    const auto answer = tv.exchange(get("/desc.xml"));
    ASSERT_TRUE(answer) << "request " << i;
    EXPECT_EQ(answer->status, "200 OK");
    EXPECT_LT(steady::now() - asked, test::scaled(500ms)) << "not queued behind the flooder's 30 s requests";
  }
  EXPECT_GT(flood.opened(), 40) << "connections beyond the flooder's share were closed, and it tried again";
}

}  // namespace
}  // namespace lorvey
