// Channel<T>: a first-in-first-out queue between threads with one sending and one receiving end.
//
// The receiver sees the channel closed once the sender is gone and every queued value has been
// taken; a value sent after the receiver is gone is discarded. Used for the gateway's stdout lines
// (the stdout pump to the boot sequence, then to the control-event reader) and for the one outcome
// of `finish` (the main thread back to the boot thread: one value, then the sender is dropped).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vantoro {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> values;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Sender(Sender&&) = default;
  Sender& operator=(Sender&& other) {
    if (this != &other) {
      close();
      s_ = std::move(other.s_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(); }

  /// Queues a value; false when the receiver is gone or this end is closed (the value is discarded).
  bool send(T value) {
    if (!s_) return false;
    std::lock_guard<std::mutex> lock(s_->mutex);
    if (s_->receiver_gone) return false;
    s_->values.push_back(std::move(value));
    s_->ready.notify_one();
    return true;
  }

  /// Drops the sending end; the receiver sees the channel closed once it has taken every value.
  void close() {
    if (!s_) return;
    {
      std::lock_guard<std::mutex> lock(s_->mutex);
      s_->sender_gone = true;
    }
    s_->ready.notify_all();
    s_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

enum class RecvStatus { kValue, kTimeout, kClosed };

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) = default;
  Receiver& operator=(Receiver&& other) {
    if (this != &other) {
      close();
      s_ = std::move(other.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  /// Waits for the next value: nothing once the channel is closed and empty.
  std::optional<T> recv() {
    std::unique_lock<std::mutex> lock(s_->mutex);
    s_->ready.wait(lock, [&] { return !s_->values.empty() || s_->sender_gone; });
    return take();
  }

  /// Waits at most `timeout` for the next value.
  RecvStatus recv_for(std::chrono::steady_clock::duration timeout, T* value) {
    std::unique_lock<std::mutex> lock(s_->mutex);
    if (!s_->ready.wait_for(lock, timeout, [&] { return !s_->values.empty() || s_->sender_gone; }))
      return RecvStatus::kTimeout;
    auto got = take();
    if (!got) return RecvStatus::kClosed;
    *value = std::move(*got);
    return RecvStatus::kValue;
  }

  /// Gives up the receiving end: later sends fail, queued values are dropped.
  void close() {
    if (!s_) return;
    std::lock_guard<std::mutex> lock(s_->mutex);
    s_->receiver_gone = true;
    s_->values.clear();
    s_.reset();
  }

  explicit operator bool() const { return s_ != nullptr; }

 private:
  // Caller holds the lock.
  std::optional<T> take() {
    if (s_->values.empty()) return std::nullopt;
    T value = std::move(s_->values.front());
    s_->values.pop_front();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> s_;
};

/// A new channel: its sending and receiving ends.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace vantoro
