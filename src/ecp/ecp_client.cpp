#include "ecp/ecp_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "net/http_syntax.h"

namespace lorvey {

namespace {

constexpr std::string_view SEPARATOR = "\r\n\r\n";
constexpr std::size_t HEAD_PEEK = 64 * 1024;
constexpr std::string_view REFUSED_403 =
    "TV refused the command. On the TV, set Settings > System > Advanced system settings > "
    "Control by mobile apps to Enabled.";

// strerror_r comes in two flavours; take whichever this libc has.
[[maybe_unused]] std::string pick_error(int rc, const char* buf) { return rc == 0 ? buf : "Unknown error"; }
[[maybe_unused]] std::string pick_error(const char* text, const char*) { return text; }

std::string os_error_text(int err) {
  char buf[256] = {};
  return pick_error(strerror_r(err, buf, sizeof buf), buf);
}

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Host and port of an address text; nothing when it cannot name a TCP peer.
struct Target {
  std::string host;
  std::string port;
  bool literal6 = false;  // was in brackets: an IPv6 literal, never looked up
};

std::optional<Target> split_target(std::string_view address) {
  std::string text(address);
  if (text.find(':') == std::string::npos) text += fmt::format(":{}", ECP_PORT);
  const auto colon = text.rfind(':');
  std::string host = text.substr(0, colon);
  std::string port = text.substr(colon + 1);
  // Digits only, as parse_u16 reads them: "host:http" must not become a
  // service look-up.
  if (port.size() > 5 || !parse_u16(port)) return std::nullopt;
  bool literal6 = false;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    literal6 = true;
  } else if (host.find_first_of(":[]") != std::string::npos) {
    return std::nullopt;  // an IPv6 address needs its brackets
  }
  if (host.empty() || host.find('\0') != std::string::npos) return std::nullopt;
  return Target{std::move(host), std::move(port), literal6};
}

// The connected address as the Host line carries it: a.b.c.d:port or [v6]:port.
std::string host_line_text(const sockaddr* address) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &v4->sin_addr, buf, sizeof buf);
    return fmt::format("{}:{}", buf, ntohs(v4->sin_port));
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
  inet_ntop(AF_INET6, &v6->sin6_addr, buf, sizeof buf);
  return fmt::format("[{}]:{}", buf, ntohs(v6->sin6_port));
}

using SteadyClock = std::chrono::steady_clock;

std::atomic<std::int64_t> exchange_limit_ms{ECP_EXCHANGE_LIMIT.count()};

// Whole milliseconds until `until`, rounded up; 0 once it has passed.
int ms_until(SteadyClock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Connects the non-blocking socket; 0, or errno of the failure (ETIMEDOUT at `until`).
int connect_until(int fd, const sockaddr* address, socklen_t length, SteadyClock::time_point until) {
  if (connect(fd, address, length) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    for (;;) {
      const int left = ms_until(until);
      if (left == 0) return ETIMEDOUT;
      pollfd p{fd, POLLOUT, 0};
      const int n = poll(&p, 1, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) continue;  // the check above ends it
      break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    if (err != 0) return err;
  }
  return 0;
}

// Why waiting on the socket ended: it is ready, or which limit ran out.
enum class Wait { ready, step_timed_out, exchange_timed_out, failed };

// Waits for `events` at most the per-step time-out and never past `deadline`.
Wait wait_for(int fd, short events, SteadyClock::time_point deadline) {
  for (;;) {
    const int left = ms_until(deadline);
    if (left == 0) return Wait::exchange_timed_out;
    const bool step_first = ECP_TIMEOUT_MS < left;
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, step_first ? ECP_TIMEOUT_MS : left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Wait::failed;
    if (n > 0) return Wait::ready;
    if (step_first) return Wait::step_timed_out;
  }
}

bool path_is_sendable(std::string_view path) {
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) return false;
  }
  return true;
}

}  // namespace

Bytes response_body(std::string_view reply, std::size_t separator) {
  if (separator > reply.size() || reply.size() - separator <= SEPARATOR.size()) return {};
  return Bytes(reply.substr(separator + SEPARATOR.size()));
}

Result<Bytes> judge_reply(std::string_view address, std::string_view reply) {
  const auto separator = reply.find(SEPARATOR);
  // A reply past the cap is refused unread; its status is looked for only
  // near its start.
  const bool too_large = reply.size() > ECP_REPLY_CAP;
  const std::string head = utf8_lossy(reply.substr(0, too_large ? std::min(separator, HEAD_PEEK) : separator));
  // The status line's parts lie between SP and HTAB alone (RFC 9112
  // section 4), never other white space.
  std::string_view status_line = std::string_view(head).substr(0, head.find('\n'));
  if (status_line.ends_with('\r')) status_line.remove_suffix(1);
  const auto words = split_ows(status_line);
  // Only an HTTP status line carries a status, three digits: another
  // protocol's reply is no answer.
  const bool http = words.size() >= 2 && words[0].starts_with("HTTP/") && words[1].size() == 3;
  const std::uint16_t status = http ? parse_u16(words[1]).value_or(0) : 0;
  // Every failure after an HTTP status says so: the TV answered.
  const auto answered = [status](std::string text) { return Error{std::move(text), status}; };
  if (too_large) return answered(fmt::format("{}: reply too large", address));
  if (ascii_lower(head).find("transfer-encoding: chunked") != std::string::npos)
    return answered(fmt::format("{}: chunked responses are not supported", address));
  if (status >= 200 && status <= 299)
    return separator == std::string_view::npos ? Bytes() : response_body(reply, separator);
  if (status == 0) return fail(fmt::format("{}: bad response", address));
  if (status == 403) return answered(std::string(REFUSED_403));
  return answered(fmt::format("{}: HTTP {}", address, status));
}

