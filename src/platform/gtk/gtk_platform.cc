// The platform object: GTK start-up, dialogs, the opener, the instance slot and the builder.
#include <gdk/gdkwayland.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>

#include "common/log.h"
#include "platform/factory.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/main_thread.h"
#include "process/own_environment.h"

namespace vantoro::platform::gtk {

GtkPlatform::GtkPlatform(bool display_ok, std::vector<std::string> argv, AssetSource assets)
    : display_ok_(display_ok),
      argv_(std::move(argv)),
      started_exe_(current_executable()),
      assets_(std::move(assets)) {}

namespace {

// Before the loop runs, nothing carries a dialog to the main thread: whoever asks then owns GTK
// (the main thread, or a thread the main thread waits for).
bool loop_not_started() { return !main_thread::running() && !main_thread::ended(); }

void print_unshown(const MessageDialog& dialog) {
  diag(dialog.title + ": " + dialog.text);
}

}  // namespace

void GtkPlatform::show_message(const MessageDialog& dialog, std::function<void(bool)> done) {
  if (!display_ok_) {
    print_unshown(dialog);
    done(false);
    return;
  }
  if (main_thread::is_current()) {
    show_message_dialog(dialog, std::move(done));
    return;
  }
  // The callback is shared so that it is still here when the task is dropped.
  auto answer = std::make_shared<std::function<void(bool)>>(std::move(done));
  if (!main_thread::post([dialog, answer] { show_message_dialog(dialog, std::move(*answer)); })) {
    (*answer)(false);
  }
}

bool GtkPlatform::show_message_and_wait(const MessageDialog& dialog) {
  if (!display_ok_) {
    print_unshown(dialog);
    return false;
  }
  if (main_thread::is_current() || loop_not_started()) return wait_for_message_dialog(dialog);
  auto answer = std::make_shared<std::promise<bool>>();
  auto answered = answer->get_future();
  show_message(dialog, [answer](bool confirmed) { answer->set_value(confirmed); });
  // The user may take as long as they like; the loop's end ends the process, waiters included.
  return answered.get();
}

void GtkPlatform::pick_folder(const FolderDialog& dialog,
                              std::function<void(std::optional<FolderChoice>)> done) {
  if (!display_ok_) {
    done(std::nullopt);
    return;
  }
  if (main_thread::is_current()) {
    show_folder_dialog(dialog, std::move(done));
    return;
  }
  auto answer = std::make_shared<std::function<void(std::optional<FolderChoice>)>>(std::move(done));
  if (!main_thread::post([dialog, answer] { show_folder_dialog(dialog, std::move(*answer)); })) {
    (*answer)(std::nullopt);
  }
}

Result<void> GtkPlatform::open_url(const std::string& url) {
  GError* error = nullptr;
  GAppLaunchContext* context = nullptr;
  if (GdkDisplay* display = gdk_display_get_default()) {
    context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
  } else {
    context = g_app_launch_context_new();
  }
  // The browser gets the user's environment, not the one this process set for its own texts.
  hand_down_inherited_environment(context);
  const bool launched = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
  g_object_unref(context);
  if (launched) return ok();
  std::string text = "无法打开链接 " + url;
  if (error != nullptr) {
    text += "：";
    text += error->message;
    g_error_free(error);
  }
  return fail(text);
}

std::optional<std::filesystem::path> GtkPlatform::executable_path() {
  // The path it was started from: once the bundle has been replaced on disk, /proc/self/exe names
  // the old, deleted file.
  if (started_exe_) return started_exe_;
  return current_executable();
}

bool GtkPlatform::claim_single_instance(const std::string& identifier,
                                        const std::vector<std::string>& args) {
  auto dir = app_data_dir_for(identifier);
  if (!dir.ok()) {
    diag(dir.error());
    return true;  // without a slot this start runs on its own rather than not at all
  }
  HandOver hand_over;
  hand_over.args = args;
  hand_over.activation_token = activation_token_;
  std::error_code ec;
  hand_over.cwd = std::filesystem::current_path(ec).string();
  auto claim = InstanceSlot::claim(*dir / "instance.sock", hand_over);
  if (!claim.ok()) {
    diag(claim.error());
    return true;
  }
  if (claim->outcome == InstanceSlot::Outcome::kHandedOver) return false;
  slot_ = std::move(claim->slot);
  return true;
}

Result<std::unique_ptr<App>> GtkPlatform::build_app(const config::AppConfig& config) {
  if (!display_ok_) return fail("无法连接到图形显示");
  if (built_) return fail("应用已经创建");
  if (!config.product_name.empty()) g_set_application_name(config.product_name.c_str());
  context_ = webkit_web_context_get_default();
  apply_proxy_plan(context_);
  apply_web_languages(context_);
  register_page_scheme(context_, assets_);
  built_ = true;
  return std::unique_ptr<App>(std::make_unique<GtkApp>(*this, config, std::move(slot_)));
}

}  // namespace vantoro::platform::gtk

namespace vantoro::platform {

namespace {

std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// With WebKit's compositing switched off (no GPU, as under Xvfb) nothing in the shell or its web
// processes draws with GL. Keep GTK from loading the GL driver at start-up to probe its visuals,
// and WebKit from setting up its DMA-BUF renderer. A value the user has set stays.
void skip_gl_without_compositing() {
  const char* off = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  if (off == nullptr || *off == '\0' || std::strcmp(off, "0") == 0) return;
  // For this process only: a browser or a gateway started from here draws as it likes.
  if (std::getenv("GDK_GL") == nullptr) process::set_for_this_process("GDK_GL", "disable");
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") == nullptr) {
    process::set_for_this_process("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  }
}

}  // namespace

std::unique_ptr<Platform> make_platform_with_assets(int argc, char** argv, AssetSource assets) {
  using namespace gtk;
  main_thread::adopt_current_thread();
  skip_gl_without_compositing();
  prefer_chinese_translations();
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  name_the_program();
  // Before gtk_init, which takes DESKTOP_STARTUP_ID out of the environment.
  const std::string startup_id = environment_value("DESKTOP_STARTUP_ID");
  const std::string activation_token = environment_value("XDG_ACTIVATION_TOKEN");
  const bool display_ok = gtk_init_check(&argc, &argv) != FALSE;
  if (!display_ok) diag("无法连接到图形显示");
  if (display_ok) {
    // The dialogs that can come before the application (the port check) carry the icon too.
    auto executable = current_executable();
    set_window_identity(executable ? resource_dir_for(*executable) : std::filesystem::path());
  }
  auto platform = std::make_unique<GtkPlatform>(display_ok, std::move(args), std::move(assets));
  // What a second start hands over so the running window may take the focus: on Wayland the
  // activation token, on X11 the startup notification id (a launcher may set both).
  const bool wayland = display_ok && GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
  if (wayland && !activation_token.empty()) {
    platform->set_activation_token(activation_token);
  } else {
    platform->set_activation_token(!startup_id.empty() ? startup_id : activation_token);
  }
  return platform;
}

}  // namespace vantoro::platform
