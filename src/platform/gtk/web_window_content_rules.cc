// GtkWebWindow's content rules: WebKit compiles the rule list of the options into a filter before
// the window loads anything but the shell's own embedded pages; loads asked for meanwhile wait for
// it. A changed list compiles while the older rules stay in force and loads go on: until the new
// filter replaces them, the frame classifier refuses at once every navigation to a host that only
// the new list holds. The list is compiled in the user's cache folder, or in a private temporary folder when that
// cannot be written; when neither works the window loads nothing at all, since its pages could not
// be kept apart.
#include <algorithm>
#include <memory>
#include <string_view>

#include "common/log.h"
#include "platform/constants.h"
#include "platform/webkit/content_rules.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/rules_folder.h"
#include "platform/gtk/web_window.h"

namespace vantoro::platform::gtk {

struct GtkWebWindow::RulesPending {
  std::shared_ptr<GtkWebWindow> window;
  unsigned generation = 0;
  std::vector<std::string> hosts;  // the unloadable hosts this list stops
  std::string source;              // the rule list
  std::string folder;              // where this attempt compiles
  std::string cache_failure;       // on the second attempt: why the cache folder failed
  WebKitUserContentFilterStore* store = nullptr;
};

namespace {

// The shell's own embedded pages: they are ours and ask nothing of any other host.
bool embedded_page(std::string_view url) {
  const auto& constants = platform_constants();
  auto on = [url](std::string_view scheme) {
    return url.size() > scheme.size() && url.substr(0, scheme.size()) == scheme && url[scheme.size()] == ':';
  };
  return on(constants.page_scheme) || on(constants.asset_scheme);
}

}  // namespace

void GtkWebWindow::load(const std::string& url) {
  frames_.own_load(url);
  // An embedded page needs no rules, so it does not wait for them. Loading it at once also keeps a
  // new window on the web process that is already running: the window it shares that process with
  // may close meanwhile (the boot window does), and its process would go with it.
  if (rules_pending_ && !embedded_page(url)) {
    deferred_load_ = url;
    return;
  }
  deferred_load_.reset();  // a later load wins over one still waiting
  webkit_web_view_load_uri(view_, url.c_str());
}

Result<void> GtkWebWindow::set_unloadable_hosts(std::vector<std::string> hosts) {
  // The rules do not depend on the order: the same hosts in another order (a new application
  // chosen among the configured ones comes first) compile nothing.
  auto as_set = [](std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
  };
  return request([hosts = as_set(std::move(hosts)), as_set](GtkWebWindow& w) {
    // Kept sorted from the first change on, so that thousands of hosts are sorted once a change.
    auto& current = w.options_.unloadable_hosts;
    if (!std::is_sorted(current.begin(), current.end())) current = as_set(std::move(current));
    if (hosts == current) return;
    w.options_.unloadable_hosts = hosts;
    w.start_content_rules();
  });
}

void GtkWebWindow::start_content_rules() {
  const unsigned generation = ++rules_generation_;
  std::string rules =
      webkit::content_rules(options_.cookie_origin, options_.blocked_hosts, options_.unloadable_hosts);
  if (rules.empty()) {
    rules_in_force(nullptr, {});
    return;
  }
  // WebKit compiles rule lists into files; they are rebuilt at every start.
  gchar* folder = g_build_filename(g_get_user_cache_dir(), app_->config().identifier.c_str(),
                                   "content-rules", nullptr);
  auto pending = std::make_unique<RulesPending>();
  pending->window = shared_from_this();
  pending->generation = generation;
  pending->hosts = options_.unloadable_hosts;
  pending->source = std::move(rules);
  pending->folder = folder;
  g_free(folder);
  frames_.set_unloadable_hosts(options_.unloadable_hosts);
  if (!frames_.rules_active()) rules_pending_ = true;
  compile_rules(std::move(pending));
}

void GtkWebWindow::compile_rules(std::unique_ptr<RulesPending> pending) {
  pending->store = webkit_user_content_filter_store_new(pending->folder.c_str());
  GBytes* source = g_bytes_new(pending->source.data(), pending->source.size());
  const std::string identifier = "window-" + pending->window->label_;
  WebKitUserContentFilterStore* store = pending->store;
  webkit_user_content_filter_store_save(store, identifier.c_str(), source, nullptr, on_rules_compiled,
                                        pending.release());
  g_bytes_unref(source);
}

void GtkWebWindow::on_rules_compiled(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RulesPending> pending(static_cast<RulesPending*>(data));
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(pending->store, result, &error);
  g_object_unref(pending->store);
  pending->store = nullptr;
  const std::string failure = error != nullptr ? error->message : "?";
  g_clear_error(&error);
  main_thread::guarded("content rules", [&] {
    std::shared_ptr<GtkWebWindow> self = pending->window;
    if (!self->open_ || pending->generation != self->rules_generation_) return;
    if (filter != nullptr) {
      self->rules_in_force(filter, std::move(pending->hosts));
      return;
    }
    if (!pending->cache_failure.empty()) {
      self->rules_unavailable(pending->cache_failure + "；临时目录 " + pending->folder + "：" + failure);
      return;
    }
    const std::string why = "缓存目录 " + pending->folder + "：" + failure;
    auto folder = private_rules_folder();
    if (!folder.ok()) {
      self->rules_unavailable(why + "；临时目录 " + folder.error());
      return;
    }
    diag("网页访问规则无法在缓存目录编译（" + why + "），改在临时目录 " + *folder + " 编译");
    pending->cache_failure = why;
    pending->folder = *folder;
    compile_rules(std::move(pending));
  });
  if (filter != nullptr) webkit_user_content_filter_unref(filter);
}

void GtkWebWindow::rules_in_force(WebKitUserContentFilter* filter, std::vector<std::string> hosts) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
  // The old list goes and the new one comes in the same turn of the loop: no load falls between.
  webkit_user_content_manager_remove_all_filters(manager);
  if (filter != nullptr) webkit_user_content_manager_add_filter(manager, filter);
  frames_.set_unloadable_hosts(std::move(hosts));
  frames_.set_rules_active(filter != nullptr);
  rules_pending_ = false;
  if (deferred_load_) {
    std::string url = std::move(*deferred_load_);
    deferred_load_.reset();
    load(url);
  }
}

void GtkWebWindow::rules_unavailable(const std::string& detail) {
  // Loads keep waiting, for good: without the rules the token cookie and the application hosts
  // would not be kept apart.
  rules_pending_ = true;
  deferred_load_.reset();
  const std::string message = "网页访问规则无法生效，为保护网关令牌，不打开网关页面（" + detail + "）";
  if (options_.hooks.unusable) {
    options_.hooks.unusable(message);
  } else {
    diag(message);
  }
}

}  // namespace vantoro::platform::gtk
