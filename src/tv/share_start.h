#pragma once
// Starting the media share for the connected TV: the checks of the folder,
// the server's address, port and identity, its threads, and the handle
// (RunningShare) it leaves in SharedState.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "net/interfaces.h"
#include "net/upnp_names.h"
#include "share/running_share.h"
#include "tv/core_handle.h"
#include "tv/firewall_worker.h"

namespace lorvey {

// A share that runs; `unsaved` says why the folder could not be remembered
// as the setting "share" (empty when it was).
struct ShareStarted {
  std::string unsaved;
};

// Shares `folder`, replacing any running share (which stops first, also when
// this start fails). The error is a sentence for the user. `diagnose` is the
// firewall check the share's worker runs; empty: the real one.
Result<ShareStarted> start_share(const CoreHandle& core, std::string_view folder, FirewallDiagnose diagnose = {});

// A TCP listener on 0.0.0.0:`port`, backlog 128, with SO_REUSEADDR so a
// restart gets its port back while old connections wait in TIME-WAIT.
Result<UniqueFd> bind_share_listener(std::uint16_t port);

// A UDP socket bound to 0.0.0.0 on a port the system picks.
Result<UniqueFd> bind_any_udp_socket();

// The local IPv4 address the system would send from toward `target` port
// 1900 (without one: toward the SSDP group); nothing without such a route.
std::optional<Ipv4> local_ipv4_toward(std::optional<Ipv4> target);

// The published 128-bit FNV-1a hash.
unsigned __int128 fnv1a_128(std::string_view bytes);

// The server's UUID: version-4 layout, derived from the computer name alone.
std::string share_uuid(std::string_view computer_name);

// "Lorvey Remote (NAME)" with the computer's name: the entry to pick on the TV.
std::string share_display_name();

}  // namespace lorvey
