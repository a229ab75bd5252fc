/*
 * Turns the text lines a started program writes to a pipe into state that tests can wait on. The
 * constructor publishes the pipe's write end in the environment and starts a reader thread; that
 * thread splits the stream into lines, and take_line updates the counters, times and widget map
 * under mutex_ and notifies changed_. The wait methods sleep on that condition. A program must be
 * started after the watch is built to inherit the variable.
 */
#include "support/frame_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace lorvey::test {

using steady = std::chrono::steady_clock;

FrameWatch::FrameWatch() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  read_.reset(ends[0]);
  // The write end without close-on-exec: the programs the test starts get it.
  write_.reset(::fcntl(ends[1], F_DUPFD, 3));
  ::close(ends[1]);
  // On failure no thread starts and ok() reports false.
  if (!write_) return;
  env_ = std::make_unique<ScopedEnv>("LORVEY_FRAME_REPORT_FD", std::to_string(write_.get()));
  reader_ = std::thread([this] { read_loop(); });
}

FrameWatch::~FrameWatch() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // The reader sees stop_ within about 50 ms, its poll timeout. The pipe ends are members, so they
  // close only after this join; the thread is not joinable if the constructor gave up early.
  if (reader_.joinable()) reader_.join();
}

void FrameWatch::read_loop() {
  std::string pending;
  char buffer[4096];
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    pollfd p{read_.get(), POLLIN, 0};
    if (::poll(&p, 1, 50) != 1) continue;
    const ssize_t got = ::read(read_.get(), buffer, sizeof buffer);
    // The watch keeps a write end open itself, so a program exiting does not bring end of file
    // here and later programs can still report.
    if (got <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(got));
    // A read may end in mid-line: "frame 7 80" stays in pending until "0 600" and its newline
    // arrive.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      take_line(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
}

void FrameWatch::take_line(const std::string& line) {
  std::istringstream in(line);
  std::string kind;
  std::uint64_t count = 0;
  in >> kind >> count;
  std::lock_guard lock(mutex_);
  if (kind == "frame") {
    int w = 0, h = 0;
    in >> w >> h;
    // A frame on the heels of another: the window is still busy.
    if (last_was_frame_ || frames_ == 0) busy_at_ = steady::now();
    frames_ = count;
    size_ = {w, h};
    frame_at_ = steady::now();
    waiting_ = false;
    last_was_frame_ = true;
  } else if (kind == "shown" || kind == "hidden") {
    // "shown <name>": the name is the rest of the line, after one blank.
    const std::size_t blank = line.find(' ');
    // Taken from the line rather than the stream, so a name may contain blanks.
    const std::string name = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    if (kind == "shown")
      shown_[name] = frames_;
    else
      shown_.erase(name);
  } else if (kind == "wait") {
    long long timer = -1;
    in >> timer;
    frames_ = count;
    waiting_ = true;
    // A negative number in a wait line means that no timer is set.
    timer_ = timer >= 0;
    last_was_frame_ = false;
  }
  changed_.notify_all();
}

std::uint64_t FrameWatch::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

bool FrameWatch::wait_frame(std::uint64_t after, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return frames_ > after; });
}

bool FrameWatch::wait_shown(std::string_view name, std::uint64_t after, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    // The map holds the frame count at the latest "shown" line and "hidden" erases the entry, so a
    // widget shown only at or before `after` does not satisfy the wait.
    const auto it = shown_.find(name);
    return it != shown_.end() && it->second > after;
  });
}

bool FrameWatch::settle(std::uint64_t after, std::optional<std::pair<int, int>> size) {
  constexpr auto QUIET = std::chrono::milliseconds(300);
  const auto called = steady::now();
  const auto end = called + std::chrono::seconds(30);
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto now = steady::now();
    const bool drawn = frames_ > after && (!size || size_ == *size);
    // Only frames without a wait between them move busy_at_. Called at 0 ms with such frames until
    // 120 ms, this succeeds from 420 ms on, even if single timer frames are drawn meanwhile.
    if (drawn && waiting_ && now - std::max(called, busy_at_) >= QUIET) return true;
    if (now >= end) return false;
    // The passing of quiet time notifies nobody, so the clock is checked again at least about
    // every 20 ms.
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

bool FrameWatch::idle(std::chrono::milliseconds quiet) {
  const auto called = steady::now();
  const auto end = called + quiet + std::chrono::seconds(30);
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto now = steady::now();
    // Stricter than settle: it measures from frame_at_, so any frame, even a lone one, restarts
    // the quiet period.
    if (waiting_ && !timer_ && now - std::max(called, frame_at_) >= quiet) return true;
    if (now >= end) return false;
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

}  // namespace lorvey::test
