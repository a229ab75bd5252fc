#include "share/http_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/detached.h"
#include "core/text.h"
#include "ecp/ecp_client.h"
#include "share/media_serving.h"
#include "share/plain_answer.h"
#include "share/upnp_routes.h"

namespace lorvey {

namespace {

using steady = std::chrono::steady_clock;

constexpr std::string_view REQUEST_TOO_SLOW = "request too slow";

// Sets the receive time-out to what is left until `deadline`, a part of a
// millisecond counting as a whole one.
Result<void> set_request_deadline(steady::time_point deadline, int fd) {
  const auto left = deadline - steady::now();
  if (left <= steady::duration::zero()) return fail(std::string(REQUEST_TOO_SLOW));
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left);
  ms = std::min(ms, std::chrono::milliseconds(4294967295LL));
  if (!set_receive_timeout(fd, ms)) return fail(os_error_text(errno));
  return {};
}

// Buffered reads of one connection. Every receive is bounded by the deadline
// of the request being read, so a peer that trickles bytes cannot stretch a
// request past its time.
class RequestReader {
 public:
  explicit RequestReader(int fd) : fd_(fd) {}

  void set_deadline(steady::time_point deadline) { deadline_ = deadline; }
  bool out_of_time() const { return steady::now() >= deadline_; }

  // Appends one line of at most MAX_REQUEST_LINE bytes, ending after its
  // line feed, to `line`; the number of bytes read, 0 at the end of the stream.
  Result<std::size_t> read_header_line(std::string& line) {
    std::string got;
    while (got.size() < MAX_REQUEST_LINE) {
      if (pos_ == end_) {
        const auto n = fill();
        if (!n) return fail(n.error());
        if (*n == 0) break;
      }
      const std::size_t room = std::min(end_ - pos_, MAX_REQUEST_LINE - got.size());
      const char* start = buf_.data() + pos_;
      const void* lf = std::memchr(start, '\n', room);
      const std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : room;
      got.append(start, take);
      pos_ += take;
      if (lf) break;
    }
    if (got.size() == MAX_REQUEST_LINE && got.back() != '\n') return fail("line too long");
    if (!is_valid_utf8(got)) return fail("stream did not contain valid UTF-8");
    line += got;
    return got.size();
  }

  // Reads exactly `count` bytes.
  Result<void> read_exact(std::size_t count, std::string& out) {
    out.clear();
    out.reserve(count);
    while (out.size() < count) {
      if (pos_ == end_) {
        const auto n = fill();
        if (!n) return fail(n.error());
        if (*n == 0) return fail("body shorter than its Content-Length");
      }
      const std::size_t take = std::min(end_ - pos_, count - out.size());
      out.append(buf_.data() + pos_, take);
      pos_ += take;
    }
    return {};
  }

 private:
  Result<std::size_t> fill() {
    for (;;) {
      if (auto r = set_request_deadline(deadline_, fd_); !r) return fail(r.error());
      const ssize_t n = ::recv(fd_, buf_.data(), buf_.size(), 0);
      if (n >= 0) {
        pos_ = 0;
        end_ = static_cast<std::size_t>(n);
        return end_;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(std::string(REQUEST_TOO_SLOW));
      return fail(os_error_text(errno));
    }
  }

  int fd_;
  std::array<char, MAX_REQUEST_LINE> buf_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  steady::time_point deadline_{};
};

bool parse_ip(std::string_view text, int family) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos)
    return false;
  const std::string copy(text);
  in6_addr storage{};
  return inet_pton(family, copy.c_str(), &storage) == 1;
}

