#include "share/http/connection_table.h"

#include <sys/socket.h>

#include <algorithm>

#include <tuple>
#include <utility>

#include "share/http/share_socket.h"

namespace lorvey {

ConnectionTable::ConnectionTable(std::shared_ptr<HttpServerState> state, std::shared_ptr<Clock> clock)
    : state_(std::move(state)), clock_(std::move(clock)), stop_waker_(state_->stop, [this] { stop_all(); }) {}

void ConnectionTable::stop_all() {
  const std::lock_guard lock(mutex_);
  // A receive under way returns the end of the stream at once, and so does
  // every later one; an answer going out sees the stop at its next report.
  for (const Entry& e : entries_) ::shutdown(e.fd, SHUT_RD);
}

std::optional<ConnectionTable::Place> ConnectionTable::admit(const std::string& peer, int fd) {
  const std::lock_guard lock(mutex_);
  // Raised before its waker takes this lock: none admitted after it goes
  // unshut.
  if (state_->stop.raised()) return std::nullopt;
  const auto now = clock_->now();
  // Every answer's progress is looked at here too, not only when its
  // writer reports, so that the window always holds a recent sample.
  for (Entry& e : entries_)
    if (e.phase == Phase::answering && !e.ended) sample(e, now);
  if (held(peer) >= MAX_CONNECTIONS_PER_PEER && !make_room(peer, true, now)) return std::nullopt;
  if (total_ >= MAX_SHARE_CONNECTIONS && !make_room(peer, false, now)) return std::nullopt;
  ++held_[peer];
  ++total_;
  state_->active_connections.fetch_add(1);
  entries_.emplace_front();
  Entry& entry = entries_.front();
  entry.peer = peer;
  entry.fd = fd;
  entry.since = now;
  return entries_.begin();
}

void ConnectionTable::await_next(Place place, bool streamed) {
  const std::lock_guard lock(mutex_);
  const auto now = clock_->now();
  place->phase = Phase::waiting;
  place->since = now;
  if (streamed) place->streamed = now;
  if (!std::exchange(place->idle, true)) state_->idle_connections.fetch_add(1);
}

void ConnectionTable::request_begins(Place place) {
  const std::lock_guard lock(mutex_);
  if (std::exchange(place->idle, false)) state_->idle_connections.fetch_sub(1);
}

ConnectionTable::Sample ConnectionTable::look(const Entry& e, steady::time_point now) {
  return Sample{now, bytes_taken(e.fd).value_or(e.latest.taken)};
}

bool ConnectionTable::start_answer(Place place) {
  const std::lock_guard lock(mutex_);
  const auto now = clock_->now();
  place->phase = Phase::answering;
  place->since = now;
  place->began = place->latest = look(*place, now);
  place->sampled = 0;
  return !place->ended;
}

void ConnectionTable::progress(Place place) {
  const std::lock_guard lock(mutex_);
  sample(*place, clock_->now());
}

void ConnectionTable::sample(Entry& e, steady::time_point now) {
  const Sample seen = look(e, now);
  if (seen.taken > e.latest.taken && seen.taken - e.began.taken >= STREAM_TAKEN) e.streamed = now;
  e.latest = seen;
  const Sample& last = e.sampled == 0 ? e.began : e.samples[(e.sampled - 1) % e.samples.size()];
  if (now - last.at >= state_->limits.progress_window / 4) e.samples[e.sampled++ % e.samples.size()] = e.latest;
}

void ConnectionTable::closing(Place place) {
  const std::lock_guard lock(mutex_);
  place->phase = Phase::closing;
  place->since = clock_->now();
}

void ConnectionTable::remove(Place place) {
  const std::lock_guard lock(mutex_);
  if (place->idle) state_->idle_connections.fetch_sub(1);
  if (!place->ended) give_back(*place);
  entries_.erase(place);
}

std::uint32_t ConnectionTable::held(const std::string& peer) const {
  const auto it = held_.find(peer);
  return it == held_.end() ? 0 : it->second;
}

// What its peer took since the start of the progress window (since the
// answer began, when that is later) is under LITTLE_TAKEN.
bool ConnectionTable::delivers_little(const Entry& e, steady::time_point now) const {
  const auto window_start = now - state_->limits.progress_window;
  Sample from = e.began;
  const std::size_t kept = std::min(e.sampled, e.samples.size());
  for (std::size_t i = e.sampled - kept; i < e.sampled; ++i) {
    const Sample& s = e.samples[i % e.samples.size()];
    if (s.at <= window_start && s.at > from.at) from = s;
  }
  return look(e, now).taken - from.taken < LITTLE_TAKEN;
}

bool ConnectionTable::may_give_way(const Entry& e, steady::time_point now) const {
  if (e.ended) return false;
  return e.phase != Phase::answering || delivers_little(e, now);
}

// One admission's newcomer: its address, whether that is vouched for, and
// the slots it holds.
struct ConnectionTable::Asking {
  const std::string& peer;
  bool vouched;
  std::uint32_t own;
};

bool ConnectionTable::gives_way_before(const Entry& a, const Entry& b, const Asking& asking,
                                       steady::time_point now) const {
  const auto rank = [&](const Entry& e) {
    const bool streaming = e.streamed && now - *e.streamed < RECENT_STREAM;
    const bool young = e.phase == Phase::answering && now - e.since < ANSWER_GRACE;
    const std::uint32_t slots = held(e.peer) + (e.peer == asking.peer ? 1 : 0);
    return std::tuple(e.phase != Phase::closing, vouched(e.peer), streaming, young, -static_cast<std::int64_t>(slots),
                      e.since);
  };
  return rank(a) < rank(b);
}

// The address holding the most slots of those vouched for (`vouched`) or
// of the strangers; nothing when there is none. Of two that hold as many,
// either.
std::optional<std::string> ConnectionTable::holding_most(const Asking& asking, bool vouched) const {
  const std::pair<const std::string, std::uint32_t>* most = nullptr;
  for (const auto& h : held_)
    if (this->vouched(h.first) == vouched && h.first != asking.peer && (most == nullptr || h.second > most->second))
      most = &h;
  if (most == nullptr) return std::nullopt;
  return most->first;
}

// Ends the connection that gives way first (of `peer`'s own with
// `own_only`); false when none may. Besides those that give way by what
// they do, these may:
//   - for a newcomer whose address, with it, stays under FAIR_SHARE, every
//     connection of the address of its own kind (vouched or stranger)
//     holding the most, when that holds FAIR_SHARE or more: it keeps at
//     least as many as the newcomer's now, and the newcomer's could not
//     take one back, so two hosts never trade a slot to and fro; and many
//     addresses of three slots or fewer each never push out another's few;
//   - for a vouched newcomer whose address holds fewer than FAIR_SHARE,
//     every connection of the stranger holding the most, whatever it holds.
// No connection gives way to a newcomer from an address of its own kind
// holding as many slots as its own or more, nor a vouched one to a
// stranger, but a closing one.
bool ConnectionTable::make_room(const std::string& peer, bool own_only, steady::time_point now) {
  const Asking asking{peer, vouched(peer), held(peer)};
  std::optional<std::string> over_share;
  std::optional<std::string> stranger;
  if (!own_only) {
    if (asking.own + 1 < FAIR_SHARE)
      if (auto most = holding_most(asking, asking.vouched); most && held(*most) >= FAIR_SHARE) over_share = most;
    if (asking.vouched && asking.own < FAIR_SHARE) stranger = holding_most(asking, false);
  }
  Entry* first = nullptr;
  for (Entry& e : entries_) {
    if (e.ended || (own_only && e.peer != peer)) continue;
    const bool theirs = vouched(e.peer);
    const bool below = asking.vouched && !theirs;
    const bool fair = e.peer == peer || (theirs == asking.vouched && held(e.peer) > asking.own) || below;
    const bool taken = e.peer == over_share || e.peer == stranger;
    const bool may = e.phase == Phase::closing || taken || (fair && may_give_way(e, now));
    if (!may) continue;
    if (first == nullptr || gives_way_before(e, *first, asking, now)) first = &e;
  }
  if (first == nullptr) return false;
  first->ended = true;
  if (std::exchange(first->idle, false)) state_->idle_connections.fetch_sub(1);
  give_back(*first);
  if (first->phase == Phase::answering) {
    // Its send returns at once; what it had queued for its peer is
    // dropped with a reset when it closes, rather than kept for a peer
    // that does not read.
    const linger reset{1, 0};
    ::setsockopt(first->fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::shutdown(first->fd, SHUT_RDWR);
  } else {
    // Its waiting receive returns at once. A whole request that raced in
    // is still read and answered as the connection's last; one cut short
    // is not.
    ::shutdown(first->fd, SHUT_RD);
  }
  return true;
}

void ConnectionTable::give_back(const Entry& entry) {
  const auto it = held_.find(entry.peer);
  if (--it->second == 0) held_.erase(it);
  --total_;
  state_->active_connections.fetch_sub(1);
}

}  // namespace lorvey
