#pragma once
// The media server's HTTP side running for real on an ephemeral port over a
// temporary shared folder, and a raw HTTP client that shows exactly what the
// server sent and when it closed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "share/share_threads.h"
#include "share/http/plain_answer.h"
#include "share/http/share_socket.h"
#include "share/share_state.h"
#include "support/temp_dir.h"

namespace lorvey::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The server's whole answer to a path it does not have.
inline const std::string NOT_FOUND = plain_answer_text(STATUS_NOT_FOUND, PLAIN_CONTENT_TYPE, {}, NOT_FOUND_BODY);

inline sockaddr_in ipv4_socket_address(const std::string& ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) throw std::runtime_error("bad address " + ip);
  return a;
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Waits until `done()` holds; false after `timeout`.
template <class F>
bool eventually(F done, std::chrono::milliseconds timeout = 5s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// One running accept loop over a fresh shared folder. Made inside a network
// namespace, its listener lives there.
class ShareHarness {
 public:
  explicit ShareHarness(ShareHttpLimits limits = {}, const std::string& bind_ip = "127.0.0.1") {
    fs::create_directories(dir_.path() / "share");
    const fs::path root = fs::canonical(dir_.path() / "share");
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto address = ipv4_socket_address(bind_ip, 0);
    if (!listener.valid() || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 128) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    wake_ip_ = bind_ip == "0.0.0.0" ? "127.0.0.1" : bind_ip;
    state_ = std::make_shared<ShareServerState>(root, "http://" + wake_ip_ + ":" + std::to_string(port_),
                                                "01234567-89ab-4def-a123-456789abcdef", "Lorvey Remote (test)", limits);
    accept_ = std::thread(share_accept_loop, std::move(listener), state_);
  }

  ~ShareHarness() {
    stop();
    // Connection threads may still hold files of the folder open.
    eventually([&] { return state_->active_connections.load() == 0; }, 10s);
  }

  ShareHarness(const ShareHarness&) = delete;
  ShareHarness& operator=(const ShareHarness&) = delete;

  // Raises the stop flag and wakes the accept loop, as the share's stop does.
  void stop() {
    if (!accept_.joinable()) return;
    state_->stop.raise();
    UniqueFd wake(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto address = ipv4_socket_address(wake_ip_, port_);
    (void)::connect(wake.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    accept_.join();
  }

  ShareServerState& state() { return *state_; }
  const fs::path& root() const { return state_->root; }
  const fs::path& dir() const { return dir_.path(); }
  std::uint16_t port() const { return port_; }
  fs::path put(const std::string& relative, std::string_view bytes) {
    write_file(root() / relative, bytes);
    return root() / relative;
  }

 private:
  TempDir dir_;
  std::uint16_t port_ = 0;
  std::string wake_ip_;
  std::shared_ptr<ShareServerState> state_;
  std::thread accept_;
};

// An answer as it came off the wire, its Date line taken out: every answer
// must carry exactly one, in the IMF-fixdate form, and the rest of the
// answer is then compared byte for byte.
struct Answer {
  std::string head;    // status line and headers but Date, CR LF kept, blank line included
  std::string status;  // "404 Not Found"
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent, Date included
  std::string body;
  std::string date;  // the Date value

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (ascii_lower(n) == ascii_lower(name)) return v;
    return std::nullopt;
  }
  std::string text() const { return head + body; }
};

// "Sun, 06 Nov 1994 08:49:37 GMT", and within a minute of now.
inline bool is_imf_fixdate(const std::string& text) {
  std::tm parsed{};
  const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parsed);
  if (end == nullptr || *end != '\0' || text.size() != 29) return false;
  const auto at = std::chrono::system_clock::from_time_t(::timegm(&parsed));
  const auto off = std::chrono::system_clock::now() - at;
  return off > -std::chrono::minutes(1) && off < std::chrono::minutes(1);
}

class RawClient {
 public:
  // `receive_buffer`: the socket's receive buffer in bytes, before it
  // connects (0: the system's).
  explicit RawClient(std::uint16_t port, const std::string& ip = "127.0.0.1", const std::string& source_ip = {},
                     int receive_buffer = 0) {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (receive_buffer > 0) ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (!source_ip.empty()) {
      const auto source = ipv4_socket_address(source_ip, 0);
      if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0)
        throw std::runtime_error("cannot bind " + source_ip);
    }
    const auto address = ipv4_socket_address(ip, port);
    began_ = std::chrono::steady_clock::now();
    connected_ = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }

  bool connected() const { return connected_; }
  // Just before it connected: whatever the server times from its accept
  // runs out after this, however late the test gets to look at a clock.
  std::chrono::steady_clock::time_point began() const { return began_; }
  int fd() const { return fd_.get(); }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // One answer; with `head_only` no body is read whatever Content-Length says.
  std::optional<Answer> read_answer(bool head_only = false, std::chrono::milliseconds timeout = 5s) {
    Answer a;
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
      if (!fill(timeout)) return std::nullopt;
    const std::string head = pending_.substr(0, end + 4);
    pending_.erase(0, end + 4);
    const std::size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    if (status_line.rfind("HTTP/1.1 ", 0) != 0) return std::nullopt;
    a.status = status_line.substr(9);
    a.head = status_line + "\r\n";
    int dates = 0;
    for (std::size_t at = line_end + 2; at < end;) {
      const auto next = head.find("\r\n", at);
      const std::string line = head.substr(at, next - at);
      const auto colon = line.find(':');
      a.headers.emplace_back(line.substr(0, colon), std::string(trim(std::string_view(line).substr(colon + 1))));
      if (line.rfind("Date: ", 0) == 0) {
        ++dates;
        a.date = a.headers.back().second;
      } else {
        a.head += line + "\r\n";
      }
      at = next + 2;
    }
    a.head += "\r\n";
    EXPECT_EQ(dates, 1) << "every answer carries one Date line: " << status_line;
    EXPECT_TRUE(is_imf_fixdate(a.date)) << a.date;
    if (head_only) return a;
    const auto length = a.header("Content-Length");
    const std::size_t want = length ? std::stoull(*length) : 0;
    while (pending_.size() < want)
      if (!fill(timeout)) return std::nullopt;
    a.body = pending_.substr(0, want);
    pending_.erase(0, want);
    return a;
  }

  std::optional<Answer> exchange(std::string_view request, bool head_only = false) {
    if (!send(request)) return std::nullopt;
    return read_answer(head_only);
  }

  // True when the server closes (or resets) the connection within `timeout`
  // without sending anything more.
  bool closed_by_server(std::chrono::milliseconds timeout = 5s) {
    if (!pending_.empty()) return false;
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
    char c;
    const ssize_t n = ::recv(fd_.get(), &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  // Reads everything until the server closes; the byte count.
  std::size_t drain(std::chrono::milliseconds timeout = 20s) {
    std::size_t total = pending_.size();
    pending_.clear();
    std::string chunk(1 << 16, '\0');
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) != 1) continue;
      const ssize_t n = ::recv(fd_.get(), chunk.data(), chunk.size(), 0);
      if (n <= 0) return total;
      total += static_cast<std::size_t>(n);
    }
    throw std::runtime_error("the server never closed");
  }

  // Exactly `count` further bytes, or fewer when the stream ends first.
  std::string read_bytes(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    while (pending_.size() < count)
      if (!fill(timeout)) break;
    std::string out = pending_.substr(0, count);
    pending_.erase(0, out.size());
    return out;
  }

  void close() { fd_.reset(); }

 private:
  bool fill(std::chrono::milliseconds timeout) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
    char buf[65536];
    const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  std::chrono::steady_clock::time_point began_;
  UniqueFd fd_;
  bool connected_ = false;
  std::string pending_;
};

