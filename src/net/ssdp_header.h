#pragma once
// Reading SSDP datagrams, for the TV search and the media server alike.

#include <optional>
#include <string>
#include <string_view>

namespace lorvey {

// The trimmed value of the first header line called `lower_name` (given in
// lower case; matched case-blind) in an SSDP datagram read as UTF-8, bad
// bytes replaced.
std::optional<std::string> ssdp_header(std::string_view datagram, std::string_view lower_name);

}  // namespace lorvey
