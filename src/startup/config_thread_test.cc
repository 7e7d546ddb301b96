/*
 * Checks that the builder runs on another thread with the requested stack, and that a throw or a
 * panic inside it yields an empty optional after the hook has seen the message.
 */
#include "startup/config_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "common/panic.h"

namespace vantoro {
namespace {

// Asks the running thread for its actual attributes; a failed query leaves 0, which the caller's
// size comparison rejects.
size_t current_stack_size() {
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

TEST(ConfigThread, BuildsTheRecordOnAnEightMebibyteStack) {
  size_t stack = 0;
  pthread_t thread{};
  const auto config = make_config_on_large_stack([&] {
    stack = current_stack_size();
    thread = pthread_self();
    // Uses a good part of the stack: a default 8 MiB main-thread limit would not matter here, but a
    // smaller thread stack would fault.
    volatile char big[6u << 20];
    // Writing both ends reaches the far pages of the array, and volatile keeps the writes from
    // being optimised away.
    big[0] = 1;
    big[sizeof big - 1] = big[0];
    return config::make_app_config();
  });
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->identifier, "com.corvinade.agent");
  EXPECT_GE(stack, kConfigThreadStack);
  EXPECT_FALSE(pthread_equal(thread, pthread_self()));
}

TEST(ConfigThread, AnAbnormalEndGivesNothingAfterTheHook) {
  // Needs no lock, as each call joins its thread before the next one starts.
  std::vector<std::string> seen;
  PanicHook previous = exchange_panic_hook([&](const PanicInfo& info) { seen.push_back(info.message); });
  const auto thrown = make_config_on_large_stack([]() -> config::AppConfig {
    throw std::runtime_error("bad record");
  });
  const auto panicked = make_config_on_large_stack([]() -> config::AppConfig { panic("no version"); });
  exchange_panic_hook(previous);
  EXPECT_FALSE(thrown.has_value());
  EXPECT_FALSE(panicked.has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{"bad record", "no version"}));
}

}  // namespace
}  // namespace vantoro
