// The connection table's order of giving way, on its own: a clock of the
// test's and loopback TCP connections, whose far ends show which connection
// was ended and whose peers' taken bytes the kernel counts.

#include "share/http/connection_table.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "share/http/share_socket.h"
#include "share/share_harness.h"
#include "support/manual_clock.h"

namespace lorvey {
namespace {

using namespace std::chrono_literals;
constexpr std::uint32_t FAIR = ConnectionTable::FAIR_SHARE;

// What a connection of the table is doing.
enum class Kind {
  waiting,   // admitted, nothing read
  slow,      // answering, its peer taking nothing
  fast,      // answering, its peer took more than LITTLE_TAKEN at once, and the writer said so
  streamed,  // answering, its peer took more than STREAM_TAKEN, and the writer never said so
  closing,   // its last answer sent
};

// One connection of the table: its own end, admitted, and the far end its
// peer reads.
struct TableConnection {
  UniqueFd near;
  UniqueFd far;
  std::optional<ConnectionTable::Place> place;

  // The table ended it: shut an answer down, so that its far end reads the
  // end of the stream, or shut the receiving side of any other, so that its
  // own thread reads that end.
  bool cut() const {
    char byte = 0;
    return ::recv(far.get(), &byte, 1, MSG_DONTWAIT) == 0 || ::recv(near.get(), &byte, 1, MSG_DONTWAIT) == 0;
  }
};

// Makes connections on loopback TCP and admits them.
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

  // A connection from `peer` doing `kind`; its place is empty when the
  // table refused it.
  TableConnection admit(ConnectionTable& table, const std::string& peer, Kind kind = Kind::waiting) {
    TableConnection c;
    c.far = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(c.far.get(), reinterpret_cast<const sockaddr*>(&address_), sizeof address_), 0) << errno;
    c.near = UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    c.place = table.admit(peer, c.near.get());
    if (!c.place || kind == Kind::waiting) return c;
    EXPECT_TRUE(table.start_answer(*c.place));
    if (kind == Kind::fast || kind == Kind::streamed) {
      take(c, kind == Kind::fast ? ConnectionTable::LITTLE_TAKEN + (64 << 10) : ConnectionTable::STREAM_TAKEN * 2);
      if (kind == Kind::fast) table.progress(*c.place);
    }
    if (kind == Kind::closing) table.closing(*c.place);
    return c;
  }

 private:
  // `count` bytes sent on the connection and taken by its peer.
  static void take(const TableConnection& c, std::size_t count) {
    const std::vector<char> bytes(count);
    std::vector<char> sink(64 * 1024);
    std::size_t sent = 0;
    std::size_t read = 0;
    while (read < bytes.size()) {
      const ssize_t out = ::send(c.near.get(), bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT);
      if (out > 0) sent += static_cast<std::size_t>(out);
      const ssize_t in = ::recv(c.far.get(), sink.data(), sink.size(), MSG_DONTWAIT);
      if (in > 0) read += static_cast<std::size_t>(in);
      if (out <= 0 && in <= 0 && errno != EAGAIN) break;
    }
    EXPECT_TRUE(test::eventually([&] { return bytes_taken(c.near.get()).value_or(0) >= bytes.size(); }));
  }

  UniqueFd listener_;
  sockaddr_in address_{};
};

// An answer begun within ANSWER_GRACE is not cut while an older waiting
// connection may give way, although it is the oldest and its peer has taken
// nothing; past the grace it is the first to go.
TEST(ShareConnectionTable, AnAnswerJustBegunIsCutOnlyPastItsGrace) {
  const auto state = std::make_shared<HttpServerState>();
  const auto clock = std::make_shared<ManualClock>();
  ConnectionTable table(state, clock);
  LoopbackPairs pairs;
  const std::string peer = "192.168.1.20";

  std::vector<TableConnection> held;
  held.push_back(pairs.admit(table, peer, Kind::slow));
  ASSERT_TRUE(held[0].place);
  clock->advance(100ms);
  while (held.size() < MAX_CONNECTIONS_PER_PEER) {
    held.push_back(pairs.admit(table, peer));
    ASSERT_TRUE(held.back().place);
  }
  const TableConnection& answer = held[0];

  clock->advance(ConnectionTable::ANSWER_GRACE - 200ms);
  const TableConnection within = pairs.admit(table, peer);
  ASSERT_TRUE(within.place) << "a waiting connection gives way";
  EXPECT_FALSE(answer.cut()) << "an answer within its grace was cut for a newcomer";

  clock->advance(200ms);
  const TableConnection past = pairs.admit(table, peer);
  ASSERT_TRUE(past.place);
  EXPECT_TRUE(answer.cut()) << "an answer past its grace, its peer taking nothing, was kept";
  EXPECT_EQ(state->active_connections.load(), MAX_CONNECTIONS_PER_PEER);
}

