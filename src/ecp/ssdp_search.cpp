#include "ecp/ssdp_search.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/text.h"
#include "base/unique_fd.h"
#include "ecp/ecp_client.h"

namespace lorvey {

namespace {

constexpr std::string_view DEFAULT_PORT = "8060";

// C0 controls other than tab, CR and LF, DEL, and the C1 controls as UTF-8
// writes them (C2 80 to C2 9F): terminal escapes have no place in an answer.
bool holds_control_characters(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const auto next = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    if ((b < 0x20 && b != '\t' && b != '\r' && b != '\n') || b == 0x7F) return true;
    if (b == 0xC2 && next >= 0x80 && next <= 0x9F) return true;
  }
  return false;
}

// A decimal port 1 to 65535 and nothing else.
std::optional<std::uint16_t> location_port(std::string_view text) {
  if (text.size() > 5) return std::nullopt;
  const auto port = parse_u16(text);
  if (!port || *port == 0) return std::nullopt;
  return port;
}

std::optional<std::string> location_address(std::string_view value, const Ipv4& sender) {
  constexpr std::string_view scheme = "http://";
  if (value.substr(0, scheme.size()) != scheme) return std::nullopt;
  std::string_view authority = value.substr(scheme.size());
  authority = authority.substr(0, authority.find('/'));
  const std::size_t colon = authority.rfind(':');
  const std::string_view host = authority.substr(0, colon);
  const auto port =
      colon == std::string_view::npos ? std::optional(ECP_PORT) : location_port(authority.substr(colon + 1));
  if (!port) return std::nullopt;
  // inet_pton reads a C string; an embedded NUL would hide a tail.
  if (host.size() > 15 || host.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string host_text(host);
  in_addr parsed{};
  if (inet_pton(AF_INET, host_text.c_str(), &parsed) != 1) return std::nullopt;
  Ipv4 ip{};
  std::memcpy(ip.data(), &parsed, 4);
  if (ip != sender || !is_home_address(host_text, HomeScope::media_server)) return std::nullopt;
  return format_tv_address(ip, std::to_string(*port));
}

void send_search(int fd) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* target = nullptr;
  if (getaddrinfo(std::string(SSDP_GROUP).c_str(), std::to_string(SSDP_PORT).c_str(), &hints, &target) != 0 ||
      target == nullptr)
    return;
  sendto(fd, SSDP_SEARCH.data(), SSDP_SEARCH.size(), MSG_NOSIGNAL, target->ai_addr, target->ai_addrlen);
  freeaddrinfo(target);
}

}  // namespace

std::string format_tv_address(const Ipv4& ip, std::string_view port) {
  if (port == DEFAULT_PORT) return format_ipv4(ip);
  std::string out = format_ipv4(ip);
  out += ':';
  out += port;
  return out;
}

std::optional<std::string> ssdp_answer_address(std::string_view datagram, const Ipv4& sender) {
  if (holds_control_characters(datagram)) return std::nullopt;
  const auto location = ssdp_header(datagram, "location");
  if (!location) return std::nullopt;
  return location_address(*location, sender);
}

std::vector<std::string> ssdp_search(const Ipv4& local, std::chrono::milliseconds window) {
  using clock = std::chrono::steady_clock;
  std::vector<std::string> found;
  const UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return found;
  sockaddr_in self{};
  self.sin_family = AF_INET;
  std::memcpy(&self.sin_addr, local.data(), 4);
  if (bind(sock.get(), reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) return found;
  if (local != Ipv4{}) {
    in_addr via{};
    std::memcpy(&via, local.data(), 4);
    setsockopt(sock.get(), IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
  }
  send_search(sock.get());
  send_search(sock.get());
  // Answers come by unicast; group traffic of other sockets is none of ours.
  const int off = 0;
  setsockopt(sock.get(), IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);

  const clock::time_point deadline = clock::now() + window;
  std::vector<Ipv4> answered;  // one answer per sender, however many ports it sends from
  char buf[SSDP_MAX_DATAGRAM];
  for (clock::time_point now = clock::now(); now < deadline; now = clock::now()) {
    const auto left =
        std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), std::chrono::milliseconds{1});
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(left.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000 * 1000);
    setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The socket time-out alone runs on the kernel's coarse timer wheel and
    // can end a 2.5 s window a quarter of a second late; poll keeps to it.
    pollfd ready{sock.get(), POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;

    sockaddr_in from{};
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // MSG_TRUNC makes the call report the datagram's real length.
    const ssize_t n = recvmsg(sock.get(), &msg, MSG_TRUNC);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // the time-out, or a real failure
    }
    if (static_cast<std::size_t>(n) > sizeof buf || (msg.msg_flags & MSG_TRUNC) != 0) continue;
    if (from.sin_family != AF_INET) continue;
    Ipv4 sender{};
    std::memcpy(sender.data(), &from.sin_addr, 4);
    const bool heard = std::find(answered.begin(), answered.end(), sender) != answered.end();
    if (heard || found.size() >= SSDP_MAX_ANSWERS) continue;
    auto address = ssdp_answer_address(std::string_view(buf, static_cast<std::size_t>(n)), sender);
    if (!address) continue;
    answered.push_back(sender);
    found.push_back(std::move(*address));
  }
  return found;
}

}  // namespace lorvey
