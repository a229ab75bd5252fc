#include "share/ssdp.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "share/share_state.h"

namespace lorvey {

namespace {

sockaddr_in group_address() {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(SSDP_PORT);
  to.sin_addr.s_addr = htonl(0xEFFFFFFA);  // 239.255.255.250
  return to;
}

void send_text(int fd, const std::string& text, const void* to, socklen_t to_len) {
  sendto(fd, text.data(), text.size(), MSG_NOSIGNAL, static_cast<const sockaddr*>(to), to_len);
}

bool join_group(int fd, const Ipv4& on) {
  ip_mreq join{};
  join.imr_multiaddr.s_addr = htonl(0xEFFFFFFA);
  std::memcpy(&join.imr_interface, on.data(), 4);
  return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0;
}

Result<int> socket_failure(int fd, std::string_view step) {
  const int err = errno;
  close(fd);
  return fail(fmt::format("SSDP socket: {}: {}", step, std::strerror(err)));
}

std::string ip_text(const sockaddr_storage& from) {
  char ip[INET6_ADDRSTRLEN] = {};
  if (from.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&from)->sin_addr, ip, sizeof ip);
  } else if (from.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr, ip, sizeof ip);
  }
  return ip;
}

}  // namespace

std::array<SsdpTarget, 5> ssdp_targets(const ShareServerState& server) { return ssdp_targets(server.uuid); }

Result<int> open_ssdp_socket(const Ipv4& local) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return fail(fmt::format("SSDP socket: {}", std::strerror(errno)));
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return socket_failure(fd, "address reuse");
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(SSDP_PORT);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return socket_failure(fd, "bind");
  if (!join_group(fd, local)) return socket_failure(fd, "join");
  // A TV on another home link of this computer searches there.
  for (const LocalAddress& other : local_ipv4_interfaces()) {
    if (other.address != local) join_group(fd, other.address);
  }
  in_addr via{};
  std::memcpy(&via, local.data(), 4);
  if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) != 0)
    return socket_failure(fd, "multicast interface");
  const timeval second{1, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second) != 0)
    return socket_failure(fd, "receive time-out");
  return fd;
}

void run_ssdp_responder(int fd, const SsdpIdentity& identity, const std::atomic<bool>& stop,
                        std::chrono::milliseconds period) {
  using clock = std::chrono::steady_clock;
  const std::string location = ssdp_location(identity.base_url);
  const sockaddr_in group = group_address();
  clock::time_point next_batch = clock::now();
  char buf[SSDP_RECEIVE_BUFFER];
  while (!stop.load(std::memory_order_relaxed)) {
    if (clock::now() >= next_batch) {
      for (const SsdpTarget& target : ssdp_targets(identity.uuid)) {
        send_text(fd, ssdp_alive_text(location, target), &group, sizeof group);
      }
      next_batch = clock::now() + period;
    }
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    // MSG_TRUNC reports the real length, so an oversized datagram is dropped
    // rather than read in part.
    const ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0 || static_cast<std::size_t>(n) > sizeof buf) continue;
    const auto answers =
        ssdp_search_answers(std::string_view(buf, static_cast<std::size_t>(n)), ip_text(from), identity.uuid, location);
    for (const std::string& answer : answers) send_text(fd, answer, &from, from_len);
  }
}

void share_ssdp_thread(std::shared_ptr<ShareServerState> server, int fd) {
  run_ssdp_responder(fd, SsdpIdentity{server->uuid, server->base_url}, server->stop);
  close(fd);
  server.reset();
}

void send_ssdp_goodbyes(std::string_view uuid) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0) {
    const sockaddr_in group = group_address();
    for (const SsdpTarget& target : ssdp_targets(uuid)) send_text(fd, ssdp_byebye_text(target), &group, sizeof group);
  }
  close(fd);
}

}  // namespace lorvey
