#include "share/ssdp/ssdp_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "net/home_address.h"
#include "net/upnp_names.h"

namespace lorvey {

namespace {

sockaddr_in group_address() { return ipv4_socket_address(SSDP_GROUP_IPV4, SSDP_PORT); }

void send_text(int fd, const std::string& text, const void* to, socklen_t to_len) {
  sendto(fd, text.data(), text.size(), MSG_NOSIGNAL, static_cast<const sockaddr*>(to), to_len);
}

bool join_group(int fd, const Ipv4& on) {
  ip_mreq join{};
  join.imr_multiaddr.s_addr = htonl(SSDP_GROUP_HOST_ORDER);
  std::memcpy(&join.imr_interface, on.data(), 4);
  return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0;
}

Error socket_failure(std::string_view step) {
  return fail(fmt::format("SSDP socket: {}: {}", step, std::strerror(errno)));
}

// Searches whose answers wait for their moment, at most this many: the
// accounts keep far fewer in flight. Searches for "ssdp:all" or the root
// device from strangers may take half of that, those either for an own
// target or from a known address all but the last eighth, which is kept
// for own targets sought by known addresses.
constexpr std::size_t MAX_WAITING_SEARCHES = 256;

std::size_t waiting_room(const SsdpAsk& ask) {
  if (ask.own_target && ask.known()) return MAX_WAITING_SEARCHES;
  if (ask.own_target || ask.known()) return MAX_WAITING_SEARCHES / 8 * 7;
  return MAX_WAITING_SEARCHES / 2;
}

using steady = std::chrono::steady_clock;

// The answers owed to one search and when they go out.
struct WaitingAnswers {
  steady::time_point due;
  sockaddr_storage to;
  socklen_t to_len;
  std::vector<std::string> texts;
};

// The receive time-out of the socket, which bounds one turn of the loop.
std::chrono::milliseconds socket_turn(int fd) {
  timeval tv{};
  socklen_t len = sizeof tv;
  if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) != 0 || (tv.tv_sec == 0 && tv.tv_usec == 0))
    return std::chrono::seconds(1);
  return std::chrono::seconds(tv.tv_sec) + std::chrono::milliseconds(tv.tv_usec / 1000);
}

// The address the socket sends multicast from: the share's interface.
in_addr multicast_interface(int fd) {
  in_addr via{};
  socklen_t len = sizeof via;
  if (getsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, &len) != 0) via.s_addr = 0;
  return via;
}

// One datagram and the destination address it was sent to (nothing when
// the system did not say).
struct Received {
  ssize_t length = -1;
  sockaddr_storage from{};
  socklen_t from_len = sizeof(sockaddr_storage);
  std::optional<in_addr> to;
};

Received receive(int fd, char* buf, std::size_t size) {
  Received r;
  iovec iov{buf, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr msg{};
  msg.msg_name = &r.from;
  msg.msg_namelen = r.from_len;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  // MSG_TRUNC reports the real length, so an oversized datagram is dropped
  // rather than read in part.
  r.length = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_TRUNC);
  r.from_len = msg.msg_namelen;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      r.to = info.ipi_addr;
    }
  }
  return r;
}

bool is_loopback(in_addr a) { return (ntohl(a.s_addr) >> 24) == 127; }

}  // namespace

Result<UniqueFd> open_ssdp_socket(const Ipv4& local) {
  UniqueFd owned(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!owned) return fail(fmt::format("SSDP socket: {}", std::strerror(errno)));
  const int fd = owned.get();
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return socket_failure("address reuse");
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(SSDP_PORT);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return socket_failure("bind");
  if (!join_group(fd, local)) return socket_failure("join");
  // Linux would otherwise hand this socket the group's datagrams from every
  // interface where any program joined it, and a searcher there may not
  // reach the share's address.
  const int off = 0;
  if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) != 0)
    return socket_failure("group on one interface");
  if (setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) return socket_failure("destinations");
  in_addr via{};
  std::memcpy(&via, local.data(), 4);
  if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) != 0) return socket_failure("multicast interface");
  const timeval second{1, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second) != 0) return socket_failure("receive time-out");
  return owned;
}

