// What one request to the media server costs on loopback, on a new
// connection each time and on one kept-alive connection: the time from
// connect to the answer's last byte, and the page faults of the whole
// process per request (the client reuses its buffer, so they are the
// server's). Two requests: the device description, which shows the
// connection's own cost, and a Browse page of 100 from a folder of 10,000
// listed videos.
//
// With "flood" (needs root): the share in a network namespace, its clients
// in another across a veth pair. Hosts hold every connection they may, each
// silent or trickling a head that never ends, and open a new one for each
// that closes; a returning TV asks for the description once a second on a
// new connection, and a player fetches 2 MiB ranges with 4 s pauses on one
// kept-alive connection (a new one when that ends), the flood from its 6th
// second. With "ssdp" (needs root): the SSDP responder with its real limits
// under fifty senders that each ask for everything 0.8 times a second, and
// two TVs asking the same from its 10th second on, one every 4 s and one
// every second.
//
//   share_connection_bench [requests]   (default 400 of each kind)
//   share_connection_bench flood [seconds for the TV, for the player]   (36 45)
//   share_connection_bench ssdp [seconds]   (30)
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "share/share_harness.h"
#include "share/ssdp.h"
#include "support/netns.h"

namespace {

using Steady = std::chrono::steady_clock;

constexpr std::size_t FILES = 10000;

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

std::string browse_request(std::size_t start) {
  const std::string body = fmt::format(
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:Browse "
      "xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>0</ObjectID>"
      "<BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>{}</StartingIndex>"
      "<RequestedCount>100</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>",
      start);
  return fmt::format(
      "POST /cd/control HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
      "SOAPAction: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\nContent-Length: {}\r\n\r\n{}",
      body.size(), body);
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

// `ask(i)` is one request; prints its median and 99th percentile time and
// the faults per request.
template <class F>
void report(const char* what, int requests, F&& ask) {
  for (int i = 0; i < 20; ++i) ask(i);  // warm up
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(requests));
  const long faults_before = minor_faults();
  for (int i = 0; i < requests; ++i) {
    const auto t0 = Steady::now();
    ask(i);
    us.push_back(std::chrono::duration<double, std::micro>(Steady::now() - t0).count());
  }
  const double faults = static_cast<double>(minor_faults() - faults_before) / requests;
  std::printf("%-38s median %9.1f us   p99 %9.1f us   %6.1f page faults/request\n", what, percentile(us, 0.5),
              percentile(us, 0.99), faults);
}

// A client as lean as can be, the same for every version of the server: it
// reads one answer by its Content-Length into a buffer kept from one
// request to the next.
class Client {
 public:
  explicit Client(std::uint16_t port) : port_(port), buf_(1 << 20) {}

  void connect() {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const auto to = lorvey::test::ipv4_socket_address("127.0.0.1", port_);
    if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
      throw std::runtime_error("connect failed");
  }
  void close() { fd_.reset(); }

