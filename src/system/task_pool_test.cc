#include "system/task_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/panic.h"

namespace vantoro::system {
namespace {

// Counts arrivals and lets callers wait for a number of them (the bound only stops a hang).
class Gate {
 public:
  void arrive() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    cv_.notify_all();
  }
  bool wait_for(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

TEST(TaskPool, BlockingPoolGrowsSoThatBlockedTasksDoNotStarveOthers) {
  TaskPool pool(0, 64);
  auto started = std::make_shared<Gate>();
  auto release = std::make_shared<Gate>();
  constexpr int kTasks = 12;
  // Every task blocks until all of them run at the same time: only a growing pool gets there.
  for (int i = 0; i < kTasks; ++i) {
    pool.submit([started, release] {
      started->arrive();
      release->wait_for(1);
    });
  }
  EXPECT_TRUE(started->wait_for(kTasks));
  release->arrive();
}

TEST(TaskPool, PanickingTaskEndsOnlyItself) {
  auto quiet = exchange_panic_hook([](const PanicInfo&) {});
  TaskPool pool(2, 2);
  auto done = std::make_shared<Gate>();
  pool.submit([] { panic("task failed"); });
  pool.submit([] { throw std::runtime_error("thrown"); });
  for (int i = 0; i < 4; ++i) pool.submit([done] { done->arrive(); });
  EXPECT_TRUE(done->wait_for(4));
  exchange_panic_hook(std::move(quiet));
}

}  // namespace
}  // namespace vantoro::system
