#include "share/ssdp.h"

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

#include "base/text.h"
#include "net/home_address.h"
#include "net/http_syntax.h"
#include "net/ssdp_header.h"
#include "net/upnp_names.h"
#include "share/descriptions.h"
#include "share/share_socket.h"
#include "share/share_state.h"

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

SsdpStanding standing_of(const std::string& sender, const SsdpResponderOptions& options) {
  if (options.vouched != nullptr && options.vouched->contains(sender)) return SsdpStanding::vouched;
  if (options.clients != nullptr && options.clients->last_seen(sender).has_value()) return SsdpStanding::client;
  return SsdpStanding::stranger;
}

}  // namespace

std::array<SsdpTarget, 5> ssdp_targets(const ShareServerState& server) { return ssdp_targets(server.uuid); }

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

void run_ssdp_responder(int fd, const SsdpIdentity& identity, const std::atomic<bool>& stop,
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
  while (!stop.load(std::memory_order_relaxed)) {
    if (steady::now() >= next_batch) {
      for (const SsdpTarget& target : ssdp_targets(identity.uuid)) {
        send_text(fd, ssdp_alive_text(location, target), &group, sizeof group);
      }
      next_batch = steady::now() + options.period;
    }
    steady::time_point wake = std::min(next_batch, steady::now() + turn);
    const steady::time_point now = steady::now();
    std::erase_if(waiting, [&](const WaitingAnswers& w) {
      if (w.due > now) {
        wake = std::min(wake, w.due);
        return false;
      }
      for (const std::string& text : w.texts) send_text(fd, text, &w.to, w.to_len);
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
    const SsdpStanding standing = standing_of(sender, options);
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
      for (const std::string& answer : answers) send_text(fd, answer, &got.from, got.from_len);
      continue;
    }
    // The device architecture asks for a random delay below the search's
    // MX, so that the answers of many devices do not arrive at once.
    const std::chrono::milliseconds delay(std::uniform_int_distribution<long>(0, spread.count() - 1)(random));
    waiting.push_back(WaitingAnswers{steady::now() + delay, got.from, got.from_len, std::move(answers)});
  }
}

void share_ssdp_thread(std::shared_ptr<ShareServerState> server, UniqueFd fd) {
  SsdpResponderOptions options;
  options.clients = &server->clients;
  options.vouched = &server->vouched;
  run_ssdp_responder(fd.get(), SsdpIdentity{server->uuid, server->base_url}, server->stop, options);
  fd.reset();
  server.reset();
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

std::array<SsdpTarget, 5> ssdp_targets(std::string_view uuid) {
  const std::string device = fmt::format("uuid:{}", uuid);
  const auto under = [&](std::string_view nt) {
    return SsdpTarget{std::string(nt), fmt::format("{}::{}", device, nt)};
  };
  return {
      under(UPNP_ROOT_DEVICE), SsdpTarget{device, device}, under(DEVICE_TYPE),
      under(CD_SERVICE_TYPE),  under(CM_SERVICE_TYPE),
  };
}

std::string ssdp_location(std::string_view base_url) { return fmt::format("{}/desc.xml", base_url); }

std::string ssdp_alive_text(std::string_view location, const SsdpTarget& target) {
  return fmt::format(
      "NOTIFY * HTTP/1.1\r\nHOST: {}\r\nCACHE-CONTROL: max-age={}\r\nLOCATION: {}\r\n"
      "NT: {}\r\nNTS: {}\r\nSERVER: {}\r\nUSN: {}\r\n\r\n",
      SSDP_HOST, SSDP_MAX_AGE.count(), location, target.nt, SSDP_ALIVE, SERVER_TEXT, target.usn);
}

std::string ssdp_answer_text(std::string_view location, const SsdpTarget& target) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age={}\r\nEXT:\r\nLOCATION: {}\r\nSERVER: {}\r\nST: {}\r\n"
      "USN: {}\r\n\r\n",
      SSDP_MAX_AGE.count(), location, SERVER_TEXT, target.nt, target.usn);
}

std::string ssdp_byebye_text(const SsdpTarget& target) {
  return fmt::format("NOTIFY * HTTP/1.1\r\nHOST: {}\r\nNT: {}\r\nNTS: {}\r\nUSN: {}\r\n\r\n", SSDP_HOST, target.nt,
                     SSDP_BYEBYE, target.usn);
}

std::optional<std::string> ssdp_search_target(std::string_view datagram) {
  if (!datagram.starts_with("M-SEARCH")) return std::nullopt;
  return ssdp_header(datagram, "st");
}

std::vector<std::string> ssdp_search_answers(std::string_view datagram, std::string_view sender_ip,
                                             std::string_view uuid, std::string_view location) {
  std::vector<std::string> answers;
  if (!is_home_address(sender_ip, HomeScope::media_server)) return answers;
  const auto wanted = ssdp_search_target(datagram);
  if (!wanted) return answers;
  for (const SsdpTarget& target : ssdp_targets(uuid)) {
    if (*wanted == SSDP_ALL || *wanted == target.nt) answers.push_back(ssdp_answer_text(location, target));
  }
  return answers;
}

