#pragma once
// Unbounded first-in first-out channel between threads, many senders and one
// receiver. A send never waits; it fails once the receiver is gone. A receive
// fails once every sender is gone and the queue is drained.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace lorvey {

namespace detail {
template <class T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace detail

// What a receive that does not wait (or waits only so long) found.
enum class RecvStatus { value, empty, closed };

template <class T>
struct TryRecv {
  RecvStatus status = RecvStatus::empty;
  std::optional<T> value;  // set only with RecvStatus::value
};

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : core_(other.core_) {
    if (core_) {
      std::lock_guard lock(core_->mutex);
      ++core_->senders;
    }
  }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiver is gone (or this sender is empty); the value is
  // then dropped.
  bool send(T value) const {
    if (!core_) return false;
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(value));
    }
    core_->ready.notify_one();
    return true;
  }

  // Drops this sender; the channel closes when the last one goes.
  void reset() {
    if (!core_) return;
    bool last = false;
    {
      std::lock_guard lock(core_->mutex);
      last = --core_->senders == 0;
    }
    if (last) core_->ready.notify_all();
    core_.reset();
  }

  explicit operator bool() const { return core_ != nullptr; }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : core_(std::move(other.core_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Receiver() { reset(); }

  // Waits for the next value; nothing once every sender is gone.
  std::optional<T> recv() {
    if (!core_) return std::nullopt;
    std::unique_lock lock(core_->mutex);
    core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
    return pop(lock);
  }

  TryRecv<T> try_recv() {
    if (!core_) return {RecvStatus::closed, std::nullopt};
    std::unique_lock lock(core_->mutex);
    return take(lock);
  }

  // Waits at most `timeout`; RecvStatus::empty when it ran out.
  template <class Rep, class Period>
  TryRecv<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    if (!core_) return {RecvStatus::closed, std::nullopt};
    std::unique_lock lock(core_->mutex);
    core_->ready.wait_for(lock, timeout, [&] { return !core_->queue.empty() || core_->senders == 0; });
    return take(lock);
  }

  // Drops the receiving end: later sends fail, queued values are freed.
  void reset() {
    if (!core_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      dropped.swap(core_->queue);
    }
    core_.reset();
  }

  explicit operator bool() const { return core_ != nullptr; }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (core_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(core_->queue.front()));
    core_->queue.pop_front();
    return value;
  }

  TryRecv<T> take(std::unique_lock<std::mutex>& lock) {
    if (!core_->queue.empty()) return {RecvStatus::value, pop(lock)};
    return {core_->senders == 0 ? RecvStatus::closed : RecvStatus::empty, std::nullopt};
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace lorvey