  void ask(const std::string& request) {
    if (::send(fd_.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      throw std::runtime_error("send failed");
    std::size_t have = 0;
    std::size_t want = 0;
    while (want == 0 || have < want) {
      const ssize_t n = ::recv(fd_.get(), buf_.data() + have, buf_.size() - have, 0);
      if (n <= 0) throw std::runtime_error("the server closed");
      have += static_cast<std::size_t>(n);
      const std::string_view got(buf_.data(), have);
      const auto end = got.find("\r\n\r\n");
      if (want != 0 || end == std::string_view::npos) continue;
      if (!got.starts_with("HTTP/1.1 200 OK\r\n")) throw std::runtime_error("not answered");
      const auto at = got.find("Content-Length: ");
      if (at == std::string_view::npos || at > end) throw std::runtime_error("no length");
      want = end + 4 + std::strtoull(buf_.data() + at + 16, nullptr, 10);
      if (want > buf_.size()) throw std::runtime_error("answer too big");
    }
  }

 private:
  std::uint16_t port_;
  lorvey::UniqueFd fd_;
  std::vector<char> buf_;
};

// ---- floods, in network namespaces ----

using lorvey::test::RawClient;
using namespace std::chrono_literals;

constexpr const char* SHARE_IP = "10.7.0.1";
constexpr const char* TV_IP = "10.7.0.3";

// The share's namespace and the clients' one, `count` client addresses
// 10.7.0.<first> on added to the clients' side.
struct Lan {
  Lan(int first, int count) : lan({"10.7.0"}) {
    if (!lan.ok()) throw std::runtime_error("no namespaces: " + lan.error);
    for (const char* ip : {TV_IP, "10.7.0.4"}) add(ip);
    for (int i = first; i < first + count; ++i) add("10.7.0." + std::to_string(i));
  }
  void add(const std::string& ip) {
    if (!lan.tvs.ip({"addr", "add", ip + "/24", "dev", "b1"})) throw std::runtime_error("cannot add " + ip);
  }
  lorvey::test::TestLan lan;
};

// Hosts that each keep `each` connections open, silent or sending a byte of
// a head every 100 ms, and open a new one for each that closes.
class ConnectionFlood {
 public:
  ConnectionFlood(std::uint16_t port, int hosts, int each, bool silent) {
    for (int h = 0; h < hosts; ++h)
      hosts_.push_back(std::make_unique<lorvey::test::HoldingHost>(port, SHARE_IP, "10.7.0." + std::to_string(11 + h),
                                                                   each, silent));
  }
  int opened() const {
    int n = 0;
    for (const auto& h : hosts_) n += h->opened();
    return n;
  }

 private:
  std::vector<std::unique_ptr<lorvey::test::HoldingHost>> hosts_;
};

struct FloodCase {
  const char* name;
  int hosts;
  int each;
  bool silent;
};

// The TV's answers: a description once a second on a new connection.
void returning_tv(std::uint16_t port, const FloodCase& c, int seconds) {
  std::unique_ptr<ConnectionFlood> flood;
  if (c.hosts > 0) flood = std::make_unique<ConnectionFlood>(port, c.hosts, c.each, c.silent);
  std::this_thread::sleep_for(2s);
  int ok = 0, busy = 0, none = 0;
  const auto start = Steady::now();
  for (int i = 0; i < seconds; ++i) {
    std::this_thread::sleep_until(start + std::chrono::seconds(i));
    RawClient tv(port, SHARE_IP, TV_IP);
    const auto a = tv.connected() ? tv.exchange(lorvey::test::get("/desc.xml")) : std::nullopt;
    if (!a) {
      ++none;
    } else if (a->status == "200 OK") {
      ++ok;
    } else {
      ++busy;
    }
  }
  std::printf("  %-36s TV: %2d of %d answered 200, %2d refused, %2d unanswered   (flood opened %d)\n", c.name, ok,
              seconds, busy, none, flood ? flood->opened() : 0);
}

// The player's chunks: 2 MiB ranges with 4 s pauses on one kept-alive
// connection, a new one after an end or a refusal (and a second's wait).
void paused_player(std::uint16_t port, const FloodCase& c, int seconds) {
  constexpr std::size_t CHUNK = 2 << 20;
  constexpr std::size_t CHUNKS = 32;
  std::unique_ptr<ConnectionFlood> flood;
  std::unique_ptr<RawClient> player;
  int chunks = 0, failed = 0, connections = 0;
  double first_failure = -1;
  const auto start = Steady::now();
  for (std::size_t i = 0; Steady::now() - start < std::chrono::seconds(seconds);) {
    if (!flood && c.hosts > 0 && Steady::now() - start >= 6s)
      flood = std::make_unique<ConnectionFlood>(port, c.hosts, c.each, c.silent);
    if (!player) {
      player = std::make_unique<RawClient>(port, SHARE_IP, TV_IP);
      ++connections;
    }
    const std::size_t from = (i % CHUNKS) * CHUNK;
    const auto a = player->exchange(
        lorvey::test::get("/media/film.mkv", fmt::format("Range: bytes={}-{}\r\n", from, from + CHUNK - 1)));
    if (a && a->status == "206 Partial Content" && a->body.size() == CHUNK) {
      ++chunks;
      ++i;
      std::this_thread::sleep_for(4s);
      continue;
    }
    if (first_failure < 0) first_failure = std::chrono::duration<double>(Steady::now() - start).count();
    ++failed;
    player.reset();
    std::this_thread::sleep_for(1s);
  }
  std::printf("  %-36s player: %2d chunks in %d s, %2d failed, %d connections", c.name, chunks, seconds, failed,
              connections);
  if (first_failure >= 0) std::printf(", first failure at %.1f s", first_failure);
  std::printf("\n");
}

int flood_main(int tv_seconds, int player_seconds) {
  Lan net(11, 4);
  std::unique_ptr<lorvey::test::ShareHarness> server;
  {
    auto inside = net.lan.host.enter();
    server = std::make_unique<lorvey::test::ShareHarness>(lorvey::ShareHttpLimits{}, SHARE_IP);
  }
  std::filesystem::resize_file(server->put("film.mkv", ""), std::uintmax_t{64} << 20);  // a hole: no disk
  auto inside = net.lan.tvs.enter();
  const FloodCase cases[] = {
      {"no flood", 0, 0, true},
      {"one host, 32 silent", 1, 32, true},
      {"two hosts, 16 silent each", 2, 16, true},
      {"three hosts, 11 silent each", 3, 11, true},
      {"two hosts, 16 trickling each", 2, 16, false},
      {"three hosts, 11 trickling each", 3, 11, false},
      {"four hosts, 8 trickling each", 4, 8, false},
  };
  std::printf("the share at %s, clients across a veth pair\n", SHARE_IP);
  for (const auto& c : cases) {
    returning_tv(server->port(), c, tv_seconds);
    std::this_thread::sleep_for(2s);  // the flood's connections end
    paused_player(server->port(), c, player_seconds);
    std::this_thread::sleep_for(2s);
  }
  server.reset();
  return 0;
}

// A UDP socket on the clients' side that sends searches to the share.
class SsdpSender {
 public:
  explicit SsdpSender(const std::string& from) {
    fd_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const auto self = lorvey::test::ipv4_socket_address(from, 0);
    if (!fd_.valid() || ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0)
      throw std::runtime_error("cannot bind " + from);
  }
  std::size_t send(const std::string& text) const {
    const auto to = lorvey::test::ipv4_socket_address(SHARE_IP, 1900);
    const ssize_t n =
        ::sendto(fd_.get(), text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  // Bytes and datagrams of what waits, read without waiting.
  std::pair<std::size_t, int> drain() const {
    std::pair<std::size_t, int> got{0, 0};
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT)) > 0; ++got.second)
      got.first += static_cast<std::size_t>(n);
    return got;
  }
  int fd() const { return fd_.get(); }

 private:
  lorvey::UniqueFd fd_;
};

int ssdp_main(int seconds) {
  constexpr int SENDERS = 50;
  Lan net(100, SENDERS);
  const std::string uuid = "01234567-89ab-4def-a123-456789abcdef";
  std::atomic<bool> stop{false};
  std::thread responder;
  lorvey::UniqueFd socket;
  {
    auto inside = net.lan.host.enter();
    auto fd = lorvey::open_ssdp_socket(lorvey::test::ipv4(SHARE_IP));
    if (!fd) throw std::runtime_error(fd.error());
    socket = std::move(*fd);
    responder = std::thread([&] {
      lorvey::run_ssdp_responder(socket.get(), lorvey::SsdpIdentity{uuid, "http://10.7.0.1:8200"}, stop);
    });
  }
  auto inside = net.lan.tvs.enter();
  const std::string search =
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 5\r\nST: ssdp:all\r\n\r\n";
  std::vector<std::unique_ptr<SsdpSender>> senders;
  for (int i = 0; i < SENDERS; ++i)
    senders.push_back(std::make_unique<SsdpSender>("10.7.0." + std::to_string(100 + i)));
  struct Tv {
    const char* name;
    SsdpSender socket;
    std::chrono::milliseconds every;
    int asked = 0, full = 0;
    std::size_t in = 0, out = 0;
  };
  Tv tvs[] = {{"a TV asking every 4 s", SsdpSender(TV_IP), 4000ms},
              {"a TV asking every second", SsdpSender("10.7.0.4"), 1000ms}};
  std::size_t in = 0, out = 0;
  int searches = 0, answers = 0;
  const auto start = Steady::now();
  const auto gap = std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(1.0 / (0.8 * SENDERS)));
  auto next = start;
  std::vector<Steady::time_point> tv_next(std::size(tvs), start + 10s);  // the flood in its steady state
  std::vector<Steady::time_point> tv_asked(std::size(tvs));
  std::vector<int> tv_heard(std::size(tvs), -1);
  for (std::size_t i = 0; Steady::now() - start < std::chrono::seconds(seconds); ++i) {
    in += senders[i % SENDERS]->send(search);
    ++searches;
    for (auto& s : senders) {
      const auto [bytes, count] = s->drain();
      out += bytes;
      answers += count;
    }
    for (std::size_t t = 0; t < std::size(tvs); ++t) {
      Tv& tv = tvs[t];
      const auto [bytes, count] = tv.socket.drain();
      tv.out += bytes;
      if (tv_heard[t] >= 0) tv_heard[t] += count;
      if (tv_heard[t] >= 0 && Steady::now() - tv_asked[t] > 500ms) {
        tv.full += tv_heard[t] == 5;
        tv_heard[t] = -1;
      }
      if (Steady::now() >= tv_next[t] && tv_heard[t] < 0) {
        tv.in += tv.socket.send(search);
        ++tv.asked;
        tv_asked[t] = Steady::now();
        tv_heard[t] = 0;
        tv_next[t] += tv.every;
      }
    }
    next += gap;
    std::this_thread::sleep_until(next);
  }
  std::this_thread::sleep_for(300ms);
  for (auto& s : senders) out += s->drain().first;
  stop = true;
  responder.join();
  std::printf("%d senders, ssdp:all 0.8 times a second each, %d s, the responder's real limits\n", SENDERS, seconds);
  std::printf("  the senders: %d searches, %zu bytes in; %d answers, %zu bytes out: %.2f x\n", searches, in, answers,
              out, static_cast<double>(out) / static_cast<double>(in));
  std::size_t all_in = in, all_out = out;
  for (const Tv& tv : tvs) {
    std::printf("  %-26s %2d of %2d searches answered in full\n", tv.name, tv.full, tv.asked);
    all_in += tv.in;
    all_out += tv.out;
  }
  std::printf("  everybody: %zu bytes in, %zu bytes out: %.2f x\n", all_in, all_out,
              static_cast<double>(all_out) / static_cast<double>(all_in));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const auto number = [&](int at, int otherwise) { return argc > at ? std::max(1, std::atoi(argv[at])) : otherwise; };
  if (mode == "flood") return flood_main(number(2, 36), number(3, 45));
  if (mode == "ssdp") return ssdp_main(number(2, 30));
  const int requests = number(1, 400);

  lorvey::test::ShareHarness server;
  for (std::size_t i = 0; i < FILES; ++i)
    std::ofstream(server.root() / fmt::format("Clip {:05}.mp4", (i * 7919) % FILES));

  const std::string desc = lorvey::test::get("/desc.xml");
  std::vector<std::string> pages;
  for (std::size_t start = 0; start < FILES; start += 100) pages.push_back(browse_request(start));
  const auto page = [&](int i) -> const std::string& { return pages[static_cast<std::size_t>(i) % pages.size()]; };

  std::printf("folder of %zu videos; %d requests of each kind\n", FILES, requests);
  Client client(server.port());
  report("description, new connection", requests, [&](int) {
    client.connect();
    client.ask(desc);
    client.close();
  });
  client.connect();
  report("description, kept alive", requests, [&](int) { client.ask(desc); });
  report("Browse page of 100, new connection", requests, [&](int i) {
    client.connect();
    client.ask(page(i));
    client.close();
  });
  client.connect();
  report("Browse page of 100, kept alive", requests, [&](int i) { client.ask(page(i)); });
  return 0;
}
