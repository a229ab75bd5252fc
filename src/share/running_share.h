#pragma once
// The handle of a running media server, held in SharedState: releasing it
// stops the server.

#include <cstdint>
#include <memory>

#include "share/share_state.h"

namespace lorvey {

// The running share. Releasing the last reference stops the server on the
// releasing thread: stop flag, one ssdp:byebye per target, and a loopback
// connect (200 ms at most) that wakes the accept loop. A stopped server is
// never restarted.
class RunningShare {
 public:
  RunningShare(std::shared_ptr<ShareServerState> server, std::uint16_t port, bool discovery)
      : server(std::move(server)), port(port), discovery(discovery) {}
  ~RunningShare();
  RunningShare(const RunningShare&) = delete;
  RunningShare& operator=(const RunningShare&) = delete;

  const std::shared_ptr<ShareServerState> server;
  const std::uint16_t port;  // of the HTTP listener, FIRST_SHARE_PORT to LAST_SHARE_PORT
  const bool discovery;      // the SSDP thread runs; false: the TV may not find us
};

}  // namespace lorvey
