// Connection-level behaviour of the server on loopback: the request time
// limit, the idle limit, the send time-out, the connection table and the
// stop. Time limits are shortened so the tests run in well under a
// second each.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "share/http/connection_table.h"
#include "share/http/share_socket.h"
#include "share/share_harness.h"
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
  ASSERT_TRUE(idle.closed_by_server(test::scaled(3s)));
  const auto waited = steady::now() - idle.began();
  EXPECT_GE(waited, 350ms);
  EXPECT_LT(waited, test::scaled(1500ms));

  // The limit is per request: a connection that asks often stays open. (Its
  // first request at once: that one's time runs from the connection's start.)
  RawClient busy(server.port());
  for (int i = 0; i < 5; ++i) {
    if (i > 0) std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(busy.exchange(get("/x"))) << i;
  }
}

// Sends `request` one byte every 25 ms; how long from the connect until
// the server closed the connection, or nothing when it never did (nor
// answered). `sent`: the bytes that went out before the close.
std::optional<steady::duration> trickle(RawClient& client, std::string_view request, std::size_t& sent) {
  const auto start = client.began();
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

// Sends `bytes` one every 25 ms; false when a send failed.
bool send_slowly(RawClient& client, std::string_view bytes) {
  for (const char byte : bytes) {
    std::this_thread::sleep_for(25ms);
    if (!client.send(std::string_view(&byte, 1))) return false;
  }
  return true;
}

TEST(HttpConnections, ANewConnectionsFirstHeadHasAShortTime) {
  ShareHarness server(ShareHttpLimits{3000ms, 3000ms, 10000ms, 300ms});
  {
    SCOPED_TRACE("silent");
    RawClient client(server.port());
    ASSERT_TRUE(client.closed_by_server(test::scaled(3s)));
    EXPECT_GE(steady::now() - client.began(), 250ms);
    EXPECT_LT(steady::now() - client.began(), test::scaled(1500ms));
  }
  {
    SCOPED_TRACE("head trickled");
    RawClient client(server.port());
    std::size_t sent = 0;
    const std::string request = get("/x");  // 36 bytes: 900 ms
    const auto closed_after = trickle(client, request, sent);
    ASSERT_TRUE(closed_after);
    EXPECT_GE(*closed_after, 250ms);
    EXPECT_LT(sent, request.size());
  }
  {
    SCOPED_TRACE("whole head, slow body: the body has the request's time");
    RawClient client(server.port());
    ASSERT_TRUE(client.send("POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 20\r\n\r\n"));
    ASSERT_TRUE(send_slowly(client, std::string(20, 'b')));  // 500 ms
    const auto a = client.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, "404 Not Found");
  }
  {
    SCOPED_TRACE("kept alive: a later head has the request's time");
    RawClient client(server.port());
    ASSERT_TRUE(client.exchange(get("/x")));
    ASSERT_TRUE(send_slowly(client, get("/y")));
    const auto a = client.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, "404 Not Found");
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

// Whether the server has reset the connection (or closed it) without its
// peer reading the rest.
bool reset_by_server(const RawClient& c) {
  pollfd p{c.fd(), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// What a connection held open by a test has done so far.
enum class Held {
  kept,      // had one answer and waits for its next request
  streamed,  // had a media file and waits for its next request
  silent,    // sent nothing
  partial,   // sent part of a request head
  paused,    // took the first 2 MiB of a large file and stopped reading it
};

// Opens `count` connections from `peer` that each did `what`, in the order
// they began to wait.
void hold(ShareHarness& server, int peer, int count, Held what, std::vector<std::unique_ptr<RawClient>>& into) {
  for (int i = 0; i < count; ++i) {
    const auto before_idle = server.state().idle_connections.load();
    const auto before = server.state().active_connections.load();
    into.push_back(std::make_unique<RawClient>(server.port(), "127.0.0.1", peer_ip(peer)));
    RawClient& c = *into.back();
    if (what == Held::paused) {
      ASSERT_TRUE(c.send(get("/media/big.mkv")));
      ASSERT_TRUE(c.read_answer(true));
      ASSERT_EQ(c.read_bytes(2 << 20).size(), std::size_t{2} << 20);
      // The writer waits for room and looks at what its peer took.
      std::this_thread::sleep_for(test::scaled(600ms));
    } else if (what == Held::kept || what == Held::streamed) {
      const auto a = c.exchange(get(what == Held::kept ? "/x" : "/media/clip.mkv"));
      ASSERT_TRUE(a);
      ASSERT_EQ(a->status, what == Held::kept ? "404 Not Found" : "200 OK");
      ASSERT_TRUE(eventually([&] { return server.state().idle_connections.load() == before_idle + 1; }));
    } else {
      if (what == Held::partial) {
        ASSERT_TRUE(c.send("GET /x HTTP/1.1\r\n"));
      }
      ASSERT_TRUE(eventually([&] { return server.state().active_connections.load() == before + 1; }));
    }
  }
}

// What a held connection sends to have an answer.
std::string rest_of_request(Held what) { return what == Held::partial ? "Host: 127.0.0.1\r\n\r\n" : get("/x"); }

TEST(HttpConnections, NewConnectionsTakeThePlaceOfOneNotAnswering) {
  struct Group {
    int peer;
    int count;
    Held what = Held::kept;
  };
  const struct {
    const char* name;
    std::vector<Group> held;
    int new_peer;
    int new_count;
    std::vector<std::size_t> ended;  // of the held ones, in the order they began to wait
  } cases[] = {
      {"a TV's thumbnails, then ten at once", {{1, 8}}, 1, 10, {0, 1}},
      {"four hosts hold every slot, a fifth comes", {{1, 8}, {2, 8}, {3, 8}, {4, 8}}, 5, 1, {0}},
      {"at the slot limit a host's own go first", {{1, 8}, {2, 8}, {3, 8}, {4, 8}}, 3, 2, {16, 17}},
      {"a host at its own limit ends its own", {{1, 16}, {2, 16}}, 2, 3, {16, 17, 18}},
      {"two hosts of silent connections", {{1, 16, Held::silent}, {2, 16, Held::silent}}, 3, 2, {0, 16}},
      {"three hosts of heads never finished",
       {{1, 11, Held::partial}, {2, 11, Held::partial}, {3, 10, Held::partial}},
       4,
       3,
       {0, 11, 1}},
      {"the host holding the most gives way before the longest waiting",
       {{1, 4}, {2, 12, Held::silent}, {3, 16}},
       4,
       1,
       {16}},
      {"a paused stream gives way last, at its host's limit too",
       {{1, 1, Held::streamed}, {1, 15}, {2, 16, Held::silent}},
       1,
       2,
       {1, 2}},
      {"a stream paused within one range gives way last, at its host's limit too",
       {{1, 1, Held::paused}, {1, 15}, {2, 16, Held::silent}},
       1,
       2,
       {1, 2}},
      {"a paused stream gives way last to another host",
       {{1, 1, Held::streamed}, {2, 15, Held::partial}, {3, 16, Held::silent}},
       4,
       2,
       {16, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShareHarness server;
    server.put("clip.mkv", "a short film");
    std::filesystem::resize_file(server.put("big.mkv", ""), std::uint64_t{1} << 30);  // a hole: no disk
    std::vector<std::unique_ptr<RawClient>> held;
    std::vector<Held> kinds;
    for (const auto& g : c.held) {
      hold(server, g.peer, g.count, g.what, held);
      kinds.resize(held.size(), g.what);
    }

    // All connect before any asks, as a player opening ranges at once does.
    std::vector<std::unique_ptr<RawClient>> fresh;
    for (int i = 0; i < c.new_count; ++i) {
      fresh.push_back(std::make_unique<RawClient>(server.port(), "127.0.0.1", peer_ip(c.new_peer)));
      ASSERT_TRUE(fresh.back()->send(get("/desc.xml")));
    }
    int answered = 0;
    for (auto& f : fresh) {
      const auto a = f->read_answer();
      answered += a && a->status == "200 OK";
    }
    EXPECT_EQ(answered, c.new_count);

    for (std::size_t i = 0; i < held.size(); ++i) {
      const bool ended = std::find(c.ended.begin(), c.ended.end(), i) != c.ended.end();
      if (kinds[i] == Held::paused) {
        EXPECT_EQ(reset_by_server(*held[i]), ended) << "held connection " << i;
      } else if (ended) {
        EXPECT_TRUE(held[i]->closed_by_server()) << "held connection " << i;
      } else {
        EXPECT_TRUE(held[i]->exchange(rest_of_request(kinds[i]))) << "held connection " << i;
      }
    }
    EXPECT_EQ(server.state().active_connections.load(), held.size() - c.ended.size() + fresh.size());
  }
}

// A connection whose last answer went out waits a while for its peer's
// close; it gives way before any other, even one of the address holding
// the most slots.
TEST(HttpConnections, AClosingConnectionGivesWayFirst) {
  ShareHttpLimits limits;
  limits.first_head_time = 30s;            // the silent ones stay
  limits.close_linger = test::scaled(5s);  // its peer never closes: it stays closing this long
  ShareHarness server(limits);
  std::vector<std::unique_ptr<RawClient>> held;
  hold(server, 1, 16, Held::silent, held);
  hold(server, 2, 15, Held::kept, held);
  RawClient closing(server.port(), "127.0.0.1", peer_ip(2));
  const auto last = closing.exchange(get("/x", "Connection: close\r\n"));
  ASSERT_TRUE(last);
  ASSERT_EQ(last->header("Connection"), "close");
  // The answer reaches the peer before its connection is marked closing;
  // the server's half-close comes after, so once it is seen the
  // connection is closing.
  ASSERT_TRUE(closing.closed_by_server(test::scaled(1s)));
  ASSERT_EQ(server.state().active_connections.load(), 32u);

  RawClient fresh(server.port(), "127.0.0.1", peer_ip(3));
  const auto a = fresh.exchange(get("/desc.xml"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, "200 OK");
  for (std::size_t i = 0; i < held.size(); ++i)
    EXPECT_TRUE(held[i]->exchange(rest_of_request(i < 16 ? Held::silent : Held::kept))) << i;
}

// Connections of peers `first` and on, `each` from one peer, each asking
// for `path` with a receive buffer of `receive_buffer` bytes; none read yet.
std::vector<std::unique_ptr<RawClient>> streams(ShareHarness& server, int first, int count, int each,
                                                const std::string& path, int receive_buffer = 4096) {
  std::vector<std::unique_ptr<RawClient>> opened;
  for (int i = 0; i < count; ++i) {
    opened.push_back(
        std::make_unique<RawClient>(server.port(), "127.0.0.1", peer_ip(first + i / each), receive_buffer));
    EXPECT_TRUE(opened.back()->send(get(path)));
    EXPECT_TRUE(opened.back()->read_answer(true));
  }
  return opened;
}

std::size_t count_reset(const std::vector<std::unique_ptr<RawClient>>& all) {
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [](const auto& c) { return reset_by_server(*c); }));
}

// Reads what waits on each connection, a little at a time, until stopped:
// peers that take their streams as fast as they come, but `paused` one.
class SteadyReaders {
 public:
  explicit SteadyReaders(std::vector<std::unique_ptr<RawClient>>& all)
      : thread_([&all, this] {
          std::vector<char> buf(32 << 10);
          while (!stop_) {
            for (std::size_t i = 0; i < all.size(); ++i)
              if (static_cast<int>(i) != paused_) (void)::recv(all[i]->fd(), buf.data(), buf.size(), MSG_DONTWAIT);
            std::this_thread::sleep_for(10ms);
          }
        }) {}
  ~SteadyReaders() {
    stop_ = true;
    thread_.join();
  }
  void pause(int i) { paused_ = i; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> paused_{-1};
  std::thread thread_;
};

// Descriptors open in this process.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator{}));
}

// Refused connections wait for their peer's close, holding a descriptor
// each, but only so many: past that, the oldest goes, so peers that never
// close cannot hold the share's descriptors without end.
TEST(HttpConnections, RefusedConnectionsLingerUpToTheirCap) {
  ShareHttpLimits limits;
  limits.close_linger = 60s;  // none ends by its time
  ShareHarness server(limits);
  std::filesystem::resize_file(server.put("big.mkv", ""), std::uint64_t{1} << 30);  // a hole: no disk
  auto busy = streams(server, 1, 16, 16, "/media/big.mkv", 32 << 10);
  SteadyReaders readers(busy);
  std::this_thread::sleep_for(ConnectionTable::ANSWER_GRACE * 2);
  const std::size_t before = open_descriptors();
  constexpr std::size_t REFUSED = 100, CAP = 64;
  std::vector<std::unique_ptr<RawClient>> refused;
  for (std::size_t i = 0; i < REFUSED; ++i) {
    refused.push_back(std::make_unique<RawClient>(server.port(), "127.0.0.1", peer_ip(1)));
    const auto a = refused.back()->exchange(get("/desc.xml"));
    ASSERT_TRUE(a) << i;
    ASSERT_EQ(a->status, "503 Service Unavailable") << i;
  }
  // Each refused peer holds its own descriptor here; the share at most CAP.
  EXPECT_LE(open_descriptors(), before + REFUSED + CAP);
  EXPECT_GE(open_descriptors(), before + REFUSED + CAP / 2) << "the refusals wait for their peers";
}

// An answering connection holds its slot while its peer takes it; once it
// takes little, it gives way as a waiting one does.
TEST(HttpConnections, AnAnswerGivesWayOnceItsPeerTakesLittleOfIt) {
  ShareHttpLimits limits;
  limits.progress_window = test::scaled(1s);
  ShareHarness server(limits);
  std::filesystem::resize_file(server.put("big.mkv", ""), std::uint64_t{1} << 30);  // a hole: no disk
  {
    SCOPED_TRACE("streams taken as they come: every slot holds against their own address's newcomer");
    auto busy = streams(server, 1, 32, 16, "/media/big.mkv", 32 << 10);
    SteadyReaders readers(busy);
    ASSERT_EQ(server.state().active_connections.load(), 32u);
    std::this_thread::sleep_for(ConnectionTable::ANSWER_GRACE * 2);
    for (int peer : {1, 2}) {
      RawClient refused(server.port(), "127.0.0.1", peer_ip(peer));
      ASSERT_TRUE(refused.send(get("/desc.xml")));
      const auto a = refused.read_answer();
      ASSERT_TRUE(a) << peer;
      EXPECT_EQ(a->status, "503 Service Unavailable") << peer;
      EXPECT_EQ(a->header("Retry-After"), "1") << peer;
      EXPECT_EQ(a->header("Connection"), "close") << peer;
      EXPECT_TRUE(refused.closed_by_server()) << peer;
    }
    EXPECT_EQ(count_reset(busy), 0u);

    // One of the first address's peers stops reading: once the window
    // holds none of its reading, its connection is the one that gives way.
    readers.pause(5);
    const auto paused = steady::now();
    std::optional<test::Answer> served;
    std::unique_ptr<RawClient> next;  // kept alive: the share stays full
    while (steady::now() - paused < limits.progress_window * 3) {
      next = std::make_unique<RawClient>(server.port(), "127.0.0.1", peer_ip(1));
      served = next->exchange(get("/desc.xml"));
      if (served && served->status == "200 OK") break;
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, "200 OK");
    EXPECT_GE(steady::now() - paused, limits.progress_window / 2) << "it gave way while its peer still took much";
    EXPECT_TRUE(eventually([&] { return reset_by_server(*busy[5]); }));
    EXPECT_EQ(count_reset(busy), 1u);
    ASSERT_TRUE(eventually([&] { return server.state().active_connections.load() == 32; }));

    // A third address holding none is served at once, in the place of one
    // of an address holding the most, however fast its peers read.
    RawClient third(server.port(), "127.0.0.1", peer_ip(3));
    const auto a = third.exchange(get("/desc.xml"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, "200 OK");
    EXPECT_TRUE(eventually([&] { return count_reset(busy) + (reset_by_server(*next) ? 1 : 0) == 2; }));
  }
  ASSERT_TRUE(eventually([&] { return server.state().active_connections.load() == 0; }));
  {
    SCOPED_TRACE("streams nobody reads: the address holding the most gives way, one per newcomer");
    auto stalled = streams(server, 1, 16, 16, "/media/big.mkv");
    auto more = streams(server, 2, 12, 16, "/media/big.mkv");
    std::vector<std::unique_ptr<RawClient>> kept;
    hold(server, 4, 4, Held::kept, kept);
    std::this_thread::sleep_for(ConnectionTable::ANSWER_GRACE * 2);
    std::vector<std::unique_ptr<RawClient>> tv;
    for (int i = 0; i < 2; ++i) {
      tv.push_back(std::make_unique<RawClient>(server.port(), "127.0.0.1", peer_ip(3)));
      const auto a = tv.back()->exchange(get("/desc.xml"));
      ASSERT_TRUE(a) << i;
      EXPECT_EQ(a->status, "200 OK") << i;
    }
    EXPECT_TRUE(eventually([&] { return count_reset(stalled) == 2; }));
    EXPECT_EQ(count_reset(more), 0u);
    for (auto& k : kept) EXPECT_TRUE(k->exchange(get("/x")));
  }
}

TEST(HttpConnections, AKeptAliveConnectionWaitsItsIdleTimeThenAWholeRequestTime) {
  // The request time is the limit honoured here: stretched.
  ShareHarness server(ShareHttpLimits{test::scaled(1500ms), 1500ms, 150ms});
  RawClient quiet(server.port());
  // Timed from before the request: the idle time begins once the answer
  // is sent, which a busy client may read well after.
  const auto asked = steady::now();
  ASSERT_TRUE(quiet.exchange(get("/x")));
  ASSERT_TRUE(quiet.closed_by_server(3s));
  EXPECT_GE(steady::now() - asked, 140ms);

  // A request begun within the idle time has its whole request time from
  // its first byte, however long past the idle time it goes on.
  RawClient slow(server.port());
  ASSERT_TRUE(slow.exchange(get("/x")));
  const std::string next = get("/y");
  for (const char byte : next) {
    std::this_thread::sleep_for(20ms);  // 36 bytes: well past 150 ms, within 1.5 s stretched
    ASSERT_TRUE(slow.send(std::string_view(&byte, 1)));
  }
  const auto a = slow.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, "404 Not Found");
}

// The threads take turns accepting: every one that accepts a connection
// passes that on before serving it, so connections opened from many
// clients at once, while another sits silent, are all answered.
TEST(HttpConnections, ConnectionsOpenedAtOnceFromManyClientsAreAllAnswered) {
  ShareHarness server;
  RawClient silent(server.port());
  ASSERT_TRUE(eventually([&] { return server.state().active_connections.load() == 1; }));
  constexpr int CLIENTS = 6;
  constexpr int EACH = 30;
  std::vector<int> answered(CLIENTS, 0);
  std::vector<std::thread> clients;
  for (int c = 0; c < CLIENTS; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < EACH; ++i) {
        RawClient client(server.port(), "127.0.0.1", peer_ip(2 + c));
        const auto a = client.exchange(get("/desc.xml", "Connection: close\r\n"));
        answered[c] += a && a->status == "200 OK" && client.closed_by_server();
      }
    });
  }
  for (auto& t : clients) t.join();
  for (int c = 0; c < CLIENTS; ++c) EXPECT_EQ(answered[c], EACH) << "client " << c;
  EXPECT_TRUE(eventually([&] { return server.state().active_connections.load() == 1; }));
}

// A peer that keeps taking a long answer, a little at a time, never lets
// the writer's wait for room run out: the stop flag is still seen.
TEST(HttpConnections, StopEndsAnAnswerItsPeerKeepsTaking) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto address = test::ipv4_socket_address("127.0.0.1", 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  RawClient peer(ntohs(address.sin_port));
  ShareWriter writer(UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)));
  ASSERT_TRUE(peer.connected());

  // At most 8 MB/s: the whole answer would take 8 s or more.
  const std::string answer(64 << 20, 'a');
  std::atomic<std::size_t> taken{0};
  std::thread reader([&] {
    char buf[16 << 10];
    for (ssize_t n; (n = ::recv(peer.fd(), buf, sizeof buf, 0)) > 0;) {
      taken += static_cast<std::size_t>(n);
      std::this_thread::sleep_for(2ms);
    }
  });
  std::atomic<bool> stop{false};
  writer.set_patience(1s, &stop);
  writer.begin_answer();
  bool sent = true;
  steady::time_point ended;
  std::thread sender([&] {
    sent = writer.write_all(answer).ok();
    ended = steady::now();
    ::shutdown(writer.fd(), SHUT_RDWR);
  });
  const bool began = eventually([&] { return taken.load() >= std::size_t{1} << 20; }, 10s);
  const auto stopped = steady::now();
  stop = true;
  sender.join();
  reader.join();
  ASSERT_TRUE(began);
  EXPECT_FALSE(sent) << "the whole answer went out";
  EXPECT_LE(ended - stopped, test::scaled(1s));
  EXPECT_LT(taken.load(), answer.size());
}

