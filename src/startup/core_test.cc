#include "startup/core.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/panic.h"
#include "tests/support/fake_platform.h"

namespace vantoro {
namespace {

using vantoro::testing::FakeApp;

// Collects the messages of panics while it lives, instead of the usual hook.
class PanicRecorder {
 public:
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
  std::thread([&] { run_guarded(body); }).join();
}

TEST(Core, AFreshCoreHoldsTheBootResultAndTheStartValues) {
  FakeApp app;
  EXPECT_EQ(find_core(app), nullptr);
  app.manage(std::make_shared<Core>("http://127.0.0.1:8787", std::string(64, 'a'), nullptr));
  auto core = find_core(app);
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->base, "http://127.0.0.1:8787");
  EXPECT_EQ(core->token, std::string(64, 'a'));
  EXPECT_EQ(core->zoom.get(), 1.0);
  EXPECT_EQ(core->origins.get(), Json::array());
  EXPECT_EQ(core->upstream.get(), "");
  EXPECT_FALSE(core->local_mode.load());
  EXPECT_EQ(core_of(app), core);
}

TEST(Core, APoisonedFieldIsFatalWithTheFieldsWordAndOtherFieldsStayUsable) {
  PanicRecorder recorder;
  Core core("http://127.0.0.1:1", std::string(64, 'b'), nullptr);
  // A holder that ends abnormally, once per field: by a panic and by an exception.
  on_thread([&] { core.child.with([](auto&) { panic("stop while stopping"); }); });
  on_thread([&] { core.zoom.with([](double&) -> double { throw std::runtime_error("bad zoom"); }); });
  on_thread([&] { core.origins.with([](Json&) { panic("bad origins"); }); });
  on_thread([&] { core.upstream.with([](std::string&) { panic("bad upstream"); }); });
  const size_t before = recorder.messages().size();

  bool went_on = false;
  for (const char* word : {"child", "zoom", "origins", "upstream"}) {
    on_thread([&] {
      if (std::string(word) == "child") core.child.with([](auto&) {});
      if (std::string(word) == "zoom") (void)core.zoom.get();
      if (std::string(word) == "origins") (void)core.origins.get();
      if (std::string(word) == "upstream") core.upstream.set("http://x");
      went_on = true;
    });
  }
  EXPECT_FALSE(went_on);
  const auto messages = recorder.messages();
  ASSERT_EQ(messages.size(), before + 4);
  EXPECT_TRUE(messages[before + 0].starts_with("child")) << messages[before + 0];
  EXPECT_TRUE(messages[before + 1].starts_with("zoom")) << messages[before + 1];
  EXPECT_TRUE(messages[before + 2].starts_with("origins")) << messages[before + 2];
  EXPECT_TRUE(messages[before + 3].starts_with("upstream")) << messages[before + 3];

  // A field whose holder finished normally is not affected by the others.
  Core other("http://127.0.0.1:1", std::string(64, 'b'), nullptr);
  on_thread([&] { other.zoom.set(2.0); });
  EXPECT_EQ(other.zoom.get(), 2.0);
}

}  // namespace
}  // namespace vantoro
