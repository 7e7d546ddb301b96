// One webview window: the GtkWindow, its menu-bar slot and the WebKitWebView, with the hooks of
// its WindowOptions wired to WebKit's signals.
#include <dlfcn.h>
#include <libsoup/soup.h>

#include <cstdio>

#include "common/log.h"
#include "common/json_text.h"
#include "platform/gtk/content_rules.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/main_thread.h"

namespace vantoro::platform::gtk {
namespace {

constexpr const char* kClosed = "窗口已关闭";
constexpr const char* kLoopEnded = "事件循环已结束";
// Both the window widget and the web view carry the raw GtkWebWindow pointer under this key. It
// owns nothing: build() sets it and on_destroy() clears it, so whoever reads it must be ready for
// null.
constexpr const char* kWindowKey = "vantoro-window";

// GDK wants each channel as a fraction, so 255 becomes 1.0 and 51 becomes 0.2.
GdkRGBA to_gdk(const Rgba& c) {
  return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

// In CSS the colour channels stay on the 0 to 255 scale while alpha is a fraction, so alpha alone
// is divided.
std::string css_colour(const Rgba& c) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "rgba(%u,%u,%u,%.4f)", c.r, c.g, c.b, c.a / 255.0);
  return buffer;
}

// kLax leaves the switch and shares the final return, which also catches a value outside the
// enumerators.
SoupSameSitePolicy to_soup(SameSite same_site) {
  switch (same_site) {
    case SameSite::kNone: return SOUP_SAME_SITE_POLICY_NONE;
    case SameSite::kStrict: return SOUP_SAME_SITE_POLICY_STRICT;
    case SameSite::kLax: break;
  }
  return SOUP_SAME_SITE_POLICY_LAX;
}

GtkWebWindow* self_of(gpointer data) { return static_cast<GtkWebWindow*>(data); }

void diagnose(const std::string& text) { diag(text); }

// Whether a navigation targets the main frame, when WebKit says so: only releases that have
// webkit_navigation_action_is_for_main_frame do, so it is looked up at run time.
std::optional<bool> targets_main_frame(WebKitNavigationAction* action) {
  using IsForMainFrame = gboolean (*)(WebKitNavigationAction*);
  // The lookup happens once, on the first call, and its result is kept, a null one included.
  static const auto is_for_main_frame = reinterpret_cast<IsForMainFrame>(
      dlsym(RTLD_DEFAULT, "webkit_navigation_action_is_for_main_frame"));
  // An empty result means "unknown", which is different from false: on_decide_policy() then asks
  // its hook provisionally and may ask again later.
  if (is_for_main_frame == nullptr) return std::nullopt;
  return is_for_main_frame(action) != FALSE;
}

// Upper bound for unclassified_. A sub-frame's entry is not claimed by a main-frame load, so
// without a bound the list would grow with each such navigation; the 33rd entry pushes out the
// oldest.
constexpr size_t kUnclassifiedKept = 32;

// The script guarded so that it runs only in documents of `origin`.
std::string for_origin(const std::string& script, const std::string& origin) {
  // An empty origin means no restriction: the script runs in whatever document the top frame
  // loads.
  if (origin.empty()) return script;
  // The origin goes in as a JSON literal, so quotes in it cannot end the string early. The line
  // break before the closing brace keeps a script that ends in a // comment from swallowing that
  // brace.
  return "if (location.origin === " + json_literal(origin) + ") {\n" + script + "\n}";
}

// What one rule compilation needs until it completes. The shared pointer keeps the window object
// alive even if the user closes the window meanwhile; the store is a plain reference that
// on_rules_compiled() has to release by hand.
struct RulesPending {
  std::shared_ptr<GtkWebWindow> window;
  WebKitUserContentFilterStore* store;
};

}  // namespace

// The label is read from options_, not from the parameter, which has been moved from by then.
// Members initialise in declaration order, so options_ has to stay declared ahead of label_. No
// widget exists until build() runs.
GtkWebWindow::GtkWebWindow(GtkApp* app, WindowOptions options)
    : app_(app), options_(std::move(options)), label_(options_.label) {}

