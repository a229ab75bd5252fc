#pragma once
// The media server's side of SSDP: announcing its five targets on
// 239.255.255.250:1900, answering searches from the home network, and the
// goodbyes sent when the share stops.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"
#include "net/interfaces.h"
#include "net/upnp_names.h"

namespace lorvey {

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

// How many searches get answers. Each sender address may have a burst of
// searches answered and then one per refill period. Together, the answers
// never send more bytes than the searches brought in (kept up to a cap),
// plus a small allowance beyond that for quiet senders, so that a TV's
// occasional search is answered in full while a crowd of senders gets back
// no more than it sent. A sender is quiet while the answer bytes its
// searches asked for over the last quiet window, each counting less as it
// ages, stay below a few whole answers.
struct SsdpLimits {
  double sender_burst = 10;  // searches
  double sender_per_second = 1;
  double earned_bytes = 16384;        // at most this much of what came in is kept
  double allowance_burst = 6000;      // bytes: about three whole answers to ssdp:all
  double allowance_per_second = 450;  // bytes: about one whole answer every four seconds
  double quiet_bytes = 6000;          // asked for by one sender
  std::chrono::milliseconds quiet_window{10000};
  std::size_t senders = 64;  // senders remembered at once
};

// The token buckets of those limits. Not thread-safe: one responder owns it.
class SsdpRateLimit {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  explicit SsdpRateLimit(SsdpLimits limits = {}) : limits_(limits), allowance_{limits.allowance_burst, {}} {}

  // Whether a search of `search_bytes` from `sender` that is owed answers of
  // `answer_bytes` in all is answered at `now`; when so, it takes what that
  // costs. Every search counts, answered or not: its bytes come in, and it
  // takes its search from the sender's bucket unless that is empty.
  bool allow(std::string_view sender, std::size_t search_bytes, std::size_t answer_bytes, time_point now);
  std::size_t remembered() const { return senders_.size(); }

 private:
  struct Bucket {
    double tokens;
    time_point at;  // of the last refill
  };
  struct Sender {
    std::string ip;
    Bucket searches;
    double recent = 0;  // answer bytes asked for, each decayed by its age over the quiet window
  };
  static void refill(Bucket& bucket, double burst, double per_second, time_point now);
  Sender& sender(std::string_view ip, time_point now);
  void catch_up(Sender& s, time_point now) const;

  SsdpLimits limits_;
  double earned_ = 0;  // bytes the searches brought in, not yet spent on answers
  Bucket allowance_;   // full from the start: its first refill fills it
  std::vector<Sender> senders_;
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
};

// The announcer and responder loop on `fd` (not closed here): announces at
// once and then every `period`, answers searches, returns once `stop` is
// seen at the top of a turn. A turn waits at most the socket's receive
// time-out. Only searches sent to the group or to the socket's multicast
// interface address (or to loopback) are answered, within the limits; the
// answers to a multicast search go out at a random moment within its
// spread, those to a unicast one at once.
void run_ssdp_responder(int fd, const SsdpIdentity& identity, const std::atomic<bool>& stop,
                        const SsdpResponderOptions& options = {});

// Thread body: run_ssdp_responder with the share's identity and stop flag,
// then closes the socket and lets go of the server.
void share_ssdp_thread(std::shared_ptr<ShareServerState> server, UniqueFd fd);

// One ssdp:byebye per target to the group, from a fresh socket on the
// system's default multicast interface; every error is ignored.
void send_ssdp_goodbyes(std::string_view uuid);

}  // namespace lorvey
