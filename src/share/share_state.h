#pragma once
// The record every thread of one running media share holds a reference to:
// the accept loop, its connection threads, the SSDP thread and the handle
// kept in SharedState. The fixed fields never change after creation, so they
// are read without a lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "share/didl_listing.h"
#include "share/known_peers.h"

namespace lorvey {

// Which peers have talked to the share: peer IP text (no port) to the time of
// its last request that passed the Host check. At most MAX_CLIENTS of them,
// the one whose last request is oldest forgotten first, so that requests
// from ever new addresses cannot grow it without end. Lock order:
// SharedState first, then this.
class ShareClients {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  static constexpr std::size_t MAX_CLIENTS = 4096;

  void record(const std::string& peer, time_point at);
  std::optional<time_point> last_seen(std::string_view peer) const;
  std::map<std::string, time_point, std::less<>> snapshot() const;

 private:
  struct Seen {
    time_point at;
    std::list<std::string>::iterator order;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Seen, std::less<>> seen_;
  std::list<std::string> order_;  // least recently recorded first
};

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

struct ShareServerState {
  ShareServerState(std::filesystem::path root, std::string base_url, std::string uuid, std::string friendly_name,
                   ShareHttpLimits limits = {})
      : root(std::move(root)),
        base_url(std::move(base_url)),
        uuid(std::move(uuid)),
        friendly_name(std::move(friendly_name)),
        limits(limits) {}
  ShareServerState(const ShareServerState&) = delete;
  ShareServerState& operator=(const ShareServerState&) = delete;

  const std::filesystem::path root;  // canonical: absolute, links resolved
  const std::string base_url;        // "http://192.168.1.5:8200", no trailing slash
  const std::string uuid;            // 8-4-4-4-12 lower-case hexadecimal
  const std::string friendly_name;   // "Lorvey Remote (name)"
  const ShareHttpLimits limits;

  // Connections that hold a slot; one ended to make room for another no
  // longer does.
  std::atomic<std::uint32_t> active_connections{0};
  // Of those, kept-alive connections waiting for their next request.
  std::atomic<std::uint32_t> idle_connections{0};
  ShareClients clients;
  KnownPeers vouched;  // the devices the program drives or found; set by it
  std::atomic<bool> stop{false};  // only ever goes from false to true
  // Folder listings kept between Browse requests; locks on its own.
  mutable ListingCache listings;
};

}  // namespace lorvey
