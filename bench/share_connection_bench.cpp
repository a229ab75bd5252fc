// What one request to the media server costs on loopback, on a new
// connection each time and on one kept-alive connection: the time from
// connect to the answer's last byte, and the page faults of the whole
// process per request (the client reuses its buffer, so they are the
// server's). Two requests: the device description, which shows the
// connection's own cost, and a Browse page of 100 from a folder of 10,000
// listed videos.
//
// With "flood" (needs root): the share in a child process inside a network
// namespace, its clients in another across a veth pair. For each case,
// hosts hold every connection they may and open a new one for each that
// closes: silent, trickling a head that never ends, or whole GETs of a
// 1 GiB file read 1 or 64 bytes a second with a 4 KiB receive buffer, 32
// KiB or 57 KB a second with a 512 KiB one, or never (and, in one case,
// all closed and opened anew every 25 s). A
// returning TV asks for the description once a second on a new
// connection, the flood from 2 s before (LORVEY_BENCH_TV: other times); a player fetches 2 MiB ranges
// with 4 s pauses on one kept-alive connection (a new one when that ends),
// the flood from its 6th second. Then fifty hosts of sixty silent
// connections each for 30 s, with the share's highest thread and
// descriptor counts, and with no flood a TV's stream paused for 60 s after
// 8 MiB and read on, its bytes checked. A name part as the fourth argument
// picks the cases. With LORVEY_SHARE_TARGET="ip port pid folder" the floods
// go to a running program instead, from this process's namespace, whose
// client addresses (10.7.0.3, .4, .11 to .200) must be there. With "ssdp"
// (needs root): a fresh share for each mix of other senders (none; a few
// or fifty addresses asking for everything; two hundred addresses in turn
// asking for the root device, for everything, or for the media server
// while a TV that browsed the share searches), and a TV searching for the
// media server in bursts: the bytes of searches and answers on the
// clients' link, the TV's bursts answered, the alive announcements. The
// share is its threads in the bench, or the real program named, its share
// started from the tray. With "ssdp-tv": the program connected to a
// stand-in TV, and for each mix (none; addresses in turn or fixed senders
// asking for everything; a crowd cycling through 5,000 addresses) the TV's
// searches for everything and for the root device answered in full, first
// searches of every kind from new addresses with nobody else about, and
// the others' bytes in and out. With "stop" (needs root): the TV's kept-
// alive and half-read connections across the veth pair when the share
// stops, and what a Browse on each gets after. With "chunk-ext": one
// chunked POST of size lines with long extensions, and what the share
// takes before it refuses it.
//
//   share_connection_bench [requests]   (default 400 of each kind)
//   share_connection_bench flood [seconds for the TV, for the player] [case]   (40 45)
//   share_connection_bench ssdp [TV bursts per mix [program]]   (20)
//   share_connection_bench ssdp-tv [TV searches per mix [program [mix]]]   (12)
//   share_connection_bench clients [addresses]   (20000)
//   share_connection_bench stop [program]
//   share_connection_bench chunk-ext [extension bytes]   (4000)
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "share/share_harness.h"
#include "share/share_threads.h"
#include "share/ssdp/ssdp_responder.h"
#include "support/fake_tv.h"
#include "support/netns.h"
#include "tray_share.h"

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
constexpr std::uint64_t BIG_FILE = std::uint64_t{1} << 30;       // what the readers ask for
constexpr std::uint64_t FILM_FILE = std::uint64_t{64} << 20;     // the player's
constexpr std::uint64_t PATTERN_FILE = std::uint64_t{32} << 20;  // the paused TV's, every byte told apart

std::string client_ip(int n) { return "10.7.0." + std::to_string(n); }

// The byte of the paused TV's file at `at`: the low bytes of the position of
// its 8-byte word, so a byte out of place shows.
char pattern_byte(std::uint64_t at) { return static_cast<char>(((at / 8) >> (8 * (at % 8 % 4))) & 0xff); }

// The share's namespace and the clients' one, client addresses 10.7.0.3,
// .4 and from .11 to .200 on the clients' side.
struct Lan {
  // The clients 10.7.0.<first> to <first + count - 1> besides the TV's.
  explicit Lan(int first = 11, int count = 190) : lan({"10.7.0"}) {
    if (!lan.ok()) throw std::runtime_error("no namespaces: " + lan.error);
    add(TV_IP);
    add("10.7.0.4");
    for (int i = first; i < first + count; ++i) add(client_ip(i));
    // LORVEY_BENCH_MTU: the link's MTU (65535, about loopback's, makes a slow
    // reader's sends few and large).
    if (const char* mtu = std::getenv("LORVEY_BENCH_MTU"))
      if (!lan.host.ip({"link", "set", "a1", "mtu", mtu}) || !lan.tvs.ip({"link", "set", "b1", "mtu", mtu}))
        throw std::runtime_error(std::string("cannot set the MTU ") + mtu);
  }
  void add(const std::string& ip) {
    if (!lan.tvs.ip({"addr", "add", ip + "/24", "dev", "b1"})) throw std::runtime_error("cannot add " + ip);
  }
  lorvey::test::TestLan lan;
};