// Connections of one address, all doing one thing (but the first, with
// `first`).
struct Group {
  std::uint32_t count;
  Kind kind = Kind::fast;
  bool vouched = false;
  // Its address: that of the newcomer, or one of its own.
  bool newcomers = false;
  std::optional<Kind> first = std::nullopt;
};

// Addresses of `each` fast slots, and one of the rest, filling `slots`.
std::vector<Group> strangers_of(std::uint32_t each, std::uint32_t slots) {
  std::vector<Group> out(slots / each, Group{each});
  if (slots % each != 0) out.push_back(Group{slots % each});
  return out;
}

std::vector<Group> operator+(std::vector<Group> a, const std::vector<Group>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Which connection a newcomer may take: the table full (its groups hold
// every slot), past the grace of answers just begun, one newcomer; which
// group's connection was cut, by what that group was, or none.
TEST(ShareConnectionTable, ANewcomerTakesOnlyTheSlotsItsStandingAllows) {
  constexpr std::uint32_t ALL = MAX_SHARE_CONNECTIONS;
  constexpr std::uint32_t CAP = MAX_CONNECTIONS_PER_PEER;
  struct Cut {
    std::uint32_t holding;  // the group's count
    Kind kind;
    bool vouched = false;
  };
  const struct {
    const char* name;
    std::vector<Group> groups;
    bool vouched;  // the newcomer's address
    std::optional<Cut> cut;
  } rows[] = {
      // Among strangers.
      {"a TV streaming once, hosts at the cap and one under", {{1, Kind::fast, false, true}, {CAP}, {ALL - CAP - 1}},
       false, Cut{CAP, Kind::fast}},
      {"a TV holding two, hosts at the cap and under", {{2, Kind::fast, false, true}, {CAP}, {ALL - CAP - 2}}, false,
       Cut{CAP, Kind::fast}},
      {"a stranger, hosts at the cap, under it and of one", {{CAP}, {ALL - CAP - 1}, {1}}, false, Cut{CAP, Kind::fast}},
      {"a newcomer that would reach the fair share", {{FAIR - 1, Kind::fast, false, true}, {CAP}, {ALL - CAP - FAIR + 1}},
       false, std::nullopt},
      {"the most any holds is under the fair share",
       std::vector<Group>{{2, Kind::fast, false, true}} + strangers_of(FAIR - 1, ALL - 2), false, std::nullopt},
      {"a stranger among addresses under the fair share", strangers_of(FAIR - 1, ALL), false, std::nullopt},
      // Giving way by what they do, only to a newcomer holding fewer.
      {"a slow answer of an address holding as many as the newcomer's",
       std::vector<Group>{{2, Kind::fast, false, true}, {2, Kind::slow}} + strangers_of(FAIR - 1, ALL - 4), false,
       std::nullopt},
      {"a slow answer of an address holding one more than the newcomer's",
       std::vector<Group>{{2, Kind::fast, false, true}, {3, Kind::slow}} + strangers_of(FAIR - 1, ALL - 5), false,
       Cut{3, Kind::slow}},
      // An answer whose peer took a stream is kept longest, though its
      // writer never said so: the admission looks at every answer.
      {"a stream its writer never reported, beside fast answers",
       {{CAP, Kind::fast, false, false, Kind::streamed}, {ALL - CAP - 1}, {1}}, false, Cut{CAP, Kind::fast}},
      // A vouched newcomer, among strangers that never give way by their rate.
      {"a vouched TV among strangers of three slots each",
       strangers_of(FAIR - 1, ALL), true, Cut{FAIR - 1, Kind::fast}},
      {"a vouched TV holding one under the fair share, strangers of three",
       std::vector<Group>{{FAIR - 1, Kind::fast, true, true}} + strangers_of(FAIR - 1, ALL - FAIR + 1), true,
       Cut{FAIR - 1, Kind::fast}},
      {"a vouched TV among strangers of one slot each", strangers_of(1, ALL), true, Cut{1, Kind::fast}},
      {"a vouched TV takes the stranger holding the most",
       std::vector<Group>{{FAIR - 1}, {2}} + strangers_of(1, ALL - FAIR - 1), true, Cut{FAIR - 1, Kind::fast}},
      {"a vouched TV at its fair share, strangers of three",
       std::vector<Group>{{FAIR, Kind::fast, true, true}} + strangers_of(FAIR - 1, ALL - FAIR), true, std::nullopt},
      {"a vouched TV at its fair share takes a stranger's slow answer",
       std::vector<Group>{{FAIR, Kind::fast, true, true}, {1, Kind::slow}} + strangers_of(FAIR - 1, ALL - FAIR - 1),
       true, Cut{1, Kind::slow}},
      {"a vouched TV takes a stranger's slot before another vouched address's",
       std::vector<Group>{{FAIR + 1, Kind::fast, true}} + strangers_of(FAIR - 1, ALL - FAIR - 1), true,
       Cut{FAIR - 1, Kind::fast}},
      // A stranger newcomer and the slots of a vouched address.
      {"a stranger never takes a vouched TV's waiting slots",
       std::vector<Group>{{FAIR, Kind::waiting, true}} + strangers_of(FAIR - 1, ALL - FAIR), false, std::nullopt},
      {"a stranger takes from the stranger holding the most, not the vouched TV holding more",
       {{CAP, Kind::fast, true}, {CAP - 1}, {1}}, false, Cut{CAP - 1, Kind::fast}},
      {"a stranger takes a vouched TV's closing slot",
       std::vector<Group>{{FAIR, Kind::waiting, true}, {1, Kind::closing, true}} +
           strangers_of(FAIR - 1, ALL - FAIR - 1),
       false, Cut{1, Kind::closing, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto state = std::make_shared<HttpServerState>();
    const auto clock = std::make_shared<ManualClock>();
    ConnectionTable table(state, clock);
    LoopbackPairs pairs;
    const std::string newcomer = "192.168.1.20";
    std::vector<std::string> vouched;
    if (row.vouched) vouched.push_back(newcomer);
    std::uint32_t slots = 0;
    for (std::size_t g = 0; g < row.groups.size(); ++g) {
      slots += row.groups[g].count;
      if (row.groups[g].vouched && !row.groups[g].newcomers) vouched.push_back(fmt::format("10.9.0.{}", g + 2));
    }
    ASSERT_EQ(slots, ALL) << "the groups fill the table";
    state->vouched.assign(vouched);

    std::vector<std::vector<std::pair<TableConnection, Kind>>> held(row.groups.size());
    for (std::size_t g = 0; g < row.groups.size(); ++g) {
      const Group& group = row.groups[g];
      const std::string peer = group.newcomers ? newcomer : fmt::format("10.9.0.{}", g + 2);
      for (std::uint32_t i = 0; i < group.count; ++i) {
        const Kind kind = i == 0 ? group.first.value_or(group.kind) : group.kind;
        held[g].emplace_back(pairs.admit(table, peer, kind), kind);
        clock->advance(1ms);  // in the order they came, the first oldest
        ASSERT_TRUE(held[g].back().first.place) << "group " << g << ", connection " << i << " was refused";
      }
    }
    // Past the grace of answers just begun, and past a progress window.
    clock->advance(ConnectionTable::ANSWER_GRACE + state->limits.progress_window);

    const TableConnection admitted = pairs.admit(table, newcomer);
    EXPECT_EQ(admitted.place.has_value(), row.cut.has_value());
    EXPECT_EQ(state->active_connections.load(), ALL);
    std::size_t cut = 0;
    for (std::size_t g = 0; g < held.size(); ++g) {
      const Group& group = row.groups[g];
      for (const auto& [c, kind] : held[g]) {
        if (!c.cut()) continue;
        ++cut;
        EXPECT_TRUE(row.cut && group.count == row.cut->holding && kind == row.cut->kind &&
                    group.vouched == row.cut->vouched)
            << "cut: group " << g << " of " << group.count << (group.vouched ? ", vouched" : "") << ", kind "
            << static_cast<int>(kind);
      }
    }
    EXPECT_EQ(cut, row.cut ? 1u : 0u);
  }
}

// Once the share stops, the table admits nobody and every connection it
// holds reads the end of its stream, whatever it was doing.
TEST(ShareConnectionTable, TheStopShutsEveryConnectionAndAdmitsNoMore) {
  const auto state = std::make_shared<HttpServerState>();
  ConnectionTable table(state, std::make_shared<ManualClock>());
  LoopbackPairs pairs;
  std::vector<TableConnection> held;
  for (const Kind kind : {Kind::waiting, Kind::slow, Kind::fast, Kind::closing}) {
    held.push_back(pairs.admit(table, "192.168.1.20", kind));
    ASSERT_TRUE(held.back().place);
  }
  state->stop.raise();
  for (const TableConnection& c : held) {
    char byte = 0;
    EXPECT_EQ(::recv(c.near.get(), &byte, 1, MSG_DONTWAIT), 0) << "the receiving side is still open";
  }
  EXPECT_FALSE(pairs.admit(table, "192.168.1.21").place);
  EXPECT_EQ(state->active_connections.load(), held.size());
}

}  // namespace
}  // namespace lorvey
