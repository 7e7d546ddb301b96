// The hand-over to the GLib main loop that every GTK call goes through.
//
// The process has one main thread (the one that built the platform) and one main loop on GLib's
// default context. `post` queues a task on it from any thread; `call` runs a function there and
// waits for its value. Once the loop has ended (the process is exiting), nothing is queued any
// more. A task that throws ends the process through `panic`: exceptions never reach GLib.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace vantoro::platform::gtk::main_thread {

/// Records the calling thread as the main thread. Called once, by the platform factory.
void adopt_current_thread();
/// True on the main thread.
bool is_current();
/// Marks the loop as running (tasks are carried out from now on) or as ended (tasks are dropped).
void mark_running();
void mark_ended();
bool running();
bool ended();

/// Queues `task` on the main loop; false (task dropped) once the loop has ended.
bool post(std::function<void()> task);

/// Runs `body` on the main thread and gives its value: directly when already there, otherwise
/// through `post`, waiting for the result. Nothing when the loop has ended.
template <class F>
auto call(F body) -> std::optional<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  if (is_current()) return body();
  struct Slot {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<T> value;
    bool done = false;
  };
  auto slot = std::make_shared<Slot>();
  bool posted = post([slot, body = std::move(body)]() mutable {
    std::optional<T> value(body());
    std::lock_guard<std::mutex> lock(slot->mutex);
    slot->value = std::move(value);
    slot->done = true;
    slot->cv.notify_all();
  });
  if (!posted) return std::nullopt;
  std::unique_lock<std::mutex> lock(slot->mutex);
  slot->cv.wait(lock, [&] { return slot->done; });
  return std::move(slot->value);
}

/// Calls `body` and turns an escaping exception into a panic naming `what` (GTK callbacks).
void guarded(const char* what, const std::function<void()>& body);

}  // namespace vantoro::platform::gtk::main_thread
