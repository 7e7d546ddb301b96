// GtkWebWindow's Window methods: each runs on the main thread, posted there when called elsewhere.
#include <libsoup/soup.h>

#include <memory>

#include "platform/gtk/gtk_app.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/web_window.h"

namespace vantoro::platform::gtk {
namespace {

constexpr const char* kClosed = "窗口已关闭";
constexpr const char* kLoopEnded = "事件循环已结束";

SoupSameSitePolicy to_soup(SameSite same_site) {
  switch (same_site) {
    case SameSite::kNone: return SOUP_SAME_SITE_POLICY_NONE;
    case SameSite::kStrict: return SOUP_SAME_SITE_POLICY_STRICT;
    case SameSite::kLax: break;
  }
  return SOUP_SAME_SITE_POLICY_LAX;
}

}  // namespace

// On the main thread `op` runs before this returns. From elsewhere it is posted, so ok() says only
// that the loop took it: if the window goes first, `op` is dropped and the caller is not told.
Result<void> GtkWebWindow::request(std::function<void(GtkWebWindow&)> op) {
  if (!open_) return fail(kClosed);
  if (main_thread::is_current()) {
    op(*this);
    return ok();
  }
  auto self = shared_from_this();
  if (!main_thread::post([self, op = std::move(op)] {
        // Asked again because the window can go between posting and running: `self` keeps the
        // object alive, not its widgets.
        if (self->open_) op(*self);
      })) {
    return fail(kLoopEnded);
  }
  return ok();
}

// Waits for the answer, unlike request(). The outer optional is empty when the call was never run,
// the inner one when the window had closed by then. A false from `op` fills both, so it comes back
// as a value and not as a failure.
Result<bool> GtkWebWindow::query(std::function<bool(GtkWebWindow&)> op) {
  if (!open_) return fail(kClosed);
  auto self = shared_from_this();
  auto answer = main_thread::call([self, op = std::move(op)]() -> std::optional<bool> {
    if (!self->open_) return std::nullopt;
    return op(*self);
  });
  if (!answer) return fail(kLoopEnded);
  if (!*answer) return fail(kClosed);
  return **answer;
}

Result<void> GtkWebWindow::navigate(const std::string& url) {
  return request([url](GtkWebWindow& w) {
    w.initial_url_.clear();
    w.load(url);
  });
}

Result<void> GtkWebWindow::eval(const std::string& script) {
  return request([script](GtkWebWindow& w) {
    // Without a callback the result and any script error are dropped: ok() does not mean that the
    // script succeeded.
    webkit_web_view_evaluate_javascript(w.view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

namespace {

// The completion of one eval_then: runs `done` when the page has run the script, and also when
// the request is dropped unrun (the window went first), so that no caller waits for ever.
struct EvalDone {
  std::function<void()> done;
  ~EvalDone() {
    if (done) main_thread::guarded("script callback", done);
  }
};

// Takes back the EvalDone allocated in eval_then. `done` runs from its destructor when `pending`
// leaves scope, after the value and error are released, and so equally for a script that threw.
void eval_finished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EvalDone> pending(static_cast<EvalDone*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
}

}  // namespace

void GtkWebWindow::eval_then(const std::string& script, std::function<void()> done) {
  // std::function needs a copyable callable, so the request cannot own the EvalDone alone; its
  // copies share this one, and with it a single `done`.
  auto pending = std::make_shared<EvalDone>();
  pending->done = std::move(done);
  auto requested = request([script, pending](GtkWebWindow& w) {
    webkit_web_view_evaluate_javascript(w.view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, eval_finished,
                                        new EvalDone{std::move(pending->done)});
    // A moved-from std::function may still hold a target. Clearing it keeps the shared EvalDone
    // from running `done` as well, before the script has finished.
    pending->done = nullptr;
  });
  (void)requested;  // on failure `pending` goes with this frame and runs `done` at once
}

namespace {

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
  auto deliver_failure = [](std::function<void(Result<void>)>& d, const char* text) {
    if (!d) return;
    // `done` always runs on the main thread.
    if (main_thread::is_current()) {
      d(fail(text));
    } else {
      // `d` refers to the caller's variable, so the task takes a copy. `text` can go as a bare
      // pointer because both messages passed in are string constants.
      main_thread::post([d, text] { d(fail(text)); });
    }
  };
  if (!open_) {
    deliver_failure(done, kClosed);
    return;
  }
  auto self = shared_from_this();
  // Holds its own copies, since it may run after the caller's cookie is gone. It is mutable so
  // that `done` can be moved out, and therefore fit to run only once.
  auto start = [self, cookie, done]() mutable {
    if (!self->open_) {
      if (done) done(fail(kClosed));
      return;
    }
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
    // Adding does not take ownership of the cookie, so it is released here without waiting for
    // cookie_added.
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
  // The negated test refuses NaN too: NaN > 0 is false, so it fails here like 0 or -1, whereas
  // `factor <= 0` would let it pass.
  if (!(factor > 0)) return fail("缩放比例无效");
  return request([factor](GtkWebWindow& w) { webkit_web_view_set_zoom_level(w.view_, factor); });
}

Result<bool> GtkWebWindow::devtools_open() {
  return query([](GtkWebWindow& w) { return w.devtools_; });
}

Result<void> GtkWebWindow::set_devtools_open(bool open) {
  return request([open](GtkWebWindow& w) {
    if (open) {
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
    w.app_->apply_activation(w.window_);
    gtk_window_present(w.window_);
  });
}

Result<void> GtkWebWindow::set_focus() {
  return request([](GtkWebWindow& w) {
    w.app_->apply_activation(w.window_);
    gtk_window_present_with_time(w.window_, GDK_CURRENT_TIME);
    // Presenting raises the window; this moves the keyboard focus within it to the page.
    gtk_widget_grab_focus(GTK_WIDGET(w.view_));
  });
}

// Emits delete-event by hand, then does what GTK does after one: a handler returning TRUE keeps
// the window, otherwise it is destroyed.
void close_like_the_user(GtkWindow* window) {
  // Straight to the window rather than through GTK's event path (gtk_window_close): while a modal
  // dialog holds its grab, GTK drops delete events of other windows, and a close asked for just
  // before a dialog (the boot window before the fatal report) must still happen.
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  // gdk_event_free drops a reference to the event's window, so the event needs one of its own. A
  // window not yet realized has no GdkWindow, and the field stays null.
  event->any.window = gdk_window != nullptr ? GDK_WINDOW(g_object_ref(gdk_window)) : nullptr;
  event->any.send_event = TRUE;
  gboolean keep = FALSE;
  // A handler may destroy the window during the signal; this reference keeps the pointer valid for
  // the checks that follow.
  g_object_ref(window);
  g_signal_emit_by_name(window, "delete-event", event, &keep);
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
  // ok() means posted, not closed: a delete-event handler can still keep the window. Of two closes
  // in a row, the second does nothing if the first destroyed it.
  if (!main_thread::post([self] {
        if (self->open_) close_like_the_user(self->window_);
      })) {
    return fail(kLoopEnded);
  }
  return ok();
}

}  // namespace vantoro::platform::gtk
