#pragma once
// The two threads of a running share: its HTTP accept loop, answering the
// share's routes, and its SSDP responder. Each holds the share's state
// until it ends, after the share's stop.

#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "share/share_state.h"
#include "share/ssdp/ssdp_messages.h"

namespace lorvey {

// Thread body: http_accept_loop on `listener`, each request answered by
// answer_share_request.
void share_accept_loop(UniqueFd listener, std::shared_ptr<ShareServerState> server);

// What the share's HTTP side knows of a sender's IP text, for its SSDP
// side: vouched for, a client (it has made a request) or a stranger.
SsdpStanding ssdp_standing(const HttpServerState& server, const std::string& ip);

// Thread body: run_ssdp_responder on `fd` with the share's identity and
// stop, each sender's ssdp_standing; then closes the socket and lets go of
// the server.
void share_ssdp_thread(std::shared_ptr<ShareServerState> server, UniqueFd fd);

}  // namespace lorvey
