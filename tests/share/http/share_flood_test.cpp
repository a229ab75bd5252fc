// The share under floods of connections that never finish a request or
// never take their answer, inside a network namespace whose loopback link
// holds the flooding hosts' addresses and a TV's.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "share/http/connection_table.h"
#include "share/share_harness.h"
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

constexpr const char* SERVER = "10.9.0.1";
constexpr const char* FLOODER = "10.9.0.2";
constexpr const char* TV = "10.9.0.3";
constexpr const char* MORE_FLOODERS[] = {"10.9.0.4", "10.9.0.5", "10.9.0.6"};

// A namespace with the share's address, the TV's and every flooder's on lo;
// this thread is inside while it lives.
class FloodNet {
 public:
  FloodNet() {
    if (!ns_.ok()) return;
    for (const char* ip : {SERVER, FLOODER, TV, MORE_FLOODERS[0], MORE_FLOODERS[1], MORE_FLOODERS[2]})
      if (!ns_.ip({"addr", "add", std::string(ip) + "/32", "dev", "lo"})) return;
    inside_.emplace(ns_);
  }
  bool ok() const { return inside_.has_value(); }
  std::string error() const { return ns_.ok() ? "cannot add the addresses" : ns_.error(); }

 private:
  test::NetNs ns_;
  std::optional<test::NetNs::Scope> inside_;
};

// A TV coming back four times, every quarter second, on a new connection
// each time: answered 200 at once every time.
void tv_is_served_at_once(ShareHarness& server) {
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(250ms);
    const auto asked = steady::now();
    RawClient tv(server.port(), SERVER, TV);
    const auto answer = tv.exchange(get("/desc.xml"));
    ASSERT_TRUE(answer) << "request " << i;
    EXPECT_EQ(answer->status, "200 OK") << "request " << i;
    EXPECT_LT(steady::now() - asked, test::scaled(500ms)) << "request " << i;
  }
}

TEST(ShareFlood, OneHostHoldingFortyTricklingConnectionsStarvesNobody) {
  FloodNet net;
  if (!net.ok()) LORVEY_SKIP() << net.error();
  ShareHarness server({}, SERVER);  // the real request times: trickling holds a slot seconds long
  test::HoldingHost flood(server.port(), SERVER, FLOODER, 40, false);
  ASSERT_TRUE(test::eventually([&] { return flood.opened() >= 40; }));

  // The TV asks once a second, each time on a new connection.
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(1s);
    EXPECT_LE(server.state().active_connections.load(), MAX_CONNECTIONS_PER_PEER) << "the flooder holds its share";
    const auto asked = steady::now();
    RawClient tv(server.port(), SERVER, TV);
    const auto answer = tv.exchange(get("/desc.xml"));
    ASSERT_TRUE(answer) << "request " << i;
    EXPECT_EQ(answer->status, "200 OK");
    EXPECT_LT(steady::now() - asked, test::scaled(500ms)) << "not queued behind the flooder's 30 s requests";
  }
  EXPECT_GT(flood.opened(), 40) << "connections beyond the flooder's share were closed, and it tried again";
}

