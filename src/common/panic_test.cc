#include "common/panic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vantoro {
namespace {

class PanicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = exchange_panic_hook([this](const PanicInfo& info) {
      std::lock_guard<std::mutex> lock(m_);
      seen_.push_back(info.message);
    });
  }
  void TearDown() override { exchange_panic_hook(previous_); }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(m_);
    return seen_;
  }
  PanicHook previous_;
  std::mutex m_;
  std::vector<std::string> seen_;
};

TEST_F(PanicTest, GuardedPanicEndsOnlyTheBodyAfterTheHook) {
  bool after = false;
  run_guarded([&] {
    panic("zoom");
    after = true;
  });
  EXPECT_FALSE(after);
  EXPECT_EQ(seen(), std::vector<std::string>{"zoom"});
}

TEST_F(PanicTest, EscapingExceptionIsReportedNotPropagated) {
  run_guarded([] { throw std::runtime_error("boom"); });
  EXPECT_EQ(seen(), std::vector<std::string>{"boom"});
}

TEST_F(PanicTest, SpawnedThreadPanicLeavesTheProcessRunning) {
  std::atomic<bool> done{false};
  spawn_thread([&] {
    done = true;
    panic("origins");
  });
  for (int i = 0; i < 200 && seen().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done);
  EXPECT_EQ(seen(), std::vector<std::string>{"origins"});
}

TEST(PanicDeathTest, UnguardedPanicAborts) {
  EXPECT_DEATH(panic("child"), "child");
}

}  // namespace
}  // namespace vantoro
