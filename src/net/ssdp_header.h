#pragma once
// Reading SSDP datagrams, for the TV search and the media server alike.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lorvey {

// Datagrams longer than this are dropped whole, not read in part.
inline constexpr std::size_t SSDP_MAX_DATAGRAM = 2048;

// The value of the first header line called `lower_name` (given in lower
// case; matched case-blind) in an SSDP datagram read as UTF-8, bad bytes
// replaced; name and value trimmed of SP and HTAB alone, as HTTP trims them.
std::optional<std::string> ssdp_header(std::string_view datagram, std::string_view lower_name);

}  // namespace lorvey