// Once the share stops nothing more is answered, and no connection waits
// out its idle or request time: kept alive, part way through a request, or
// new and silent, each ends at once, and what its peer sends after the stop
// gets no answer.
TEST(HttpConnections, AStopEndsEveryConnectionAtOnceAndAnswersNothingMore) {
  ShareHttpLimits limits;
  limits.request_time = limits.idle_time = limits.first_head_time = 60s;  // none ends by its time
  ShareHarness server(limits);
  const std::string head = "GET /x HTTP/1.1\r\n";
  std::vector<std::unique_ptr<RawClient>> kept, halfway, silent;
  for (int i = 0; i < 4; ++i) {
    kept.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(kept.back()->exchange(get("/x")));
    halfway.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(halfway.back()->exchange(get("/x")));
    ASSERT_TRUE(halfway.back()->send(head));
  }
  silent.push_back(std::make_unique<RawClient>(server.port()));
  ASSERT_TRUE(eventually([&] { return server.state().active_connections.load() == 9; }));
  ASSERT_TRUE(eventually([&] { return server.state().idle_connections.load() == 4; })) << "the kept ones wait";

  const auto stopped = steady::now();
  server.stop();  // the accept loop has returned
  EXPECT_TRUE(eventually([&] { return server.state().active_connections.load() == 0; }, test::scaled(1s)))
      << server.state().active_connections.load() << " connections still open";
  EXPECT_LT(steady::now() - stopped, test::scaled(1s));
  for (auto& c : kept) {
    c->send(get("/x"));
    EXPECT_FALSE(c->read_answer(false, test::scaled(500ms))) << "a kept-alive connection was answered";
  }
  for (auto& c : halfway) {
    c->send("Host: 127.0.0.1\r\n\r\n");
    EXPECT_FALSE(c->read_answer(false, test::scaled(500ms))) << "a request read part way was answered";
  }
  silent[0]->send(get("/x"));
  EXPECT_FALSE(silent[0]->read_answer(false, test::scaled(500ms))) << "a new connection was answered";

  RawClient late(server.port());
  EXPECT_FALSE(late.connected());  // nobody listens any more
}

}  // namespace
}  // namespace lorvey
