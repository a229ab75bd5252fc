#include "share/http_connection.h"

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
#include "share/media_serving.h"
#include "share/plain_answer.h"
#include "share/request_reader.h"
#include "share/upnp_routes.h"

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
  const auto port = parse_digits(text);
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
      if (const auto id = parse_digits(scope); !id || *id > UINT32_MAX) return false;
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

// Routes one request and writes its answer; false when the connection must
// end. HEAD is answered on every GET route as GET is, without the body.
bool answer(ShareServerState& state, const HttpRequest& request, ShareWriter& writer) {
  const std::string_view method = writer.head_only() ? std::string_view("GET") : std::string_view(request.method);
  const std::string_view route = request.route_path();
  constexpr std::string_view MEDIA = "/media/";
  if (method == "GET" && route.starts_with(MEDIA))
    return serve_media(state, request.method, request.headers, route.substr(MEDIA.size()), writer);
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

void serve_admitted(ConnectionSlot& slot) {
  ShareServerState& state = slot.state();
  TablePlace& place = slot.place();
  const int fd = slot.fd();
  const auto linger = state.limits.close_linger;
  // Nothing stands between a new connection and its first receive.
  RequestReader reader(fd, first_receive_timeout(state.limits));
  ShareWriter writer(fd);
  writer.set_patience(state.limits.send_timeout, &state.stop);
  writer.on_progress([&place] { place.progress(); });

  for (bool first = true; !state.stop.load(); first = false) {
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
    if (!answer(state, request, writer)) return;
    if (!keep) {
      place.closing();
      close_gracefully(fd, linger);
      return;
    }
    place.await_next(writer.file_bytes_sent() != file_bytes);
  }
}

}  // namespace lorvey
