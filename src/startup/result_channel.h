// A one-shot channel of capacity 1 carrying the outcome of `finish` from the main thread back to the
// boot thread. The receiver sees "closed" when the sending end is dropped without a value (the task
// that held it was discarded); a value sent after the receiver is gone is dropped.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/result.h"

namespace vantoro {

namespace detail {
struct OutcomeSlot {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Result<void>> value;
  bool sender_gone = false;
};
}  // namespace detail

class OutcomeSender {
 public:
  explicit OutcomeSender(std::shared_ptr<detail::OutcomeSlot> s) : s_(std::move(s)) {}
  OutcomeSender(OutcomeSender&&) = default;
  OutcomeSender& operator=(OutcomeSender&&) = delete;
  OutcomeSender(const OutcomeSender&) = delete;
  ~OutcomeSender() { drop(); }

  /// Delivers the outcome; later calls do nothing.
  void send(Result<void> outcome) {
    if (!s_) return;
    {
      std::lock_guard<std::mutex> lock(s_->mutex);
      s_->value = std::move(outcome);
    }
    drop();
  }

 private:
  void drop() {
    if (!s_) return;
    {
      std::lock_guard<std::mutex> lock(s_->mutex);
      s_->sender_gone = true;
    }
    s_->changed.notify_all();
    s_.reset();
  }

  std::shared_ptr<detail::OutcomeSlot> s_;
};

class OutcomeReceiver {
 public:
  explicit OutcomeReceiver(std::shared_ptr<detail::OutcomeSlot> s) : s_(std::move(s)) {}

  /// Waits for the outcome; nothing when the sender was dropped without one.
  std::optional<Result<void>> recv() {
    std::unique_lock<std::mutex> lock(s_->mutex);
    s_->changed.wait(lock, [&] { return s_->sender_gone; });
    return std::move(s_->value);
  }

 private:
  std::shared_ptr<detail::OutcomeSlot> s_;
};

inline std::pair<OutcomeSender, OutcomeReceiver> make_outcome_channel() {
  auto slot = std::make_shared<detail::OutcomeSlot>();
  return {OutcomeSender(slot), OutcomeReceiver(slot)};
}

}  // namespace vantoro
