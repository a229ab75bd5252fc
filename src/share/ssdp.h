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
#include "share/known_peers.h"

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

// What the share knows of a sender.
enum class SsdpStanding : std::uint8_t {
  stranger,
  client,   // it has made a request to the share over TCP
  vouched,  // the program vouches for it (KnownPeers): a device it drives or found
};

// What one search asks of the responder.
struct SsdpAsk {
  std::size_t search_bytes = 0;  // of its datagram
  std::size_t answer_bytes = 0;  // of all the answers it is owed
  // It names one of the share's own targets (its device or service types,
  // its UUID), not "ssdp:all" or "upnp:rootdevice": one answer, sought by a
  // TV looking for a media server.
  bool own_target = false;
  SsdpStanding standing = SsdpStanding::stranger;
  bool known() const { return standing != SsdpStanding::stranger; }
};

// What the search `datagram` asks, owed `answers` (ssdp_search_answers),
// from a sender of that standing.
SsdpAsk ssdp_ask(std::string_view datagram, const std::vector<std::string>& answers,
                 SsdpStanding standing = SsdpStanding::stranger);

// How many searches get answers. An address's answers are paid first by
// what it sent: its credit is the bytes of its datagrams, each counting
// less as it ages (by e^(-age / credit_window)), less what its answers
// took. What that leaves unpaid comes, for a known address (a client or
// one vouched for), from an allowance of its own, so the devices the
// program drives are answered whoever else searches; for anyone else, and
// for a known address whose own is spent, from one allowance all share.
// Each allowance refills at a bounded rate and never holds more than its
// size, so forged or rotating senders get back at most that many bytes
// beyond what they sent, however long the share was quiet. A stranger that
// drew on the shared allowance leaves the last of it to the others until
// it has been quiet for a while: one that keeps searching draws once.
// Answers are whole or none.
//
// Accounts are kept for the strangers and clients heard most recently,
// strangers forgotten first; those of addresses vouched for are kept apart,
// so no crowd of new addresses pushes them out.
struct SsdpLimits {
  std::chrono::milliseconds credit_window{15000};
  std::size_t accounts = 4096;  // strangers and clients remembered at once
  std::size_t vouched_accounts = KnownPeers::MAX;
  // The shared allowance: two answers to "ssdp:all" from new addresses a
  // few seconds apart; with 30 s of refill, 5 KB at most.
  double allowance = 2000;
  double allowance_per_second = 100;
  // What a stranger that drew on it, and has not been quiet for `lately`
  // since, must leave: one answer to "ssdp:all", for an address new to the
  // share.
  std::chrono::milliseconds lately{15000};
  double allowance_kept = 1300;
  // Each known address's own: three answers to "ssdp:all" at once, and one
  // every 6 s beyond what its searches pay.
  double own_allowance = 4000;
  double own_allowance_per_second = 200;
};

// The accounts of those limits. Not thread-safe: one responder owns them.
class SsdpAccounts {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  explicit SsdpAccounts(SsdpLimits limits = {});
  SsdpAccounts(const SsdpAccounts&) = delete;  // the index points into the lists
  SsdpAccounts& operator=(const SsdpAccounts&) = delete;

  // A datagram from `sender` that asks for nothing: its bytes still count.
  void heard(std::string_view sender, std::size_t bytes, SsdpStanding standing, time_point now);
  // Whether the search from `sender` is answered at `now`; when so, it
  // takes what that costs. Its bytes count either way.
  bool allow(std::string_view sender, const SsdpAsk& ask, time_point now);
  std::size_t remembered() const { return index_.size(); }
  bool remembers(std::string_view sender) const { return index_.contains(sender); }

 private:
  struct Account {
    std::string ip;
    SsdpStanding standing = SsdpStanding::stranger;
    double credit = 0;
    double own = 0;  // its own allowance, drawn on while it is known
    time_point heard;
    bool drew = false;  // on the shared allowance, since it was last quiet for `lately`
  };
  using Accounts = std::list<Account>;  // most recently heard first

  // The sender's account in the list of its standing, its credit aged to
  // `now` and `bytes` added, its own allowance refilled.
  Account& hear(std::string_view ip, std::size_t bytes, SsdpStanding standing, time_point now);
  Accounts& of(SsdpStanding standing) { return lists_[static_cast<std::size_t>(standing)]; }
  // Forgets one account to make room for one of `standing`.
  void make_room(SsdpStanding standing);
  void forget(Accounts& from);

  SsdpLimits limits_;
  double allowance_;                        // full from the start
  std::optional<time_point> allowance_at_;  // of its last refill
  std::array<Accounts, 3> lists_;           // by standing
  std::unordered_map<std::string_view, Accounts::iterator> index_;  // keys are the accounts' ips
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
  const KnownPeers* vouched = nullptr;    // whom the program vouches for
};

// The announcer and responder loop on `fd` (not closed here): announces at
// once and then every `period`, answers searches, returns once `stop` is
// seen at the top of a turn. A turn waits at most the socket's receive
// time-out. Only searches sent to the group or to the socket's multicast
// interface address (or to loopback) are answered, within the limits; the
// answers to a multicast search go out at a random moment within its
// spread, those to a unicast one at once. When the answers waiting for
// their moment are many, searches for own targets and those from known
// addresses still find room.
void run_ssdp_responder(int fd, const SsdpIdentity& identity, const std::atomic<bool>& stop,
                        const SsdpResponderOptions& options = {});

// Thread body: run_ssdp_responder with the share's identity, stop flag,
// clients and the peers vouched for, then closes the socket and lets go of the server.
void share_ssdp_thread(std::shared_ptr<ShareServerState> server, UniqueFd fd);

// One ssdp:byebye per target to the group, from a fresh socket on the
// system's default multicast interface; every error is ignored.
void send_ssdp_goodbyes(std::string_view uuid);

}  // namespace lorvey