GtkWebWindow::~GtkWebWindow() = default;

// Runs on the main thread, on an object already held by a shared_ptr: the rule compilation and the
// queued first load both call shared_from_this(). Signals are connected before the window is shown
// and before anything loads, so no early event is missed.
Result<void> GtkWebWindow::build(WebKitWebContext* context, WebKitWebView* related) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GTK_WINDOW(window);
  g_object_set_data(G_OBJECT(window), kWindowKey, this);
  gtk_window_set_title(window_, options_.title.c_str());
  // Each dimension falls back by itself: a width of 1000 with a height of 0 gives 1000 by 600.
  gtk_window_set_default_size(window_, options_.width > 0 ? options_.width : 800,
                              options_.height > 0 ? options_.height : 600);
  if (options_.min_width > 0 || options_.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = options_.min_width;
    hints.min_height = options_.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // The window's own background (seen while the page paints, and behind a transparent title
  // bar's area). The window manager draws the title bar; the content starts below it.
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "window { background-color: " + css_colour(options_.background) + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider, so this one can go.
  g_object_unref(css);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // An empty box that keeps the menu bar's place above the page. install_menu_bar() fills it and
  // can swap its content without touching the view.
  menu_slot_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), menu_slot_, FALSE, FALSE, 0);

  // The view takes its content manager only at construction, so the manager and its start-up
  // script are prepared first. The compiled rules can be added to the same manager later.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!options_.init_script.empty()) {
    const std::string source = for_origin(options_.init_script, options_.init_script_origin);
    // The script goes into the top frame only, before the page's own scripts run. The two null
    // lists mean no URL filter here; the origin test added by for_origin() decides inside the
    // page.
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // No script message handler is ever registered: pages get no channel to native code.
  // A related view shares the running web process (and the context), so the window need not
  // wait for a new process to start; it keeps its own content manager and settings.
  view_ = related != nullptr
              ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                             "user-content-manager", content, nullptr))
              : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  const GdkRGBA background = to_gdk(options_.background);
  webkit_web_view_set_background_color(view_, &background);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  // The handlers receive this object as a raw pointer and do not keep it alive. on_destroy()
  // disconnects them by that same pointer, so a signal added here on another object needs its own
  // disconnect there.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "resource-load-started", G_CALLBACK(on_resource_load_started), this);
  g_object_set_data(G_OBJECT(view_), kWindowKey, this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
  // The inspector belongs to the view and no reference is taken, so the pointer is valid only as
  // long as the view; on_destroy() resets both together.
  inspector_ = webkit_web_view_get_inspector(view_);
  g_signal_connect(inspector_, "open-window", G_CALLBACK(on_inspector_open), this);
  g_signal_connect(inspector_, "attach", G_CALLBACK(on_inspector_open), this);
  g_signal_connect(inspector_, "closed", G_CALLBACK(on_inspector_closed), this);

  // From here on request() and query() accept work. The widgets they use must all exist by this
  // point.
  open_ = true;
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  // Has to come before the first load: it sets rules_pending_ when there are rules, and load()
  // then holds the URL back until they are in force.
  start_content_rules();
  // The process's first load starts its web process, which takes long: it begins from the loop,
  // ahead of everything else there, once the caller (the setup hook starting the boot) is done.
  initial_url_ = options_.url;
  if (!initial_url_.empty()) {
    // The idle source owns a heap copy of the shared pointer, so the object outlives the wait. The
    // destroy notify deletes that copy whether the source ran or was removed unrun.
    auto* self = new std::shared_ptr<GtkWebWindow>(shared_from_this());
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          (*static_cast<std::shared_ptr<GtkWebWindow>*>(data))->start_initial_load();
          return G_SOURCE_REMOVE;
        },
        self, [](gpointer data) { delete static_cast<std::shared_ptr<GtkWebWindow>*>(data); });
  }
  return ok();
}

void GtkWebWindow::start_initial_load() {
  // The window may have been closed, or navigate() may have chosen another page, between build()
  // and this idle call. In both cases there is nothing left to load.
  if (!open_ || initial_url_.empty()) return;
  const std::string url = std::move(initial_url_);
  // A moved-from string has an unspecified value, so it is emptied explicitly; the empty string is
  // what marks the first load as done.
  initial_url_.clear();
  // The window's map request goes out first: the window shows while the process starts.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  load(url);
}

