#include "share/http_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/debug_log.h"
#include "base/detached.h"
#include "base/text.h"
#include "net/home_address.h"
#include "share/media_serving.h"
#include "share/plain_answer.h"
#include "share/upnp_routes.h"

namespace lorvey {

namespace {

using steady = std::chrono::steady_clock;

constexpr std::string_view REQUEST_TOO_SLOW = "request too slow";
constexpr std::string_view LINE_TOO_LONG = "line too long";
constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";

// After the server's last answer on a connection it waits this long, at
// most, for the peer to close its side, reading and dropping what still
// comes: closing with unread bytes would reset the connection, and the peer
// could lose the answer.
constexpr auto CLOSE_LINGER = std::chrono::seconds(1);
constexpr std::size_t CLOSE_LINGER_BYTES = 256 * 1024;

// A connection thread with nothing to serve waits this long for the next
// connection before it ends.
constexpr auto IDLE_WORKER_LIFETIME = std::chrono::seconds(60);

// Sets the receive time-out to what is left until `deadline`, a part of a
// millisecond counting as a whole one; `armed` is the time-out the socket
// has, and when it is already the one needed no call is made (a new
// connection's first receive, whose time-out came from the listener).
Result<void> set_request_deadline(steady::time_point deadline, int fd, std::chrono::milliseconds& armed) {
  const auto left = deadline - steady::now();
  if (left <= steady::duration::zero()) return fail(std::string(REQUEST_TOO_SLOW));
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left);
  ms = std::min(ms, std::chrono::milliseconds(4294967295LL));
  if (ms == armed) return {};
  if (!set_receive_timeout(fd, ms)) return fail(os_error_text(errno));
  armed = ms;
  return {};
}

// The receive time-out a connection starts with: that of its first head.
std::chrono::milliseconds first_receive_timeout(const ShareHttpLimits& limits) {
  return std::min(limits.request_time, limits.first_head_time);
}

// The options of every connection's socket: its first receive and send
// time-outs, and no delay: every answer goes out in whole writes, so holding
// a short last segment back for more would only delay the TV. Set once on
// the listener, every accepted socket inherits them (Linux copies a
// listener's socket options to the sockets it accepts).
bool set_connection_options(int fd, const ShareHttpLimits& limits) {
  if (!set_socket_timeouts(fd, first_receive_timeout(limits), limits.send_timeout)) return false;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

// Buffered reads of one connection. Every receive is bounded by the deadline
// of the request being read, so a peer that trickles bytes cannot stretch a
// request past its time.
class RequestReader {
 public:
  // `armed`: the receive time-out the socket has.
  RequestReader(int fd, std::chrono::milliseconds armed) : fd_(fd), armed_(armed) {}

  void set_deadline(steady::time_point deadline) { deadline_ = deadline; }
  bool out_of_time() const { return steady::now() >= deadline_; }
  bool buffered() const { return pos_ != end_; }
  // Whether a receive has seen the end of the stream: the peer's close, or
  // the server's own shutdown when the connection gave way.
  bool at_end() const { return at_end_; }

  // Waits at most `idle` for the first bytes of the next request; false
  // when none came: the wait ran out, the peer closed, or the server shut
  // the connection's receiving side to make room.
  bool await_request(std::chrono::milliseconds idle) {
    if (buffered()) return true;
    deadline_ = steady::now() + idle;
    const auto n = fill();
    return n && *n > 0;
  }

  // Appends one line of at most MAX_REQUEST_LINE bytes, ending after its
  // line feed, to `line`; the number of bytes read, 0 at the end of the stream.
  Result<std::size_t> read_header_line(std::string& line) {
    std::string got;
    while (got.size() < MAX_REQUEST_LINE) {
      if (pos_ == end_) {
        const auto n = fill();
        if (!n) return fail(n.error());
        if (*n == 0) break;
      }
      const std::size_t room = std::min(end_ - pos_, MAX_REQUEST_LINE - got.size());
      const char* start = buf_.data() + pos_;
      const void* lf = std::memchr(start, '\n', room);
      const std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : room;
      got.append(start, take);
      pos_ += take;
      if (lf) break;
    }
    if (got.size() == MAX_REQUEST_LINE && got.back() != '\n') return fail(std::string(LINE_TOO_LONG));
    if (!is_valid_utf8(got)) return fail(std::string(NOT_UTF8));
    line += got;
    return got.size();
  }

  // Reads exactly `count` bytes.
  Result<void> read_exact(std::size_t count, std::string& out) {
    out.clear();
    out.reserve(count);
    while (out.size() < count) {
      if (pos_ == end_) {
        const auto n = fill();
        if (!n) return fail(n.error());
        if (*n == 0) return fail("body shorter than its Content-Length");
      }
      const std::size_t take = std::min(end_ - pos_, count - out.size());
      out.append(buf_.data() + pos_, take);
      pos_ += take;
    }
    return {};
  }

 private:
  Result<std::size_t> fill() {
    for (;;) {
      if (auto r = set_request_deadline(deadline_, fd_, armed_); !r) return fail(r.error());
      const ssize_t n = ::recv(fd_, buf_.data(), buf_.size(), 0);
      if (n >= 0) {
        pos_ = 0;
        end_ = static_cast<std::size_t>(n);
        at_end_ = at_end_ || n == 0;
        return end_;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(std::string(REQUEST_TOO_SLOW));
      return fail(os_error_text(errno));
    }
  }

  int fd_;
  std::chrono::milliseconds armed_;
  std::array<char, MAX_REQUEST_LINE> buf_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  steady::time_point deadline_{};
  bool at_end_ = false;
};

bool parse_ip(std::string_view text, int family) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos) return false;
  const std::string copy(text);
  in6_addr storage{};
  return inet_pton(family, copy.c_str(), &storage) == 1;
}

bool parse_port(std::string_view text) {
  if (text.empty()) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

bool is_socket_address(std::string_view v) {
  if (!v.empty() && v.front() == '[') {
    const auto close = v.find(']');
    if (close == std::string_view::npos || close + 1 >= v.size() || v[close + 1] != ':') return false;
    if (!parse_port(v.substr(close + 2))) return false;
    std::string_view inner = v.substr(1, close - 1);
    if (const auto pct = inner.find('%'); pct != std::string_view::npos) {
      const auto scope = inner.substr(pct + 1);
      if (scope.empty() || scope.front() == '+' || !parse_u32(scope)) return false;
      inner = inner.substr(0, pct);
    }
    return parse_ip(inner, AF_INET6);
  }
  const auto colon = v.rfind(':');
  return colon != std::string_view::npos && parse_port(v.substr(colon + 1)) && parse_ip(v.substr(0, colon), AF_INET);
}

// The request comes off the network: the log escapes its control characters.
void log_request(const std::string& peer, const HttpRequest& request) {
  debug_log(fmt::format("{} {} {}", peer, request.method, request.path));
}

// The status owed to a peer whose request line or header line could not be
// read; nothing when the peer is gone or too slow to deserve an answer.
std::string_view line_refusal(const std::string& error, std::string_view too_long) {
  if (error == LINE_TOO_LONG) return too_long;
  if (error == NOT_UTF8) return STATUS_BAD_REQUEST;
  return {};
}

// Reads one whole request, its head by the reader's deadline and its body
// by `body_deadline`; nothing when the peer closed before a request line. A
// request the server refuses to read sets `refusal` to the status to answer
// before the connection ends.
Result<std::optional<HttpRequest>> read_request(RequestReader& reader, steady::time_point body_deadline,
                                                std::string_view& refusal) {
  std::string line;
  const auto n = reader.read_header_line(line);
  if (!n) {
    refusal = line_refusal(n.error(), STATUS_URI_TOO_LONG);
    return fail(n.error());
  }
  if (*n == 0) return std::optional<HttpRequest>();

  HttpRequest request;
  const auto words = split_whitespace(line);
  if (!words.empty()) request.method = std::string(words[0]);
  if (words.size() > 1) request.path = std::string(words[1]);
  if (words.size() > 2) request.version = std::string(words[2]);

  std::size_t counted = 0;
  bool host_seen = false;
  for (;;) {
    if (reader.out_of_time()) return fail(std::string(REQUEST_TOO_SLOW));
    std::string header;
    const auto got = reader.read_header_line(header);
    if (!got) {
      refusal = line_refusal(got.error(), STATUS_HEADERS_TOO_LARGE);
      return fail(got.error());
    }
    if (*got == 0 || trim(header).empty()) break;
    if (counted == MAX_HEADER_LINES) {
      refusal = STATUS_HEADERS_TOO_LARGE;
      return fail("too many headers");
    }
    ++counted;
    const auto colon = header.find(':');
    if (colon == std::string::npos) continue;
    std::string name = ascii_lower(trim(std::string_view(header).substr(0, colon)));
    std::string value(trim(std::string_view(header).substr(colon + 1)));
    if (name == "host") {
      // Which of two would name the server is anybody's guess.
      if (std::exchange(host_seen, true)) {
        refusal = STATUS_BAD_REQUEST;
        return fail("two Host headers");
      }
    } else if (name == "connection") {
      // One list, however many lines carry it.
      if (const auto earlier = request.headers.find(name); earlier != request.headers.end())
        value = earlier->second + ", " + value;
    }
    request.headers.insert_or_assign(std::move(name), std::move(value));
  }

  std::uint64_t length = 0;
  if (const auto value = request.header("content-length")) {
    const auto parsed = parse_u64(*value);
    if (!parsed) {
      refusal = STATUS_BAD_REQUEST;
      return fail("bad content-length");
    }
    if (*parsed > MAX_REQUEST_BODY) {
      refusal = STATUS_PAYLOAD_TOO_LARGE;
      return fail("body too large");
    }
    length = *parsed;
  }
  reader.set_deadline(body_deadline);
  if (reader.out_of_time()) return fail(std::string(REQUEST_TOO_SLOW));
  std::string body;
  if (auto r = reader.read_exact(static_cast<std::size_t>(length), body); !r) return fail(r.error());
  request.body = utf8_lossy(body);
  return std::optional<HttpRequest>(std::move(request));
}

// Ends the server's side of the connection and waits, bounded, for the
// peer's end, so that the last answer is not lost to a reset.
void close_gracefully(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto until = steady::now() + CLOSE_LINGER;
  std::array<char, 4096> sink{};
  std::size_t dropped = 0;
  while (dropped < CLOSE_LINGER_BYTES) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - steady::now());
    if (left.count() <= 0 || !set_receive_timeout(fd, left)) return;
    const ssize_t n = ::recv(fd, sink.data(), sink.size(), 0);
    if (n == 0) return;
    if (n < 0 && errno != EINTR) return;
    if (n > 0) dropped += static_cast<std::size_t>(n);
  }
}