// Hosts that each hold as many connections as they may fill every slot:
// connections that never send a whole request, or whole GETs of a large
// file whose answers go out as slowly as their readers take them (a byte a
// second, or none). A TV coming back once in a while is served at once
// each time, in the place of one of theirs.
TEST(ShareFlood, HostsHoldingEverySlotDoNotKeepATvFromItsAnswers) {
  FloodNet net;
  if (!net.ok()) LORVEY_SKIP() << net.error();
  enum class Flood { silent, trickling, reading };
  const struct {
    const char* name;
    int hosts;
    int each;
    Flood flood;
    std::size_t rate;  // bytes a second each reader takes
  } cases[] = {
      {"two hosts of silent connections", 2, 16, Flood::silent, 0},
      {"three hosts of silent connections", 3, 11, Flood::silent, 0},
      {"two hosts trickling heads", 2, 16, Flood::trickling, 0},
      {"four hosts trickling heads", 4, 8, Flood::trickling, 0},
      {"two hosts, 16 read a byte a second", 2, 16, Flood::reading, 1},
      {"four hosts, 8 never read", 4, 8, Flood::reading, 0},
      // Readers fast enough never to give way by their rate: fairness
      // takes one of theirs, from the host holding the most.
      {"two hosts, 16 read 1 MiB a second", 2, 16, Flood::reading, 1 << 20},
      {"four hosts, 8 read 1 MiB a second", 4, 8, Flood::reading, 1 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShareHarness server({}, SERVER);  // the real first-head time: the flood keeps its slots
    std::filesystem::resize_file(server.put("big.mkv", ""), std::uint64_t{1} << 30);  // a hole: no disk
    std::vector<std::unique_ptr<test::HoldingHost>> holding;
    std::vector<std::unique_ptr<test::ReadingHost>> readers;
    const char* hosts[] = {FLOODER, MORE_FLOODERS[0], MORE_FLOODERS[1], MORE_FLOODERS[2]};
    for (int h = 0; h < c.hosts; ++h) {
      if (c.flood == Flood::reading)
        readers.push_back(
            std::make_unique<test::ReadingHost>(server.port(), SERVER, hosts[h], c.each, c.rate, "/media/big.mkv"));
      else
        holding.push_back(
            std::make_unique<test::HoldingHost>(server.port(), SERVER, hosts[h], c.each, c.flood == Flood::silent));
    }
    ASSERT_TRUE(test::eventually([&] { return server.state().active_connections.load() == 32; }));
    // Past the grace of answers just begun, which give way after older ones.
    if (c.flood == Flood::reading) std::this_thread::sleep_for(ConnectionTable::ANSWER_GRACE * 2);

    tv_is_served_at_once(server);
  }
}

// A player fetches a film in 2 MiB ranges on one kept-alive connection,
// pausing between them, while two hosts keep every other slot full and keep
// opening more, of silent connections or of streams they never read: its
// connection is never the one that gives way.
TEST(ShareFlood, APausedPlayersKeptAliveStreamOutlastsAFlood) {
  FloodNet net;
  if (!net.ok()) LORVEY_SKIP() << net.error();
  for (const bool reading : {false, true}) {
    SCOPED_TRACE(reading ? "streams never read" : "silent connections");
    ShareHarness server({}, SERVER);
    constexpr std::size_t CHUNK = 2 << 20;
    std::filesystem::resize_file(server.put("film.mkv", ""), 8 * CHUNK);  // holes: no disk
    std::filesystem::resize_file(server.put("big.mkv", ""), std::uint64_t{1} << 30);
    RawClient player(server.port(), SERVER, TV);
    const auto fetch = [&](std::size_t i) {
      const auto a = player.exchange(
          get("/media/film.mkv", fmt::format("Range: bytes={}-{}\r\n", i * CHUNK, (i + 1) * CHUNK - 1)));
      return a && a->status == "206 Partial Content" && a->body.size() == CHUNK;
    };
    ASSERT_TRUE(fetch(0));
    std::vector<std::unique_ptr<test::HoldingHost>> holding;
    std::vector<std::unique_ptr<test::ReadingHost>> readers;
    for (const char* host : {FLOODER, MORE_FLOODERS[0]}) {
      if (reading)
        readers.push_back(std::make_unique<test::ReadingHost>(server.port(), SERVER, host, 16, 0, "/media/big.mkv"));
      else
        holding.push_back(std::make_unique<test::HoldingHost>(server.port(), SERVER, host, 16, true));
    }
    const auto opened = [&] {
      int n = 0;
      for (const auto& h : holding) n += h->opened();
      for (const auto& r : readers) n += r->opened();
      return n;
    };
    // The share is full and the flood wants more: the silent connections it
    // closes come back at once (a stream given way answers its request
    // first).
    ASSERT_TRUE(test::eventually(
        [&] { return opened() > (reading ? 31 : 40) && server.state().active_connections.load() == 32; }));
    for (std::size_t i = 1; i < 5; ++i) {
      std::this_thread::sleep_for(800ms);
      EXPECT_TRUE(fetch(i)) << "chunk " << i;
    }
  }
}

}  // namespace
}  // namespace lorvey