// Main thread only, with the window open. The URL is noted in own_load_ so that on_decide_policy()
// can recognise the navigation as the shell's own. While the rules compile only the latest URL is
// kept: asking for A and then B loads just B.
void GtkWebWindow::load(const std::string& url) {
  own_load_ = url;
  if (rules_pending_) {
    deferred_load_ = url;
    return;
  }
  webkit_web_view_load_uri(view_, url.c_str());
}

void GtkWebWindow::start_content_rules() {
  const std::string rules = content_rules(options_.cookie_origin, options_.unloadable_hosts);
  // Without rules rules_pending_ stays false, and loads go straight to WebKit.
  if (rules.empty()) return;
  // WebKit compiles rule lists into files; they are rebuilt at every start.
  gchar* folder = g_build_filename(g_get_user_cache_dir(), app_->config().identifier.c_str(),
                                   "content-rules", nullptr);
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder);
  g_free(folder);
  // g_bytes_new copies the text, so the compilation does not depend on the local string, which is
  // gone when this method returns.
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  rules_pending_ = true;
  // Saving is asynchronous and ends in on_rules_compiled(). The name is built from the label, so a
  // window labelled "main" stores its list as "window-main" and windows with different labels do
  // not overwrite each other's.
  webkit_user_content_filter_store_save(store, ("window-" + label_).c_str(), source, nullptr,
                                        on_rules_compiled,
                                        new RulesPending{shared_from_this(), store});
  g_bytes_unref(source);
}

// Completion of start_content_rules(). The unique_ptr takes the request back, so it is freed on
// each path, and the filter and the error are released after the guarded block because that block
// can return early.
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
      diagnose(std::string("网页访问规则未能生效：") + (error != nullptr ? error->message : "?"));
    }
    // The window can be closed during compilation. view_ is null by then, so this check has to
    // precede any use of it.
    if (!self.open_) return;
    // The filter is added before the held-back load is released, so the first page already loads
    // under the rules. If compilation failed, rules_active_ stays false but the load still goes
    // ahead.
    if (filter != nullptr) {
      webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(self.view_),
                                             filter);
      self.rules_active_ = true;
    }
    // Cleared before load() is called below; otherwise load() would only put the URL back into
    // deferred_load_.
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

// Replaces whatever bar is in the slot; a null menu_bar just removes the old one. The slot is null
// once the window is destroyed, and the call then does nothing.
void GtkWebWindow::install_menu_bar(GtkWidget* menu_bar) {
  if (menu_slot_ == nullptr) return;
  // The returned list is a copy owned by the caller, so destroying the children while walking it
  // does not disturb the walk. Only the list itself is freed afterwards.
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_slot_));
  for (GList* c = children; c != nullptr; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
  g_list_free(children);
  if (menu_bar != nullptr) {
    gtk_box_pack_start(GTK_BOX(menu_slot_), menu_bar, FALSE, FALSE, 0);
    gtk_widget_show_all(menu_bar);
  }
}

// ---------------------------------------------------------------------------------------------
// Requests

Result<void> GtkWebWindow::request(std::function<void(GtkWebWindow&)> op) {
  // On the main thread the operation runs before this returns; from another thread it is only
  // queued. Success therefore means "accepted": an operation whose window closes first is skipped
  // without a word to the caller.
  if (!open_) return fail(kClosed);
  if (main_thread::is_current()) {
    op(*this);
    return ok();
  }
  auto self = shared_from_this();
  if (!main_thread::post([self, op = std::move(op)] {
        // Checked again on the main thread, because the window may have been destroyed since the
        // task was posted and its widget pointers would then be null.
        if (self->open_) op(*self);
      })) {
    return fail(kLoopEnded);
  }
  return ok();
}

