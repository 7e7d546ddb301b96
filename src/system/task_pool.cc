/*
 * Runs submitted tasks on worker threads fed from one queue. Submitting appends under the mutex
 * and wakes a waiting worker, which takes the front task and runs it with the mutex released.
 * Workers hold the shared state by their own shared pointer and never touch the pool object, so
 * they can outlast it.
 */
#include "system/task_pool.h"

#include <chrono>

#include "common/panic.h"

namespace vantoro::system {

TaskPool::TaskPool(int min_threads, int max_threads)
    : shared_(std::make_shared<Shared>()), max_threads_(max_threads < 1 ? 1 : max_threads) {
  for (int i = 0; i < min_threads; ++i) start_worker(true);
}

void TaskPool::start_worker(bool permanent) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    ++shared_->threads;
  }
  auto shared = shared_;
  spawn_thread([shared, permanent] { worker(shared, permanent); });
}

void TaskPool::submit(std::function<void()> task) {
  bool grow = false;
  {
    // With 2 workers idle, a second queued task starts no thread; a third does, if the cap allows.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->queue.push_back(std::move(task));
    // Every queued task beyond the idle workers needs a thread of its own, within the cap.
    grow = static_cast<int>(shared_->queue.size()) > shared_->idle &&
           shared_->threads < max_threads_;
  }
  shared_->cv.notify_one();
  if (grow) start_worker(false);
}

void TaskPool::worker(std::shared_ptr<Shared> shared, bool permanent) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      ++shared->idle;
      if (permanent) {
        shared->cv.wait(lock, [&] { return !shared->queue.empty(); });
      } else if (!shared->cv.wait_for(lock, std::chrono::seconds(30),
                                      [&] { return !shared->queue.empty(); })) {
        // The timed wait tests the queue a last time under the lock, so a worker leaves only when
        // nothing is queued.
        --shared->idle;
        --shared->threads;
        return;
      }
      --shared->idle;
      task = std::move(shared->queue.front());
      shared->queue.pop_front();
    }
    run_guarded(task);
  }
}

}  // namespace vantoro::system
