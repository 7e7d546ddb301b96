// The stdout line channel: a bounded first-in-first-out queue of the gateway's stdout lines with
// one sender (the stdout pump) and one receiver at a time (the boot sequence, then the control-event
// reader). It closes when the sender is gone; queued lines are delivered before the closed state.
//
// When the queue is full (kMaxLines lines or kMaxBytes bytes) the sender waits for the receiver to
// take a line: no line is dropped, and a gateway that writes faster than the shell acts blocks on
// its own stdout pipe instead of growing the shell's memory. A single line larger than kMaxBytes
// still passes on its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vantoro::runtime {

/// The bounds of a channel: far beyond what a gateway sends between two lines the shell acts on.
struct ChannelLimits {
  size_t max_lines = 1024;
  size_t max_bytes = size_t{4} << 20;
};

namespace detail {
struct ChannelState {
  explicit ChannelState(ChannelLimits l) : limits(l) {}
  const ChannelLimits limits;
  std::mutex mutex;
  std::condition_variable ready;  // a line or the close, for the receiver
  std::condition_variable room;   // space or the receiver's end, for the sender
  std::deque<std::string> lines;
  size_t bytes = 0;
  bool sender_gone = false;
  bool receiver_gone = false;

  bool full() const {
    return !lines.empty() && (lines.size() >= limits.max_lines || bytes >= limits.max_bytes);
  }
};
}  // namespace detail

class LineSender {
 public:
  explicit LineSender(std::shared_ptr<detail::ChannelState> s) : s_(std::move(s)) {}
  LineSender(LineSender&&) = default;
  LineSender& operator=(LineSender&&) = default;
  ~LineSender() { close(); }

  /// Queues a line, first waiting while the channel is full; false when the receiver is gone
  /// (the line is discarded).
  bool send(std::string line) {
    std::unique_lock<std::mutex> lock(s_->mutex);
    s_->room.wait(lock, [&] { return s_->receiver_gone || !s_->full(); });
    if (s_->receiver_gone) return false;
    s_->bytes += line.size();
    s_->lines.push_back(std::move(line));
    s_->ready.notify_one();
    return true;
  }

  /// Drops the sending end; the receiver sees the channel closed once it has taken every line.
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
  std::shared_ptr<detail::ChannelState> s_;
};

enum class RecvStatus { kLine, kTimeout, kClosed };

class LineReceiver {
 public:
  LineReceiver() = default;
  explicit LineReceiver(std::shared_ptr<detail::ChannelState> s) : s_(std::move(s)) {}
  LineReceiver(LineReceiver&&) = default;
  LineReceiver& operator=(LineReceiver&&) = default;
  ~LineReceiver() { close(); }

  /// Waits for the next line: nothing once the channel is closed and empty.
  std::optional<std::string> recv() {
    std::unique_lock<std::mutex> lock(s_->mutex);
    s_->ready.wait(lock, [&] { return !s_->lines.empty() || s_->sender_gone; });
    return take(lock);
  }

  /// Waits at most `timeout` for the next line.
  RecvStatus recv_for(std::chrono::steady_clock::duration timeout, std::string* line) {
    std::unique_lock<std::mutex> lock(s_->mutex);
    if (!s_->ready.wait_for(lock, timeout, [&] { return !s_->lines.empty() || s_->sender_gone; }))
      return RecvStatus::kTimeout;
    auto got = take(lock);
    if (!got) return RecvStatus::kClosed;
    *line = std::move(*got);
    return RecvStatus::kLine;
  }

  /// Gives up the receiving end: later sends fail, and a sender waiting for room is released.
  void close() {
    if (!s_) return;
    {
      std::lock_guard<std::mutex> lock(s_->mutex);
      s_->receiver_gone = true;
      s_->lines.clear();
      s_->bytes = 0;
    }
    s_->room.notify_all();
    s_.reset();
  }

  explicit operator bool() const { return s_ != nullptr; }

 private:
  std::optional<std::string> take(std::unique_lock<std::mutex>&) {
    if (s_->lines.empty()) return std::nullopt;
    std::string line = std::move(s_->lines.front());
    s_->lines.pop_front();
    s_->bytes -= line.size();
    s_->room.notify_one();
    return line;
  }

  std::shared_ptr<detail::ChannelState> s_;
};

/// A new channel: its sending and receiving ends.
inline std::pair<LineSender, LineReceiver> make_line_channel(ChannelLimits limits = {}) {
  auto state = std::make_shared<detail::ChannelState>(limits);
  return {LineSender(state), LineReceiver(state)};
}

}  // namespace vantoro::runtime
