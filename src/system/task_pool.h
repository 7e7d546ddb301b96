// The two task pools of the application: a fixed set of workers for short asynchronous tasks, and a
// pool for blocking work that starts another thread whenever every worker is busy (up to a cap,
// beyond which tasks wait). Every task runs guarded, so a panic ends only that task. Submitting is
// thread-safe; workers are detached and live until the process ends.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vantoro::system {

class TaskPool {
 public:
  /// `min_threads` workers start at once and stay; up to `max_threads` are started on demand and
  /// end again after a while without work.
  TaskPool(int min_threads, int max_threads);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void submit(std::function<void()> task);

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    int threads = 0;
    int idle = 0;
  };
  static void worker(std::shared_ptr<Shared> shared, bool permanent);
  void start_worker(bool permanent);

  std::shared_ptr<Shared> shared_;
  int max_threads_;
};

}  // namespace vantoro::system