// Unlike request(), this waits for the operation's answer, whichever thread asks.
Result<bool> GtkWebWindow::query(std::function<bool(GtkWebWindow&)> op) {
  if (!open_) return fail(kClosed);
  auto self = shared_from_this();
  auto answer = main_thread::call([self, op = std::move(op)]() -> std::optional<bool> {
    if (!self->open_) return std::nullopt;
    return op(*self);
  });
  // The answer is nested. The outer level is empty when the loop has ended, the inner one when the
  // window closed before the operation ran, and the innermost bool is the operation's own result.
  if (!answer) return fail(kLoopEnded);
  if (!*answer) return fail(kClosed);
  return **answer;
}

Result<void> GtkWebWindow::navigate(const std::string& url) {
  return request([url](GtkWebWindow& w) {
    // The idle call for the first load may still be queued. With no URL left it does nothing and
    // cannot replace the page asked for here.
    w.initial_url_.clear();
    w.load(url);
  });
}

Result<void> GtkWebWindow::eval(const std::string& script) {
  return request([script](GtkWebWindow& w) {
    // No completion callback is given, so the script's result and its errors are dropped.
    // eval_then() is the variant that tells when the script is done.
    webkit_web_view_evaluate_javascript(w.view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

namespace {

// The completion of one eval_then: runs `done` when the page has run the script, and also when
// the request is dropped unrun (the window went first), so that no caller waits for ever.
struct EvalDone {
  // May be empty; the destructor then does nothing. eval_then() relies on this when it hands the
  // callback from one EvalDone to another.
  std::function<void()> done;
  ~EvalDone() {
    if (done) main_thread::guarded("script callback", done);
  }
};

void eval_finished(GObject* source, GAsyncResult* result, gpointer data) {
  // The callback runs when this pointer goes out of scope, after the result has been released. A
  // script that threw ends the same way: `done` learns that the attempt is over, not whether it
  // succeeded.
  std::unique_ptr<EvalDone> pending(static_cast<EvalDone*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
}

}  // namespace

void GtkWebWindow::eval_then(const std::string& script, std::function<void()> done) {
  // Shared because the task must be copyable to fit in a std::function. If the task is refused, or
  // dropped because the window closed, the last reference to go runs `done`.
  auto pending = std::make_shared<EvalDone>();
  pending->done = std::move(done);
  auto requested = request([script, pending](GtkWebWindow& w) {
    webkit_web_view_evaluate_javascript(w.view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, eval_finished,
                                        new EvalDone{std::move(pending->done)});
    // The callback now belongs to the EvalDone given to WebKit. A moved-from std::function is not
    // guaranteed to be empty, so it is cleared here; otherwise it could run a second time.
    pending->done = nullptr;
  });
  (void)requested;  // on failure `pending` goes with this frame and runs `done` at once
}

namespace {

// Unlike EvalDone this has no destructor that calls back: cookie_added() runs `done` explicitly,
// since it has a result to pass.
struct CookieDone {
  std::function<void(Result<void>)> done;
};

void cookie_added(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CookieDone> pending(static_cast<CookieDone*>(data));
  GError* error = nullptr;
  const gboolean added =
      webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  Result<void> outcome = ok();
  if (!added) {
    outcome = fail(error != nullptr ? error->message : "写入 Cookie 失败");
  }
  if (error != nullptr) g_error_free(error);
  if (pending->done) main_thread::guarded("cookie callback", [&] { pending->done(outcome); });
}

}  // namespace

void GtkWebWindow::set_cookie(const Cookie& cookie, std::function<void(Result<void>)> done) {
  // Reports a failure found before WebKit is asked. An empty `done` is accepted. The texts passed
  // in are string constants, so the bare pointer is still valid when the posted task runs.
  auto deliver_failure = [](std::function<void(Result<void>)>& d, const char* text) {
    if (!d) return;
    // `done` always runs on the main thread.
    if (main_thread::is_current()) {
      d(fail(text));
    } else {
      main_thread::post([d, text] { d(fail(text)); });
    }
  };
  if (!open_) {
    deliver_failure(done, kClosed);
    return;
  }
  auto self = shared_from_this();
  // `done` is copied into the task rather than moved, because the last branch of this method still
  // needs it if the post is refused. The lambda is mutable so that it can move its own copy on to
  // CookieDone.
  auto start = [self, cookie, done]() mutable {
    if (!self->open_) {
      if (done) done(fail(kClosed));
      return;
    }
    // The cookie goes into the store of the whole web context, so other views on that context see
    // it too, not just this window.
    WebKitWebContext* context = webkit_web_view_get_context(self->view_);
    WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(
        webkit_web_context_get_website_data_manager(context));
    // No expiry: a session cookie.
    SoupCookie* soup = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(),
                                       cookie.domain.c_str(), cookie.path.c_str(), -1);
    soup_cookie_set_http_only(soup, cookie.http_only);
    soup_cookie_set_secure(soup, cookie.secure);
    soup_cookie_set_same_site_policy(soup, to_soup(cookie.same_site));
    webkit_cookie_manager_add_cookie(manager, soup, nullptr, cookie_added,
                                     new CookieDone{std::move(done)});
    // WebKit does not take over the cookie passed to it, so it is freed here while the request is
    // still under way.
    soup_cookie_free(soup);
  };
  if (main_thread::is_current()) {
    start();
  } else if (!main_thread::post(std::move(start))) {
    deliver_failure(done, kLoopEnded);
  }
}

Result<void> GtkWebWindow::set_title(const std::string& title) {
  return request([title](GtkWebWindow& w) { gtk_window_set_title(w.window_, title.c_str()); });
}

Result<void> GtkWebWindow::set_zoom(double factor) {
  // Written as a negated comparison so that NaN is refused along with zero and negative factors;
  // `factor <= 0` would let NaN through.
  if (!(factor > 0)) return fail("缩放比例无效");
  return request([factor](GtkWebWindow& w) { webkit_web_view_set_zoom_level(w.view_, factor); });
}

Result<bool> GtkWebWindow::devtools_open() {
  // Answers from a flag instead of asking WebKit. The inspector signals keep the flag current when
  // the user opens or closes the tools.
  return query([](GtkWebWindow& w) { return w.devtools_; });
}

Result<void> GtkWebWindow::set_devtools_open(bool open) {
  return request([open](GtkWebWindow& w) {
    if (open) {
      // Set ahead of the signal, so that a devtools_open() right after this call already reports
      // the requested state.
      w.devtools_ = true;
      webkit_web_inspector_show(w.inspector_);
    } else {
      w.devtools_ = false;
      webkit_web_inspector_close(w.inspector_);
    }
  });
}

Result<bool> GtkWebWindow::fullscreen() {
  return query([](GtkWebWindow& w) { return w.fullscreen_; });
}

Result<void> GtkWebWindow::set_fullscreen(bool on) {
  return request([on](GtkWebWindow& w) {
    // The requested state counts until the window manager reports the real one.
    w.fullscreen_ = on;
    if (on) {
      gtk_window_fullscreen(w.window_);
    } else {
      gtk_window_unfullscreen(w.window_);
    }
  });
}

Result<void> GtkWebWindow::unminimize() {
  return request([](GtkWebWindow& w) { gtk_window_deiconify(w.window_); });
}

Result<void> GtkWebWindow::show() {
  return request([](GtkWebWindow& w) {
    gtk_widget_show(GTK_WIDGET(w.window_));
    gtk_window_present(w.window_);
  });
}

Result<void> GtkWebWindow::set_focus() {
  return request([](GtkWebWindow& w) {
    gtk_window_present_with_time(w.window_, GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET(w.view_));
  });
}

void close_like_the_user(GtkWindow* window) {
  // Straight to the window rather than through GTK's event path (gtk_window_close): while a modal
  // dialog holds its grab, GTK drops delete events of other windows, and a close asked for just
  // before a dialog (the boot window before the fatal report) must still happen.
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  // The event owns a reference to its GDK window and gdk_event_free() drops it, hence the extra
  // reference taken here. A window not yet realised has no GDK window, and the field stays null.
  event->any.window = gdk_window != nullptr ? GDK_WINDOW(g_object_ref(gdk_window)) : nullptr;
  event->any.send_event = TRUE;
  gboolean keep = FALSE;
  // A handler may destroy the window during the emission; this reference keeps the object valid
  // for the checks that follow.
  g_object_ref(window);
  g_signal_emit_by_name(window, "delete-event", event, &keep);
  // Repeats what GTK does after a delete event: if no handler asked to keep the window, it is
  // destroyed, unless a handler has already begun that.
  if (!keep && gtk_widget_get_parent(GTK_WIDGET(window)) == nullptr &&
      !gtk_widget_in_destruction(GTK_WIDGET(window))) {
    gtk_widget_destroy(GTK_WIDGET(window));
  }
  g_object_unref(window);
  gdk_event_free(event);
}

Result<void> GtkWebWindow::close() {
  if (!open_) return fail(kClosed);
  // Always from the loop, never inside the caller: closing is asynchronous.
  auto self = shared_from_this();
  if (!main_thread::post([self] {
        // Two quick calls can queue two tasks. The first destroys the window and clears open_, so
        // the second does nothing.
        if (self->open_) close_like_the_user(self->window_);
      })) {
    return fail(kLoopEnded);
  }
  return ok();
}

// ---------------------------------------------------------------------------------------------
// Signals

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  // FALSE leaves the decision to WebKit's default. That is the outcome for response decisions and
  // for windows without a navigation hook.
  gboolean handled = FALSE;
  main_thread::guarded("navigation hook", [&] {
    GtkWebWindow* self = self_of(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri != nullptr ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // A link that wants a new window: the hook hears of it; no second webview is ever made.
      webkit_policy_decision_ignore(decision);
      handled = TRUE;
      if (self->options_.hooks.new_window) self->options_.hooks.new_window(url);
      return;
    }
    if (!self->options_.hooks.navigation) return;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    Navigation navigation;
    navigation.url = url;
    const std::optional<bool> main_frame = targets_main_frame(action);
    // An unknown frame counts as the main one for now. The test for the shell's own load needs
    // that, and so does the entry kept for a second question.
    navigation.main_frame = main_frame.value_or(true);
    navigation.redirect = webkit_navigation_action_is_redirect(action) != FALSE;
    const char* method = webkit_uri_request_get_http_method(request);
    navigation.method = method != nullptr ? method : "GET";
    // The page committed at this moment, that is, the one the navigation would leave, not its
    // target.
    navigation.document_url = self->committed_uri_;
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
      const char* referrer = soup_message_headers_get_one(headers, "Referer");
      if (referrer != nullptr) navigation.referrer = referrer;
    }
    // The window's own load (always one of the main frame): the URL it asked for.
    if (!self->own_load_.empty() && navigation.main_frame && !navigation.redirect &&
        url == self->own_load_) {
      navigation.by_shell = true;
      // The mark is good for one navigation. A later click on a link to the same URL is then
      // judged as the page's own.
      self->own_load_.clear();
    }
    if (!main_frame && !navigation.by_shell) {
      // The frame is not known yet: decide as for a sub-frame, and ask again as the main frame's
      // navigation if its load starts there (on_load_changed). An unloadable host goes on either
      // way: the content rules stop it, and only the main frame's attempt is reported.
      Navigation as_sub_frame = navigation;
      as_sub_frame.main_frame = false;
      const bool allow = self->options_.hooks.navigation(as_sub_frame);
      // A refused host is let through only while the rules are active, since they are what stops
      // it. Without them the hook's refusal is applied here.
      if (allow || (self->rules_active_ && self->unloadable(url))) {
        // The stored copy still says main_frame is true, unlike the one just shown to the hook, so
        // main_frame_request() can pass it on unchanged.
        self->unclassified_.push_back(navigation);
        if (self->unclassified_.size() > kUnclassifiedKept) self->unclassified_.pop_front();
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      handled = TRUE;
      return;
    }
    // Reached when the frame is known or the load is the shell's own. Nothing is stored, so the
    // hook is asked once only.
    if (self->options_.hooks.navigation(navigation)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    handled = TRUE;
  });
  return handled;
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  main_thread::guarded("new-window hook", [&] {
    GtkWebWindow* self = self_of(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (self->options_.hooks.new_window) self->options_.hooks.new_window(uri != nullptr ? uri : "");
  });
  // Null tells WebKit that no view was made, so a window opened by script ends here, with the hook
  // having heard of it.
  return nullptr;
}

void GtkWebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  main_thread::guarded("page-load hook", [&] {
    GtkWebWindow* self = self_of(data);
    const char* uri = webkit_web_view_get_uri(view);
    const std::string url = uri != nullptr ? uri : "";
    // Recorded even without a page-load hook, because on_decide_policy() reports it as the
    // document a navigation comes from.
    if (event == WEBKIT_LOAD_COMMITTED) self->committed_uri_ = url;
    if (!self->options_.hooks.page_load) return;
    if (event == WEBKIT_LOAD_STARTED) self->options_.hooks.page_load(PageLoad::kStarted, url);
    if (event == WEBKIT_LOAD_FINISHED) self->options_.hooks.page_load(PageLoad::kFinished, url);
  });
}

// Puts a provisionally allowed navigation to the hook again, now as the main frame's. False tells
// the caller to stop the load. A URL with no entry gives true: it was already decided in full, or
// its entry has been pushed out.
bool GtkWebWindow::main_frame_request(const std::string& url) {
  // Newest first, so that when a URL was tried several times the latest attempt is matched.
  for (auto it = unclassified_.rbegin(); it != unclassified_.rend(); ++it) {
    if (it->url != url) continue;
    Navigation navigation = *it;
    // A reverse iterator's base() points one past its element, so the next one's base() is the
    // element itself: in [a, b, c], with `it` at c, base() is the end and next(it).base() is c.
    // The entry was copied first because erasing destroys it.
    unclassified_.erase(std::next(it).base());
    return options_.hooks.navigation(navigation);
  }
  return true;
}

void GtkWebWindow::on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                            WebKitURIRequest* request, gpointer data) {
  // Images, scripts and sub-frame documents also start loads here; only the page's main resource
  // concerns the navigation hook.
  if (resource != webkit_web_view_get_main_resource(view)) return;
  main_thread::guarded("navigation hook", [&] {
    GtkWebWindow* self = self_of(data);
    // The main frame's own request, and each redirect of it (the handler goes with the view).
    g_signal_connect_object(resource, "sent-request", G_CALLBACK(on_main_request_sent), view,
                            static_cast<GConnectFlags>(0));
    const char* uri = webkit_uri_request_get_uri(request);
    if (!self->main_frame_request(uri != nullptr ? uri : "")) webkit_web_view_stop_loading(view);
  });
}

void GtkWebWindow::on_main_request_sent(WebKitWebResource*, WebKitURIRequest* request,
                                        WebKitURIResponse* redirected, gpointer view) {
  // The first request has no redirect response and was already checked in
  // on_resource_load_started(). Only the redirects that follow are checked here.
  if (redirected == nullptr) return;
  main_thread::guarded("navigation hook", [&] {
    // The handler was connected with the view as its data, not the window object, so the window is
    // looked up through the view. on_destroy() clears the entry, which makes a late signal
    // harmless.
    auto* self = static_cast<GtkWebWindow*>(g_object_get_data(G_OBJECT(view), kWindowKey));
    if (self == nullptr || !self->open_) return;
    const char* uri = webkit_uri_request_get_uri(request);
    if (!self->main_frame_request(uri != nullptr ? uri : "")) webkit_web_view_stop_loading(self->view_);
  });
}

gboolean GtkWebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                      gpointer data) {
  // TRUE keeps WebKit's error page away. Other failures, such as a server that cannot be reached,
  // leave FALSE and the error page appears.
  gboolean handled = FALSE;
  main_thread::guarded("navigation hook", [&] {
    GtkWebWindow* self = self_of(data);
    const std::string url = uri != nullptr ? uri : "";
    // A main-frame load that the content rules stopped before it was requested (an unloadable
    // host): now it is known to be the main frame's.
    if (self->unloadable(url)) (void)self->main_frame_request(url);
    // A load stopped by the rules or by this window: the page stays as it was, without WebKit's
    // error page.
    if (error != nullptr &&
        (error->domain == WEBKIT_POLICY_ERROR ||
         g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))) {
      handled = TRUE;
    }
  });
  return handled;
}

// Compares whole host names, not suffixes. The URL's host is lowered first, so "LOCALHOST" matches
// an entry "localhost"; the entries themselves must be in lower case. A URL that cannot be parsed
// or has no host is not unloadable.
bool GtkWebWindow::unloadable(const std::string& url) const {
  if (options_.unloadable_hosts.empty()) return false;
  GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* host = g_uri_get_host(parsed);
  bool found = false;
  if (host != nullptr) {
    gchar* lower = g_ascii_strdown(host, -1);
    for (const std::string& h : options_.unloadable_hosts) found = found || h == lower;
    g_free(lower);
  }
  g_uri_unref(parsed);
  return found;
}

void GtkWebWindow::on_title(GObject* object, GParamSpec*, gpointer data) {
  main_thread::guarded("title hook", [&] {
    GtkWebWindow* self = self_of(data);
    if (!self->options_.hooks.title_changed) return;
    const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(object));
    self->options_.hooks.title_changed(title != nullptr ? title : "");
  });
}

