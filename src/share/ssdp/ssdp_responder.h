#pragma once
// The media server's side of SSDP on the network: its socket, announcing
// its five targets on 239.255.255.250:1900, answering searches from the
// home network within SsdpAccounts' limits, and the goodbyes sent when the
// share stops.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/stop_signal.h"
#include "base/unique_fd.h"
#include "net/interfaces.h"
#include "share/ssdp/ssdp_accounts.h"
#include "share/ssdp/ssdp_messages.h"

namespace lorvey {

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
  // What the share knows of a sender's IP text; a stranger without it.
  // Called on the responder's thread, for each datagram.
  std::function<SsdpStanding(const std::string& ip)> standing;
};

// The announcer and responder loop on `fd` (not closed here): announces at
// once and then every `period`, answers searches, returns once `stop` is
// seen at the top of a turn. A turn waits at most the socket's receive
// time-out. Nothing goes out once `stop` is raised: every send is under
// its guard, so that no answer follows the goodbyes. Only searches sent to
// the group or to the socket's multicast interface address (or to
// loopback) are answered, within the limits; the answers to a multicast
// search go out at a random moment within its spread, those to a unicast
// one at once. When the answers waiting for their moment are many,
// searches for own targets and those from known addresses still find room.
void run_ssdp_responder(int fd, const SsdpIdentity& identity, const StopSignal& stop,
                        const SsdpResponderOptions& options = {});

// One ssdp:byebye per target to the group, from a fresh socket on the
// system's default multicast interface; every error is ignored.
void send_ssdp_goodbyes(std::string_view uuid);

}  // namespace lorvey