// The body of a plain refusal: its status's reason, in lower case.
std::string refusal_body(std::string_view status) { return ascii_lower(status.substr(status.find(' ') + 1)); }

// Answers `status` and ends the connection; the write's outcome does not matter.
void refuse(ShareWriter& writer, int fd, std::string_view status) {
  writer.set_connection_line(CONNECTION_CLOSE_LINE);
  if (write_response_head(writer, status, PLAIN_CONTENT_TYPE, {}, refusal_body(status))) close_gracefully(fd);
}

// Whether the connection stays open after the answer: not when a Connection
// token says "close", and for HTTP/1.0 only when one says "keep-alive".
bool keeps_connection(const HttpRequest& request) {
  bool keep_alive = false;
  if (const auto connection = request.header("connection")) {
    for (std::string_view rest = *connection; !rest.empty();) {
      const auto comma = rest.find(',');
      const std::string token = ascii_lower(trim(rest.substr(0, comma)));
      if (token == "close") return false;
      keep_alive = keep_alive || token == "keep-alive";
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return request.version != "HTTP/1.0" || keep_alive;
}

// Routes one request and writes its answer; false when the connection must end.
bool answer(ShareServerState& state, const HttpRequest& request, ShareWriter& writer) {
  const std::string_view method = request.method;
  const std::string_view route = request.route_path();
  constexpr std::string_view MEDIA = "/media/";
  if ((method == "GET" || method == "HEAD") && route.starts_with(MEDIA))
    return serve_media(state, method, request.headers, route.substr(MEDIA.size()), writer);
  if (const auto upnp = upnp_route_for(method, route))
    return write_response_head(writer, upnp_route_answer(state, *upnp, request)).ok();
  if (method == "SUBSCRIBE") {
    return write_response_head(writer, STATUS_OK, PLAIN_CONTENT_TYPE,
                               fmt::format("SID: uuid:{}-sub\r\nTIMEOUT: Second-1800\r\n", state.uuid), {})
        .ok();
  }
  if (method == "UNSUBSCRIBE") return write_response_head(writer, STATUS_OK, PLAIN_CONTENT_TYPE, {}, {}).ok();
  return write_not_found(writer).ok();
}

// Every connection of the share and what it is doing, so that a newcomer
// can take the place of one that is not answering a request. The states:
//   waiting    accepted and nothing read yet, part of a request head or
//              body read, or kept alive between requests (after a stream
//              too): it gives way;
//   answering  a whole request read and its answer (a stream included)
//              going out: it never gives way;
//   closing    its last answer sent, waiting for the peer's close: gives
//              way first, since it has nothing more to give.
// gives_way_before holds the order; a newcomer is refused (503) only when
// every slot it may use is answering.
class ConnectionTable {
  enum class Phase { waiting, answering, closing };
  struct Entry {
    std::string peer;
    int fd;  // open as long as the entry is in the table
    Phase phase = Phase::waiting;
    steady::time_point since;                    // entered its phase
    bool idle = false;                           // kept alive and no byte of its next request yet
    bool ended = false;                          // gave way: holds no slot any more
    std::optional<steady::time_point> streamed;  // end of its last answer that sent file bytes
  };

 public:
  using Place = std::list<Entry>::iterator;

  explicit ConnectionTable(std::shared_ptr<ShareServerState> state) : state_(std::move(state)) {}

  std::optional<Place> admit(const std::string& peer, int fd) {
    const std::lock_guard lock(mutex_);
    const auto now = steady::now();
    if (held(peer) >= MAX_CONNECTIONS_PER_PEER && !make_room(peer, true, now)) return std::nullopt;
    if (total_ >= MAX_SHARE_CONNECTIONS && !make_room(peer, false, now)) return std::nullopt;
    ++held_[peer];
    ++total_;
    state_->active_connections.fetch_add(1);
    entries_.push_front(Entry{peer, fd, Phase::waiting, now, false, false, std::nullopt});
    return entries_.begin();
  }

  // An answer went out and the connection waits for its next request.
  void await_next(Place place, bool streamed) {
    const std::lock_guard lock(mutex_);
    const auto now = steady::now();
    place->phase = Phase::waiting;
    place->since = now;
    if (streamed) place->streamed = now;
    if (!std::exchange(place->idle, true)) state_->idle_connections.fetch_add(1);
  }

  // The next request's first bytes came (or none will).
  void request_begins(Place place) {
    const std::lock_guard lock(mutex_);
    if (std::exchange(place->idle, false)) state_->idle_connections.fetch_sub(1);
  }

  // A whole request was read; false when the connection gave way meanwhile.
  bool start_answer(Place place) {
    const std::lock_guard lock(mutex_);
    place->phase = Phase::answering;
    return !place->ended;
  }

  void closing(Place place) {
    const std::lock_guard lock(mutex_);
    place->phase = Phase::closing;
    place->since = steady::now();
  }

  void remove(Place place) {
    const std::lock_guard lock(mutex_);
    if (place->idle) state_->idle_connections.fetch_sub(1);
    if (!place->ended) give_back(*place);
    entries_.erase(place);
  }

 private:
  // A peer that streamed from a connection this recently may be pausing
  // between two ranges of one film.
  static constexpr auto RECENT_STREAM = std::chrono::seconds(30);

  std::uint32_t held(const std::string& peer) const {
    const auto it = held_.find(peer);
    return it == held_.end() ? 0 : it->second;
  }

  // Whether `a` gives way before `b` to a newcomer from `peer`: a closing
  // connection first; then any whose peer has not streamed from it
  // recently; then the one of the address holding the most slots (the
  // newcomer counted with its own); then the one waiting longest.
  bool gives_way_before(const Entry& a, const Entry& b, const std::string& peer, steady::time_point now) const {
    const auto rank = [&](const Entry& e) {
      const bool streaming = e.streamed && now - *e.streamed < RECENT_STREAM;
      const std::uint32_t slots = held(e.peer) + (e.peer == peer ? 1 : 0);
      return std::tuple(e.phase != Phase::closing, streaming, -static_cast<std::int64_t>(slots), e.since);
    };
    return rank(a) < rank(b);
  }

  // Ends the connection that gives way first (of `peer`'s own with
  // `own_only`); false when every candidate is answering.
  bool make_room(const std::string& peer, bool own_only, steady::time_point now) {
    Entry* first = nullptr;
    for (Entry& e : entries_) {
      if (e.ended || e.phase == Phase::answering || (own_only && e.peer != peer)) continue;
      if (first == nullptr || gives_way_before(e, *first, peer, now)) first = &e;
    }
    if (first == nullptr) return false;
    first->ended = true;
    if (std::exchange(first->idle, false)) state_->idle_connections.fetch_sub(1);
    give_back(*first);
    // Its waiting receive returns at once. A whole request that raced in is
    // still read and answered as the connection's last; one cut short is not.
    ::shutdown(first->fd, SHUT_RD);
    return true;
  }

  void give_back(const Entry& entry) {
    const auto it = held_.find(entry.peer);
    if (--it->second == 0) held_.erase(it);
    --total_;
    state_->active_connections.fetch_sub(1);
  }

  std::shared_ptr<ShareServerState> state_;
  std::mutex mutex_;
  std::list<Entry> entries_;
  std::unordered_map<std::string, std::uint32_t> held_;  // only peers holding one
  std::uint32_t total_ = 0;
};

// A connection's entry in the table, taken out exactly once: by the request
// loop before its socket closes (only an open socket may be shut down to
// make room), or with the slot of a connection no thread served.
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
  void closing() { table_->closing(place_); }
  void leave() {
    if (table_) table_->remove(place_);
    table_.reset();
  }

 private:
  std::shared_ptr<ConnectionTable> table_;
  ConnectionTable::Place place_;
};

// One connection slot of the share, given back exactly once, however the
// connection ends (also when no thread ever serves it).
class ConnectionSlot {
 public:
  ConnectionSlot(std::shared_ptr<ShareServerState> state, std::shared_ptr<ConnectionTable> table,
                 ConnectionTable::Place place, UniqueFd socket, std::string peer)
      : state_(std::move(state)), place_(std::move(table), place), socket_(std::move(socket)), peer_(std::move(peer)) {}
  ~ConnectionSlot() {
    socket_.reset();
    place_.leave();
  }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  ShareServerState& state() { return *state_; }
  TablePlace& place() { return place_; }
  UniqueFd take_socket() { return std::move(socket_); }
  const std::string& peer() const { return peer_; }

 private:
  std::shared_ptr<ShareServerState> state_;
  TablePlace place_;
  UniqueFd socket_;
  std::string peer_;
};

// `socket` has the connection options set and comes from `peer`.
Result<void> serve_requests(ShareServerState& state, UniqueFd socket, const std::string& peer, TablePlace* place);

void share_connection_thread(std::unique_ptr<ConnectionSlot> slot) {
  (void)serve_requests(slot->state(), slot->take_socket(), slot->peer(), &slot->place());
}

// Connections refused for want of a slot: each gets its 503 at once and is
// closed once its peer has closed or its linger is up, since closing with
// the peer's request unread would reset the connection and could lose the
// answer. The thread accepting keeps them, so a refusal never holds up the
// next accept.
class Refusals {
 public:
  void add(UniqueFd socket) {
    if (lingering_.size() >= MAX_LINGERING) lingering_.erase(lingering_.begin());
    // A fresh socket's buffer takes the few bytes at once; the time-out only
    // bounds the send should it not.
    if (!set_socket_timeouts(socket.get(), std::chrono::milliseconds(100), std::chrono::milliseconds(100))) return;
    ShareWriter writer(std::move(socket));
    writer.set_connection_line(CONNECTION_CLOSE_LINE);
    if (!write_response_head(writer, STATUS_SERVICE_UNAVAILABLE, PLAIN_CONTENT_TYPE, RETRY_AFTER_LINE,
                             refusal_body(STATUS_SERVICE_UNAVAILABLE)))
      return;
    ::shutdown(writer.fd(), SHUT_WR);
    lingering_.push_back(Lingering{std::move(writer), steady::now() + CLOSE_LINGER});
  }

  bool empty() const { return lingering_.empty(); }
  void clear() { lingering_.clear(); }

  // Adds the sockets to watch to `polled`.
  void watch(std::vector<pollfd>& polled) const {
    for (const Lingering& l : lingering_) polled.push_back(pollfd{l.writer.fd(), POLLIN, 0});
  }

  // Milliseconds until the next linger is up; -1 with none.
  int timeout_ms() const {
    if (lingering_.empty()) return -1;
    steady::time_point first = lingering_.front().until;
    for (const Lingering& l : lingering_) first = std::min(first, l.until);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - steady::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  }

  // Drops what the peers sent and closes those done; `polled` from `at` on
  // is what watch added, as poll filled it in.
  void tend(const std::vector<pollfd>& polled, std::size_t at) {
    const auto now = steady::now();
    std::size_t i = 0;
    std::erase_if(lingering_, [&](Lingering& l) {
      const bool ready = at + i < polled.size() && polled[at + i].revents != 0;
      ++i;
      if (ready) {
        std::array<char, 4096> sink{};
        const ssize_t n = ::recv(l.writer.fd(), sink.data(), sink.size(), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
        if (n > 0) l.dropped += static_cast<std::size_t>(n);
      }
      return now >= l.until || l.dropped >= CLOSE_LINGER_BYTES;
    });
  }

 private:
  static constexpr std::size_t MAX_LINGERING = 64;
  static constexpr std::string_view RETRY_AFTER_LINE = "Retry-After: 1\r\n";

  struct Lingering {
    ShareWriter writer;
    steady::time_point until;
    std::size_t dropped = 0;
  };
  std::vector<Lingering> lingering_;
};

bool out_of_resources(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

// Errors after which the listener can never accept again.
bool listener_unusable(int err) { return err == EBADF || err == EINVAL || err == ENOTSOCK || err == EOPNOTSUPP; }

// The accept step, run by whichever thread holds the accepting role. One
// thread at a time holds it and the role passes under ConnectionThreads'
// lock, so nothing here needs a lock of its own.
class Acceptor {
 public:
  // `inherited`: whether the listener took the connection options.
  Acceptor(int listener, std::shared_ptr<ShareServerState> state, bool inherited)
      : listener_(listener),
        state_(std::move(state)),
        table_(std::make_shared<ConnectionTable>(state_)),
        inherited_(inherited) {}

  // Accepts until a connection is admitted; nothing once the loop is to
  // end: the stop flag seen after an accept, or a listener that can never
  // accept again. A refused connection gets its 503 here.
  std::unique_ptr<ConnectionSlot> next() {
    for (;;) {
      // While refused connections linger, the role holder waits for them
      // too; else in accept alone, which costs a new connection no extra call.
      if (!refusals_.empty()) {
        polled_.assign(1, pollfd{listener_, POLLIN, 0});
        refusals_.watch(polled_);
        const int ready = ::poll(polled_.data(), polled_.size(), refusals_.timeout_ms());
        if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        refusals_.tend(polled_, 1);
        if (ready <= 0 || polled_[0].revents == 0) continue;
      }
      // Connections queued before the listener took the connection options
      // were made without them: until the queue has once been found empty,
      // each accepted one has them set.
      if (queued_before_) {
        pollfd queued{listener_, POLLIN, 0};
        queued_before_ = ::poll(&queued, 1, 0) != 0;
      }
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      UniqueFd socket(::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
      if (state_->stop.load()) return nullptr;
      if (!socket.valid()) {
        // Out of descriptors, the pending connection stays queued and accept
        // fails again at once: pause instead of spinning. A listener that can
        // never accept again would spin for good.
        const int err = errno;
        if (listener_unusable(err)) return nullptr;
        if (out_of_resources(err)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (length == 0 || !is_home_address(reinterpret_cast<const sockaddr*>(&peer), HomeScope::media_server)) continue;
      if ((!inherited_ || queued_before_) && !set_connection_options(socket.get(), state_->limits)) continue;
      std::string peer_ip = ip_text(peer);
      const auto place = table_->admit(peer_ip, socket.get());
      if (!place) {
        refusals_.add(std::move(socket));
        continue;
      }
      return std::make_unique<ConnectionSlot>(state_, table_, *place, std::move(socket), std::move(peer_ip));
    }
  }

  // Closes the refused connections still lingering; only once no thread
  // will accept again.
  void drop_refusals() { refusals_.clear(); }

  bool stopping() const { return state_->stop.load(); }

 private:
  int listener_;
  std::shared_ptr<ShareServerState> state_;
  std::shared_ptr<ConnectionTable> table_;
  Refusals refusals_;
  std::vector<pollfd> polled_;
  bool inherited_;
  bool queued_before_ = true;
};

// The connection threads of one accept loop. One of them at a time holds
// the accepting role and waits in accept; once it has admitted a connection
// it passes the role to a waiting thread (or a new one) and serves that
// connection itself, so a new connection's first receive comes from the
// thread that accepted it, with no wake-up in between. A thread that has
// served a connection waits to take the role again instead of ending, so a
// TV that opens a connection per request does not pay for a new thread,
// its stack and its heap each time. There are never more threads than
// slots and the one accepting.
class ConnectionThreads : public std::enable_shared_from_this<ConnectionThreads> {
 public:
  explicit ConnectionThreads(Acceptor acceptor) : acceptor_(std::move(acceptor)) {}

  // Starts the first thread, which takes the role, and returns once no
  // thread will accept again. Should no thread start, it tries again until
  // the stop flag (raised before the stop's wake-up connection) is up.
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++threads_;
      lock.unlock();
      if (spawn_detached([self = shared_from_this()] { self->work(true); })) break;
      lock.lock();
      --threads_;
      if (acceptor_.stopping()) return;
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      lock.lock();
    }
    lock.lock();
    retired_changed_.wait(lock, [&] { return retired_; });
  }

  // Once no thread accepts: waiting threads end now, busy ones after their
  // connection; connections not yet picked up are given back.
  void close() {
    std::deque<std::unique_ptr<ConnectionSlot>> unserved;
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
      unserved.swap(queue_);
      acceptor_.drop_refusals();
    }
    wake_.notify_all();
  }

 private:
  static constexpr std::size_t MAX_THREADS = MAX_SHARE_CONNECTIONS + 1;

  // `leading`: the thread starts with the role. Should its work throw (no
  // memory), the thread still counts itself out, and one holding the role
  // ends the accepting as an unusable listener does, so run() never waits
  // for a role holder that is gone.
  void work(bool leading) {
    try {
      take_turns(leading);
    } catch (...) {
      const std::lock_guard lock(mutex_);
      --threads_;
      if (leading) {
        retired_ = true;
        retired_changed_.notify_all();
      }
      throw;
    }
  }

  // `leading` is kept true exactly while the thread holds the role.
  void take_turns(bool& leading) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!leading) {
        ++idle_;
        const bool got =
            wake_.wait_for(lock, IDLE_WORKER_LIFETIME, [&] { return closed_ || role_free_ || !queue_.empty(); });
        --idle_;
        if (!got || closed_) break;
        // A connection left for the next free thread comes before the role.
        if (!queue_.empty()) {
          std::unique_ptr<ConnectionSlot> slot = std::move(queue_.front());
          queue_.pop_front();
          lock.unlock();
          share_connection_thread(std::move(slot));
          lock.lock();
          continue;
        }
        role_free_ = false;
        leading = true;
      }
      lock.unlock();
      std::unique_ptr<ConnectionSlot> slot = acceptor_.next();
      lock.lock();
      if (!slot) {
        retired_ = true;
        retired_changed_.notify_all();
        break;
      }
      // The role goes on before the connection is served: to a waiting
      // thread, else to a new one.
      if (idle_ > 0) {
        role_free_ = true;
        lock.unlock();
        wake_.notify_one();
      } else if (threads_ < MAX_THREADS) {
        ++threads_;
        lock.unlock();
        if (!spawn_detached([self = shared_from_this()] { self->work(true); })) {
          // The role stays here; the connection is given back at once.
          slot.reset();
          lock.lock();
          --threads_;
          continue;
        }
      } else {
        // Every thread is busy: the one whose connection made room for this
        // one is on its way back for it.
        queue_.push_back(std::move(slot));
        continue;
      }
      leading = false;
      share_connection_thread(std::move(slot));
      lock.lock();
    }
    --threads_;
  }

  std::mutex mutex_;
  std::condition_variable wake_;             // for waiting threads: the role, a queued connection, the close
  std::condition_variable retired_changed_;  // for run()
  Acceptor acceptor_;                        // used by the thread holding the role alone
  std::deque<std::unique_ptr<ConnectionSlot>> queue_;
  std::size_t idle_ = 0;     // threads waiting for the role or a connection
  std::size_t threads_ = 0;  // threads started and not yet ended
  bool role_free_ = false;   // passed on, not yet taken
  bool retired_ = false;     // the role holder saw the end: nobody accepts again
  bool closed_ = false;
};

}  // namespace

