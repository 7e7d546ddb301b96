// GtkWebWindow's content rules: WebKit compiles the rule list of the options into a filter before
// the window loads anything; loads asked for meanwhile wait for it.
#include <memory>

#include "common/log.h"
#include "platform/gtk/content_rules.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/web_window.h"

namespace vantoro::platform::gtk {
namespace {

struct RulesPending {
  std::shared_ptr<GtkWebWindow> window;
  WebKitUserContentFilterStore* store;
};

}  // namespace

void GtkWebWindow::load(const std::string& url) {
  frames_.own_load(url);
  if (rules_pending_) {
    deferred_load_ = url;
    return;
  }
  webkit_web_view_load_uri(view_, url.c_str());
}

void GtkWebWindow::start_content_rules() {
  frames_.set_unloadable_hosts(options_.unloadable_hosts);
  const std::string rules = content_rules(options_.cookie_origin, options_.unloadable_hosts);
  if (rules.empty()) return;
  // WebKit compiles rule lists into files; they are rebuilt at every start.
  gchar* folder = g_build_filename(g_get_user_cache_dir(), app_->config().identifier.c_str(),
                                   "content-rules", nullptr);
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder);
  g_free(folder);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  rules_pending_ = true;
  webkit_user_content_filter_store_save(store, ("window-" + label_).c_str(), source, nullptr,
                                        on_rules_compiled,
                                        new RulesPending{shared_from_this(), store});
  g_bytes_unref(source);
}

void GtkWebWindow::on_rules_compiled(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RulesPending> pending(static_cast<RulesPending*>(data));
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(pending->store, result, &error);
  g_object_unref(pending->store);
  GtkWebWindow& self = *pending->window;
  main_thread::guarded("content rules", [&] {
    if (filter == nullptr) {
      // Pages still load; what the rules keep apart is then not kept apart.
      diag(std::string("网页访问规则未能生效：") + (error != nullptr ? error->message : "?"));
    }
    if (!self.open_) return;
    if (filter != nullptr) {
      webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(self.view_),
                                             filter);
      self.frames_.set_rules_active(true);
    }
    self.rules_pending_ = false;
    if (self.deferred_load_) {
      std::string url = std::move(*self.deferred_load_);
      self.deferred_load_.reset();
      self.load(url);
    }
  });
  if (filter != nullptr) webkit_user_content_filter_unref(filter);
  if (error != nullptr) g_error_free(error);
}

}  // namespace vantoro::platform::gtk