// The share the floods go to: the accept loop in a child process of this
// one inside the share's namespace, or (LORVEY_SHARE_TARGET="ip port pid
// folder") a running program reached from the namespace this bench runs in,
// whose client addresses are already there.
class Target {
 public:
  Target() {
    if (const char* given = std::getenv("LORVEY_SHARE_TARGET")) {
      std::istringstream in(given);
      std::string folder;
      in >> ip_ >> port_ >> pid_ >> folder;
      if (!in) throw std::runtime_error("LORVEY_SHARE_TARGET: \"ip port pid folder\"");
      put_files(folder);
      return;
    }
    lan_ = std::make_unique<Lan>();
    ip_ = SHARE_IP;
    int port_pipe[2], hold_pipe[2];
    if (::pipe2(port_pipe, O_CLOEXEC) != 0 || ::pipe2(hold_pipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("no fork");
    if (pid_ == 0) {
      ::close(port_pipe[0]);
      ::close(hold_pipe[1]);
      {
        auto inside = lan_->lan.host.enter();
        lorvey::test::ShareHarness server(lorvey::ShareHttpLimits{}, SHARE_IP);
        // As the program vouches for the TV it drives.
        server.state().vouched.assign({TV_IP});
        put_files(server.root());
        const std::string port = std::to_string(server.port()) + "\n";
        if (::write(port_pipe[1], port.data(), port.size()) < 0) _exit(1);
        char c;
        while (::read(hold_pipe[0], &c, 1) > 0) {
        }
      }
      _exit(0);
    }
    ::close(port_pipe[1]);
    ::close(hold_pipe[0]);
    hold_ = hold_pipe[1];
    char buf[16] = {};
    if (::read(port_pipe[0], buf, sizeof buf - 1) <= 0) throw std::runtime_error("the share did not start");
    ::close(port_pipe[0]);
    port_ = static_cast<std::uint16_t>(std::atoi(buf));
    inside_.emplace(lan_->lan.tvs);
  }
  ~Target() {
    if (hold_ < 0) return;
    inside_.reset();
    ::close(hold_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  const std::string& ip() const { return ip_; }
  std::uint16_t port() const { return port_; }
  // The share process's threads and open descriptors now.
  std::pair<int, int> counts() const {
    const auto entries = [&](const char* what) {
      int n = 0;
      std::error_code ec;
      for (std::filesystem::directory_iterator it(fmt::format("/proc/{}/{}", pid_, what), ec), end; !ec && it != end;
           it.increment(ec))
        ++n;
      return n;
    };
    return {entries("task"), entries("fd")};
  }

 private:
  static void put_files(const std::filesystem::path& folder) {
    std::filesystem::resize_file(make(folder / "film.mkv"), FILM_FILE);  // holes: no disk
    std::filesystem::resize_file(make(folder / "big.mkv"), BIG_FILE);
    std::ofstream out(folder / "pattern.mkv", std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, '\0');
    for (std::uint64_t at = 0; at < PATTERN_FILE; at += block.size()) {
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = pattern_byte(at + i);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  static std::filesystem::path make(const std::filesystem::path& path) {
    std::ofstream touch(path, std::ios::binary | std::ios::trunc);
    return path;
  }

  std::unique_ptr<Lan> lan_;
  std::optional<lorvey::test::NetNs::Scope> inside_;
  std::string ip_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  int hold_ = -1;
};

// Hosts that each keep `each` connections open, silent or sending a byte of
// a head every 100 ms, and open a new one for each that closes.
class ConnectionFlood {
 public:
  ConnectionFlood(const Target& to, int hosts, int each, bool silent) {
    for (int h = 0; h < hosts; ++h)
      hosts_.push_back(
          std::make_unique<lorvey::test::HoldingHost>(to.port(), to.ip(), client_ip(11 + h), each, silent));
  }
  int opened() const {
    int n = 0;
    for (const auto& h : hosts_) n += h->opened();
    return n;
  }

 private:
  std::vector<std::unique_ptr<lorvey::test::HoldingHost>> hosts_;
};

// Hosts that each keep `each` whole GETs of the 1 GiB file open, reading
// `rate` bytes a second of each (none: never), and open a new one for each that the share closed; with
// `reopen`, all are closed and opened anew that often.
class ReadingFlood {
 public:
  ReadingFlood(const Target& to, int hosts, int each, std::size_t rate, std::chrono::seconds reopen) {
    for (int h = 0; h < hosts; ++h)
      hosts_.push_back(std::make_unique<lorvey::test::ReadingHost>(to.port(), to.ip(), client_ip(11 + h), each, rate,
                                                                   "/media/big.mkv", reopen));
  }
  int opened() const {
    int n = 0;
    for (const auto& h : hosts_) n += h->opened();
    return n;
  }
  std::size_t read() const {
    std::size_t n = 0;
    for (const auto& h : hosts_) n += h->read();
    return n;
  }

 private:
  std::vector<std::unique_ptr<lorvey::test::ReadingHost>> hosts_;
};

struct FloodCase {
  const char* name;
  int hosts;
  int each;
  enum Kind { silent, trickling, reading } kind;
  std::size_t rate = 0;            // reading: bytes a second of each, 0 never
  std::chrono::seconds reopen{0};  // reading: all anew this often
};

// One case's flood while it lives.
class Flood {
 public:
  Flood(const Target& to, const FloodCase& c) {
    if (c.hosts == 0) return;
    if (c.kind == FloodCase::reading)
      reading_ = std::make_unique<ReadingFlood>(to, c.hosts, c.each, c.rate, c.reopen);
    else
      holding_ = std::make_unique<ConnectionFlood>(to, c.hosts, c.each, c.kind == FloodCase::silent);
  }
  std::string summary() const {
    if (reading_) return fmt::format("flood opened {}, read {} bytes", reading_->opened(), reading_->read());
    return fmt::format("flood opened {}", holding_ ? holding_->opened() : 0);
  }

 private:
  std::unique_ptr<ConnectionFlood> holding_;
  std::unique_ptr<ReadingFlood> reading_;
};

// The TV's answers: a description once a second on a new connection, the
// flood from 2 s before. With `counts`, the share's highest thread and
// descriptor counts meanwhile, above those before the flood.
void returning_tv(const Target& to, const FloodCase& c, int seconds, bool counts = false) {
  const auto [threads_before, fds_before] = to.counts();
  int threads_most = threads_before, fds_most = fds_before;
  std::atomic<bool> counting{counts};
  std::thread sampler([&] {
    while (counting) {
      const auto [threads, fds] = to.counts();
      threads_most = std::max(threads_most, threads);
      fds_most = std::max(fds_most, fds);
      std::this_thread::sleep_for(50ms);
    }
  });
  int ok = 0, busy = 0, none = 0;
  std::string flooded;
  // LORVEY_BENCH_TV="FROM EVERY": the TV's first request FROM seconds after
  // the flood's start, then one every EVERY milliseconds (2 and 1000).
  double from = 2;
  int every = 1000;
  if (const char* tv_times = std::getenv("LORVEY_BENCH_TV")) std::sscanf(tv_times, "%lf %d", &from, &every);
  {
    Flood flood(to, c);
    std::this_thread::sleep_for(std::chrono::duration<double>(from));
    const auto start = Steady::now();
    for (int i = 0; i < seconds; ++i) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(i * every));
      RawClient tv(to.port(), to.ip(), TV_IP);
      const auto a = tv.connected() ? tv.exchange(lorvey::test::get("/desc.xml")) : std::nullopt;
      if (!a) {
        ++none;
      } else if (a->status == "200 OK") {
        ++ok;
      } else {
        ++busy;
      }
    }
    flooded = flood.summary();
  }
  counting = false;
  sampler.join();
  std::printf("  %-40s TV: %2d of %d answered 200 (%3.0f %%), %2d refused, %2d unanswered   (%s)\n", c.name, ok,
              seconds, 100.0 * ok / seconds, busy, none, flooded.c_str());
  if (counts)
    std::printf("  %-40s the share's threads at most %d above before (%d), descriptors %d above (%d)\n", "",
                threads_most - threads_before, threads_before, fds_most - fds_before, fds_before);
}

// The player's chunks: 2 MiB ranges with 4 s pauses on one kept-alive
// connection, a new one after an end or a refusal (and a second's wait),
// the flood from its 6th second.
void paused_player(const Target& to, const FloodCase& c, int seconds) {
  constexpr std::size_t CHUNK = 2 << 20;
  constexpr std::size_t CHUNKS = FILM_FILE / CHUNK;
  std::unique_ptr<Flood> flood;
  std::unique_ptr<RawClient> player;
  int chunks = 0, failed = 0, connections = 0;
  double first_failure = -1;
  const auto start = Steady::now();
  for (std::size_t i = 0; Steady::now() - start < std::chrono::seconds(seconds);) {
    if (!flood && Steady::now() - start >= 6s) flood = std::make_unique<Flood>(to, c);
    if (!player) {
      player = std::make_unique<RawClient>(to.port(), to.ip(), TV_IP);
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
  std::printf("  %-40s player: %2d chunks in %d s, %2d failed, %d connections", c.name, chunks, seconds, failed,
              connections);
  if (first_failure >= 0) std::printf(", first failure at %.1f s", first_failure);
  std::printf("\n");
}

// A TV's stream paused with nobody else about: the whole file asked for,
// 8 MiB read, 60 s with nothing read, then the rest; whether it was cut and
// whether every byte came right.
void paused_stream(const Target& to) {
  constexpr std::size_t BEFORE = 8 << 20;
  RawClient tv(to.port(), to.ip(), TV_IP);
  const auto head = tv.exchange(lorvey::test::get("/media/pattern.mkv"), true);
  std::size_t got = 0, wrong = 0;
  const auto check = [&](const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) wrong += bytes[i] != pattern_byte(got + i);
    got += bytes.size();
  };
  if (head && head->status == "200 OK") {
    check(tv.read_bytes(BEFORE));
    std::this_thread::sleep_for(60s);
    while (got < PATTERN_FILE) {
      const std::string more = tv.read_bytes(std::min<std::uint64_t>(PATTERN_FILE - got, 1 << 20), 10s);
      if (more.empty()) break;
      check(more);
    }
  }
  std::printf("  %-40s %s: %zu of %llu bytes after the pause, %zu wrong\n", "a paused TV stream, no flood",
              got == PATTERN_FILE && wrong == 0 ? "whole" : "CUT", got > BEFORE ? got - BEFORE : 0,
              static_cast<unsigned long long>(PATTERN_FILE - BEFORE), wrong);
}

int flood_main(int tv_seconds, int player_seconds, std::string_view only) {
  const Target target;
  const FloodCase cases[] = {
      {"no flood", 0, 0, FloodCase::silent},
      {"one host, 32 silent", 1, 32, FloodCase::silent},
      {"two hosts, 16 silent each", 2, 16, FloodCase::silent},
      {"three hosts, 11 silent each", 3, 11, FloodCase::silent},
      {"two hosts, 16 trickling each", 2, 16, FloodCase::trickling},
      {"three hosts, 11 trickling each", 3, 11, FloodCase::trickling},
      {"four hosts, 8 trickling each", 4, 8, FloodCase::trickling},
      {"two hosts, 16 GETs read 1 B/s each", 2, 16, FloodCase::reading, 1},
      {"32 hosts, a GET never read each", 32, 1, FloodCase::reading, 0},
      {"four hosts, 8 GETs read 64 B/s each", 4, 8, FloodCase::reading, 64},
      {"two hosts, 16 at 1 B/s, anew every 25 s", 2, 16, FloodCase::reading, 1, 25s},
      // Readers just above the rate at which an answer gives way.
      {"two hosts, 16 GETs read 57 KB/s each", 2, 16, FloodCase::reading, 57000},
      {"four hosts, 8 GETs read 57 KB/s each", 4, 8, FloodCase::reading, 57000},
      {"two hosts, 16 GETs read 32 KiB/s each", 2, 16, FloodCase::reading, 32768},
      // No address holds FAIR_SHARE slots, and every answer moves too fast
      // to give way: only the TV's standing can make it room.
      {"eleven hosts, 3 GETs read 56 KiB/s each", 11, 3, FloodCase::reading, 57344},
      {"eight hosts, 4 GETs read 56 KiB/s each", 8, 4, FloodCase::reading, 57344},
  };
  const FloodCase many{"fifty hosts, 60 silent each", 50, 60, FloodCase::silent};
  const auto wanted = [&](std::string_view name) { return only.empty() || name.find(only) != std::string_view::npos; };
  std::printf("the share at %s:%u, clients across a veth pair\n", target.ip().c_str(), target.port());
  for (const auto& c : cases) {
    if (!wanted(c.name)) continue;
    returning_tv(target, c, tv_seconds);
    std::this_thread::sleep_for(2s);  // the flood's connections end
    paused_player(target, c, player_seconds);
    std::this_thread::sleep_for(2s);
  }
  if (wanted(many.name)) {
    returning_tv(target, many, 30, true);
    std::this_thread::sleep_for(5s);
  }
  if (wanted("a paused TV stream")) paused_stream(target);
  return 0;
}

// ---- The stop: what the connections open at the time get ----

// What one connection of the TV got after the stop: the status of an answer,
// or how the share ended it, and when.
struct AfterStop {
  std::string got;
  double closed_at = -1;  // seconds after the stop; -1: still open
};

// The share's threads in the bench (or the program named, its share started
// and stopped from its tray), the TV holding 4 kept-alive connections with
// one GET answered on each and 4 more with the first bytes of a second
// request; the share stops; 1 s later a Browse goes out on each of the 8.
// Prints what each got and when the share had closed it, and (the threads)
// when the share held no connection.
int stop_main(const std::string& program) {
  Lan net(11, 2);
  std::unique_ptr<lorvey::test::ShareHarness> harness;
  std::unique_ptr<lorvey::bench::TrayShare> tray;
  std::uint16_t port = 0;
  if (program.empty()) {
    auto inside = net.lan.host.enter();
    harness = std::make_unique<lorvey::test::ShareHarness>(lorvey::ShareHttpLimits{}, SHARE_IP);
    port = harness->port();
  } else {
    tray = std::make_unique<lorvey::bench::TrayShare>(net.lan.host, program);
    tray->start();
  }
  const auto inside = net.lan.tvs.enter();
  if (tray) {
    for (const auto deadline = Steady::now() + 20s; port == 0 && Steady::now() < deadline;) {
      for (std::uint16_t p = lorvey::FIRST_SHARE_PORT; p <= lorvey::LAST_SHARE_PORT && port == 0; ++p) {
        RawClient probe(p, SHARE_IP, TV_IP);
        if (probe.connected() && probe.exchange(lorvey::test::get("/desc.xml"))) port = p;
      }
      if (port == 0) std::this_thread::sleep_for(200ms);
    }
    if (port == 0) throw std::runtime_error("the program's share did not answer");
  }
  const std::string browse = browse_request(0);
  const std::string half = "POST /cd/control HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  std::vector<std::unique_ptr<RawClient>> tv;
  for (int i = 0; i < 8; ++i) {
    tv.push_back(std::make_unique<RawClient>(port, SHARE_IP, TV_IP));
    const auto a = tv.back()->exchange(lorvey::test::get("/desc.xml"));
    if (!a || a->status != "200 OK") throw std::runtime_error("the TV's first GET was not answered");
    if (i >= 4) tv.back()->send(half);
  }
  std::this_thread::sleep_for(200ms);
  const auto stopped = Steady::now();
  std::atomic<double> empty_at{-1};
  std::thread watch;
  if (harness) {
    watch = std::thread([&] {
      while (harness->state().active_connections.load() != 0 && Steady::now() - stopped < 40s)
        std::this_thread::sleep_for(1ms);
      if (harness->state().active_connections.load() == 0)
        empty_at = std::chrono::duration<double>(Steady::now() - stopped).count();
    });
    harness->stop();
  } else {
    tray->stop();
  }
  const auto since_stop = [&] { return std::chrono::duration<double>(Steady::now() - stopped).count(); };
  // Closes seen in the first second, before the Browse.
  std::vector<AfterStop> after(tv.size());
  for (const auto until = stopped + 1s; Steady::now() < until;) {
    for (std::size_t i = 0; i < tv.size(); ++i) {
      pollfd p{tv[i]->fd(), POLLIN, 0};
      if (after[i].closed_at < 0 && ::poll(&p, 1, 0) == 1) {
        char c;
        if (::recv(tv[i]->fd(), &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
          after[i].closed_at = since_stop();
          after[i].got = "closed before the Browse";
        }
      }
    }
    std::this_thread::sleep_for(1ms);
  }
  for (std::size_t i = 0; i < tv.size(); ++i) {
    if (after[i].closed_at >= 0) continue;
    const bool sent = i >= 4 ? tv[i]->send(browse.substr(half.size())) : tv[i]->send(browse);
    const auto a = sent ? tv[i]->read_answer(false, 3s) : std::nullopt;
    after[i].got = a ? "answered " + a->status : sent ? "no answer" : "the send failed";
    if (tv[i]->closed_by_server(a ? 40s : 1ms) || !a) after[i].closed_at = since_stop();
  }
  if (watch.joinable()) watch.join();
  std::printf("the share at %s:%u (%s); the TV's 8 connections after the stop (the Browse 1 s after it):\n", SHARE_IP,
              port, harness ? "its threads in the bench" : "the program, stopped from the tray");
  int answered = 0;
  double last_close = 0;
  for (std::size_t i = 0; i < after.size(); ++i) {
    answered += after[i].got.starts_with("answered 200");
    last_close = std::max(last_close, after[i].closed_at);
    std::printf("  %-34s %-28s closed by the share %s\n", i < 4 ? "kept alive, one GET answered" : "a second request half sent",
                after[i].got.c_str(),
                after[i].closed_at < 0 ? "never" : fmt::format("{:.3f} s after the stop", after[i].closed_at).c_str());
  }
  std::printf("  %d of 8 answered 200; the last closed %.3f s after the stop", answered, last_close);
  if (harness) std::printf("; the share held no connection %.3f s after it", empty_at.load());
  std::printf("\n");
  return 0;
}

// ---- A chunked body whose size lines carry long extensions ----

// The share's end of the connection whose far end is `client`: a
// descriptor of this process.
int share_end_of(int client) {
  sockaddr_in mine{};
  socklen_t length = sizeof mine;
  ::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &length);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in peer{};
    length = sizeof peer;
    if (fd != client && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && peer.sin_port == mine.sin_port)
      return fd;
  }
  return -1;
}

// One chunked POST on loopback of one-byte chunks, each size line carrying
// an extension of `extension` bytes, each chunk sent once the share has
// read all before it, until it answers or closes: the bytes it read before
// its answer, and the answer.
int chunk_extension_main(std::size_t extension) {
  lorvey::test::ShareHarness server;
  RawClient client(server.port());
  const std::string head =
      "POST /cd/control HTTP/1.1\r\nHost: 127.0.0.1\r\nSOAPAction: \"urn:schemas-upnp-org:service:"
      "ContentDirectory:1#Browse\"\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string chunk = "1;" + std::string(extension, 'e') + "\r\nx\r\n";
  std::size_t read = 0;
  std::string answer = "none";
  const auto start = Steady::now();
  std::string next = head;
  int share = -1;
  while (Steady::now() - start < 120s) {
    if (!client.send(next)) {
      answer = "the send failed";
      break;
    }
    for (const auto until = Steady::now() + 2s; share < 0 && Steady::now() < until;) {
      share = share_end_of(client.fd());  // once the share has accepted it
      if (share < 0) std::this_thread::sleep_for(1ms);
    }
    if (share < 0) throw std::runtime_error("the share's end of the connection is not in this process");
    // Until the share has read every byte sent, or answered.
    pollfd p{client.fd(), POLLIN, 0};
    for (int unread = 1, unsent = 1; unread + unsent > 0 && ::poll(&p, 1, 0) == 0;) {
      ::ioctl(client.fd(), SIOCOUTQ, &unsent);
      ::ioctl(share, SIOCINQ, &unread);
    }
    if (::poll(&p, 1, 0) == 1) {
      const auto a = client.read_answer(true, 2s);
      answer = a ? a->status : "closed, no answer";
      break;
    }
    read += next.size();
    next = chunk;
  }
  std::printf("one-byte chunks with %zu-byte extensions: the share read %zu bytes (%.1f MiB) in %.1f s, then: %s\n",
              extension, read, static_cast<double>(read) / (1 << 20),
              std::chrono::duration<double>(Steady::now() - start).count(), answer.c_str());
  return 0;
}

// ---- SSDP: what answers cost, counted on the wire ----

constexpr const char* SSDP_GROUP = "239.255.255.250";
const std::string MEDIA_SERVER = "urn:schemas-upnp-org:device:MediaServer:1";

std::string m_search(const std::string& st, int mx) {
  return fmt::format("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: {}\r\nST: {}\r\n\r\n",
                     mx, st);
}

// A UDP socket of one address on the clients' side that sends searches to
// the share's address or to the group. Answers are counted on the wire, so
// it never reads them.
class SsdpSender {
 public:
  explicit SsdpSender(const std::string& from) {
    fd_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const auto self = lorvey::test::ipv4_socket_address(from, 0);
    if (!fd_.valid() || ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
        ::setsockopt(fd_.get(), IPPROTO_IP, IP_MULTICAST_IF, &self.sin_addr, sizeof self.sin_addr) != 0)
      throw std::runtime_error("cannot bind " + from);
  }
  void send(const std::string& text, bool to_group) const {
    const auto to = lorvey::test::ipv4_socket_address(to_group ? SSDP_GROUP : SHARE_IP, 1900);
    (void)::sendto(fd_.get(), text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

 private:
  lorvey::UniqueFd fd_;
};

// Addresses on the clients' side, 10.7.0.<first> on.
std::vector<std::unique_ptr<SsdpSender>> ssdp_senders(const Lan& net, int first, int count) {
  std::vector<std::unique_ptr<SsdpSender>> out;
  net.lan.tvs.run([&] {
    for (int i = first; i < first + count; ++i)
      out.push_back(std::make_unique<SsdpSender>("10.7.0." + std::to_string(i)));
    return 0;
  });
  return out;
}

// Sends search number i (from its sender, to the share or to the group).
using SendSearch = std::function<void(std::size_t i, const std::string& text, bool to_group)>;

// The other senders of a mix: `st` searches at `per_second` in all, the
// `count` addresses in turn, each address sending to the share and to the
// group in turn; from its start until it ends.
class SearchCrowd {
 public:
  SearchCrowd(std::size_t count, SendSearch send, const std::string& st, double per_second) {
    if (count == 0 || per_second <= 0) return;
    thread_ = std::thread([count, send = std::move(send), text = m_search(st, 3), per_second, this] {
      const auto gap =
          std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(1.0 / per_second));
      auto next = Steady::now();
      for (std::size_t i = 0; !stop_; ++i) {
        send(i % count, text, (i + i / count) % 2 == 1);
        next += gap;
        std::this_thread::sleep_until(next);
      }
    });
  }
  SearchCrowd(const std::vector<std::unique_ptr<SsdpSender>>& senders, const std::string& st, double per_second)
      : SearchCrowd(
            senders.size(),
            [&senders](std::size_t i, const std::string& text, bool to_group) { senders[i]->send(text, to_group); },
            st, per_second) {}
  ~SearchCrowd() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  SearchCrowd(const SearchCrowd&) = delete;
  SearchCrowd& operator=(const SearchCrowd&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Senders from any address of 10.8.0.0/16: the whole block is local to the
// clients' namespace (one "local" route), and the share reaches it through
// the clients' end of the link, so thousands of addresses need no address
// of their own nor a neighbour entry each on the share's side.
class AnyAddressSender {
 public:
  explicit AnyAddressSender(const Lan& net) {
    if (!net.lan.tvs.ip({"route", "add", "local", "10.8.0.0/16", "dev", "b1"}) ||
        !net.lan.host.ip({"route", "add", "10.8.0.0/16", "via", "10.7.0.2", "dev", "a1"}))
      throw std::runtime_error("cannot route 10.8.0.0/16");
    net.lan.tvs.run([&] {
      fd_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      link_ = static_cast<int>(::if_nametoindex("b1"));
      return 0;
    });
    if (!fd_.valid() || link_ == 0) throw std::runtime_error("no socket for 10.8.0.0/16");
  }
  static std::string address(std::size_t n) { return fmt::format("10.8.{}.{}", n / 250, n % 250 + 1); }

  // Sends `text` from address(n).
  void send(std::size_t n, const std::string& text, bool to_group) const {
    auto to = lorvey::test::ipv4_socket_address(to_group ? SSDP_GROUP : SHARE_IP, 1900);
    in_pktinfo info{};
    info.ipi_ifindex = link_;
    ::inet_pton(AF_INET, address(n).c_str(), &info.ipi_spec_dst);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof info)] = {};
    iovec iov{const_cast<char*>(text.data()), text.size()};
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof info);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    (void)::sendmsg(fd_.get(), &msg, 0);
  }

 private:
  lorvey::UniqueFd fd_;
  int link_ = 0;
};

// Where the share under test runs: its threads in this process (the
// share's HTTP side and SSDP thread, as a share start makes them), or the
// real program, its share started from the tray.
class SsdpShare {
 public:
  virtual ~SsdpShare() = default;
  virtual void start() = 0;  // a fresh share, with no memory of earlier senders
  virtual void stop() = 0;
};

class ThreadsShare : public SsdpShare {
 public:
  // `vouched`: the addresses the program would vouch for.
  explicit ThreadsShare(const Lan& net, std::vector<std::string> vouched = {}) : net_(net), vouched_(std::move(vouched)) {}
  ~ThreadsShare() override { stop(); }
  void start() override {
    auto inside = net_.lan.host.enter();
    http_ = std::make_unique<lorvey::test::ShareHarness>(lorvey::ShareHttpLimits{}, SHARE_IP);
    auto fd = lorvey::open_ssdp_socket(lorvey::test::ipv4(SHARE_IP));
    if (!fd) throw std::runtime_error(fd.error());
    // The harness owns the server; the thread lets go of it before the harness ends.
    std::shared_ptr<lorvey::ShareServerState> server(std::shared_ptr<void>(), &http_->state());
    server->vouched.assign(vouched_);
    ssdp_ = std::thread(lorvey::share_ssdp_thread, std::move(server), std::move(*fd));
  }
  void stop() override {
    if (!http_) return;
    http_->stop();
    ssdp_.join();
    http_.reset();
  }

 private:
  const Lan& net_;
  std::vector<std::string> vouched_;
  std::unique_ptr<lorvey::test::ShareHarness> http_;
  std::thread ssdp_;
};

class ProgramShare : public SsdpShare {
 public:
  ProgramShare(const Lan& net, const std::string& program, const std::string& tv_host = {})
      : tray_(net.lan.host, program, tv_host) {}
  void start() override { tray_.start(); }
  void stop() override {
    tray_.stop();
    std::this_thread::sleep_for(1500ms);  // the SSDP thread ends within its turn of a second
  }

 private:
  lorvey::bench::TrayShare tray_;
};

struct SsdpMix {
  const char* name;
  int first, count;  // the other senders' addresses, 10.7.0.<first> on
  const char* st;
  double per_second;  // in all
  bool tv_browsed;    // the TV asked the share for its description over TCP before
};

// What crossed the clients' link, in UDP payload bytes.
struct WireCount {
  std::size_t in = 0, out = 0;  // searches to the share's port; answers from it
  int searches = 0, answers = 0;
  double ratio() const { return in > 0 ? static_cast<double>(out) / static_cast<double>(in) : 0; }
};

std::string location_port(const std::string& notify) {
  const auto at = notify.find("LOCATION: http://");
  if (at == std::string::npos) return {};
  const auto colon = notify.find(':', at + 17);
  return colon == std::string::npos ? std::string() : notify.substr(colon + 1, notify.find('/', colon) - colon - 1);
}

// The clients' link seen from both ends: a packet socket of an IP protocol
// sees what comes in on its link, so searches arriving at the share's end
// of the veth pair, and answers at the clients' end.
struct SsdpWire {
  explicit SsdpWire(const Lan& net) : in(net.lan.host, "a1"), out(net.lan.tvs, "b1") {
    if (!in.ok() || !out.ok()) throw std::runtime_error("no capture on the clients' link");
  }
  bool alive(const lorvey::test::Datagram& d) const {
    return d.from == ips[0] && d.from_port == 1900 && d.to == ips[1] &&
           d.bytes.find("NTS: ssdp:alive") != std::string::npos;
  }
  lorvey::test::PacketCapture in, out;
  const std::array<lorvey::Ipv4, 3> ips{lorvey::test::ipv4(SHARE_IP), lorvey::test::ipv4(SSDP_GROUP),
                                       lorvey::test::ipv4(TV_IP)};  // the share, the group, the TV
};

// The longest time between two alive batches, in seconds.
double widest_gap(const std::vector<Steady::time_point>& batches) {
  double widest = 0;
  for (std::size_t i = 1; i < batches.size(); ++i)
    widest = std::max(widest, std::chrono::duration<double>(batches[i] - batches[i - 1]).count());
  return widest;
}

// One mix on a fresh share: the others search from before the TV (their
// steady state), the TV sends `bursts` bursts of three MediaServer:1
// searches a second apart, one every 6 s, to the share and to the group in
// turn (MX 1). A burst is answered when an answer reaches the TV within
// 1.5 s of one of its searches.
void ssdp_mix(const Lan& net, SsdpShare& share, const SsdpMix& mix, int bursts) {
  const SsdpWire wire(net);
  const auto& [share_ip, group, tv_ip] = wire.ips;
  const auto started = Steady::now();
  share.start();
  std::string port;
  for (const auto deadline = Steady::now() + 20s; port.empty() && Steady::now() < deadline;) {
    for (const auto& d : wire.out.udp())
      if (wire.alive(d)) port = location_port(d.bytes);
    std::this_thread::sleep_for(20ms);
  }
  if (port.empty()) throw std::runtime_error("the share announced nothing");

  const auto tv = ssdp_senders(net, 3, 1);
  if (mix.tv_browsed) {
    const auto answer = net.lan.tvs.run([&] {
      RawClient browser(static_cast<std::uint16_t>(std::stoi(port)), SHARE_IP, TV_IP);
      return browser.connected() ? browser.exchange(lorvey::test::get("/desc.xml")) : std::nullopt;
    });
    if (!answer || answer->status != "200 OK") throw std::runtime_error("the TV's browse failed");
  }
  const auto others = ssdp_senders(net, mix.first, mix.count);
  auto crowd = std::make_unique<SearchCrowd>(others, mix.st, mix.per_second);
  const auto tv_start = Steady::now() + (mix.count > 0 ? 10s : 1s);
  const std::string tv_search = m_search(MEDIA_SERVER, 1);
  std::vector<std::array<Steady::time_point, 3>> sent(static_cast<std::size_t>(bursts));
  for (int b = 0; b < bursts; ++b) {
    for (int k = 0; k < 3; ++k) {
      std::this_thread::sleep_until(tv_start + std::chrono::seconds(6 * b + k));
      sent[static_cast<std::size_t>(b)][static_cast<std::size_t>(k)] = Steady::now();
      tv[0]->send(tv_search, b % 2 == 1);
    }
  }
  std::this_thread::sleep_until(sent.back()[2] + 2s);
  crowd.reset();
  std::this_thread::sleep_for(1s);  // answers still waiting for their moment
  const auto ended = Steady::now();

  WireCount all, of_tv;
  std::vector<Steady::time_point> alive_at, tv_answers;
  for (const auto& d : wire.in.udp()) {
    if (d.to_port != 1900 || (d.to != share_ip && d.to != group)) continue;
    all.in += d.bytes.size();
    ++all.searches;
    if (d.from == tv_ip) {
      of_tv.in += d.bytes.size();
      ++of_tv.searches;
    }
  }
  for (const auto& d : wire.out.udp()) {
    if (d.from == share_ip && d.from_port == 1900 && d.to != group) {
      all.out += d.bytes.size();
      ++all.answers;
      if (d.to == tv_ip) {
        of_tv.out += d.bytes.size();
        ++of_tv.answers;
        tv_answers.push_back(d.at);
      }
    } else if (wire.alive(d)) {
      if (alive_at.empty() || d.at - alive_at.back() > 500ms) alive_at.push_back(d.at);
    }
  }
  int answered = 0;
  int by_search[3] = {0, 0, 0};  // which search of a burst its first answer came after
  for (const auto& burst : sent) {
    const auto first = std::find_if(tv_answers.begin(), tv_answers.end(), [&](auto at) { return at >= burst[0]; });
    if (first == tv_answers.end() || *first > burst[2] + 1500ms) continue;
    ++answered;
    ++by_search[*first >= burst[2] ? 2 : *first >= burst[1] ? 1 : 0];
  }
  share.stop();

  const auto seconds = [&](Steady::time_point at) { return std::chrono::duration<double>(at - started).count(); };
  std::printf("%s\n", mix.name);
  std::printf("  everybody: %d searches, %zu bytes in; %d answers, %zu bytes out: %.2f x\n", all.searches, all.in,
              all.answers, all.out, all.ratio());
  std::printf("  the TV: %d of %d bursts answered (first answer after search 1: %d, 2: %d, 3: %d); %zu bytes in, "
              "%zu out: %.2f x\n",
              answered, bursts, by_search[0], by_search[1], by_search[2], of_tv.in, of_tv.out, of_tv.ratio());
  std::printf("  alive batches: %zu in %.0f s, the first %.1f s after the start, widest gap %.0f s\n",
              alive_at.size(), seconds(ended), alive_at.empty() ? -1.0 : seconds(alive_at[0]), widest_gap(alive_at));
}

// ---- SSDP: the TV the program drives, and first searches of any kind ----

struct TvMix {
  const char* name;
  enum Senders { none, lan, any } senders;  // lan: 10.7.0.10 on; any: 10.8.0.0/16
  std::size_t count;
  const char* st;
  double per_second;  // in all
};

// One search and what was owed to it.
struct OwedSearch {
  std::string to_ip;  // the searcher
  std::string st;
  bool to_group = false;
  int mx = 1;
  std::size_t owed = 1;  // answers
  Steady::time_point at;
};

// How many of `searches` had all their answers within MX + 1 s.
int answered_in_full(const std::vector<OwedSearch>& searches, const std::vector<lorvey::test::Datagram>& answers,
                     const char* st = nullptr) {
  int full = 0;
  for (const OwedSearch& s : searches) {
    if (st != nullptr && s.st != st) continue;
    const auto ip = lorvey::test::ipv4(s.to_ip);
    std::size_t got = 0;
    for (const auto& d : answers)
      if (d.to == ip && d.at >= s.at && d.at <= s.at + std::chrono::seconds(s.mx + 1)) ++got;
    full += got == s.owed;
  }
  return full;
}

int count_st(const std::vector<OwedSearch>& searches, const char* st) {
  return static_cast<int>(std::count_if(searches.begin(), searches.end(), [&](const OwedSearch& s) { return s.st == st; }));
}

// One mix on a fresh share: the others search from its start; the TV the
// program drives asks for everything and for the root device in turn, to
// the share and to the group every other two, one search every 5 s (MX 2),
// from 10 s on (1 s with nobody else). With nobody else, eight addresses
// new to the share also search once each, 4 s apart: everything, the root
// device, the share's UUID and its ContentDirectory, each to the share and
// to the group (MX 3). A search is answered in full when all its answers
// reach it within MX + 1 s. Bytes are UDP payload on the clients' link.
void ssdp_tv_mix(const Lan& net, SsdpShare& share, const TvMix& mix, int tv_searches, const AnyAddressSender& any) {
  const SsdpWire wire(net);
  const auto& [share_ip, group, tv_ip] = wire.ips;
  share.start();
  std::string uuid;
  for (const auto deadline = Steady::now() + 20s; uuid.empty() && Steady::now() < deadline;) {
    for (const auto& d : wire.out.udp()) {
      const auto at = d.bytes.find("USN: uuid:");
      if (wire.alive(d) && at != std::string::npos) uuid = d.bytes.substr(at + 10, 36);
    }
    std::this_thread::sleep_for(20ms);
  }
  if (uuid.empty()) throw std::runtime_error("the share announced nothing");

  const auto started = Steady::now();
  std::vector<std::unique_ptr<SsdpSender>> others;
  std::unique_ptr<SearchCrowd> crowd;
  if (mix.senders == TvMix::lan) {
    others = ssdp_senders(net, 10, static_cast<int>(mix.count));
    crowd = std::make_unique<SearchCrowd>(others, mix.st, mix.per_second);
  } else if (mix.senders == TvMix::any) {
    crowd = std::make_unique<SearchCrowd>(
        mix.count, [&any](std::size_t i, const std::string& text, bool to_group) { any.send(i, text, to_group); },
        mix.st, mix.per_second);
  }
  const auto tv = ssdp_senders(net, 3, 1);
  const auto newcomers = mix.senders == TvMix::none ? ssdp_senders(net, 11, 8) : decltype(others){};
  // Every search, in time order.
  struct Planned {
    Steady::time_point at;
    const SsdpSender* from;
    OwedSearch search;
  };
  std::vector<Planned> plan;
  const auto tv_start = started + (mix.senders == TvMix::none ? 1s : 10s);
  for (int i = 0; i < tv_searches; ++i) {
    const bool all = i % 2 == 0;
    plan.push_back({tv_start + std::chrono::seconds(5 * i), tv[0].get(),
                    OwedSearch{TV_IP, all ? "ssdp:all" : "upnp:rootdevice", (i / 2) % 2 == 1, 2, all ? 5u : 1u, {}}});
  }
  const std::string firsts[] = {"ssdp:all", "upnp:rootdevice", "uuid:" + uuid,
                                "urn:schemas-upnp-org:service:ContentDirectory:1"};
  for (std::size_t k = 0; k < newcomers.size(); ++k) {
    const std::string& st = firsts[k / 2];
    plan.push_back({started + 3s + std::chrono::seconds(4 * k), newcomers[k].get(),
                    OwedSearch{"10.7.0." + std::to_string(11 + k), st, k % 2 == 1, 3, st == "ssdp:all" ? 5u : 1u, {}}});
  }
  std::sort(plan.begin(), plan.end(), [](const Planned& a, const Planned& b) { return a.at < b.at; });
  std::vector<OwedSearch> of_tv, of_newcomers;
  for (Planned& p : plan) {
    std::this_thread::sleep_until(p.at);
    p.search.at = Steady::now();
    p.from->send(m_search(p.search.st, p.search.mx), p.search.to_group);
    (p.from == tv[0].get() ? of_tv : of_newcomers).push_back(p.search);
  }
  std::this_thread::sleep_until(plan.back().at + 4s);
  crowd.reset();
  const auto ended = Steady::now();
  std::this_thread::sleep_for(1s);  // answers still waiting for their moment

  WireCount rest, tv_count;
  for (const auto& d : wire.in.udp()) {
    if (d.to_port != 1900 || (d.to != share_ip && d.to != group)) continue;
    WireCount& to = d.from == tv_ip ? tv_count : rest;
    to.in += d.bytes.size();
    ++to.searches;
  }
  std::vector<lorvey::test::Datagram> answers;
  std::vector<Steady::time_point> alive_at;
  for (auto& d : wire.out.udp()) {
    if (d.from == share_ip && d.from_port == 1900 && d.to != group) {
      WireCount& to = d.to == tv_ip ? tv_count : rest;
      to.out += d.bytes.size();
      ++to.answers;
      answers.push_back(std::move(d));
    } else if (wire.alive(d)) {
      if (alive_at.empty() || d.at - alive_at.back() > 500ms) alive_at.push_back(d.at);
    }
  }
  share.stop();

  const double seconds = std::chrono::duration<double>(ended - started).count();
  const double bound = 1.15 * static_cast<double>(rest.in) + 5000 * seconds / 30;
  const int tv_full = answered_in_full(of_tv, answers);
  std::printf("%s\n", mix.name);
  std::printf("  the TV: %d of %zu searches answered in full within MX + 1 s (ssdp:all %d of %d, upnp:rootdevice %d of "
              "%d); %d searches, %zu bytes in; %d answers, %zu bytes out\n",
              tv_full, of_tv.size(), answered_in_full(of_tv, answers, "ssdp:all"), count_st(of_tv, "ssdp:all"),
              answered_in_full(of_tv, answers, "upnp:rootdevice"), count_st(of_tv, "upnp:rootdevice"),
              tv_count.searches, tv_count.in, tv_count.answers, tv_count.out);
  if (!of_newcomers.empty()) {
    std::printf("  new addresses' first searches: %d of %zu answered in full within MX + 1 s:",
                answered_in_full(of_newcomers, answers), of_newcomers.size());
    for (const OwedSearch& s : of_newcomers)
      std::printf(" %s%s %s", s.st.substr(0, 16).c_str(), s.to_group ? " (group)" : "",
                  answered_in_full({s}, answers) == 1 ? "yes" : "NO");
    std::printf("\n");
  }
  std::printf("  the others: %d searches, %zu bytes in; %d answers, %zu bytes out; bound 1.15 x in + 5 KB per 30 s "
              "over %.0f s = %.0f: %s\n",
              rest.searches, rest.in, rest.answers, rest.out, seconds, bound,
              static_cast<double>(rest.out) <= bound ? "within" : "OVER");
  std::printf("  alive batches: %zu, widest gap %.0f s\n", alive_at.size(), widest_gap(alive_at));
  std::printf("  | %s | %d/%zu | %zu / %zu | %zu / %zu |\n", mix.name, tv_full, of_tv.size(), tv_count.in,
              tv_count.out, rest.in, rest.out);
  std::fflush(stdout);
}

int ssdp_tv_main(int tv_searches, const std::string& program, std::string_view only) {
  Lan net(10, 200);
  const AnyAddressSender any(net);
  // The stand-in TV the program connects to at its start, as to the TV it
  // last drove.
  auto tv = net.lan.tvs.run([] { return std::make_unique<lorvey::test::FakeTv>(TV_IP); });
  tv->serve_fixture("GET", "/query/device-info", "rokuecp__device-info-3500x.xml");
  std::unique_ptr<SsdpShare> share;
  if (program.empty()) {
    share = std::make_unique<ThreadsShare>(net, std::vector<std::string>{TV_IP});
  } else {
    share = std::make_unique<ProgramShare>(net, program, tv->address());
    if (!tv->wait_for("GET", "/query/device-info", 1, 30s)) throw std::runtime_error("the program did not connect");
    std::this_thread::sleep_for(3s);  // the connection and the first search end
  }
  const TvMix mixes[] = {
      {"no flood", TvMix::none, 0, "", 0},
      {"150 rotating addresses, ssdp:all 5/s in all", TvMix::lan, 150, "ssdp:all", 5},
      {"50 fixed senders, ssdp:all 0.8/s each", TvMix::lan, 50, "ssdp:all", 40},
      {"a crowd cycling through 5,000 addresses, MediaServer:1 5,000/s", TvMix::any, 5000, MEDIA_SERVER.c_str(), 5000},
  };
  std::printf("the share at %s (%s), the clients across a veth pair; the TV it drives at %s, %d searches each\n",
              SHARE_IP, program.empty() ? "its threads in the bench, the TV vouched for" : "the program, started from the tray",
              tv->address().c_str(), tv_searches);
  for (const TvMix& mix : mixes)
    if (only.empty() || std::string_view(mix.name).find(only) != std::string_view::npos)
      ssdp_tv_mix(net, *share, mix, tv_searches, any);
  return 0;
}

int ssdp_main(int bursts, const std::string& program) {
  const int FIRST = 10, ROTATING = 200;
  Lan net(FIRST, ROTATING);
  std::unique_ptr<SsdpShare> share;
  if (program.empty()) {
    share = std::make_unique<ThreadsShare>(net);
  } else {
    share = std::make_unique<ProgramShare>(net, program);
  }
  const SsdpMix mixes[] = {
      {"no other senders", 0, 0, "", 0, false},
      {"50 addresses, ssdp:all at 0.2 a second each", FIRST, 50, "ssdp:all", 10, false},
      {"5 addresses, ssdp:all at 1 a second each", FIRST, 5, "ssdp:all", 5, false},
      {"50 addresses, ssdp:all at 0.8 a second each", FIRST, 50, "ssdp:all", 40, false},
      {"200 rotating addresses, upnp:rootdevice at 20 a second in all", FIRST, ROTATING, "upnp:rootdevice", 20, false},
      {"200 rotating addresses, ssdp:all at 5 a second in all", FIRST, ROTATING, "ssdp:all", 5, false},
      {"a TV that browsed the share; 200 rotating addresses, MediaServer:1 at 20 a second in all", FIRST, ROTATING,
       MEDIA_SERVER.c_str(), 20, true},
  };
  std::printf("the share at %s (%s), the clients across a veth pair; the TV at %s, %d bursts each\n", SHARE_IP,
              program.empty() ? "its threads in the bench" : "the program, started from the tray", TV_IP, bursts);
  for (const SsdpMix& mix : mixes) ssdp_mix(net, *share, mix, bursts);
  return 0;
}

}  // namespace

// ---- Clients: the record of peers under requests from ever new addresses ----

// The process's resident memory in KiB.
long resident_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return -1;
}

// `count` requests on loopback, each from an address of its own
// (127.1.0.0 on): the resident memory they grew, and the peers recorded.
int clients_main(int count) {
  lorvey::test::ShareHarness server;
  const std::string desc = lorvey::test::get("/desc.xml");
  const auto ask = [&](const std::string& from) {
    RawClient client(server.port(), "127.0.0.1", from);
    const auto a = client.exchange(desc);
    return a && a->status == "200 OK";
  };
  for (int i = 0; i < 200; ++i) ask("127.0.0.1");  // the threads and buffers of one address first
  const long before = resident_kib();
  int answered = 0;
  for (int i = 0; i < count; ++i)
    answered += ask(fmt::format("127.{}.{}.{}", 1 + i / 65536, i / 256 % 256, i % 256)) ? 1 : 0;
  const long after = resident_kib();
  std::printf("%d requests from %d addresses: %d answered 200, resident memory %ld KiB -> %ld KiB (%+.2f MB), "
              "%zu peers recorded\n",
              count, count, answered, before, after, (after - before) / 1024.0, server.state().clients.snapshot().size());
  return 0;
}

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const auto number = [&](int at, int otherwise) { return argc > at ? std::max(1, std::atoi(argv[at])) : otherwise; };
  if (mode == "clients") return clients_main(number(2, 20000));
  if (mode == "chunk-ext") return chunk_extension_main(static_cast<std::size_t>(number(2, 4000)));
  if (mode == "stop") {
    try {
      return stop_main(argc > 2 ? argv[2] : "");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  if (mode == "flood") return flood_main(number(2, 40), number(3, 45), argc > 4 ? argv[4] : "");
  if (mode == "ssdp-tv") {
    try {
      const std::string program = argc > 3 && std::string_view(argv[3]) != "-" ? argv[3] : "";
      return ssdp_tv_main(number(2, 12), program, argc > 4 ? argv[4] : "");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  if (mode == "ssdp") {
    // Caught, so that the program and its desktop end with the bench.
    try {
      return ssdp_main(number(2, 20), argc > 3 ? argv[3] : "");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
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