std::optional<UpnpRoute> upnp_route_for(std::string_view method, std::string_view route_path) {
  if (method == "GET") {
    if (route_path == "/desc.xml") return UpnpRoute::device_description;
    if (route_path == "/cd/scpd.xml") return UpnpRoute::content_directory_scpd;
    if (route_path == "/cm/scpd.xml") return UpnpRoute::connection_manager_scpd;
  } else if (method == "POST") {
    if (route_path == "/cd/control") return UpnpRoute::content_directory_control;
    if (route_path == "/cm/control") return UpnpRoute::connection_manager_control;
  }
  return std::nullopt;
}

bool host_header_allowed(std::string_view value) {
  if (is_socket_address(value)) return true;
  std::string_view bare = value;
  while (!bare.empty() && (bare.front() == '[' || bare.front() == ']')) bare.remove_prefix(1);
  while (!bare.empty() && (bare.back() == '[' || bare.back() == ']')) bare.remove_suffix(1);
  return parse_ip(bare, AF_INET) || parse_ip(bare, AF_INET6);
}

Result<void> serve_connection(ShareServerState& state, UniqueFd socket) {
  if (!set_connection_options(socket.get(), state.limits)) return fail(os_error_text(errno));
  const std::string peer = peer_ip_text(socket.get());
  return serve_requests(state, std::move(socket), peer, nullptr);
}

