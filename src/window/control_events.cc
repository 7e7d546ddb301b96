#include "window/control_events.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/text.h"
#include "gateway_contract.h"
#include "platform/platform.h"
#include "url/percent_encode.h"
#include "url/url.h"
#include "window/main_window.h"
#include "window/modes.h"

namespace vantoro::window {

namespace {

constexpr std::string_view kRefresh = contract::kRefreshKeyword;
constexpr std::string_view kNavigate = contract::kNavigateKeyword;
constexpr std::string_view kPickDir = contract::kPickDirKeyword;
constexpr std::string_view kFolderTitle = "选择工作目录";

// "keyword" + one space + the rest (possibly empty); the keyword is 16 bytes long.
bool has_keyword(std::string_view line, std::string_view keyword) {
  return line.size() > keyword.size() && line.substr(0, keyword.size()) == keyword &&
         line[keyword.size()] == ' ';
}

// A navigation handed to the main thread: the reader waits until the webview has it before it
// reads on, so that a flood of navigate lines queues neither tasks on the main thread nor cookie
// and load requests behind it. Done when the callback runs, or when the last copy of it is
// dropped unrun (the event loop has ended).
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

ControlLine classify_control_line(std::string_view line) {
  if (line == kRefresh) return {ControlLine::Kind::kRefresh, {}};
  if (has_keyword(line, kNavigate))
    return {ControlLine::Kind::kNavigate, std::string(line.substr(kNavigate.size() + 1))};
  if (has_keyword(line, kPickDir)) {
    std::string id = trim_unicode(line.substr(kPickDir.size() + 1));
    if (!id.empty()) return {ControlLine::Kind::kPickDir, std::move(id)};
  }
  return {};
}

bool FolderChoices::try_open() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_ >= kMaxOpen) return false;
  ++open_;
  return true;
}

void FolderChoices::closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  --open_;
}

bool FolderChoices::try_refuse(size_t id_bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (refusals_ >= kMaxRefusals || id_bytes > kMaxRefusalBytes - refusal_bytes_) return false;
  ++refusals_;
  refusal_bytes_ += id_bytes;
  return true;
}

void FolderChoices::refused(size_t id_bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  --refusals_;
  refusal_bytes_ -= id_bytes;
}

int FolderChoices::open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

int FolderChoices::refusals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refusals_;
}

void watch_events(Receiver<std::string> rx, std::shared_ptr<MainWindow> main) {
  auto choices = std::make_shared<FolderChoices>();
  // A refresh still under way (queued for the main thread or the page) stands for every refresh
  // line that comes before the page has run it: a flood keeps one script in flight, not millions.
  auto refresh_pending = std::make_shared<std::atomic<bool>>(false);
  while (auto line = rx.recv()) {
    ControlLine control = classify_control_line(*line);
    switch (control.kind) {
      case ControlLine::Kind::kRefresh:
        if (refresh_pending->exchange(true)) break;
        refresh(*main, [refresh_pending] { refresh_pending->store(false); });
        break;
      case ControlLine::Kind::kNavigate: {
        HandOff handed;
        navigate_origin(*main, control.argument, handed.callback());
        handed.wait(kHandOffLimit);
        break;
      }
      case ControlLine::Kind::kPickDir:
        pick_directory(main, control.argument, choices);
        break;
      case ControlLine::Kind::kIgnored:
        break;
    }
  }
}

std::string local_path_of_uri(std::string_view uri) {
  auto parsed = url::Url::parse(uri);
  if (!parsed.ok() || parsed->scheme() != "file") return {};
  const auto host = parsed->host();
  if (host && !host->empty() && *host != "localhost") return {};
  return url::percent_decode(parsed->pathname());
}

namespace {

// Posts the answer; its outcome is ignored. Blocking: runs on the blocking pool.
void post_answer(const MainWindow& main, const std::string& id, const std::string& path) {
  Json body = Json::object();
  body["id"] = id;
  body["path"] = path;
  (void)main.gateway().post(contract::kPickedPath, body, runtime::StatusPolicy::kAnyStatus);
}

std::string path_text(const std::optional<platform::FolderChoice>& choice) {
  if (!choice) return {};
  if (choice->path) return choice->path->string();
  if (choice->uri) return local_path_of_uri(*choice->uri);
  return {};
}

}  // namespace

void pick_directory(const std::shared_ptr<MainWindow>& main, const std::string& id,
                    std::shared_ptr<FolderChoices> choices) {
  if (!choices->try_open()) {
    // Too many open already: the answer a cancelled dialog gives, without a dialog.
    if (!choices->try_refuse(id.size())) return;
    main->app().spawn_blocking([main, id, choices] {
      post_answer(*main, id, "");
      choices->refused(id.size());
    });
    return;
  }
  platform::FolderDialog dialog;
  dialog.title = std::string(kFolderTitle);
  dialog.parent = main->window();
  main->app().platform().pick_folder(
      dialog, [main, id, choices](std::optional<platform::FolderChoice> choice) {
        choices->closed();
        main->app().spawn_blocking(
            [main, id, path = path_text(choice)] { post_answer(*main, id, path); });
      });
}

}  // namespace vantoro::window
