#pragma once
// The media server's accept loop and its connection threads, kept from one
// connection to the next: one thread at a time accepts, admits the
// connection to the connection table (or refuses it with a 503) and serves
// it, having passed the accepting on first.

#include <memory>

#include "base/unique_fd.h"
#include "share/http/http_connection.h"
#include "share/http/http_server_state.h"

namespace lorvey {

// Thread body: the connection threads take turns accepting on `listener`,
// each serving the connections it admits with `answer`, until one sees the
// share's stop after an accept (the share's stop connects to wake it);
// then this closes the listener, lets the waiting connection threads go
// and returns. Peers that fail is_home_address are closed without a byte.
void http_accept_loop(UniqueFd listener, std::shared_ptr<HttpServerState> state, RequestAnswerer answer);

}  // namespace lorvey
