// Channel<T>: a first-in-first-out queue between threads with one sending and one receiving end.
//
// The receiver sees the channel closed once the sender is gone and every queued value has been
// taken; a value sent after the receiver is gone is discarded. Used for the gateway's stdout lines
// (the stdout pump to the boot sequence, then to the control-event reader) and for the one outcome
// of `finish` (the main thread back to the boot thread: one value, then the sender is dropped).
//
// A channel may be bounded (ChannelLimits): while it holds the most values, or strings of the most
// bytes, the sender waits for the receiver to take one. Nothing is dropped, and a producer that is
// faster than the consumer is slowed to its pace instead of growing the queue; a single value over
// the byte bound still passes on its own. The receiver may lift the bound for a while (up to a higher
// ceiling), when it is about to wait on the very peer whose output fills the channel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace vantoro {

/// The bounds of a channel; 0 means none.
struct ChannelLimits {
  size_t max_values = 0;
  size_t max_bytes = 0;  // counted for std::string values only
};

namespace detail {
template <class T>
size_t weight(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) return value.size();
  return 0;
}

template <class T>
struct ChannelState {
  explicit ChannelState(ChannelLimits l) : limits(l) {}
  const ChannelLimits limits;
  std::mutex mutex;
  std::condition_variable ready;  // a value or the close, for the receiver
  std::condition_variable room;   // space or the receiver's end, for a waiting sender
  std::deque<T> values;
  size_t bytes = 0;
  bool sender_gone = false;
  bool receiver_gone = false;
  int lifts = 0;             // live lifts of the bound (Receiver::lift_bound)
  ChannelLimits ceiling;     // the bound while lifted

  bool full() const {
    if (values.empty()) return false;
    const ChannelLimits& l = lifts > 0 ? ceiling : limits;
    return (l.max_values > 0 && values.size() >= l.max_values) ||
           (l.max_bytes > 0 && bytes >= l.max_bytes);
  }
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

  /// Queues a value, first waiting while a bounded channel is full; false when the receiver is
  /// gone or this end is closed (the value is discarded).
  bool send(T value) {
    if (!s_) return false;
    std::unique_lock<std::mutex> lock(s_->mutex);
    s_->room.wait(lock, [&] { return s_->receiver_gone || !s_->full(); });
    if (s_->receiver_gone) return false;
    s_->bytes += detail::weight(value);
    s_->values.push_back(std::move(value));
    s_->ready.notify_one();
    return true;
  }

  /// As send, but a value equal to the newest one still queued is merged into it: nothing is
  /// queued and nothing waits. True when queued or merged.
  bool send_coalesced(T value) {
    if (!s_) return false;
    {
      std::lock_guard<std::mutex> lock(s_->mutex);
      if (s_->receiver_gone) return false;
      if (!s_->values.empty() && s_->values.back() == value) return true;
    }
    return send(std::move(value));
  }

  /// False once the receiver is gone (or this end is closed).
  bool receiver_open() const {
    if (!s_) return false;
    std::lock_guard<std::mutex> lock(s_->mutex);
    return !s_->receiver_gone;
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

  /// Gives up the receiving end: later sends fail, queued values are dropped, and a sender waiting
  /// for room is released.
  void close() {
    if (!s_) return;
    {
      std::lock_guard<std::mutex> lock(s_->mutex);
      s_->receiver_gone = true;
      s_->values.clear();
      s_->bytes = 0;
    }
    s_->room.notify_all();
    s_.reset();
  }

  /// Until the returned holder is dropped (from any thread), the sender waits only at `ceiling`
  /// instead of the channel's bound, and a waiting sender goes on at once. For a receiver that is
  /// about to wait on the peer that feeds the channel: a peer blocked on its output could not answer.
  std::shared_ptr<void> lift_bound(ChannelLimits ceiling) {
    if (!s_) return nullptr;
    {
      std::lock_guard<std::mutex> lock(s_->mutex);
      ++s_->lifts;
      s_->ceiling = ceiling;
    }
    s_->room.notify_all();
    auto state = s_;
    return std::shared_ptr<void>(nullptr, [state](void*) {
      std::lock_guard<std::mutex> lock(state->mutex);
      --state->lifts;
    });
  }

  /// How many values wait to be taken.
  size_t queued() const {
    std::lock_guard<std::mutex> lock(s_->mutex);
    return s_->values.size();
  }

  explicit operator bool() const { return s_ != nullptr; }

 private:
  // Caller holds the lock.
  std::optional<T> take() {
    if (s_->values.empty()) return std::nullopt;
    T value = std::move(s_->values.front());
    s_->values.pop_front();
    s_->bytes -= detail::weight(value);
    s_->room.notify_one();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> s_;
};

/// A new channel: its sending and receiving ends.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(ChannelLimits limits = {}) {
  auto state = std::make_shared<detail::ChannelState<T>>(limits);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace vantoro
