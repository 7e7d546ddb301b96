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

// Core as `finish` makes it from a boot result.
std::shared_ptr<Core> make_core(FakeApp& app, std::string base, std::string token) {
  auto session = std::make_shared<runtime::Session>(nullptr);
  return std::make_shared<Core>(session,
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
  EXPECT_EQ(view.zoom.get(), 1.0);
  EXPECT_EQ(view.origins.get(), Json::array());
  EXPECT_EQ(view.upstream.get(), "");
  EXPECT_FALSE(view.local_mode.load());
  EXPECT_FALSE(shell.set_core(make_core(app, "http://127.0.0.1:1", std::string(64, 'b'))));
  EXPECT_EQ(find_core(shell), core);
}

TEST(Core, APoisonedFieldIsFatalWithTheFieldsWordAndOtherFieldsStayUsable) {
  PanicRecorder recorder;
  FakeApp app;
  auto held = make_core(app, "http://127.0.0.1:1", std::string(64, 'b'));
  auto& session = *held->session;
  auto& view = held->main->view();
  // A holder that ends abnormally, once per field: by a panic and by an exception.
  on_thread([&] { session.child.with([](auto&) { panic("stop while stopping"); }); });
  on_thread([&] { view.zoom.with([](double&) -> double { throw std::runtime_error("bad zoom"); }); });
  on_thread([&] { view.origins.with([](Json&) { panic("bad origins"); }); });
  on_thread([&] { view.upstream.with([](std::string&) { panic("bad upstream"); }); });
  const size_t before = recorder.messages().size();

  bool went_on = false;
  for (const char* word : {"child", "zoom", "origins", "upstream"}) {
    on_thread([&] {
      if (std::string(word) == "child") session.child.with([](auto&) {});
      if (std::string(word) == "zoom") (void)view.zoom.get();
      if (std::string(word) == "origins") (void)view.origins.get();
      if (std::string(word) == "upstream") view.upstream.set("http://x");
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
  auto other = make_core(app, "http://127.0.0.1:1", std::string(64, 'b'));
  on_thread([&] { other->main->view().zoom.set(2.0); });
  EXPECT_EQ(other->main->view().zoom.get(), 2.0);
}

}  // namespace
}  // namespace vantoro
