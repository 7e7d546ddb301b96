/*
 * Covers two rules of the shell's shared state: the first Core stored is the one kept, and a lock
 * whose holder panicked stays unusable without affecting another Core. The second test provokes
 * panics on guarded threads that it joins, and reads their messages from a recorder installed as
 * the panic hook.
 */
#include "startup/core.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/panic.h"
#include "tests/support/fake_platform.h"
#include "tests/support/real_peers.h"

namespace vantoro {
namespace {

using vantoro::testing::FakeApp;

// Collects the messages of panics while it lives, instead of the usual hook.
class PanicRecorder {
 public:
  // The hook captures `this`, so the recorder has to stay in place until its destructor puts the
  // previous hook back. Panics arrive on other threads, hence the mutex.
  PanicRecorder() {
    previous_ = exchange_panic_hook([this](const PanicInfo& info) {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(info.message);
    });
  }
  ~PanicRecorder() { exchange_panic_hook(previous_); }
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  PanicHook previous_;
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

// Runs `body` guarded on a thread of its own, as the shell's threads run.
void on_thread(const std::function<void()>& body) {
  // Joining before the return lets a test read what `body` wrote without a lock of its own.
  std::thread([&] { run_guarded(body); }).join();
}

// Core as `finish` makes it from a boot result.
std::shared_ptr<Core> make_core(FakeApp& app, std::string base, std::string token) {
  // No process is started for these tests; they need the slot only for its lock and the Core
  // around it.
  auto slot = std::make_shared<runtime::GatewaySlot>(nullptr);
  return std::make_shared<Core>(slot,
                                std::make_shared<window::MainWindow>(app, runtime::GatewayClient(base, token, http::curl_client())));
}

TEST(Core, AFreshCoreHoldsTheBootResultAndTheStartValuesAndIsKeptOnce) {
  FakeApp app;
  Shell shell(vantoro::testing::real_peers());
  EXPECT_EQ(find_core(shell), nullptr);
  ASSERT_TRUE(shell.set_core(make_core(app, "http://127.0.0.1:8787", std::string(64, 'a'))));
  auto core = find_core(shell);
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->main->base(), "http://127.0.0.1:8787");
  EXPECT_EQ(core->main->client().token(), std::string(64, 'a'));
  const auto& view = core->main->view();
  EXPECT_EQ(view.zoom, 1.0);
  EXPECT_EQ(view.origins, Json::array());
  EXPECT_EQ(view.upstream, "");
  EXPECT_FALSE(view.local_mode);
  // A second Core with a different port and token is refused, and the pointer comparison below
  // shows that the first was not replaced.
  EXPECT_FALSE(shell.set_core(make_core(app, "http://127.0.0.1:1", std::string(64, 'b'))));
  EXPECT_EQ(find_core(shell), core);
}

TEST(Core, APoisonedChildHandleIsFatalWithItsWordAndAnotherCoreStaysUsable) {
  PanicRecorder recorder;
  FakeApp app;
  auto held = make_core(app, "http://127.0.0.1:1", std::string(64, 'b'));
  auto& slot = *held->gateway;
  // A holder that ends abnormally: a panic.
  on_thread([&] { slot.child.with([](auto&) { panic("stop while stopping"); }); });
  // The holder's own panic may be recorded by now, so the messages are counted from here to single
  // out the one raised by the next access.
  const size_t before = recorder.messages().size();

  bool went_on = false;
  on_thread([&] {
    slot.child.with([](auto&) {});
    went_on = true;
  });
  EXPECT_FALSE(went_on);
  const auto messages = recorder.messages();
  ASSERT_EQ(messages.size(), before + 1);
  EXPECT_TRUE(messages[before].starts_with("child")) << messages[before];

  // Another core's handle is not affected.
  auto other = make_core(app, "http://127.0.0.1:1", std::string(64, 'b'));
  bool used = false;
  on_thread([&] { other->gateway->child.with([&](auto&) { used = true; }); });
  EXPECT_TRUE(used);
}

}  // namespace
}  // namespace vantoro
