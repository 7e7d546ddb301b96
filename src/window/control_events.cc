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

constexpr std::string_view kFolderTitle = "选择工作目录";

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

FolderChoices::Place FolderChoices::arrive(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_ < kMaxOpen) {
    ++open_;
    return Place::kOpen;
  }
  if (static_cast<int>(waiting_.size()) < kMaxWaiting && id.size() <= kMaxWaitingBytes - waiting_bytes_) {
    waiting_.push_back(id);
    waiting_bytes_ += id.size();
    return Place::kWaiting;
  }
  if (refusals_ < kMaxRefusals && id.size() <= kMaxRefusalBytes - refusal_bytes_) {
    ++refusals_;
    refusal_bytes_ += id.size();
    return Place::kRefused;
  }
  return Place::kDropped;
}

std::optional<std::string> FolderChoices::closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (waiting_.empty()) {
    --open_;
    return std::nullopt;
  }
  std::string next = std::move(waiting_.front());
  waiting_.pop_front();
  waiting_bytes_ -= next.size();
  return next;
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

int FolderChoices::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(waiting_.size());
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

// Opens the dialog for `id`, which holds a place among the open ones; when it closes, its answer
// goes out and the next waiting request takes the place over.
void open_folder_dialog(const std::shared_ptr<MainWindow>& main, const std::string& id,
                        const std::shared_ptr<FolderChoices>& choices) {
  platform::FolderDialog dialog;
  dialog.title = std::string(kFolderTitle);
  dialog.parent = main->window();
  main->app().platform().pick_folder(
      dialog, [main, id, choices](std::optional<platform::FolderChoice> choice) {
        main->app().spawn_blocking(
            [main, id, path = path_text(choice)] { post_answer(*main, id, path); });
        if (auto next = choices->closed()) open_folder_dialog(main, *next, choices);
      });
}

}  // namespace

void pick_directory(const std::shared_ptr<MainWindow>& main, const std::string& id,
                    std::shared_ptr<FolderChoices> choices) {
  switch (choices->arrive(id)) {
    case FolderChoices::Place::kOpen:
      open_folder_dialog(main, id, choices);
      return;
    case FolderChoices::Place::kWaiting:
      return;
    case FolderChoices::Place::kRefused:
      // The waiting room is full: the answer a cancelled dialog gives, without a dialog.
      main->app().spawn_blocking([main, id, choices] {
        post_answer(*main, id, "");
        choices->refused(id.size());
      });
      return;
    case FolderChoices::Place::kDropped:
      return;
  }
}

}  // namespace vantoro::window
