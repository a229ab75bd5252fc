#pragma once
// The media server's SSDP datagrams: the five targets it announces, the
// texts of its announcements, answers and goodbyes, and what a search asks
// of it.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvey {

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
  vouched,  // the share was told to vouch for its address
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
  // A client or vouched for: no stranger.
  bool known() const { return standing != SsdpStanding::stranger; }
};

// What the search `datagram` asks, owed `answers` (ssdp_search_answers),
// from a sender of that standing.
SsdpAsk ssdp_ask(std::string_view datagram, const std::vector<std::string>& answers,
                 SsdpStanding standing = SsdpStanding::stranger);

}  // namespace lorvey
