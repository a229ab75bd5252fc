#pragma once
// What every thread of a share's HTTP side holds a reference to: its time
// limits, its counts of connections, the record of its clients, the
// addresses it vouches for and its stop.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/stop_signal.h"
#include "share/http/share_clients.h"
#include "share/http/vouched_peers.h"

namespace lorvey {

// Time limits of the HTTP side; tests shorten them.
struct ShareHttpLimits {
  // One request, from its first byte (or from the connection's start, for
  // its first request) until its last body byte has arrived.
  std::chrono::milliseconds request_time{30000};
  // An answer whose peer takes none of its bytes for this long ends, even
  // while nobody needs its slot (a TV paused for long opens a new stream).
  std::chrono::milliseconds send_timeout{300000};
  // A kept-alive connection waiting for its next request: short, since a
  // waiting connection holds a thread.
  std::chrono::milliseconds idle_time{10000};
  // A new connection's first request head, from the connection's start: a
  // TV sends it at once, so a connection still without one after a few
  // seconds only holds a slot.
  std::chrono::milliseconds first_head_time{5000};
  // After the server's last answer on a connection it waits this long, at
  // most, for the peer to close its side, reading and dropping what still
  // comes: closing with unread bytes would reset the connection, and the
  // peer could lose the answer.
  std::chrono::milliseconds close_linger{1000};
  // An answering connection whose peer took little in this much of the
  // recent past gives way as a waiting one does.
  std::chrono::milliseconds progress_window{5000};
};

inline constexpr std::uint32_t MAX_SHARE_CONNECTIONS = 32;
// Of those, one peer address holds at most this many: half, so that one
// host never takes them all while a TV opening ten at once still fits.
inline constexpr std::uint32_t MAX_CONNECTIONS_PER_PEER = 16;

struct HttpServerState {
  explicit HttpServerState(ShareHttpLimits limits = {}) : limits(limits) {}
  HttpServerState(const HttpServerState&) = delete;
  HttpServerState& operator=(const HttpServerState&) = delete;

  const ShareHttpLimits limits;
  // Connections that hold a slot; one ended to make room for another no
  // longer does.
  std::atomic<std::uint32_t> active_connections{0};
  // Of those, kept-alive connections waiting for their next request.
  std::atomic<std::uint32_t> idle_connections{0};
  ShareClients clients;
  VouchedPeers vouched;  // set by whoever runs the share
  // Once raised, nothing more is answered and every connection ends.
  StopSignal stop;
};

}  // namespace lorvey
