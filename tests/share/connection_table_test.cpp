// The connection table's order of giving way, on its own: a clock of the
// test's and socket pairs whose far ends show which connection was ended
// (loopback TCP ones where the bytes a peer took must count).

#include "share/connection_table.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "share/share_socket.h"
#include "share_harness.h"
#include "support/manual_clock.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;

// One connection of the table: its own end, admitted, and the far end its
// peer would read.
struct TableConnection {
  UniqueFd near;
  UniqueFd far;
  std::optional<ConnectionTable::Place> place;

  // The table shut its answer down: the far end reads the end of the stream.
  bool cut() const {
    char byte = 0;
    return ::recv(far.get(), &byte, 1, MSG_DONTWAIT) == 0;
  }
};

TableConnection admit_connection(ConnectionTable& table, const std::string& peer) {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0) << errno;
  TableConnection c{UniqueFd(fds[0]), UniqueFd(fds[1]), std::nullopt};
  c.place = table.admit(peer, c.near.get());
  return c;
}

// An answer begun within ANSWER_GRACE is not cut while an older waiting
// connection may give way, although it is the oldest and its peer has taken
// nothing; past the grace it is the first to go.
TEST(ShareConnectionTable, AnAnswerJustBegunIsCutOnlyPastItsGrace) {
  const auto state = std::make_shared<ShareServerState>("/", "http://127.0.0.1:8200",
                                                        "00000000-0000-4000-a000-000000000000", "Share");
  const auto clock = std::make_shared<ManualClock>();
  ConnectionTable table(state, clock);
  const std::string peer = "192.168.1.20";

  std::vector<TableConnection> held;
  held.push_back(admit_connection(table, peer));
  ASSERT_TRUE(held[0].place);
  ASSERT_TRUE(table.start_answer(*held[0].place));
  clock->advance(100ms);
  while (held.size() < MAX_CONNECTIONS_PER_PEER) {
    held.push_back(admit_connection(table, peer));
    ASSERT_TRUE(held.back().place);
  }
  const TableConnection& answer = held[0];

  clock->advance(ConnectionTable::ANSWER_GRACE - 200ms);
  const TableConnection within = admit_connection(table, peer);
  ASSERT_TRUE(within.place) << "a waiting connection gives way";
  EXPECT_FALSE(answer.cut()) << "an answer within its grace was cut for a newcomer";

  clock->advance(200ms);
  const TableConnection past = admit_connection(table, peer);
  ASSERT_TRUE(past.place);
  EXPECT_TRUE(answer.cut()) << "an answer past its grace, its peer taking nothing, was kept";
  EXPECT_EQ(state->active_connections.load(), MAX_CONNECTIONS_PER_PEER);

  for (const TableConnection& c : held) table.remove(*c.place);
  table.remove(*within.place);
  table.remove(*past.place);
}

// Connections on loopback TCP, whose peers' taken bytes the kernel counts.
class LoopbackPairs {
 public:
  LoopbackPairs() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address_;
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address_), sizeof address_), 0) << errno;
    EXPECT_EQ(::listen(listener_.get(), 64), 0) << errno;
    EXPECT_EQ(::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address_), &length), 0) << errno;
  }

  // A connection admitted for `peer` whose answer has begun and whose peer
  // has taken more than LITTLE_TAKEN of it at once: it never gives way by
  // its rate.
  TableConnection answering_fast(ConnectionTable& table, const std::string& peer) {
    TableConnection c;
    c.far = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(c.far.get(), reinterpret_cast<const sockaddr*>(&address_), sizeof address_), 0) << errno;
    c.near = UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    c.place = table.admit(peer, c.near.get());
    if (!c.place || !table.start_answer(*c.place)) return c;
    const std::vector<char> bytes(ConnectionTable::LITTLE_TAKEN + 64 * 1024);
    std::size_t sent = 0;
    std::size_t read = 0;
    std::vector<char> sink(64 * 1024);
    while (read < bytes.size()) {
      const ssize_t out = ::send(c.near.get(), bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT);
      if (out > 0) sent += static_cast<std::size_t>(out);
      const ssize_t in = ::recv(c.far.get(), sink.data(), sink.size(), MSG_DONTWAIT);
      if (in > 0) read += static_cast<std::size_t>(in);
      if (out <= 0 && in <= 0 && errno != EAGAIN) break;
    }
    EXPECT_TRUE(test::eventually([&] { return bytes_taken(c.near.get()).value_or(0) >= bytes.size(); }));
    table.progress(*c.place);
    return c;
  }

 private:
  UniqueFd listener_;
  sockaddr_in address_{};
};

// The table full of answers whose peers take them fast: a newcomer whose
// address stays under FAIR_SHARE with it takes a slot of the address holding
// the most, when that holds FAIR_SHARE or more; a TV already streaming on
// one connection may so browse on another. Never for a newcomer that would
// reach FAIR_SHARE, nor from addresses of fewer slots each.
TEST(ShareConnectionTable, AFastFloodGivesWayToAnAddressUnderItsShare) {
  const struct {
    const char* name;
    std::uint32_t own;                   // the newcomer's address holds
    std::vector<std::uint32_t> others;   // every other address holds
    bool admitted;
  } cases[] = {
      {"a TV streaming once, hosts of 16 and 15", 1, {16, 15}, true},
      {"a TV holding two, hosts of 16 and 14", 2, {16, 14}, true},
      {"a stranger, hosts of 16, 15 and 1", 0, {16, 15, 1}, true},
      {"a newcomer that would reach the share", ConnectionTable::FAIR_SHARE - 1, {16, 13}, false},
      {"the biggest holds as many as the newcomer would", 2, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, false},
      {"a stranger among addresses of three or fewer", 0, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto state = std::make_shared<ShareServerState>("/", "http://127.0.0.1:8200",
                                                          "00000000-0000-4000-a000-000000000000", "Share");
    const auto clock = std::make_shared<ManualClock>();
    ConnectionTable table(state, clock);
    LoopbackPairs pairs;
    const std::string tv = "192.168.1.20";
    std::vector<TableConnection> own;
    std::vector<std::vector<TableConnection>> others(c.others.size());
    for (std::uint32_t i = 0; i < c.own; ++i) own.push_back(pairs.answering_fast(table, tv));
    for (std::size_t h = 0; h < c.others.size(); ++h)
      for (std::uint32_t i = 0; i < c.others[h]; ++i)
        others[h].push_back(pairs.answering_fast(table, fmt::format("10.9.0.{}", h + 2)));
    ASSERT_EQ(state->active_connections.load(), MAX_SHARE_CONNECTIONS);
    // Past the grace of answers just begun.
    clock->advance(ConnectionTable::ANSWER_GRACE * 2);

    const TableConnection newcomer = admit_connection(table, tv);
    EXPECT_EQ(newcomer.place.has_value(), c.admitted);
    EXPECT_EQ(state->active_connections.load(), MAX_SHARE_CONNECTIONS);
    for (const TableConnection& o : own) EXPECT_FALSE(o.cut()) << "the newcomer's own answer was cut";
    for (std::size_t h = 0; h < others.size(); ++h) {
      std::size_t cut = 0;
      for (const TableConnection& o : others[h]) cut += o.cut() ? 1 : 0;
      EXPECT_EQ(cut, c.admitted && h == 0 ? 1u : 0u) << "address " << h << " of " << c.others[h];
    }

    for (const TableConnection& o : own) table.remove(*o.place);
    for (const auto& host : others)
      for (const TableConnection& o : host) table.remove(*o.place);
    if (newcomer.place) table.remove(*newcomer.place);
  }
}

}  // namespace
}  // namespace lorvey
