#pragma once
// The media server's connection table: every connection that holds one of
// the MAX_SHARE_CONNECTIONS slots (at most MAX_CONNECTIONS_PER_PEER of them
// from one address) and what it is doing, so that a newcomer beyond either
// limit takes the place of one that gives way. A connection's hold on its
// slot depends on the progress it makes, not on its phase:
//   waiting    accepted and nothing read yet, part of a request head or
//              body read, or kept alive between requests (after a stream
//              too): gives way;
//   answering  a whole request read and its answer going out: gives way
//              while its peer takes little of it (under LITTLE_TAKEN in the
//              progress window, or since the answer began), as a slow
//              reader or a paused player does;
//   closing    its last answer sent, waiting for the peer's close: gives
//              way first, since it has nothing more to give.
// A newcomer from an address that, with it, still holds under FAIR_SHARE
// may also take one from the address holding the most, when that holds
// FAIR_SHARE or more, whatever its peers take; and a newcomer never takes
// one of an address holding no more than its own but a closing one.
//
// The addresses the share vouches for stand above the rest, the strangers:
// a stranger never takes a vouched address's slot but a closing one, and a
// vouched newcomer may take any stranger's slot that gives way, and when
// its address holds fewer than FAIR_SHARE, one of the stranger holding the
// most, whatever its peers take. Among strangers, and among vouched
// addresses, the rules above hold as they are.
//
// Of those that may give way, the order: closing first; then strangers'
// before vouched ones; then those whose peer has not streamed from them
// recently; then all but answers begun within ANSWER_GRACE, whose first
// bytes may still be on the way; then those of the address holding the
// most slots (the newcomer counted with its own); then the one in its
// phase longest. Only when no slot the newcomer may use can give way is it
// refused (503).
//
// Once the share's stop is raised the table admits nobody and shuts the
// receiving side of every connection it holds, so that each ends at once
// however long its idle or request time would have let it wait.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/clock.h"
#include "base/stop_signal.h"
#include "base/unique_fd.h"
#include "share/http/http_server_state.h"

namespace lorvey {

class ConnectionTable {
  using steady = std::chrono::steady_clock;
  enum class Phase { waiting, answering, closing };
  struct Sample {
    steady::time_point at;
    std::uint64_t taken = 0;  // bytes of the connection its peer had taken
  };
  struct Entry {
    std::string peer;
    int fd = -1;  // open as long as the entry is in the table
    Phase phase = Phase::waiting;
    steady::time_point since;                    // entered its phase
    bool idle = false;                           // kept alive and no byte of its next request yet
    bool ended = false;                          // gave way: holds no slot any more
    std::optional<steady::time_point> streamed;  // last time its peer was taking a stream
    // Answering: what its peer had taken when the answer began, when last
    // looked at (as the writer reports, and at every admission), and before
    // that every quarter of the progress window at most (bytes_taken).
    Sample began;
    Sample latest;
    std::array<Sample, 8> samples{};
    std::size_t sampled = 0;
  };

 public:
  using Place = std::list<Entry>::iterator;

  // Its peer took less than this in the progress window: an answer that
  // delivers little.
  static constexpr std::uint64_t LITTLE_TAKEN = 256 * 1024;
  // An answer begun this recently gives way after older ones: its first
  // bytes may still be on the way.
  static constexpr auto ANSWER_GRACE = std::chrono::milliseconds(500);
  // A peer that took this much of one answer and is still taking it
  // streams from it.
  static constexpr std::uint64_t STREAM_TAKEN = 1024 * 1024;
  // A peer that streamed from a connection this recently may be pausing
  // between two ranges of one film, or within one.
  static constexpr auto RECENT_STREAM = std::chrono::seconds(30);
  // An address holding this many slots or more gives one up to a newcomer
  // whose address, with it, holds fewer, however fast its peers take their
  // answers: two or four hosts never hold out a third, nor a TV that
  // streams on one connection from browsing on another. A vouched address
  // holding fewer takes one of the stranger holding the most, whatever that
  // holds.
  static constexpr std::uint32_t FAIR_SHARE = 4;