// Keeps `count` connections from `from` to `ip`:`port` open, each either
// silent or sending a byte of a request every 100 ms so that none ever
// completes; one the server closes (or answers) is opened again at once.
class HoldingHost {
 public:
  HoldingHost(std::uint16_t port, std::string ip, std::string from, int count, bool silent) {
    thread_ = std::thread([=, this] {
      std::vector<std::unique_ptr<RawClient>> held(static_cast<std::size_t>(count));
      while (!stop_) {
        for (auto& c : held) {
          if (!c || !alive(*c)) {
            c = std::make_unique<RawClient>(port, ip, from);
            ++opened_;
          }
          if (!silent) c->send("G");
        }
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~HoldingHost() {
    stop_ = true;
    thread_.join();
  }
  HoldingHost(const HoldingHost&) = delete;
  HoldingHost& operator=(const HoldingHost&) = delete;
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

// Keeps `count` whole GETs of `path` from `from` to `ip`:`port` open, each
// with a 4 KiB receive buffer, reading `rate` bytes a second of each (0:
// never); one the server closes or resets is opened again at once, and with
// `reopen` all are closed and opened anew that often.
class ReadingHost {
 public:
  ReadingHost(std::uint16_t port, std::string ip, std::string from, int count, std::size_t rate, std::string path,
              std::chrono::seconds reopen = {})
      : thread_([=, this] { run(port, ip, from, count, rate, path, reopen); }) {}
  ~ReadingHost() {
    stop_ = true;
    thread_.join();
  }
  ReadingHost(const ReadingHost&) = delete;
  ReadingHost& operator=(const ReadingHost&) = delete;
  int opened() const { return opened_; }
  std::size_t read() const { return read_; }

 private:
  // A reader of a few bytes a second has a 4 KiB receive buffer; a steady
  // one (STEADY or more a second) 512 KiB, which it takes in a burst first.
  static constexpr std::size_t STEADY = 4096;
  static UniqueFd open(std::uint16_t port, const std::string& ip, const std::string& from, const std::string& path,
                       std::size_t rate) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int buffer = rate >= STEADY ? 512 << 10 : 4096;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    const auto source = ipv4_socket_address(from, 0);
    const auto to = ipv4_socket_address(ip, port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) return {};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) return {};
    pollfd p{fd.get(), POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (::poll(&p, 1, 2000) != 1 || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
      return {};
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + ip + "\r\n\r\n";
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      return {};
    return fd;
  }
  // Closed or reset by the server: whatever it sent before, that is all.
  static bool ended(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  void run(std::uint16_t port, const std::string& ip, const std::string& from, int count, std::size_t rate,
           const std::string& path, std::chrono::seconds reopen) {
    using clock = std::chrono::steady_clock;
    std::vector<UniqueFd> held(static_cast<std::size_t>(count));
    // A steady reader reads a tenth of its second's bytes ten times a second.
    const bool steady = rate >= STEADY;
    const auto every = steady ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
    const std::size_t step = steady ? rate / 10 : rate;
    std::vector<char> buf(std::max<std::size_t>(step, 1));
    auto next_read = clock::now() + every;
    auto next_reopen = clock::now() + reopen;
    while (!stop_) {
      if (reopen.count() > 0 && clock::now() >= next_reopen) {
        for (auto& fd : held) fd.reset();
        next_reopen += reopen;
      }
      const bool reading = rate > 0 && clock::now() >= next_read;
      if (reading) next_read += every;
      for (auto& fd : held) {
        if (stop_) break;
        if (fd.valid() && ended(fd.get())) fd.reset();
        if (!fd.valid()) {
          fd = open(port, ip, from, path, rate);
          ++opened_;
        }
        if (reading && fd.valid()) {
          const ssize_t n = ::recv(fd.get(), buf.data(), step, MSG_DONTWAIT);
          if (n > 0) read_ += static_cast<std::size_t>(n);
        }
      }
      std::this_thread::sleep_for(100ms);
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> opened_{0};
  std::atomic<std::size_t> read_{0};
  std::thread thread_;
};

inline std::string get(std::string_view path, std::string_view extra = {}) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra) + "\r\n";
}

}  // namespace lorvey::test
