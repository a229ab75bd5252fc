#include "share/http/connection_threads.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/detached.h"
#include "net/home_address.h"
#include "share/http/connection_table.h"
#include "share/http/http_connection.h"
#include "share/http/plain_answer.h"
#include "share/http/request_reader.h"
#include "share/http/share_socket.h"

namespace lorvey {

namespace {

using steady = std::chrono::steady_clock;

// A connection thread with nothing to serve waits this long for the next
// connection before it ends.
constexpr auto IDLE_WORKER_LIFETIME = std::chrono::seconds(60);

// The options of every connection's socket: its first receive time-out
// (its sends never block: the writer waits for room itself), and no delay:
// every answer goes out in whole writes, so holding a short last segment
// back for more would only delay the TV. Set once on the listener, every
// accepted socket inherits them (Linux copies a listener's socket options
// to the sockets it accepts).
bool set_connection_options(int fd, const ShareHttpLimits& limits) {
  if (!set_receive_timeout(fd, first_receive_timeout(limits))) return false;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

// Connections refused for want of a slot: each gets its 503 at once and is
// closed once its peer has closed or its linger is up, since closing with
// the peer's request unread would reset the connection and could lose the
// answer. The thread accepting keeps them, so a refusal never holds up the
// next accept.
class Refusals {
 public:
  // `linger`: how long a refused connection waits for its peer's close.
  void add(UniqueFd socket, std::chrono::milliseconds linger) {
    if (lingering_.size() >= MAX_LINGERING) lingering_.erase(lingering_.begin());
    // A fresh socket's buffer takes the few bytes at once; should it not,
    // the writer waits for room once, a quarter second at most.
    ShareWriter writer(std::move(socket));
    writer.set_connection_line(CONNECTION_CLOSE_LINE);
    if (!write_response_head(writer, STATUS_SERVICE_UNAVAILABLE, PLAIN_CONTENT_TYPE, RETRY_AFTER_LINE,
                             refusal_body(STATUS_SERVICE_UNAVAILABLE)))
      return;
    ::shutdown(writer.fd(), SHUT_WR);
    lingering_.push_back(Lingering{std::move(writer), steady::now() + linger});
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
  Acceptor(int listener, std::shared_ptr<HttpServerState> state, bool inherited)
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
      if (state_->stop.raised()) return nullptr;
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
      // The table admits nobody once the share stopped: nor is anybody
      // refused then.
      if (!place && stopping()) return nullptr;
      if (!place) {
        refusals_.add(std::move(socket), state_->limits.close_linger);
        continue;
      }
      return std::make_unique<ConnectionSlot>(state_, table_, *place, std::move(socket), std::move(peer_ip));
    }
  }

  // Closes the refused connections still lingering; only once no thread
  // will accept again.
  void drop_refusals() { refusals_.clear(); }

  bool stopping() const { return state_->stop.raised(); }

 private:
  int listener_;
  std::shared_ptr<HttpServerState> state_;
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
  ConnectionThreads(Acceptor acceptor, RequestAnswerer answer)
      : acceptor_(std::move(acceptor)), answer_(std::move(answer)) {}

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
    drained_.notify_all();
  }

 private:
  static constexpr std::size_t MAX_THREADS = MAX_SHARE_CONNECTIONS + 1;
  static constexpr std::size_t MAX_QUEUED = 4;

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
          drained_.notify_one();
          lock.unlock();
          serve_admitted(*slot, answer_);
          slot.reset();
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
        // one is on its way back for it. Until the queue is short again the
        // next connections wait in the listener's backlog, where they cost
        // the share no descriptor.
        queue_.push_back(std::move(slot));
        drained_.wait(lock, [&] { return closed_ || queue_.size() < MAX_QUEUED; });
        continue;
      }
      leading = false;
      serve_admitted(*slot, answer_);
      slot.reset();
      lock.lock();
    }
    --threads_;
  }

  std::mutex mutex_;
  std::condition_variable wake_;             // for waiting threads: the role, a queued connection, the close
  std::condition_variable drained_;          // for the role holder: a queued connection taken, the close
  std::condition_variable retired_changed_;  // for run()
  Acceptor acceptor_;                        // used by the thread holding the role alone
  const RequestAnswerer answer_;
  std::deque<std::unique_ptr<ConnectionSlot>> queue_;
  std::size_t idle_ = 0;     // threads waiting for the role or a connection
  std::size_t threads_ = 0;  // threads started and not yet ended
  bool role_free_ = false;   // passed on, not yet taken
  bool retired_ = false;     // the role holder saw the end: nobody accepts again
  bool closed_ = false;
};

}  // namespace

void http_accept_loop(UniqueFd listener, std::shared_ptr<HttpServerState> state, RequestAnswerer answer) {
  // Set here once, not on each connection; should the listener refuse them,
  // each connection has them set.
  const bool inherited = set_connection_options(listener.get(), state->limits);
  const auto threads =
      std::make_shared<ConnectionThreads>(Acceptor(listener.get(), state, inherited), std::move(answer));
  threads->run();
  threads->close();
}

}  // namespace lorvey