SsdpAsk ssdp_ask(std::string_view datagram, const std::vector<std::string>& answers, SsdpStanding standing) {
  SsdpAsk ask;
  ask.search_bytes = datagram.size();
  for (const std::string& answer : answers) ask.answer_bytes += answer.size();
  ask.own_target = answers.size() == 1 && ssdp_search_target(datagram) != UPNP_ROOT_DEVICE;
  ask.standing = standing;
  return ask;
}

std::chrono::seconds ssdp_search_spread(std::string_view datagram) {
  const auto mx = ssdp_header(datagram, "mx");
  // MX is 1*DIGIT, as every number of HTTP's grammar.
  const auto seconds = mx ? parse_digits(*mx) : std::nullopt;
  return std::chrono::seconds(seconds ? std::min<std::uint64_t>(*seconds, 5) : 0);
}

SsdpAccounts::SsdpAccounts(SsdpLimits limits) : limits_(limits), allowance_(limits.allowance) {
  limits_.accounts = std::max<std::size_t>(limits_.accounts, 1);
  limits_.vouched_accounts = std::max<std::size_t>(limits_.vouched_accounts, 1);
  index_.reserve(limits_.accounts + limits_.vouched_accounts);
}

void SsdpAccounts::forget(Accounts& from) {
  index_.erase(from.back().ip);
  from.pop_back();
}

void SsdpAccounts::make_room(SsdpStanding standing) {
  // Those vouched for make room only among themselves. For the others the
  // stranger heard least recently goes first: pushing out a client's, or
  // a stranger's heard a moment ago, takes thousands of addresses within
  // that moment.
  if (standing == SsdpStanding::vouched) {
    if (of(standing).size() >= limits_.vouched_accounts) forget(of(standing));
    return;
  }
  Accounts& strangers = of(SsdpStanding::stranger);
  Accounts& clients = of(SsdpStanding::client);
  if (strangers.size() + clients.size() < limits_.accounts) return;
  forget(strangers.empty() ? clients : strangers);
}

SsdpAccounts::Account& SsdpAccounts::hear(std::string_view ip, std::size_t bytes, SsdpStanding standing,
                                          time_point now) {
  Accounts& into = of(standing);
  const auto found = index_.find(ip);
  if (found == index_.end()) {
    make_room(standing);
    into.push_front(Account{std::string(ip), standing, 0, limits_.own_allowance, now, false});
    index_.emplace(into.front().ip, into.begin());
  } else {
    const Accounts::iterator at = found->second;
    Account& known = *at;
    if (now > known.heard) {
      const double age = std::chrono::duration<double>(now - known.heard).count();
      known.credit *= std::exp(-age / std::chrono::duration<double>(limits_.credit_window).count());
      known.own = std::min(limits_.own_allowance, known.own + age * limits_.own_allowance_per_second);
      // Timed from its last datagram, not from its draw: a sender that
      // searches every `lately` and a moment would draw at each search.
      if (now - known.heard >= limits_.lately) known.drew = false;
      known.heard = now;
    }
    const SsdpStanding was = known.standing;
    // Room is made before it moves between the two pools of accounts, so
    // it is never the one that goes.
    if (was != standing && (was == SsdpStanding::vouched || standing == SsdpStanding::vouched)) make_room(standing);
    known.standing = standing;
    into.splice(into.begin(), of(was), at);
  }
  Account& own = into.front();
  own.credit += static_cast<double>(bytes);
  return own;
}

void SsdpAccounts::heard(std::string_view sender, std::size_t bytes, SsdpStanding standing, time_point now) {
  (void)hear(sender, bytes, standing, now);
}

bool SsdpAccounts::allow(std::string_view sender, const SsdpAsk& ask, time_point now) {
  Account& own = hear(sender, ask.search_bytes, ask.standing, now);
  const auto cost = static_cast<double>(ask.answer_bytes);
  if (cost <= own.credit) {
    own.credit -= cost;
    return true;
  }
  const double shortfall = cost - own.credit;
  if (ask.known() && shortfall <= own.own) {
    own.own -= shortfall;
    own.credit = 0;
    return true;
  }
  if (allowance_at_ && now > *allowance_at_)
    allowance_ = std::min(limits_.allowance, allowance_ + std::chrono::duration<double>(now - *allowance_at_).count() *
                                                             limits_.allowance_per_second);
  if (!allowance_at_ || now > *allowance_at_) allowance_at_ = now;
  const bool drew_before = !ask.known() && own.drew;
  if (shortfall > allowance_ - (drew_before ? limits_.allowance_kept : 0)) return false;
  allowance_ -= shortfall;
  own.credit = 0;
  own.drew = true;
  return true;
}

}  // namespace lorvey
