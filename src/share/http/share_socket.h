#pragma once
// Socket pieces of the media server's HTTP side: an owned descriptor and the
// writing end of a connection.

#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

#include "base/unique_fd.h"

namespace lorvey {

// The answering side of a connection: its own socket, or one borrowed from
// the request loop that outlives it. Each send moves at once what the
// socket has room for, however slowly the peer takes it, and waits for room
// a quarter second at most; between such waits the writer reports its
// progress, looks at the stop flag and gives up once the peer has taken
// nothing for its patience. With no patience set, the first wait that runs
// out fails.
class ShareWriter {
 public:
  explicit ShareWriter(UniqueFd socket) : owned_(std::move(socket)), fd_(owned_.get()) {}
  explicit ShareWriter(int borrowed) : fd_(borrowed) {}

  int fd() const { return fd_; }

  // `stall`: how long a send goes on while the peer takes no byte; `stop`
  // (may be null) ends a send once it is up, seen at every report.
  void set_patience(std::chrono::milliseconds stall, const std::atomic<bool>* stop) {
    stall_ = stall;
    stop_ = stop;
  }
  // `report` is called while an answer goes out: after its first quarter
  // second, at most every quarter second while it moves, and after every
  // wait.
  void on_progress(std::function<void()> report) { report_ = std::move(report); }
  // An answer begins: its patience counts from now. With `deadline`, its
  // sends fail once that is past, however the peer takes them.
  void begin_answer(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  // Sends every byte. With `more`, the kernel may hold the bytes back to go
  // out with what follows (a media head before its body).
  Result<void> write_all(std::string_view bytes, bool more = false);

  // Sends up to `count` bytes of `file` from `offset` (moved past what was
  // sent) with sendfile, at least one unless it fails: what the socket has
  // room for, waiting for room a quarter second at a time. 0 means the file
  // ended before its offset.
  Result<std::size_t> send_file(int file, off_t& offset, std::size_t count);
  // File bytes sent so far, over the connection's life.
  std::uint64_t file_bytes_sent() const { return file_bytes_sent_; }

  // The Connection header line (CR LF included, or empty) of the answer to
  // the request being served; the request loop sets it before routing and
  // every answer ends its header lines with it.
  void set_connection_line(std::string_view line) { connection_line_ = line; }
  std::string_view connection_line() const { return connection_line_; }
  // Whether the answer is to a HEAD: its head alone goes out.
  void set_head_only(bool head_only) { head_only_ = head_only; }
  bool head_only() const { return head_only_; }

 private:
  // After a send moved `moved` bytes, or (`waited`) a wait for room ran out.
  Result<void> went(std::size_t moved, bool waited);
  // Waits a quarter second at most for room in the socket's send buffer.
  Result<void> wait_for_room();

  UniqueFd owned_;
  int fd_;
  std::string_view connection_line_;  // one of the fixed lines, never owned
  bool head_only_ = false;
  std::uint64_t file_bytes_sent_ = 0;
  std::chrono::milliseconds stall_{0};
  const std::atomic<bool>* stop_ = nullptr;
  std::function<void()> report_;
  std::uint64_t last_taken_ = 0;
  std::chrono::steady_clock::time_point last_move_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point next_report_{};
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// The receive time-out of a socket; false when it cannot be set. A zero
// duration would mean "never" to the kernel, so it is raised to 1 ms.
bool set_receive_timeout(int fd, std::chrono::milliseconds receive);

// The bytes of a TCP connection its peer has acknowledged so far: those it
// has taken, whether or not it has read them yet. Nothing when the socket
// cannot tell.
std::optional<std::uint64_t> bytes_taken(int fd);

// The system's sentence for an errno value.
std::string os_error_text(int err);

}  // namespace lorvey
