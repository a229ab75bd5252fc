#include "share/http/share_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace lorvey {

namespace {

[[maybe_unused]] std::string pick_error(int rc, const char* buf) { return rc == 0 ? buf : "Unknown error"; }
[[maybe_unused]] std::string pick_error(const char* text, const char*) { return text; }

Error send_error(int err) { return fail(os_error_text(err)); }

// sendfile has no MSG_NOSIGNAL: a peer gone away raises SIGPIPE, which would
// end the program. The signal is kept blocked on threads that stream files
// and taken off the thread's queue after a broken pipe.
void block_sigpipe_once() {
  thread_local bool blocked = false;
  if (blocked) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  blocked = true;
}

void drop_pending_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  const timespec zero{0, 0};
  while (sigtimedwait(&set, nullptr, &zero) == SIGPIPE) {
  }
}

timeval as_timeval(std::chrono::milliseconds duration) {
  const auto ms = std::max<std::chrono::milliseconds::rep>(duration.count(), 1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return tv;
}

}  // namespace

std::string os_error_text(int err) {
  char buf[256] = {};
  return pick_error(strerror_r(err, buf, sizeof buf), buf);
}

namespace {
constexpr auto REPORT_EVERY = std::chrono::milliseconds(250);
}  // namespace

void ShareWriter::begin_answer(std::optional<std::chrono::steady_clock::time_point> deadline) {
  last_move_ = std::chrono::steady_clock::now();
  next_report_ = last_move_ + REPORT_EVERY;  // a short answer goes out without one
  deadline_ = deadline;
}

Result<void> ShareWriter::went(std::size_t moved, bool waited) {
  using steady = std::chrono::steady_clock;
  const auto now = steady::now();
  if (moved > 0) last_move_ = now;
  if (!waited && now < next_report_) return {};
  next_report_ = now + REPORT_EVERY;
  if (report_) report_();
  if (deadline_ && now >= *deadline_) return fail("answer too slow");
  // Looked at on every report, not only after a wait: a peer that keeps
  // taking a long answer never lets a wait for room run out.
  if (stop_ != nullptr && stop_->load()) return fail("the share stopped");
  if (!waited) return {};
  if (const auto taken = bytes_taken(fd_); taken && *taken != last_taken_) {
    last_taken_ = *taken;
    last_move_ = now;
  }
  if (now - last_move_ >= stall_) return fail("send timed out");
  return {};
}

Result<void> ShareWriter::wait_for_room() {
  pollfd p{fd_, POLLOUT, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(REPORT_EVERY.count()));
  if (ready < 0 && errno != EINTR) return send_error(errno);
  return went(0, ready == 0);
}

Result<void> ShareWriter::write_all(std::string_view bytes, bool more) {
  const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0);
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return send_error(errno);
      if (auto r = wait_for_room(); !r) return r;
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    if (auto r = went(static_cast<std::size_t>(n), false); !r) return r;
  }
  return {};
}

namespace {

// The socket is non-blocking while it lives: a send then moves what fits at
// once and never waits in the kernel, however slowly the peer takes it.
class NonBlocking {
 public:
  explicit NonBlocking(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL)) {
    if (flags_ >= 0 && (flags_ & O_NONBLOCK) == 0) ::fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
  }
  ~NonBlocking() {
    if (flags_ >= 0 && (flags_ & O_NONBLOCK) == 0) ::fcntl(fd_, F_SETFL, flags_);
  }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;

 private:
  int fd_;
  int flags_;
};

}  // namespace

Result<std::size_t> ShareWriter::send_file(int file, off_t& offset, std::size_t count) {
  // A blocking sendfile returns only once all it was asked for is out, and
  // a steady slow reader keeps one call going for seconds, each wait for
  // room bounded but not their sum; so the socket is non-blocking here, as
  // every send of the writer is.
  block_sigpipe_once();
  const NonBlocking non_blocking(fd_);
  for (;;) {
    const ssize_t n = ::sendfile(fd_, file, &offset, count);
    if (n >= 0) {
      file_bytes_sent_ += static_cast<std::uint64_t>(n);
      if (auto r = went(static_cast<std::size_t>(n), false); !r) return r.failure();
      return static_cast<std::size_t>(n);
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EPIPE) drop_pending_sigpipe();
    if (err != EAGAIN && err != EWOULDBLOCK) return send_error(err);
    if (auto r = wait_for_room(); !r) return r.failure();
  }
}

bool set_receive_timeout(int fd, std::chrono::milliseconds receive) {
  const timeval tv = as_timeval(receive);
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

std::optional<std::uint64_t> bytes_taken(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
  // A kernel older than the field (4.2) fills in less.
  if (length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) return std::nullopt;
  return info.tcpi_bytes_acked;
}

}  // namespace lorvey