void run_ssdp_responder(int fd, const SsdpIdentity& identity, const StopSignal& stop,
                        const SsdpResponderOptions& options) {
  const std::string location = ssdp_location(identity.base_url);
  const sockaddr_in group = group_address();
  const std::chrono::milliseconds turn = socket_turn(fd);
  const in_addr own = multicast_interface(fd);
  SsdpAccounts accounts(options.limits);
  std::minstd_rand random(std::random_device{}());
  std::vector<WaitingAnswers> waiting;
  steady::time_point next_batch = steady::now();
  char buf[SSDP_MAX_DATAGRAM];
  // Each send is under the stop's guard, so that none follows the goodbyes
  // the stop sends; a batch goes whole or not at all.
  const auto send_all = [&](const auto& texts, const void* to, socklen_t to_len) {
    stop.unless_raised([&] {
      for (const std::string& text : texts) send_text(fd, text, to, to_len);
    });
  };
  std::vector<std::string> alive;
  for (const SsdpTarget& target : ssdp_targets(identity.uuid)) alive.push_back(ssdp_alive_text(location, target));
  while (!stop.raised()) {
    if (steady::now() >= next_batch) {
      send_all(alive, &group, sizeof group);
      next_batch = steady::now() + options.period;
    }
    steady::time_point wake = std::min(next_batch, steady::now() + turn);
    const steady::time_point now = steady::now();
    std::erase_if(waiting, [&](const WaitingAnswers& w) {
      if (w.due > now) {
        wake = std::min(wake, w.due);
        return false;
      }
      send_all(w.texts, &w.to, w.to_len);
      return true;
    });

    pollfd p{fd, POLLIN, 0};
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - steady::now());
    if (::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0))) != 1) continue;
    const Received got = receive(fd, buf, sizeof buf);
    if (got.length < 0 || static_cast<std::size_t>(got.length) > sizeof buf) continue;
    // Answered: searches to the group, which only the share's interface
    // hears, and to the share's own address; others came from a link that
    // may not reach it.
    const bool to_group = got.to && ntohl(got.to->s_addr) == SSDP_GROUP_HOST_ORDER;
    if (got.to && !to_group && got.to->s_addr != own.s_addr && !is_loopback(*got.to)) continue;
    const std::string_view datagram(buf, static_cast<std::size_t>(got.length));
    const std::string sender = ip_text(got.from);
    if (!is_home_address(sender, HomeScope::media_server)) continue;
    const steady::time_point at = steady::now();
    const SsdpStanding standing = options.standing ? options.standing(sender) : SsdpStanding::stranger;
    auto answers = ssdp_search_answers(datagram, sender, identity.uuid, location);
    if (answers.empty()) {
      accounts.heard(sender, datagram.size(), standing, at);
      continue;
    }
    const SsdpAsk ask = ssdp_ask(datagram, answers, standing);
    const auto spread =
        to_group ? std::chrono::milliseconds(ssdp_search_spread(datagram)) : std::chrono::milliseconds(0);
    if (spread.count() > 0 && waiting.size() >= waiting_room(ask)) {
      accounts.heard(sender, datagram.size(), standing, at);
      continue;
    }
    if (!accounts.allow(sender, ask, at)) continue;
    if (spread.count() == 0) {
      send_all(answers, &got.from, got.from_len);
      continue;
    }
    // The device architecture asks for a random delay below the search's
    // MX, so that the answers of many devices do not arrive at once.
    const std::chrono::milliseconds delay(std::uniform_int_distribution<long>(0, spread.count() - 1)(random));
    waiting.push_back(WaitingAnswers{steady::now() + delay, got.from, got.from_len, std::move(answers)});
  }
}

void send_ssdp_goodbyes(std::string_view uuid) {
  const UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!fd) return;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0) {
    const sockaddr_in group = group_address();
    for (const SsdpTarget& target : ssdp_targets(uuid))
      send_text(fd.get(), ssdp_byebye_text(target), &group, sizeof group);
  }
}

}  // namespace lorvey