  // Its time, for the progress window and the grace, is `clock`'s.
  explicit ConnectionTable(std::shared_ptr<HttpServerState> state, std::shared_ptr<Clock> clock = system_clock());
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // A place for a new connection, made by ending one that gives way when
  // either limit is reached; nothing when none may.
  std::optional<Place> admit(const std::string& peer, int fd);
  // An answer went out and the connection waits for its next request;
  // `streamed`: the answer sent file bytes.
  void await_next(Place place, bool streamed);
  // The next request's first bytes came (or none will).
  void request_begins(Place place);
  // A whole request was read and its answer begins; false when the
  // connection gave way meanwhile.
  bool start_answer(Place place);
  // The answer goes on: a look at how much its peer has taken.
  void progress(Place place);
  void closing(Place place);
  void remove(Place place);

 private:
  // Whom a newcomer from `peer` may take from, for one admission.
  struct Asking;

  std::uint32_t held(const std::string& peer) const;
  bool vouched(const std::string& peer) const { return state_->vouched.contains(peer); }
  static Sample look(const Entry& e, steady::time_point now);
  // What its peer has taken now, kept as the latest and, a quarter of the
  // progress window after the last kept, as a sample.
  void sample(Entry& e, steady::time_point now);
  bool delivers_little(const Entry& e, steady::time_point now) const;
  bool may_give_way(const Entry& e, steady::time_point now) const;
  bool gives_way_before(const Entry& a, const Entry& b, const Asking& asking, steady::time_point now) const;
  std::optional<std::string> holding_most(const Asking& asking, bool vouched) const;
  bool make_room(const std::string& peer, bool own_only, steady::time_point now);
  void give_back(const Entry& entry);
  // At the stop: every connection's receiving side shut.
  void stop_all();

  std::shared_ptr<HttpServerState> state_;
  std::shared_ptr<Clock> clock_;
  std::mutex mutex_;
  std::list<Entry> entries_;
  std::unordered_map<std::string, std::uint32_t> held_;  // only peers holding one
  std::uint32_t total_ = 0;
  StopSignal::Waker stop_waker_;  // last: it goes first, before what it touches
};

// A connection's entry in the table, taken out exactly once.
class TablePlace {
 public:
  TablePlace(std::shared_ptr<ConnectionTable> table, ConnectionTable::Place place)
      : table_(std::move(table)), place_(place) {}
  ~TablePlace() { leave(); }
  TablePlace(const TablePlace&) = delete;
  TablePlace& operator=(const TablePlace&) = delete;

  void await_next(bool streamed) { table_->await_next(place_, streamed); }
  void request_begins() { table_->request_begins(place_); }
  bool start_answer() { return table_->start_answer(place_); }
  void progress() { table_->progress(place_); }
  void closing() { table_->closing(place_); }
  void leave() {
    if (table_) table_->remove(place_);
    table_.reset();
  }

 private:
  std::shared_ptr<ConnectionTable> table_;
  ConnectionTable::Place place_;
};

// One admitted connection: its socket, its place in the table and its
// peer. However it ends (also when no thread ever serves it), its entry
// leaves the table before its socket closes, so the table never shuts down
// a descriptor that has since been reused.
class ConnectionSlot {
 public:
  ConnectionSlot(std::shared_ptr<HttpServerState> state, std::shared_ptr<ConnectionTable> table,
                 ConnectionTable::Place place, UniqueFd socket, std::string peer)
      : state_(std::move(state)), place_(std::move(table), place), socket_(std::move(socket)), peer_(std::move(peer)) {}
  ~ConnectionSlot() {
    place_.leave();
    socket_.reset();
  }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  HttpServerState& state() { return *state_; }
  TablePlace& place() { return place_; }
  int fd() const { return socket_.get(); }
  const std::string& peer() const { return peer_; }

 private:
  std::shared_ptr<HttpServerState> state_;
  TablePlace place_;
  UniqueFd socket_;
  std::string peer_;
};

}  // namespace lorvey
