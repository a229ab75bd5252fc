#pragma once
// The two threads of a running share: its HTTP accept loop, answering the
// share's routes, and its SSDP responder. Each holds the share's state
// until it ends, after the share's stop.

#include <memory>

#include "base/unique_fd.h"
#include "share/share_state.h"

namespace lorvey {

// Thread body: http_accept_loop on `listener`, each request answered by
// answer_share_request.
void share_accept_loop(UniqueFd listener, std::shared_ptr<ShareServerState> server);

// Thread body: run_ssdp_responder on `fd` with the share's identity and
// stop, its clients and the addresses it vouches for known; then closes
// the socket and lets go of the server.
void share_ssdp_thread(std::shared_ptr<ShareServerState> server, UniqueFd fd);

}  // namespace lorvey
