#include "window/control_events.h"

#include <memory>
#include <mutex>

#include "common/text.h"
#include "gateway_contract.h"
#include "platform/platform.h"
#include "runtime/gateway_process.h"
#include "url/percent_encode.h"
#include "url/url.h"
#include "window/main_window.h"

namespace vantoro::window {

namespace {

constexpr std::string_view kFolderTitle = "选择工作目录";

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
  while (auto line = rx.recv()) {
    ControlLine control = classify_control_line(*line);
    switch (control.kind) {
      case ControlLine::Kind::kRefresh:
        main->link().refresh_line();
        break;
      case ControlLine::Kind::kNavigate: {
        // The mode page waits for the gateway's settings answer, and the lines behind it for the
        // mode page: meanwhile the stdout pump takes more lines, so that a gateway writing them
        // can still answer.
        std::shared_ptr<void> lifted;
        if (GatewayLink::leads_to_mode_page(control.argument)) lifted = rx.lift_bound(runtime::kStdoutLiftedLimits);
        main->link().navigate_line(control.argument);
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

Json answer(const std::string& id, const std::string& path) {
  Json body = Json::object();
  body["id"] = id;
  body["path"] = path;
  return body;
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
  dialog.parent = main->link().window();
  main->link().app().platform().pick_folder(
      dialog, [main, id, choices](std::optional<platform::FolderChoice> choice) {
        main->link().post_later(std::string(contract::kPickedPath), answer(id, path_text(choice)));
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
      main->link().post_later(std::string(contract::kPickedPath), answer(id, ""),
                       [choices, bytes = id.size()] { choices->refused(bytes); });
      return;
    case FolderChoices::Place::kDropped:
      return;
  }
}

}  // namespace vantoro::window
