#pragma once
// The media server's side of SSDP: announcing its five targets on
// 239.255.255.250:1900, answering searches from the home network, and the
// goodbyes sent when the share stops.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"
#include "net/interfaces.h"
#include "net/upnp_names.h"

namespace lorvey {

class ShareClients;
struct ShareServerState;

// How long announcements and answers say they hold, and how often the
// announcements go out again: well within that, so a TV that heard one
// keeps the share even when its searches are refused.
inline constexpr std::chrono::seconds SSDP_MAX_AGE{1800};
inline constexpr std::chrono::seconds SSDP_ANNOUNCE_PERIOD{60};
static_assert(2 * SSDP_ANNOUNCE_PERIOD <= SSDP_MAX_AGE);

// One thing the server announces: the notification type (also the search
// target it answers to) and its unique service name.
struct SsdpTarget {
  std::string nt;
  std::string usn;

  friend bool operator==(const SsdpTarget&, const SsdpTarget&) = default;
};

// The five targets of a server with that UUID: root device, the UUID itself,
// the MediaServer device and its two services, in that order.
std::array<SsdpTarget, 5> ssdp_targets(std::string_view uuid);
std::array<SsdpTarget, 5> ssdp_targets(const ShareServerState& server);

// "{base_url}/desc.xml"
std::string ssdp_location(std::string_view base_url);

// The datagram texts.
std::string ssdp_alive_text(std::string_view location, const SsdpTarget& target);
std::string ssdp_answer_text(std::string_view location, const SsdpTarget& target);
std::string ssdp_byebye_text(const SsdpTarget& target);

// The search target of an M-SEARCH datagram (raw bytes): the value of its
// first ST header line, trimmed. Nothing when the datagram is no M-SEARCH
// (exact capitals, at least 8 bytes) or has no ST line.
std::optional<std::string> ssdp_search_target(std::string_view datagram);

// The answers owed to one datagram from `sender_ip` (an IP literal): one per
// target matched by "ssdp:all" or by its exact NT, in target order; none for
// a sender off the home network or a datagram that asks nothing.
std::vector<std::string> ssdp_search_answers(std::string_view datagram, std::string_view sender_ip,
                                             std::string_view uuid, std::string_view location);

// How long the answers to a multicast search may wait, at most: its MX
// value in whole seconds, 5 at the most; 0 without a usable MX.
std::chrono::seconds ssdp_search_spread(std::string_view datagram);

// What one search asks of the responder.
struct SsdpAsk {
  std::size_t search_bytes = 0;  // of its datagram
  std::size_t answer_bytes = 0;  // of all the answers it is owed
  // It names one of the share's own targets (its device or service types,
  // its UUID), not "ssdp:all" or "upnp:rootdevice": one answer, sought by a
  // TV looking for a media server.
  bool own_target = false;
  bool known = false;  // its sender has made a request to the share over TCP
};

// What the search `datagram` asks, owed `answers` (ssdp_search_answers),
// from a sender `known` over TCP or not.
SsdpAsk ssdp_ask(std::string_view datagram, const std::vector<std::string>& answers, bool known);

// How many searches get answers. The answers to an address are paid for by
// what that address sent: its credit is the bytes of its datagrams, each
// counting less as it ages (by e^(-age / credit_window)), less what its
// answers took, so no crowd of senders gets back more than it sent, now or
// later. A TV's burst of searches pays for its answer. The first search
// for an own target from an address not heard lately may go beyond its
// credit, the rest paid from one small pool that all such first answers
// share, refilled at a bounded rate; the last of the pool is kept for
// addresses known over TCP. Accounts are kept for the addresses heard most
// recently, enough of them that addresses in turn cannot push out a TV's
// within its burst.
struct SsdpLimits {
  std::chrono::milliseconds credit_window{15000};
  std::chrono::milliseconds lately{15000};  // heard within this: its search is no first search
  std::size_t accounts = 4096;              // addresses remembered at once
  double first_pool = 800;                  // bytes: the shortfall of five first answers
  double first_pool_per_second = 100;
  double first_reserve = 300;  // bytes of the pool (two first answers) only addresses known over TCP may take
};

// The accounts of those limits. Not thread-safe: one responder owns them.
class SsdpAccounts {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  explicit SsdpAccounts(SsdpLimits limits = {});
  SsdpAccounts(const SsdpAccounts&) = delete;  // the index points into the list
  SsdpAccounts& operator=(const SsdpAccounts&) = delete;

  // A datagram from `sender` that asks for nothing: its bytes still count.
  void heard(std::string_view sender, std::size_t bytes, time_point now);
  // Whether the search from `sender` is answered at `now`; when so, it
  // takes what that costs. Its bytes count either way.
  bool allow(std::string_view sender, const SsdpAsk& ask, time_point now);
  std::size_t remembered() const { return index_.size(); }

 private:
  struct Account {
    std::string ip;
    double credit = 0;
    time_point heard;
  };
  // The sender's account, its credit aged to `now` and `bytes` added;
  // whether it had not been heard lately.
  std::pair<Account*, bool> hear(std::string_view ip, std::size_t bytes, time_point now);

  SsdpLimits limits_;
  double pool_;                        // full from the start
  std::optional<time_point> pool_at_;  // of its last refill
  std::list<Account> recent_;  // most recently heard first
  std::unordered_map<std::string_view, std::list<Account>::iterator> index_;  // keys are the accounts' ips
};

// The server's SSDP socket: UDP, address reuse, bound to 0.0.0.0:1900, in the
// group on the interface of `local` only (and deaf to the memberships of
// other sockets of the computer), `local` as the outgoing multicast
// interface, each datagram's destination reported, a 1 s receive
// time-out. The error names the step that failed.
Result<UniqueFd> open_ssdp_socket(const Ipv4& local);

// What the responder loop reads of its server.
struct SsdpIdentity {
  std::string uuid;
  std::string base_url;
};

struct SsdpResponderOptions {
  std::chrono::milliseconds period = SSDP_ANNOUNCE_PERIOD;
  SsdpLimits limits;
  const ShareClients* clients = nullptr;  // who has made a request to the share over TCP
};

// The announcer and responder loop on `fd` (not closed here): announces at
// once and then every `period`, answers searches, returns once `stop` is
// seen at the top of a turn. A turn waits at most the socket's receive
// time-out. Only searches sent to the group or to the socket's multicast
// interface address (or to loopback) are answered, within the limits; the
// answers to a multicast search go out at a random moment within its
// spread, those to a unicast one at once. When the answers waiting for
// their moment are many, searches for own targets and those from
// addresses known over TCP still find room.
void run_ssdp_responder(int fd, const SsdpIdentity& identity, const std::atomic<bool>& stop,
                        const SsdpResponderOptions& options = {});

// Thread body: run_ssdp_responder with the share's identity, stop flag and
// clients, then closes the socket and lets go of the server.
void share_ssdp_thread(std::shared_ptr<ShareServerState> server, UniqueFd fd);

// One ssdp:byebye per target to the group, from a fresh socket on the
// system's default multicast interface; every error is ignored.
void send_ssdp_goodbyes(std::string_view uuid);

}  // namespace lorvey