namespace {

Result<void> serve_requests(ShareServerState& state, UniqueFd socket, const std::string& peer, TablePlace* place) {
  // Leaves the table before the socket closes.
  struct Leave {
    TablePlace* place;
    ~Leave() {
      if (place != nullptr) place->leave();
    }
  } leave{place};
  // Nothing stands between a new connection and its first receive.
  ShareWriter writer(socket.get());
  RequestReader reader(socket.get(), first_receive_timeout(state.limits));

  // Ends the connection after its last answer, or after a refusal.
  const auto end_gracefully = [&] {
    if (place != nullptr) place->closing();
    close_gracefully(socket.get());
  };
  for (bool first = true; !state.stop.load(); first = false) {
    if (!first) {
      const bool came = reader.buffered() || reader.await_request(state.limits.idle_time);
      if (place != nullptr) place->request_begins();
      if (!came) return {};
    }
    // A new connection's first head has a shorter time than a request has.
    const auto begun = steady::now();
    const auto whole = begun + state.limits.request_time;
    reader.set_deadline(first ? std::min(whole, begun + state.limits.first_head_time) : whole);
    std::string_view refusal;
    auto read = read_request(reader, whole, refusal);
    if (!read) {
      if (!refusal.empty()) {
        if (place != nullptr) place->closing();
        refuse(writer, socket.get(), refusal);
      }
      return fail(read.error());
    }
    if (!*read) return {};  // the peer closed between requests
    const HttpRequest& request = **read;
    // Given way to a newcomer, the connection answers a whole request that
    // raced in as its last; one that the shutdown may have cut short, none.
    const bool last = place != nullptr && !place->start_answer();
    if (last && reader.at_end()) return {};

    log_request(peer, request);
    if (const auto host = request.header("host"); host && !host_header_allowed(*host)) {
      writer.set_connection_line(CONNECTION_CLOSE_LINE);
      if (write_response_head(writer, STATUS_FORBIDDEN, PLAIN_CONTENT_TYPE, {}, FORBIDDEN_BODY)) end_gracefully();
      return fail("host refused");
    }
    state.clients.record(peer, steady::now());

    const bool keep = !last && keeps_connection(request);
    writer.set_connection_line(!keep                           ? CONNECTION_CLOSE_LINE
                               : request.version == "HTTP/1.0" ? CONNECTION_KEEP_ALIVE_LINE
                                                               : std::string_view());
    const std::uint64_t file_bytes = writer.file_bytes_sent();
    if (!answer(state, request, writer)) return fail("the answer ended the connection");
    if (!keep) {
      end_gracefully();
      return {};
    }
    if (place != nullptr) place->await_next(writer.file_bytes_sent() != file_bytes);
  }
  return {};
}

}  // namespace

void share_accept_loop(UniqueFd listener, std::shared_ptr<ShareServerState> state) {
  // Set here once, not on each connection; should the listener refuse them,
  // each connection has them set.
  const bool inherited = set_connection_options(listener.get(), state->limits);
  const auto threads = std::make_shared<ConnectionThreads>(Acceptor(listener.get(), state, inherited));
  threads->run();
  threads->close();
}

}  // namespace lorvey
