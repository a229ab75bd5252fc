// Times the media server's file streaming on loopback against a plain
// sendfile server on the same machine: throughput of one whole-file stream
// (same client, same file, runs interleaved), and the time to the first
// byte of a media answer on a keep-alive connection and on a new one.
//
//   share_stream_bench [megabytes] [runs]     (defaults 256 and 15)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "share/http_connection.h"
#include "share/media_serving.h"
#include "share/share_socket.h"
#include "share/share_state.h"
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
  const auto at = head.find("Content-Length: ");
  const std::size_t length = std::stoull(head.substr(at + 16));
  while (have < length) {
    const ssize_t n = ::recv(fd, buf.data(), std::min(buf.size(), length - have), 0);
    if (n <= 0) throw std::runtime_error("closed in body");
    have += static_cast<std::size_t>(n);
  }
  return length;
}

// The reference: one connection, the whole file with one sendfile loop and
// no checks between calls.
void plain_sendfile_server(UniqueFd listener, const fs::path& file, int runs, std::size_t chunk) {
  for (int i = 0; i < runs; ++i) {
    UniqueFd conn(::accept(listener.get(), nullptr, nullptr));
    char request[4096];
    if (::recv(conn.get(), request, sizeof request, 0) <= 0) return;
    UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const auto size = static_cast<std::size_t>(fs::file_size(file));
    // Corked like the media server, so both send full segments only.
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

double stream_once(std::uint16_t port, const std::string& request, std::vector<char>& buf) {
  const UniqueFd fd = connect_loopback(port);
  const auto start = steady::now();
  send_all(fd.get(), request);
  const std::size_t bytes = read_answer(fd.get(), buf);
  const double seconds = std::chrono::duration<double>(steady::now() - start).count();
  return static_cast<double>(bytes) / seconds / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 256;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 15;
  if (megabytes < 1 || runs < 1) return 2;

  lorvey::test::TempDir dir;
  fs::create_directories(dir.path() / "share");
  const fs::path root = fs::canonical(dir.path() / "share");
  {
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 24);
    UniqueFd out(::open((root / "film.mkv").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    for (long i = 0; i < megabytes; ++i)
      if (::write(out.get(), block.data(), block.size()) != static_cast<ssize_t>(block.size())) return 1;
    UniqueFd small(::open((root / "small.mp4").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    if (::write(small.get(), block.data(), 1024) != 1024) return 1;
  }

  std::uint16_t share_port = 0;
  UniqueFd share_listener = listen_loopback(share_port);
  auto state = std::make_shared<lorvey::ShareServerState>(root, "http://127.0.0.1:" + std::to_string(share_port),
                                                          "01234567-89ab-4def-a123-456789abcdef", "bench");
  std::thread accept(lorvey::share_accept_loop, std::move(share_listener), state);

  std::uint16_t plain_port = 0;
  UniqueFd plain_listener = listen_loopback(plain_port);
  std::thread plain(plain_sendfile_server, std::move(plain_listener), root / "film.mkv", runs + 1, SIZE_MAX);
  std::uint16_t chunked_port = 0;
  UniqueFd chunked_listener = listen_loopback(chunked_port);
  std::thread chunked(plain_sendfile_server, std::move(chunked_listener), root / "film.mkv", runs + 1,
                      lorvey::MEDIA_CHUNK);

  std::vector<char> buf(1 << 20);
  const std::string film = "GET /media/film.mkv HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)stream_once(share_port, film, buf);  // warm the page cache and both paths
  (void)stream_once(plain_port, film, buf);
  (void)stream_once(chunked_port, film, buf);
  std::vector<double> share_mbs, plain_mbs, chunked_mbs;
  for (int i = 0; i < runs; ++i) {
    plain_mbs.push_back(stream_once(plain_port, film, buf));
    share_mbs.push_back(stream_once(share_port, film, buf));
    chunked_mbs.push_back(stream_once(chunked_port, film, buf));
  }
  plain.join();
  chunked.join();

  // Runs are interleaved, so each pair saw the same machine; the median of
  // the pairs' ratios is steadier than the ratio of the medians.
  std::vector<double> ratios;
  for (int i = 0; i < runs; ++i) ratios.push_back(share_mbs[i] / plain_mbs[i]);
  const double share_median = percentile(share_mbs, 0.5);
  const double plain_median = percentile(plain_mbs, 0.5);
  std::printf("one stream of %ld MiB on loopback, %d runs each\n", megabytes, runs);
  std::printf("  plain sendfile:  median %8.0f MB/s   p99 (slowest) %8.0f MB/s\n", plain_median,
              percentile(plain_mbs, 0.01));
  std::printf("  sendfile, %zu KiB calls: median %8.0f MB/s   p99 (slowest) %8.0f MB/s\n", lorvey::MEDIA_CHUNK >> 10,
              percentile(chunked_mbs, 0.5), percentile(chunked_mbs, 0.01));
  std::printf("  media server:    median %8.0f MB/s   p99 (slowest) %8.0f MB/s\n", share_median,
              percentile(share_mbs, 0.01));
  std::printf("  media server / plain sendfile, per pair of runs: median %.1f %%, p99 (lowest) %.1f %%\n",
              100.0 * percentile(ratios, 0.5), 100.0 * percentile(ratios, 0.01));

  // First byte of a small media answer on one keep-alive connection.
  const std::string small = "GET /media/small.mp4 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<double> keep_us, fresh_us;
  {
    const UniqueFd fd = connect_loopback(share_port);
    for (int i = 0; i < 2100; ++i) {
      const auto start = steady::now();
      send_all(fd.get(), small);
      char c;
      if (::recv(fd.get(), &c, 1, MSG_PEEK) != 1) return 1;
      const auto first = steady::now();
      read_answer(fd.get(), buf);
      if (i >= 100) keep_us.push_back(std::chrono::duration<double, std::micro>(first - start).count());
    }
  }
  // And on a new connection each time: connect, request, first byte.
  std::vector<double> connect_us;
  for (int i = 0; i < 520; ++i) {
    const auto start = steady::now();
    const UniqueFd fd = connect_loopback(share_port);
    const auto connected = steady::now();
    send_all(fd.get(), small);
    char c;
    if (::recv(fd.get(), &c, 1, MSG_PEEK) != 1) return 1;
    const auto first = steady::now();
    read_answer(fd.get(), buf);
    if (i >= 20) {
      fresh_us.push_back(std::chrono::duration<double, std::micro>(first - start).count());
      connect_us.push_back(std::chrono::duration<double, std::micro>(connected - start).count());
    }
  }

  state->stop.store(true);
  { const UniqueFd wake = connect_loopback(share_port); }
  accept.join();

  std::printf("first byte of a 1 KiB media answer\n");
  std::printf("  keep-alive:      median %8.1f us   p99 %8.1f us\n", percentile(keep_us, 0.5),
              percentile(keep_us, 0.99));
  std::printf("  new connection:  median %8.1f us   p99 %8.1f us   (of it connect: median %.1f us, p99 %.1f us)\n",
              percentile(fresh_us, 0.5), percentile(fresh_us, 0.99), percentile(connect_us, 0.5),
              percentile(connect_us, 0.99));
  return 0;
}
