#pragma once
// Finding the Roku devices on the home network.

#include <string>
#include <string_view>
#include <vector>

#include "tv/command.h"
#include "tv/core_handle.h"

namespace lorvey {

// The Discover command: searches from every local home-network address,
// asks each answering TV for its device record, stores the list in the
// shared state (keeping the connected TV) and returns ev::Tvs.
Event discover_tvs(const CoreHandle& core);

// The device record of `address`; when the TV does not answer, a bare
// record named after its address.
DeviceInfo probe_address(std::string_view address);

// The address lists of the searches joined, each host once (whatever its
// port), at its first place (list order, then arrival), and at most
// SSDP_MAX_ANSWERS of them.
std::vector<std::string> merge_answers(const std::vector<std::vector<std::string>>& lists);

}  // namespace lorvey
