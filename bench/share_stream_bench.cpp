// Times the media server's file streaming on loopback against plain
// sendfile loops (one call for the whole file, and calls of the server's
// own chunk size) and, where installed, nginx and minidlna serving the same
// files: one whole-file stream on a new connection, the first byte of a
// small file on a new connection, and a 1 MiB Range from the middle of the
// big file. Peers take turns in every round (the first one rotates), each
// figure is printed as it is measured, and the summary gives for each peer
// the median of the per-round ratios, which holds on a busy machine.
//
//   share_stream_bench [megabytes] [rounds]     (defaults 1024 and 11)
//
// As root everything runs in a network namespace of the bench's own.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_peers.h"
#include "share/share_threads.h"
#include "share/media_serving.h"
#include "share/http/share_socket.h"
#include "share/share_state.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lorvey::UniqueFd;
using steady = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

UniqueFd listen_loopback(std::uint16_t& port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto a = loopback(0);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), 128) != 0)
    throw std::runtime_error("listen");
  socklen_t len = sizeof a;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

UniqueFd connect_loopback(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto a = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  const int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void send_all(int fd, const std::string& bytes) {
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("send");
}

// Reads one answer: the head up to the blank line, then Content-Length body
// bytes, into a reused buffer. The body size.
std::size_t read_answer(int fd, std::vector<char>& buf) {
  std::string head;
  std::size_t have = 0;  // body bytes already read past the head
  for (;;) {
    const ssize_t n = ::recv(fd, buf.data(), 4096, 0);
    if (n <= 0) throw std::runtime_error("closed in head");
    head.append(buf.data(), static_cast<std::size_t>(n));
    const auto end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      have = head.size() - end - 4;
      head.resize(end);
      break;
    }
  }
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto at = head.find("content-length:");
  if (at == std::string::npos) throw std::runtime_error("no length");
  const std::size_t length = std::stoull(head.substr(at + 15));
  while (have < length) {
    const ssize_t n = ::recv(fd, buf.data(), std::min(buf.size(), length - have), 0);
    if (n <= 0) throw std::runtime_error("closed in body");
    have += static_cast<std::size_t>(n);
  }
  return length;
}

