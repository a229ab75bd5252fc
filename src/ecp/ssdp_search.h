#pragma once
// The SSDP search for Roku devices: an M-SEARCH to 239.255.255.250:1900
// from one local address, and the reading of the answers.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/interfaces.h"
#include "net/ssdp_header.h"
#include "net/upnp_names.h"

namespace lorvey {

// The search datagram, 94 bytes.
inline constexpr std::string_view SSDP_SEARCH =
    "M-SEARCH * HTTP/1.1\r\n"
    "Host: 239.255.255.250:1900\r\n"
    "Man: \"ssdp:discover\"\r\n"
    "MX: 2\r\n"
    "ST: roku:ecp\r\n"
    "\r\n";

static_assert(SSDP_SEARCH.find(SSDP_HOST) != std::string_view::npos &&
              SSDP_SEARCH.find(SSDP_DISCOVER) != std::string_view::npos &&
              SSDP_SEARCH.find(ROKU_ECP_TARGET) != std::string_view::npos);

inline constexpr std::chrono::milliseconds SSDP_ANSWER_WINDOW{2500};
// Senders kept per search, one answer each; every one costs a device query
// later, so a flood of answers must not turn into a flood of threads.
inline constexpr std::size_t SSDP_MAX_ANSWERS = 64;

// "192.168.1.20" for port text "8060", else "192.168.1.20:{port}".
std::string format_tv_address(const Ipv4& ip, std::string_view port);

// The TV address text an answer datagram gives, or nothing when it must be
// ignored. A datagram holding a control character (other than tab, CR and
// LF) is ignored whole. The first LOCATION header decides: it must be
// "http://" with an IPv4 host that is `sender` itself and on the home
// network, and a port, if any, of 1 to 65535 in decimal. Pure.
std::optional<std::string> ssdp_answer_address(std::string_view datagram, const Ipv4& sender);

// Searches from `local` (0.0.0.0: the system's default multicast interface)
// and returns the TV addresses heard within `window` after the two sends:
// the first fitting answer of each sender, in order of arrival. Empty when
// the address cannot be bound.
std::vector<std::string> ssdp_search(const Ipv4& local, std::chrono::milliseconds window = SSDP_ANSWER_WINDOW);

}  // namespace lorvey