bool parse_port(std::string_view text) {
  if (text.empty()) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

bool is_socket_address(std::string_view v) {
  if (!v.empty() && v.front() == '[') {
    const auto close = v.find(']');
    if (close == std::string_view::npos || close + 1 >= v.size() || v[close + 1] != ':') return false;
    if (!parse_port(v.substr(close + 2))) return false;
    std::string_view inner = v.substr(1, close - 1);
    if (const auto pct = inner.find('%'); pct != std::string_view::npos) {
      const auto scope = inner.substr(pct + 1);
      if (scope.empty() || scope.front() == '+' || !parse_u32(scope)) return false;
      inner = inner.substr(0, pct);
    }
    return parse_ip(inner, AF_INET6);
  }
  const auto colon = v.rfind(':');
  return colon != std::string_view::npos && parse_port(v.substr(colon + 1)) &&
         parse_ip(v.substr(0, colon), AF_INET);
}

void log_request(const std::string& peer, const HttpRequest& request) {
  if (std::getenv("LORVEY_REMOTE_LOG") == nullptr) return;
  // The request comes off the network: no control character of it reaches
  // the terminal as such.
  const std::string line = terminal_safe(fmt::format("{} {} {}", peer, request.method, request.path)) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Reads one whole request; nothing when the peer closed before a request line.
Result<std::optional<HttpRequest>> read_request(RequestReader& reader) {
  std::string line;
  const auto n = reader.read_header_line(line);
  if (!n) return fail(n.error());
  if (*n == 0) return std::optional<HttpRequest>();

  HttpRequest request;
  const auto words = split_whitespace(line);
  if (!words.empty()) request.method = std::string(words[0]);
  if (words.size() > 1) request.path = std::string(words[1]);

  std::size_t counted = 0;
  for (;;) {
    if (reader.out_of_time()) return fail(std::string(REQUEST_TOO_SLOW));
    std::string header;
    const auto got = reader.read_header_line(header);
    if (!got) return fail(got.error());
    if (*got == 0 || trim(header).empty()) break;
    if (counted == MAX_HEADER_LINES) return fail("too many headers");
    ++counted;
    const auto colon = header.find(':');
    if (colon == std::string::npos) continue;
    std::string name = ascii_lower(trim(std::string_view(header).substr(0, colon)));
    std::string value(trim(std::string_view(header).substr(colon + 1)));
    request.headers.insert_or_assign(std::move(name), std::move(value));
  }

  std::uint64_t length = 0;
  if (const auto value = request.header("content-length")) {
    const auto parsed = parse_u64(*value);
    if (!parsed) return fail("bad content-length");
    if (*parsed > MAX_REQUEST_BODY) return fail("body too large");
    length = *parsed;
  }
  if (reader.out_of_time()) return fail(std::string(REQUEST_TOO_SLOW));
  std::string body;
  if (auto r = reader.read_exact(static_cast<std::size_t>(length), body); !r) return fail(r.error());
  request.body = utf8_lossy(body);
  return std::optional<HttpRequest>(std::move(request));
}

// Routes one request and writes its answer; false when the connection must end.
bool answer(ShareServerState& state, const HttpRequest& request, ShareWriter& writer) {
  const std::string_view method = request.method;
  const std::string_view route = request.route_path();
  constexpr std::string_view MEDIA = "/media/";
  if ((method == "GET" || method == "HEAD") && route.starts_with(MEDIA))
    return serve_media(state, method, request.headers, route.substr(MEDIA.size()), writer);
  if (const auto upnp = upnp_route_for(method, route))
    return write_response_head(writer, upnp_route_answer(state, *upnp, request)).ok();
  if (method == "SUBSCRIBE") {
    return write_response_head(writer, STATUS_OK, PLAIN_CONTENT_TYPE,
                               fmt::format("SID: uuid:{}-sub\r\nTIMEOUT: Second-1800\r\n", state.uuid), {})
        .ok();
  }
  if (method == "UNSUBSCRIBE") return write_response_head(writer, STATUS_OK, PLAIN_CONTENT_TYPE, {}, {}).ok();
  return write_not_found(writer).ok();
}

// One connection slot of the share: given back exactly once, however the
// connection ends (also when its thread never starts).
class ConnectionSlot {
 public:
  ConnectionSlot(std::shared_ptr<ShareServerState> state, UniqueFd socket)
      : state_(std::move(state)), socket_(std::move(socket)) {}
  ~ConnectionSlot() {
    socket_.reset();
    state_->active_connections.fetch_sub(1);
  }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  ShareServerState& state() { return *state_; }
  UniqueFd take_socket() { return std::move(socket_); }

 private:
  std::shared_ptr<ShareServerState> state_;
  UniqueFd socket_;
};

void share_connection_thread(std::unique_ptr<ConnectionSlot> slot) {
  (void)serve_connection(slot->state(), slot->take_socket());
}

bool out_of_resources(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

// Errors after which the listener can never accept again.
bool listener_unusable(int err) { return err == EBADF || err == EINVAL || err == ENOTSOCK || err == EOPNOTSUPP; }

}  // namespace

std::optional<UpnpRoute> upnp_route_for(std::string_view method, std::string_view route_path) {
  if (method == "GET") {
    if (route_path == "/desc.xml") return UpnpRoute::device_description;
    if (route_path == "/cd/scpd.xml") return UpnpRoute::content_directory_scpd;
    if (route_path == "/cm/scpd.xml") return UpnpRoute::connection_manager_scpd;
  } else if (method == "POST") {
    if (route_path == "/cd/control") return UpnpRoute::content_directory_control;
    if (route_path == "/cm/control") return UpnpRoute::connection_manager_control;
  }
  return std::nullopt;
}

bool host_header_allowed(std::string_view value) {
  if (is_socket_address(value)) return true;
  std::string_view bare = value;
  while (!bare.empty() && (bare.front() == '[' || bare.front() == ']')) bare.remove_prefix(1);
  while (!bare.empty() && (bare.back() == '[' || bare.back() == ']')) bare.remove_suffix(1);
  return parse_ip(bare, AF_INET) || parse_ip(bare, AF_INET6);
}

Result<void> serve_connection(ShareServerState& state, UniqueFd socket) {
  if (!set_socket_timeouts(socket.get(), state.limits.request_time, state.limits.send_timeout))
    return fail(os_error_text(errno));
  // Every answer goes out in whole writes, so holding a short last segment
  // back for more would only delay the TV.
  const int one = 1;
  ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::string peer = peer_ip_text(socket.get());
  UniqueFd duplicate(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0));
  if (!duplicate.valid()) return fail(os_error_text(errno));
  ShareWriter writer(std::move(duplicate));
  RequestReader reader(socket.get());

  while (!state.stop.load()) {
    reader.set_deadline(steady::now() + state.limits.request_time);
    auto read = read_request(reader);
    if (!read) return fail(read.error());
    if (!*read) return {};  // the peer closed between requests
    const HttpRequest& request = **read;

    log_request(peer, request);
    if (const auto host = request.header("host"); host && !host_header_allowed(*host)) {
      (void)write_response_head(writer, STATUS_FORBIDDEN, PLAIN_CONTENT_TYPE, {}, FORBIDDEN_BODY);
      return fail("host refused");
    }
    state.clients.record(peer, steady::now());

    if (!answer(state, request, writer)) return fail("the answer ended the connection");
    if (const auto connection = request.header("connection"); connection && ascii_lower(*connection) == "close")
      return {};
  }
  return {};
}

void share_accept_loop(UniqueFd listener, std::shared_ptr<ShareServerState> state) {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    UniqueFd socket(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    if (state->stop.load()) return;
    if (!socket.valid()) {
      // Out of descriptors, the pending connection stays queued and accept
      // fails again at once: pause instead of spinning. A listener that can
      // never accept again would spin for good.
      const int err = errno;
      if (listener_unusable(err)) return;
      if (out_of_resources(err)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (length == 0 || !is_home_address(reinterpret_cast<const sockaddr*>(&peer))) continue;
    if (state->active_connections.fetch_add(1) > MAX_SHARE_CONNECTIONS - 1) {
      state->active_connections.fetch_sub(1);
      continue;
    }
    auto slot = std::make_unique<ConnectionSlot>(state, std::move(socket));
    (void)spawn_detached([slot = std::move(slot)]() mutable { share_connection_thread(std::move(slot)); });
  }
}

}  // namespace lorvey
