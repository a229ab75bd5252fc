#include "share/http/http_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/debug_log.h"
#include "base/text.h"
#include "net/http_syntax.h"
#include "share/http/plain_answer.h"
#include "share/http/request_reader.h"

namespace lorvey {

namespace {

using steady = std::chrono::steady_clock;

// The last answer of a connection that gave way, to a request that raced
// in, ends this long after it began at most: it holds a thread but no slot.
constexpr auto LAST_ANSWER_TIME = std::chrono::seconds(5);

bool parse_ip(std::string_view text, int family) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos) return false;
  const std::string copy(text);
  in6_addr storage{};
  return inet_pton(family, copy.c_str(), &storage) == 1;
}

bool parse_port(std::string_view text) {
  const auto port = parse_u64(text);
  return port && *port <= 65535;
}

bool is_socket_address(std::string_view v) {
  if (!v.empty() && v.front() == '[') {
    const auto close = v.find(']');
    if (close == std::string_view::npos || close + 1 >= v.size() || v[close + 1] != ':') return false;
    if (!parse_port(v.substr(close + 2))) return false;
    std::string_view inner = v.substr(1, close - 1);
    if (const auto pct = inner.find('%'); pct != std::string_view::npos) {
      const auto scope = inner.substr(pct + 1);
      if (const auto id = parse_u64(scope); !id || *id > UINT32_MAX) return false;
      inner = inner.substr(0, pct);
    }
    return parse_ip(inner, AF_INET6);
  }
  const auto colon = v.rfind(':');
  return colon != std::string_view::npos && parse_port(v.substr(colon + 1)) && parse_ip(v.substr(0, colon), AF_INET);
}

// The request comes off the network: the log escapes its control characters.
void log_request(const std::string& peer, const HttpRequest& request) {
  debug_log(fmt::format("{} {} {}", peer, request.method, request.path));
}

// Answers `status` and ends the connection; the write's outcome does not matter.
void refuse(ShareWriter& writer, std::string_view status, std::chrono::milliseconds linger) {
  writer.set_connection_line(CONNECTION_CLOSE_LINE);
  writer.set_head_only(false);
  if (write_response_head(writer, status, PLAIN_CONTENT_TYPE, {}, refusal_body(status)))
    close_gracefully(writer.fd(), linger);
}

}  // namespace

bool host_header_allowed(std::string_view value) {
  if (is_socket_address(value)) return true;
  std::string_view bare = value;
  while (!bare.empty() && (bare.front() == '[' || bare.front() == ']')) bare.remove_prefix(1);
  while (!bare.empty() && (bare.back() == '[' || bare.back() == ']')) bare.remove_suffix(1);
  return parse_ip(bare, AF_INET) || parse_ip(bare, AF_INET6);
}

void close_gracefully(int fd, std::chrono::milliseconds linger) {
  ::shutdown(fd, SHUT_WR);
  const auto until = steady::now() + linger;
  std::array<char, 4096> sink{};
  std::size_t dropped = 0;
  while (dropped < CLOSE_LINGER_BYTES) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - steady::now());
    if (left.count() <= 0 || !set_receive_timeout(fd, left)) return;
    const ssize_t n = ::recv(fd, sink.data(), sink.size(), 0);
    if (n == 0) return;
    if (n < 0 && errno != EINTR) return;
    if (n > 0) dropped += static_cast<std::size_t>(n);
  }
}

void serve_admitted(ConnectionSlot& slot, const RequestAnswerer& answer) {
  HttpServerState& state = slot.state();
  TablePlace& place = slot.place();
  const int fd = slot.fd();
  const auto linger = state.limits.close_linger;
  // Nothing stands between a new connection and its first receive.
  RequestReader reader(fd, first_receive_timeout(state.limits));
  ShareWriter writer(fd);
  writer.set_patience(state.limits.send_timeout, &state.stop.flag());
  writer.on_progress([&place] { place.progress(); });

  // The stop shuts every connection's receiving side (ConnectionTable), so
  // whatever a thread waits for here returns at once.
  for (bool first = true; !state.stop.raised(); first = false) {
    if (!first) {
      const bool came = reader.buffered() || reader.await_request(state.limits.idle_time);
      place.request_begins();
      if (!came) return;
    }
    // A new connection's first head has a shorter time than a request has.
    const auto begun = steady::now();
    const auto whole = begun + state.limits.request_time;
    reader.set_deadline(first ? std::min(whole, begun + state.limits.first_head_time) : whole);
    auto read = read_request(reader, whole);
    // Read once the share stopped, a request is not answered, nor refused.
    if (state.stop.raised()) return;
    if (!read) {
      if (read.failure().http_status != 0) {
        place.closing();
        refuse(writer, refusal_status(read.failure().http_status), linger);
      }
      return;
    }
    if (!*read) return;  // the peer closed between requests
    const HttpRequest& request = **read;
    // Given way to a newcomer, the connection answers a whole request that
    // raced in as its last, within LAST_ANSWER_TIME since it holds no slot
    // that could be asked of it; one that the shutdown may have cut short,
    // none.
    const bool last = !place.start_answer();
    if (last && reader.at_end()) return;
    writer.begin_answer(last ? std::optional(steady::now() + LAST_ANSWER_TIME) : std::nullopt);

    log_request(slot.peer(), request);
    writer.set_head_only(request.method == "HEAD");
    if (const auto host = request.header("host"); host && !host_header_allowed(*host)) {
      writer.set_connection_line(CONNECTION_CLOSE_LINE);
      if (write_response_head(writer, STATUS_FORBIDDEN, PLAIN_CONTENT_TYPE, {}, FORBIDDEN_BODY)) {
        place.closing();
        close_gracefully(fd, linger);
      }
      return;
    }
    state.clients.record(slot.peer(), steady::now());

    const bool keep = !last && keeps_connection(request);
    writer.set_connection_line(!keep                           ? CONNECTION_CLOSE_LINE
                               : request.version == "HTTP/1.0" ? CONNECTION_KEEP_ALIVE_LINE
                                                               : std::string_view());
    const std::uint64_t file_bytes = writer.file_bytes_sent();
    if (!answer(request, writer)) return;
    if (!keep) {
      place.closing();
      close_gracefully(fd, linger);
      return;
    }
    place.await_next(writer.file_bytes_sent() != file_bytes);
  }
}

}  // namespace lorvey
