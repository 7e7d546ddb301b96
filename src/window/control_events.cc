#include "window/control_events.h"

#include "common/panic.h"
#include "common/text.h"
#include "platform/platform.h"
#include "url/percent_encode.h"
#include "url/url.h"
#include "window/main_window.h"
#include "window/modes.h"

namespace vantoro::window {

namespace {

constexpr std::string_view kRefresh = "vantoro-refresh";
constexpr std::string_view kNavigate = "vantoro-navigate";
constexpr std::string_view kPickDir = "vantoro-pick-dir";
constexpr std::string_view kFolderTitle = "选择工作目录";

// "keyword" + one space + the rest (possibly empty); the keyword is 16 bytes long.
bool has_keyword(std::string_view line, std::string_view keyword) {
  return line.size() > keyword.size() && line.substr(0, keyword.size()) == keyword &&
         line[keyword.size()] == ' ';
}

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

void watch_events(Receiver<std::string> rx, std::shared_ptr<MainWindow> main) {
  while (auto line = rx.recv()) {
    ControlLine control = classify_control_line(*line);
    switch (control.kind) {
      case ControlLine::Kind::kRefresh:
        refresh(*main);
        break;
      case ControlLine::Kind::kNavigate:
        navigate_origin(*main, control.argument);
        break;
      case ControlLine::Kind::kPickDir:
        spawn_thread([main, id = std::move(control.argument)] { pick_directory(*main, id); });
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

void pick_directory(MainWindow& main, const std::string& id) {
  platform::FolderDialog dialog;
  dialog.title = std::string(kFolderTitle);
  dialog.parent = main.window();
  auto choice = main.app().platform().pick_folder(dialog);
  dialog.parent.reset();

  std::string path;
  if (choice) {
    if (choice->path)
      path = choice->path->string();
    else if (choice->uri)
      path = local_path_of_uri(*choice->uri);
  }

  Json body = Json::object();
  body["id"] = id;
  body["path"] = path;
  (void)main.gateway().post("/local/workspace/picked", body, runtime::StatusPolicy::kAnyStatus);
}

}  // namespace vantoro::window