// The reference: one connection, the whole file with one sendfile loop and
// no checks between calls, whatever was asked; until `stop`.
void plain_sendfile_server(UniqueFd listener, const fs::path& file, const std::atomic<bool>& stop, std::size_t chunk) {
  for (;;) {
    UniqueFd conn(::accept(listener.get(), nullptr, nullptr));
    if (stop.load()) return;
    char request[4096];
    if (::recv(conn.get(), request, sizeof request, 0) <= 0) return;
    UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const auto size = static_cast<std::size_t>(fs::file_size(file));
    // Corked (as nginx with tcp_nopush), so it sends full segments only.
    int on = 1;
    ::setsockopt(conn.get(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    send_all(conn.get(), "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
    off_t offset = 0;
    while (static_cast<std::size_t>(offset) < size)
      if (::sendfile(conn.get(), in.get(), &offset, std::min(chunk, size - static_cast<std::size_t>(offset))) <= 0)
        break;
    on = 0;
    ::setsockopt(conn.get(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  }
}

// One server as the bench asks it: where it listens and the paths of the
// two files.
struct Peer {
  std::string name;
  std::uint16_t port = 0;
  std::string film;   // request path of the big file
  std::string small;  // of the 1 KiB file; empty: only streams
};

std::string request_for(const std::string& path, const std::string& extra = {}, bool close = true) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + (close ? "Connection: close\r\n" : "") + extra + "\r\n";
}

double stream_once(const Peer& peer, std::vector<char>& buf) {
  const UniqueFd fd = connect_loopback(peer.port);
  const auto start = steady::now();
  send_all(fd.get(), request_for(peer.film));
  const std::size_t bytes = read_answer(fd.get(), buf);
  const double seconds = std::chrono::duration<double>(steady::now() - start).count();
  return static_cast<double>(bytes) / seconds / 1e6;
}

// Connect, ask, first byte of the answer; the rest read before the next.
double first_byte_us(const Peer& peer, std::vector<char>& buf) {
  const auto start = steady::now();
  const UniqueFd fd = connect_loopback(peer.port);
  send_all(fd.get(), request_for(peer.small));
  char c;
  if (::recv(fd.get(), &c, 1, MSG_PEEK) != 1) throw std::runtime_error("no answer");
  const auto first = steady::now();
  read_answer(fd.get(), buf);
  return std::chrono::duration<double, std::micro>(first - start).count();
}

// The same on one kept-alive connection: the request alone. The median of `samples`.
double kept_first_byte_us(const Peer& peer, int samples, std::vector<char>& buf) {
  const UniqueFd fd = connect_loopback(peer.port);
  const std::string request = request_for(peer.small, {}, false);
  std::vector<double> us;
  for (int i = 0; i < samples; ++i) {
    const auto start = steady::now();
    send_all(fd.get(), request);
    char c;
    if (::recv(fd.get(), &c, 1, MSG_PEEK) != 1) throw std::runtime_error("closed");
    us.push_back(std::chrono::duration<double, std::micro>(steady::now() - start).count());
    read_answer(fd.get(), buf);
  }
  return percentile(us, 0.5);
}

// A new connection asking 1 MiB from the middle of the big file, until its last byte.
double middle_range_us(const Peer& peer, std::uint64_t size, std::vector<char>& buf) {
  const std::uint64_t first = size / 2;
  const std::string range = fmt::format("Range: bytes={}-{}\r\n", first, first + (1 << 20) - 1);
  const auto start = steady::now();
  const UniqueFd fd = connect_loopback(peer.port);
  send_all(fd.get(), request_for(peer.film, range));
  if (read_answer(fd.get(), buf) != (1u << 20)) throw std::runtime_error("not 1 MiB");
  return std::chrono::duration<double, std::micro>(steady::now() - start).count();
}

bool write_wav(const fs::path& path, std::uint64_t total) {
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 24);
  const std::string head = lorvey::bench::wav_head(total);
  block.replace(0, head.size(), head);
  UniqueFd out(::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600));
  for (std::uint64_t done = 0; done < total;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), total - done));
    if (::write(out.get(), block.data(), n) != static_cast<ssize_t>(n)) return false;
    done += n;
    if (done == n) block.replace(0, head.size(), std::string(head.size(), 'x'));
  }
  return true;
}

std::uint16_t free_port() {
  std::uint16_t port = 0;
  (void)listen_loopback(port);
  return port;
}

