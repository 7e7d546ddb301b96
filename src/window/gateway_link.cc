#include "window/gateway_link.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "common/text.h"
#include "platform/platform.h"
#include "platform/window_labels.h"
#include "window/main_window.h"
#include "window/navigation_rules.h"

namespace vantoro::window {

namespace {

// A navigation handed to the main sequence: the control-event reader waits until the webview has
// it before it reads on, so that a flood of navigate lines queues neither tasks on the main
// sequence nor cookie and load requests behind it. Done when the callback runs, or when the last
// copy of it is dropped unrun (the event loop has ended, or a later choice made it stale).
class HandOff {
 public:
  std::function<void()> callback() {
    auto done = std::make_shared<Done>(state_);
    return [done] { done->mark(); };
  }
  /// Waits for the hand-off; at most `limit`, so that a main thread that is gone for good cannot
  /// stop the reader for ever.
  void wait(std::chrono::steady_clock::duration limit) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->cv.wait_for(lock, limit, [&] { return state_->done; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  struct Done {
    explicit Done(std::shared_ptr<State> s) : state(std::move(s)) {}
    ~Done() { mark(); }
    void mark() {
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->done = true;
      }
      state->cv.notify_all();
    }
    std::shared_ptr<State> state;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

constexpr auto kHandOffLimit = std::chrono::seconds(60);

}  // namespace

GatewayLink::GatewayLink(MainWindow& owner, platform::App& app, runtime::GatewayClient gateway)
    : owner_(owner), app_(app), base_(gateway.base()), client_("token", std::move(gateway)) {}

std::shared_ptr<platform::Window> GatewayLink::window() const { return app_.window(platform::kMainWindow); }

bool GatewayLink::post(std::function<void(MainWindow&)> task) const {
  return app_.run_on_main([self = owner_.shared_from_this(), task = std::move(task)] { task(*self); });
}

void GatewayLink::set_token(std::string token) {
  client_.with([&](runtime::GatewayClient& client) { client = client.with_token(std::move(token)); });
}

bool GatewayLink::leads_to_mode_page(const std::string& origin) { return trim_unicode(origin).empty(); }

void GatewayLink::navigate_line(const std::string& origin) const {
  auto to = std::make_shared<const Destination>(destination(base_, origin));
  HandOff handed;
  post([to, issued = handed.callback()](MainWindow& main) { main.navigate_to(*to, issued); });
  // The lines behind this one act on the page it leads to: the mode page waits for its settings
  // answer (the control-event reader keeps the gateway's output flowing meanwhile).
  handed.wait(to->mode_page ? std::chrono::steady_clock::duration(kModePageLimit) : kHandOffLimit);
}

void GatewayLink::refresh_line() {
  // A refresh still under way (queued for the main sequence, waiting for a page that loads, or in
  // the page) stands for every refresh line that comes before the page has run it: a flood keeps
  // one script in flight, not millions.
  if (refresh_pending_.exchange(true)) return;
  const bool posted = post([](MainWindow& main) {
    main.refresh([self = main.shared_from_this()] { self->link().refresh_pending_.store(false); });
  });
  if (!posted) refresh_pending_.store(false);
}

void GatewayLink::post_later(std::string path, Json body, std::function<void()> done) const {
  app_.spawn_blocking([self = owner_.shared_from_this(), path = std::move(path), body = std::move(body),
                       done = std::move(done)] {
    (void)self->link().client().post(path, body, runtime::StatusPolicy::kAnyStatus);
    if (done) done();
  });
}

void GatewayLink::gateway_down() {
  // At once, not on the main sequence's turn: a request that goes out from now on carries no token.
  set_token("");
  post([](MainWindow& main) { main.show_boot_page(); });
}

}  // namespace vantoro::window
