// The connection table's order of giving way, on its own: a clock of the
// test's and socket pairs whose far ends show which connection was ended.

#include "share/connection_table.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

#include "base/unique_fd.h"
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

}  // namespace
}  // namespace lorvey