// Reached both from the window manager's close button and from close_like_the_user(). The hook is
// told of the close but has no way to prevent it.
gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  main_thread::guarded("window hook", [&] {
    GtkWebWindow* self = self_of(data);
    if (self->options_.hooks.window_event) self->options_.hooks.window_event(WindowEvent::kCloseRequested);
  });
  return FALSE;  // the window closes
}

void GtkWebWindow::on_destroy(GtkWidget* widget, gpointer data) {
  main_thread::guarded("window destroyed", [&] {
    GtkWebWindow* self = self_of(data);
    // window_destroyed() may drop the application's reference to this object. This one keeps it
    // alive until the block ends.
    auto keep = self->shared_from_this();
    // Tasks still queued for this window check open_ and skip their work, so it goes false before
    // the pointers they would use are reset.
    self->open_ = false;
    if (self->view_ != nullptr) {
      // Someone else's reference may keep the view alive longer than this object, so no handler
      // holding the raw pointer may stay connected.
      g_signal_handlers_disconnect_by_data(self->view_, self);
      g_object_set_data(G_OBJECT(self->view_), kWindowKey, nullptr);
    }
    if (self->inspector_ != nullptr) g_signal_handlers_disconnect_by_data(self->inspector_, self);
    g_signal_handlers_disconnect_by_data(widget, self);
    g_object_set_data(G_OBJECT(widget), kWindowKey, nullptr);
    // Callers may still hold this object through a shared pointer after its widgets are gone, so
    // none of the widget pointers may be left behind.
    self->view_ = nullptr;
    self->inspector_ = nullptr;
    self->window_ = nullptr;
    self->menu_slot_ = nullptr;
    self->app_->window_destroyed(keep);
  });
}

gboolean GtkWebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  GtkWebWindow* self = self_of(data);
  // The signal also fires for other changes, such as focus or maximising. Only a change of the
  // fullscreen bit updates the flag, which also replaces the state set_fullscreen() assumed.
  if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
    self->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  return FALSE;
}

// Serves both the separate inspector window and the attached one, so the flag does not tell them
// apart.
gboolean GtkWebWindow::on_inspector_open(WebKitWebInspector*, gpointer data) {
  self_of(data)->devtools_ = true;
  return FALSE;  // WebKit shows the inspector as usual
}

void GtkWebWindow::on_inspector_closed(WebKitWebInspector*, gpointer data) {
  self_of(data)->devtools_ = false;
}

std::shared_ptr<GtkWebWindow> GtkApp::find_by_widget(GtkWindow* widget) {
  if (widget == nullptr) return nullptr;
  auto* raw = static_cast<GtkWebWindow*>(g_object_get_data(G_OBJECT(widget), kWindowKey));
  // A window without the key, such as a dialog or one already through on_destroy(), gives null.
  // Otherwise the caller gets a shared reference and not the raw pointer.
  if (raw == nullptr) return nullptr;
  return raw->shared_from_this();
}

}  // namespace vantoro::platform::gtk