// The length of the answer to a HEAD of `path`, 0 when there is none.
std::uint64_t head_length(std::uint16_t port, const std::string& path) {
  try {
    const UniqueFd fd = connect_loopback(port);
    send_all(fd.get(), "HEAD " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    if (!head.starts_with("HTTP/1.1 200") && !head.starts_with("HTTP/1.0 200")) return 0;
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = head.find("content-length:");
    return at == std::string::npos ? 0 : std::stoull(head.substr(at + 15));
  } catch (const std::exception&) {
    return 0;
  }
}

// Waits until something answers on `port` with a file of that size.
bool wait_for_file(std::uint16_t port, const std::string& path, std::uint64_t size, std::chrono::seconds within) {
  const auto until = steady::now() + within;
  while (steady::now() < until) {
    if (head_length(port, path) == size) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

struct Series {
  std::vector<double> values;  // per round; -1: failed
};

// What one figure of one peer gave, and its per-round ratios to ours.
void summarise(const char* what, const char* unit, const std::vector<Peer>& peers, const std::vector<Series>& series,
               bool higher_is_better) {
  std::printf("%s\n", what);
  const auto& ours = series[0].values;
  for (std::size_t p = 0; p < peers.size(); ++p) {
    const auto ok = lorvey::bench::figures_given(series[p].values);
    if (ok.empty()) {
      std::printf("  %-22s failed in every round\n", peers[p].name.c_str());
      continue;
    }
    std::printf("  %-22s median %9.1f %s", peers[p].name.c_str(), percentile(ok, 0.5), unit);
    if (ok.size() != series[p].values.size())
      std::printf("  (%zu of %zu rounds failed)", series[p].values.size() - ok.size(), series[p].values.size());
    if (p > 0) {
      const auto ratios = lorvey::bench::paired_ratios(ours, series[p].values);
      if (!ratios.empty())
        std::printf("   ours / it per round: median %.3f (min %.3f, max %.3f; %s)", percentile(ratios, 0.5),
                    percentile(ratios, 0.0), percentile(ratios, 1.0),
                    higher_is_better ? "higher is better" : "lower is better");
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 11;
  if (megabytes < 2 || rounds < 1) return 2;

  lorvey::test::NetNs ns;
  std::optional<lorvey::test::NetNs::Scope> inside;
  if (ns.ok()) inside.emplace(ns);

  lorvey::test::TempDir dir;
  fs::create_directories(dir.path() / "share");
  const fs::path root = fs::canonical(dir.path() / "share");
  const std::uint64_t film_size = static_cast<std::uint64_t>(megabytes) << 20;
  if (!write_wav(root / "film.wav", film_size) || !write_wav(root / "small.wav", 1024)) return 1;

  std::uint16_t share_port = 0;
  UniqueFd share_listener = listen_loopback(share_port);
  auto state = std::make_shared<lorvey::ShareServerState>(root, "http://127.0.0.1:" + std::to_string(share_port),
                                                          "01234567-89ab-4def-a123-456789abcdef", "bench");
  std::thread accept(lorvey::share_accept_loop, std::move(share_listener), state);

  std::atomic<bool> stop_plain{false};
  std::uint16_t plain_port = 0;
  UniqueFd plain_listener = listen_loopback(plain_port);
  std::thread plain(plain_sendfile_server, std::move(plain_listener), root / "film.wav", std::cref(stop_plain),
                    SIZE_MAX);
  std::uint16_t chunked_port = 0;
  UniqueFd chunked_listener = listen_loopback(chunked_port);
  std::thread chunked(plain_sendfile_server, std::move(chunked_listener), root / "film.wav", std::cref(stop_plain),
                      lorvey::MEDIA_CHUNK);

  std::vector<Peer> peers{
      {"ours", share_port, "/media/film.wav", "/media/small.wav"},
      {"plain sendfile", plain_port, "/film.wav", ""},
      {fmt::format("sendfile {} KiB calls", lorvey::MEDIA_CHUNK >> 10), chunked_port, "/film.wav", ""},
  };

  std::unique_ptr<lorvey::bench::PeerProcess> nginx;
  if (lorvey::bench::installed(lorvey::bench::NGINX_PATH)) {
    const std::uint16_t port = free_port();
    nginx =
        std::make_unique<lorvey::bench::PeerProcess>(lorvey::bench::nginx_command(dir.path() / "nginx", root, port));
    if (nginx->started() && wait_for_file(port, "/small.wav", 1024, std::chrono::seconds(10)))
      peers.push_back({"nginx", port, "/film.wav", "/small.wav"});
    else
      std::printf("nginx did not start; left out\n");
  } else {
    std::printf("nginx not installed; left out\n");
  }
  std::unique_ptr<lorvey::bench::PeerProcess> minidlna;
  if (!ns.ok()) {
    std::printf("minidlna not run: %s\n", ns.error().c_str());
  } else if (!lorvey::bench::installed(lorvey::bench::MINIDLNA_PATH)) {
    std::printf("minidlna not installed; left out\n");
  } else {
    const std::uint16_t port = free_port();
    minidlna = std::make_unique<lorvey::bench::PeerProcess>(
        lorvey::bench::minidlna_command(dir.path() / "minidlna", root, port));
    // It numbers the files itself: look for the two among its first items.
    Peer m{"minidlna", port, "", ""};
    const auto scan_until = steady::now() + std::chrono::seconds(60);
    while (minidlna->started() && (m.film.empty() || m.small.empty()) && steady::now() < scan_until) {
      for (int id = 1; id < 64 && (m.film.empty() || m.small.empty()); ++id) {
        const std::string path = fmt::format("/MediaItems/{}.wav", id);
        const std::uint64_t length = head_length(port, path);
        if (length == film_size) m.film = path;
        if (length == 1024) m.small = path;
      }
      if (m.film.empty() || m.small.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (!m.film.empty() && !m.small.empty())
      peers.push_back(m);
    else
      std::printf("minidlna did not list the files; left out\n");
  }

  std::vector<char> buf(1 << 20);
  constexpr int SAMPLES = 31;  // of the short figures, per peer and round
  std::vector<Series> stream(peers.size()), first(peers.size()), kept(peers.size()), middle(peers.size());
  for (std::size_t p = 0; p < peers.size(); ++p) {
    try {
      (void)stream_once(peers[p], buf);  // warm the page cache and each path
    } catch (const std::exception& e) {
      std::printf("%s: warm-up failed: %s\n", peers[p].name.c_str(), e.what());
    }
  }
  std::printf("%d rounds; %ld MiB stream; first byte and middle Range: median of %d each per round\n", rounds,
              megabytes, SAMPLES);
  for (int r = 0; r < rounds; ++r) {
    std::printf("round %d:", r + 1);
    for (std::size_t k = 0; k < peers.size(); ++k) {
      const std::size_t p = (k + static_cast<std::size_t>(r)) % peers.size();
      const Peer& peer = peers[p];
      double mbs = -1, fb = -1, kfb = -1, mid = -1;
      try {
        mbs = stream_once(peer, buf);
      } catch (const std::exception&) {
      }
      if (!peer.small.empty()) {
        try {
          std::vector<double> f, m;
          for (int i = 0; i < SAMPLES; ++i) f.push_back(first_byte_us(peer, buf));
          for (int i = 0; i < SAMPLES; ++i) m.push_back(middle_range_us(peer, film_size, buf));
          fb = percentile(f, 0.5);
          mid = percentile(m, 0.5);
        } catch (const std::exception&) {
        }
        try {
          kfb = kept_first_byte_us(peer, SAMPLES, buf);
        } catch (const std::exception&) {
        }
      }
      stream[p].values.push_back(mbs);
      first[p].values.push_back(fb);
      kept[p].values.push_back(kfb);
      middle[p].values.push_back(mid);
      // Each figure as it comes; "failed" rather than a number for a peer that did not answer.
      const auto fig = [](double v, const char* fmt_ok) {
        if (v < 0) return std::string("failed");
        char b[64];
        std::snprintf(b, sizeof b, fmt_ok, v);
        return std::string(b);
      };
      std::printf("  %s %s", peer.name.c_str(), fig(mbs, "%.0f MB/s").c_str());
      if (!peer.small.empty())
        std::printf(" fb %s kept %s mid %s", fig(fb, "%.0f us").c_str(), fig(kfb, "%.1f us").c_str(),
                    fig(mid, "%.0f us").c_str());
      std::printf(";");
      std::fflush(stdout);
    }
    std::printf("\n");
  }

  stop_plain.store(true);
  { const UniqueFd wake = connect_loopback(plain_port); }
  { const UniqueFd wake = connect_loopback(chunked_port); }
  plain.join();
  chunked.join();
  state->stop.raise();
  { const UniqueFd wake = connect_loopback(share_port); }
  accept.join();

  std::vector<Peer> talkers;
  std::vector<Series> first_t, kept_t, middle_t;
  for (std::size_t p = 0; p < peers.size(); ++p) {
    if (peers[p].small.empty()) continue;
    talkers.push_back(peers[p]);
    first_t.push_back(first[p]);
    kept_t.push_back(kept[p]);
    middle_t.push_back(middle[p]);
  }
  std::printf("\n");
  summarise(fmt::format("one stream of {} MiB on a new connection", megabytes).c_str(), "MB/s", peers, stream, true);
  summarise("first byte of a 1 KiB file on a new connection", "us", talkers, first_t, false);
  summarise("first byte of a 1 KiB file on a kept-alive connection (the request alone)", "us", talkers, kept_t, false);
  summarise("1 MiB Range from the middle on a new connection", "us", talkers, middle_t, false);
  std::printf(
      "budgets: stream >= 95 %% of plain sendfile and >= the faster of nginx and minidlna; first byte and "
      "middle Range <= 1.1 x nginx\n");
  return 0;
}