Result<Bytes> http_exchange(std::string_view address, std::string_view method, std::string_view path) {
  // The path goes on the request line as is; a space or line break in a key
  // name or id would otherwise write a header or a second request.
  if (!path_is_sendable(path) || !path_is_sendable(method))
    return fail(
        fmt::format("Couldn't send that to {}: the request holds a space, a control character or a non-ASCII "
                    "character.",
                    address));

  const auto not_found = [&] {
    return fail(fmt::format("Couldn't find {} on the network. Check the address and that the TV is on.", address));
  };
  const auto target = split_target(address);
  if (!target) return not_found();

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | (target->literal6 ? AI_NUMERICHOST : 0);
  if (target->literal6) hints.ai_family = AF_INET6;
  addrinfo* raw_list = nullptr;
  if (getaddrinfo(target->host.c_str(), target->port.c_str(), &hints, &raw_list) != 0) return not_found();
  const std::unique_ptr<addrinfo, AddrInfoFree> list(raw_list);
  if (list == nullptr || list->ai_addr == nullptr) return fail(fmt::format("{}: no address", address));

  // Only the first address counts, for the home test and the connection alike.
  const addrinfo& first = *list;
  if (!is_home_address(first.ai_addr, HomeScope::tv_client))
    return fail(fmt::format("{} isn't on your home network. Roku addresses usually look like 192.168.x.x or 10.x.x.x.",
                            address));

  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(exchange_limit_ms.load());
  // Every failure on the way names the TV, so the user knows which one.
  const auto os_failed = [&](int err) { return fail(fmt::format("{}: {}", address, os_error_text(err))); };
  const auto step_failed = [&](Wait why, int err) { return os_failed(why == Wait::failed ? err : ETIMEDOUT); };

  const UniqueFd socket(::socket(first.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, first.ai_protocol));
  if (socket.get() < 0) return os_failed(errno);
  const auto connect_limit = std::min(deadline, SteadyClock::now() + std::chrono::milliseconds(ECP_TIMEOUT_MS));
  if (const int err = connect_until(socket.get(), first.ai_addr, first.ai_addrlen, connect_limit); err != 0)
    return os_failed(err);

  // The socket stays non-blocking: every read and write waits in poll,
  // bounded by its own time-out and by the deadline.
  const std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                                       method, path, host_line_text(first.ai_addr));
  for (std::size_t sent = 0; sent < head.size();) {
    if (const Wait why = wait_for(socket.get(), POLLOUT, deadline); why != Wait::ready) return step_failed(why, errno);
    const ssize_t n = send(socket.get(), head.data() + sent, head.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return os_failed(errno);
    sent += static_cast<std::size_t>(n);
  }

  // Read to the end of the connection, one byte past the cap at most.
  Bytes reply;
  constexpr std::size_t limit = ECP_REPLY_CAP + 1;
  char buffer[32 * 1024];
  while (reply.size() < limit) {
    if (const Wait why = wait_for(socket.get(), POLLIN, deadline); why != Wait::ready) return step_failed(why, errno);
    const ssize_t n = recv(socket.get(), buffer, std::min(sizeof buffer, limit - reply.size()), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0 && errno == ESHUTDOWN) break;
    if (n < 0) return os_failed(errno);
    if (n == 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  return judge_reply(address, reply);
}

std::optional<Ipv4> address_ipv4(std::string_view address) {
  const auto target = split_target(address);
  in_addr parsed{};
  if (!target || target->literal6 || ::inet_pton(AF_INET, target->host.c_str(), &parsed) != 1) return std::nullopt;
  Ipv4 ip;
  std::memcpy(ip.data(), &parsed, 4);
  return ip;
}

std::chrono::milliseconds set_ecp_exchange_limit(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(exchange_limit_ms.exchange(limit.count()));
}

Result<std::string> ecp_request(std::string_view address, std::string_view method, std::string_view path) {
  auto reply = http_exchange(address, method, path);
  if (!reply) return reply.failure();
  return utf8_lossy(*reply);
}

Result<void> send_keypress(std::string_view address, std::string_view key) {
  auto reply = ecp_request(address, "POST", fmt::format("/keypress/{}", key));
  if (!reply) return reply.failure();
  return {};
}

Result<void> launch_channel(std::string_view address, std::string_view channel_id) {
  auto reply = ecp_request(address, "POST", fmt::format("/launch/{}", channel_id));
  if (!reply) return reply.failure();
  return {};
}

}  // namespace lorvey
