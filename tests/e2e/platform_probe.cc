// A small program that drives the platform backend for the end-to-end tests
// (tests/e2e/test_platform_*.py). It prints one line per observation on standard output; the
// tests read those lines, press keys with xdotool and check the outcome.
//
//   platform_probe window              page, init script, navigation hook, cookie, new window
//   platform_probe two-windows         a second window while the first is open; runs until ended
//   platform_probe dialog              message dialogs and the folder chooser
//   platform_probe chooser             the folder chooser's own texts, one "text ..." line each
//   platform_probe context-menu        the web view's context menu texts, once the test opens it
//   platform_probe instance ID [ARGS]  single instance slot; runs until told to end
//   platform_probe menu [--prevent]    menu shortcuts, standard items, exit rules
//   platform_probe open URL            the system's default handler for URL
//   platform_probe restart [ARGS]      restart: exit event, then the same program anew
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "common/json_text.h"
#include "platform/factory.h"
#include "platform/platform.h"
#include "tests/e2e/probe_support.h"
#include "tests/e2e/probe_widgets.h"

namespace {

using namespace vantoro;
using namespace vantoro::platform;

using probe::say;

constexpr const char* kProbePage = R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>探针页面</title></head>
<body style="margin:0"><div id="status">正在启动</div>
<iframe src="/frame.html" style="width:10px;height:10px"></iframe>
<script>
  var seen = window.__probeInit === undefined ? 'missing' : window.__probeInit;
  var parts = {init: seen};
  function show() {
    if (parts.frame && parts.missing) {
      document.title = 'init:' + parts.init + ' frame:' + parts.frame + ' missing:' + parts.missing;
    }
  }
  window.addEventListener('message', function (e) { parts.frame = e.data; show(); });
  fetch('/nope.html').then(function (r) { parts.missing = String(r.status); show(); },
                           function () { parts.missing = 'error'; show(); });
</script></body></html>)";

constexpr const char* kFramePage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head>
<body><script>
  parent.postMessage(window.__probeInit === undefined ? 'clean' : 'leaked', '*');
</script></body></html>)";

std::optional<config::Asset> probe_assets(std::string_view path) {
  if (path == "/probe.html") return config::Asset{"text/html", kProbePage};
  if (path == "/frame.html") return config::Asset{"text/html", kFramePage};
  if (path == "/plain.html") {
    return config::Asset{"text/html", "<!DOCTYPE html><meta charset=utf-8><title>空白页</title>"};
  }
  return std::nullopt;
}

config::AppConfig probe_config(const std::string& identifier) {
  config::AppConfig config;
  config.product_name = "橙川灵匣";
  config.version = "2.0.0";
  config.identifier = identifier;
  return config;
}

std::string event_name(const RunEvent& event) {
  switch (event.kind) {
    case RunEventKind::kReady: return "ready";
    case RunEventKind::kExitRequested: {
      std::string code = event.exit_request->code ? std::to_string(*event.exit_request->code)
                                                  : std::string("none");
      return "exit-requested code=" + code;
    }
    case RunEventKind::kExit: return "exit";
    case RunEventKind::kReopen: return "reopen";
  }
  return "?";
}

std::unique_ptr<App> build(Platform& platform, const std::string& identifier) {
  auto app = platform.build_app(probe_config(identifier));
  if (!app.ok()) {
    say("build failed " + app.error());
    std::exit(2);
  }
  return std::move(app.value());
}

WindowHooks printing_hooks() {
  WindowHooks hooks;
  hooks.page_load = [](PageLoad load, const std::string& url) {
    say(std::string(load == PageLoad::kStarted ? "load started " : "load finished ") + url);
  };
  hooks.title_changed = [](const std::string& title) { say("title " + title); };
  hooks.window_event = [](WindowEvent event) {
    say(event == WindowEvent::kCloseRequested ? "window close-requested" : "window destroyed");
  };
  return hooks;
}

// The plain "main" window the dialog and menu modes put their dialogs over.
Result<std::shared_ptr<Window>> open_plain_window(App& app) {
  WindowOptions options;
  options.label = "main";
  options.url = app.asset_url("/plain.html");
  options.title = "探针窗口";
  options.width = 500;
  options.height = 400;
  options.hooks = printing_hooks();
  return app.create_window(std::move(options));
}

// ---------------------------------------------------------------------------------------------

[[noreturn]] void window_mode(Platform& platform) {
  auto server = std::make_shared<httplib::Server>();
  server->Get("/first", [](const httplib::Request& req, httplib::Response& res) {
    say("server /first cookie=" + req.get_header_value("Cookie"));
    res.set_content(
        "<!DOCTYPE html><html><head><meta charset=utf-8><title>first</title></head>"
        "<body style='margin:0'><a id=link target=_blank href='/popup' "
        "style='display:block;width:100vw;height:100vh;background:#7ab'>popup</a></body></html>",
        "text/html");
  });
  server->Get(R"(/(blocked|popup))", [](const httplib::Request& req, httplib::Response& res) {
    say("server " + req.path);
    res.set_content("unexpected", "text/plain");
  });
  const int port = probe::serve_in_background(server);
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  auto app = build(platform, "com.corvinade.probe");
  App* a = app.get();
  RunHooks hooks;
  hooks.on_event = [](App&, RunEvent& event) { say("event " + event_name(event)); };
  hooks.setup = [origin](App& app) -> Result<void> {
    WindowOptions options;
    options.label = "main";
    options.url = app.asset_url("/probe.html?x=1");
    options.title = "探针窗口";
    options.width = 640;
    options.height = 480;
    options.min_width = 320;
    options.min_height = 240;
    options.background = Rgba{234, 235, 236, 255};
    options.init_script = "window.__probeInit = 'yes';";
    options.hooks = printing_hooks();
    auto step = std::make_shared<std::atomic<int>>(0);
    options.hooks.navigation = [&app, origin, step](const Navigation& navigation) {
      const std::string& url = navigation.url;
      const bool allow = url.find("/blocked") == std::string::npos;
      say("navigation " + url + (allow ? " allow" : " deny"));
      if (!allow && step->exchange(2) == 1) {
        // The cancelled navigation is done; from another thread: set the cookie, then load.
        app.spawn([&app, origin] {
          auto window = app.window("main");
          window->set_cookie(
              Cookie{"probe_token", "v1", "127.0.0.1", "/", true, false, SameSite::kLax},
              [&app, origin](Result<void> done) {
                say(std::string("cookie ") + (done.ok() ? "ok" : done.error()) +
                    (app.on_main_thread() ? " main" : " other"));
                if (auto w = app.window("main")) (void)w->navigate(origin + "/first");
              });
        });
      }
      return allow;
    };
    options.hooks.new_window = [&app](const std::string& url) {
      say("new-window " + url);
      app.spawn([&app] {
        auto window = app.window("main");
        auto fullscreen = window->fullscreen();
        say(std::string("fullscreen ") + (fullscreen.ok() && *fullscreen ? "on" : "off"));
        (void)window->close();
      });
    };
    auto page_load = options.hooks.page_load;
    options.hooks.page_load = [&app, page_load, origin, step](PageLoad load, const std::string& url) {
      page_load(load, url);
      if (load != PageLoad::kFinished) return;
      if (url.rfind("vantoro://", 0) == 0 && step->exchange(1) == 0) {
        app.spawn([&app, origin] {
          if (auto w = app.window("main")) {
            (void)w->eval("location.href = " + json_literal(origin + "/blocked") + ";");
          }
        });
      }
      if (url == origin + "/first") say("ready-for-click");
    };
    auto made = app.create_window(std::move(options));
    if (!made.ok()) return fail(made.error());
    return ok();
  };
  (void)a;
  app->run(std::move(hooks));
  std::abort();  // run never returns
}

// ---------------------------------------------------------------------------------------------

// Opens "first" (no init script); once its page has loaded, "second" with an init script of its
// own, sent to another page at once. Both pages report what they saw in their titles.
[[noreturn]] void two_windows_mode(Platform& platform) {
  auto app = build(platform, "com.corvinade.probe");
  RunHooks hooks;
  hooks.setup = [](App& app) -> Result<void> {
    auto options_for = [&app](const std::string& label, const std::string& init) {
      WindowOptions options;
      options.label = label;
      options.url = app.asset_url("/probe.html");
      options.title = label;
      options.width = 480;
      options.height = 320;
      options.init_script = init;
      options.hooks.title_changed = [label](const std::string& title) {
        say("title " + label + " " + title);
      };
      return options;
    };
    WindowOptions first = options_for("first", "");
    auto opened = std::make_shared<std::atomic<bool>>(false);
    first.hooks.page_load = [&app, options_for, opened](PageLoad load, const std::string&) {
      if (load != PageLoad::kFinished || opened->exchange(true)) return;
      WindowOptions options = options_for("second", "window.__probeInit = 'second';");
      options.hooks.page_load = [](PageLoad load, const std::string& url) {
        say(std::string(load == PageLoad::kStarted ? "load second started "
                                                   : "load second finished ") + url);
      };
      auto second = app.create_window(std::move(options));
      say(second.ok() ? "second opened" : "second failed " + second.error());
      // Asked for before the loop has started the initial load: this page is the one shown.
      if (second.ok()) (void)(*second)->navigate(app.asset_url("/probe.html?again"));
    };
    auto made = app.create_window(std::move(first));
    if (!made.ok()) return fail(made.error());
    return ok();
  };
  app->run(std::move(hooks));
  std::abort();  // run never returns
}

// A message longer than the screen is tall: the dialog must still fit, its button in reach.
[[noreturn]] void long_dialog_mode(Platform& platform) {
  std::string text;
  for (int line = 1; line <= 120; ++line) text += "第 " + std::to_string(line) + " 行\n";
  say("waiting long");
  const bool answer = platform.show_message_and_wait({"很长的消息", text, DialogLevel::kError, "", "", nullptr});
  say(std::string("long ") + (answer ? "true" : "false"));
  std::exit(0);
}

[[noreturn]] void dialog_mode(Platform& platform) {
  // Before the loop exists, on the main thread.
  say("waiting dialog0");
  say(std::string("dialog0 ") + (platform.show_message_and_wait({"启动前", "循环之前的对话框",
                                                                  DialogLevel::kWarning, "", "", nullptr})
                                     ? "true" : "false"));
  auto app = build(platform, "com.corvinade.probe");
  RunHooks hooks;
  hooks.on_event = [](App&, RunEvent& event) { say("event " + event_name(event)); };
  hooks.setup = [&platform](App& app) -> Result<void> {
    auto made = open_plain_window(app);
    if (!made.ok()) return fail(made.error());
    app.spawn_blocking([&platform, &app] {
      auto parent = app.window("main");
      // A window closed right before a modal dialog appears still goes away while it is shown.
      auto loaded = std::make_shared<std::promise<void>>();
      WindowOptions extra;
      extra.label = "extra";
      extra.url = app.asset_url("/plain.html");
      extra.title = "额外窗口";
      extra.hooks.page_load = [loaded](PageLoad load, const std::string&) {
        if (load == PageLoad::kFinished) {
          try {
            loaded->set_value();
          } catch (const std::future_error&) {
          }
        }
      };
      extra.hooks.window_event = [](WindowEvent event) {
        if (event == WindowEvent::kDestroyed) say("extra destroyed");
      };
      auto extra_window = app.create_window(std::move(extra));
      if (extra_window.ok()) loaded->get_future().wait();
      struct Case {
        const char* name;
        MessageDialog dialog;
      };
      const Case cases[] = {
          {"dialog1", {"确认标题", "第一行 <b>不是标记</b> %s", DialogLevel::kInfo, "好的", "不要",
                       parent}},
          {"dialog2", {"确认标题", "按 Escape 关闭", DialogLevel::kWarning, "好的", "不要",
                       parent}},
          {"dialog3", {"错误标题", "只有一个按钮", DialogLevel::kError, "", "", nullptr}},
      };
      for (const auto& c : cases) {
        say(std::string("waiting ") + c.name);
        bool answer = false;
        if (std::string(c.name) == "dialog1" && extra_window.ok()) {
          // As a failed start does it: on the main thread, close a window, then show a dialog at
          // once; the answer comes back through the callback.
          std::promise<bool> shown;
          app.run_on_main([&] {
            (void)(*extra_window)->close();
            platform.show_message(c.dialog, [&shown](bool confirmed) { shown.set_value(confirmed); });
          });
          answer = shown.get_future().get();
        } else {
          answer = platform.show_message_and_wait(c.dialog);
        }
        say(std::string(c.name) + " " + (answer ? "true" : "false"));
      }
      auto folder_text = [](const std::optional<FolderChoice>& choice) {
        if (!choice) return std::string("none");
        if (choice->path) return "path=" + choice->path->string();
        return "uri=" + choice->uri.value_or("");
      };
      for (const char* name : {"folder1", "folder2"}) {
        say(std::string("waiting ") + name);
        std::promise<std::string> picked;
        platform.pick_folder({"选择工作目录", parent}, [&](std::optional<FolderChoice> choice) {
          picked.set_value(folder_text(choice));
        });
        say(std::string(name) + " " + picked.get_future().get());
      }
      // An update offer and a folder choice open at the same time, each answered by itself.
      std::promise<void> offer_done, folder_done;
      say("waiting together");
      platform.show_message({"发现新版本 9.9.9", "同时打开的提示", DialogLevel::kInfo, "更新", "稍后",
                             parent},
                            [&](bool confirmed) {
                              say(std::string("together offer ") + (confirmed ? "true" : "false"));
                              offer_done.set_value();
                            });
      platform.pick_folder({"选择工作目录", parent}, [&](std::optional<FolderChoice> choice) {
        say("together folder " + folder_text(choice));
        folder_done.set_value();
      });
      offer_done.get_future().wait();
      folder_done.get_future().wait();
      app.exit(7);
    });
    return ok();
  };
  app->run(std::move(hooks));
  std::abort();  // run never returns
}

// ---------------------------------------------------------------------------------------------

[[noreturn]] void instance_mode(Platform& platform, const std::string& identifier,
                                const std::vector<std::string>& args) {
  if (!platform.claim_single_instance(identifier, args)) {
    say("handed-over");
    std::exit(0);
  }
  say("claimed");
  auto app = build(platform, identifier);
  RunHooks hooks;
  hooks.on_event = [](App& app, RunEvent& event) {
    say("event " + event_name(event) + (app.on_main_thread() ? "" : " off-main"));
  };
  hooks.second_instance = [](App&, const std::vector<std::string>& args, const std::string& cwd) {
    Json list = Json::array();
    for (const auto& a : args) list.push_back(a);
    say("second args=" + json_compact(list) + " cwd=" + cwd);
  };
  app->run(std::move(hooks));
  std::abort();  // run never returns
}

// ---------------------------------------------------------------------------------------------

[[noreturn]] void menu_mode(Platform& platform, bool prevent) {
  auto app = build(platform, "com.corvinade.probe");
  RunHooks hooks;
  hooks.on_event = [prevent](App&, RunEvent& event) {
    say("event " + event_name(event));
    if (prevent && event.kind == RunEventKind::kExitRequested) event.exit_request->prevent();
  };
  hooks.setup = [](App& app) -> Result<void> {
    std::vector<MenuItem> menu = {
        MenuItem::submenu("橙川灵匣", {MenuItem::standard_item(StandardItem::kAbout, "关于橙川灵匣"),
                                     MenuItem::separator(),
                                     MenuItem::standard_item(StandardItem::kQuit, "退出橙川灵匣")}),
        MenuItem::submenu("文件", {MenuItem::standard_item(StandardItem::kCloseWindow, "关闭窗口")}),
        MenuItem::submenu("运行", {MenuItem::custom("devtools", "开发者工具", "CmdOrCtrl+Alt+I")}),
        MenuItem::submenu("查看", {MenuItem::custom("reload", "重新加载", "CmdOrCtrl+R"),
                                 MenuItem::separator(),
                                 MenuItem::custom("zoom-reset", "实际大小", "CmdOrCtrl+0"),
                                 MenuItem::custom("zoom-in", "放大", "CmdOrCtrl+Plus"),
                                 MenuItem::custom("zoom-out", "缩小", "CmdOrCtrl+Minus")}),
    };
    // The menu comes before the window, as in the shell.
    auto set = app.set_menu(std::move(menu), [&app](const std::string& id) {
      say("menu " + id + (app.on_main_thread() ? "" : " off-main"));
      if (id == "devtools") {
        auto window = app.window("main");
        auto open = window->devtools_open();
        (void)window->set_devtools_open(!(open.ok() && *open));
        say(std::string("devtools ") + (open.ok() && *open ? "closing" : "opening"));
      }
    });
    if (!set.ok()) return fail(set.error());
    auto made = open_plain_window(app);
    if (!made.ok()) return fail(made.error());
    return ok();
  };
  app->run(std::move(hooks));
  std::abort();  // run never returns
}

// ---------------------------------------------------------------------------------------------

// First life: claims the slot, then restarts from a worker thread once the loop runs. Second life
// (same process id, same arguments): claims the slot again and ends with status 0.
[[noreturn]] void restart_mode(Platform& platform, const std::vector<std::string>& args) {
  const char* life_text = std::getenv("PROBE_LIFE");
  const int life = life_text != nullptr ? std::atoi(life_text) : 1;
  Json list = Json::array();
  for (const auto& a : args) list.push_back(a);
  say("life " + std::to_string(life) + " pid=" + std::to_string(::getpid()) +
      " args=" + json_compact(list));
  const bool claimed = platform.claim_single_instance("com.corvinade.probe-restart", args);
  say(claimed ? "claimed" : "handed-over");
  auto app = build(platform, "com.corvinade.probe-restart");
  RunHooks hooks;
  hooks.on_event = [life](App& app, RunEvent& event) {
    say("event " + event_name(event));
    if (event.kind != RunEventKind::kReady) return;
    if (life >= 2) {
      app.exit(0);
      return;
    }
    app.spawn([&app, life] {
      ::setenv("PROBE_LIFE", std::to_string(life + 1).c_str(), 1);
      app.restart();
    });
  };
  app->run(std::move(hooks));
  std::abort();  // run never returns
}

}  // namespace

// Prints the texts `find` gives on the main thread once it gives any (looked for for at most 60 s,
// then once more after a moment, for lists that fill in), then ends the application with 0, or
// with 3 when nothing showed.
void print_texts_when_shown(App& app,
                            std::optional<std::vector<std::string>> (*find)()) {
  for (int tries = 0; tries < 600; ++tries) {
    auto look = [&app, find] {
      std::promise<std::optional<std::vector<std::string>>> seen;
      auto texts = seen.get_future();
      app.run_on_main([&seen, find] { seen.set_value(find()); });
      return texts.get();
    };
    if (auto found = look()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      for (const auto& text : look().value_or(*found)) say("text " + text);
      say("texts done");
      app.exit(0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  say("nothing shown");
  app.exit(3);
}

// The plain window; the test right-clicks into its page, and the menu's texts are printed.
[[noreturn]] void context_menu_mode(Platform& platform) {
  auto app = build(platform, "com.corvinade.probe");
  RunHooks hooks;
  hooks.setup = [](App& app) -> Result<void> {
    auto made = open_plain_window(app);
    if (!made.ok()) return fail(made.error());
    app.spawn_blocking([&app] { print_texts_when_shown(app, probe::popup_menu_texts); });
    return ok();
  };
  app->run(std::move(hooks));
  std::exit(0);
}

// Shows the folder chooser over a window, prints the texts GTK put into it once it is on screen.
[[noreturn]] void chooser_mode(Platform& platform) {
  auto app = build(platform, "com.corvinade.probe");
  RunHooks hooks;
  hooks.setup = [&platform](App& app) -> Result<void> {
    auto made = open_plain_window(app);
    if (!made.ok()) return fail(made.error());
    platform.pick_folder({"选择工作目录", *made}, [](std::optional<FolderChoice>) {});
    app.spawn_blocking([&app] { print_texts_when_shown(app, probe::folder_chooser_texts); });
    return ok();
  };
  app->run(std::move(hooks));
  std::exit(0);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: platform_probe window|dialog|instance ID [ARGS]|menu\n");
    return 2;
  }
  auto platform = vantoro::platform::make_platform_with_assets(argc, argv, probe_assets);
  const std::string mode = argv[1];
  if (mode == "window") window_mode(*platform);
  if (mode == "two-windows") two_windows_mode(*platform);
  if (mode == "dialog") dialog_mode(*platform);
  if (mode == "long-dialog") long_dialog_mode(*platform);
  if (mode == "chooser") chooser_mode(*platform);
  if (mode == "context-menu") context_menu_mode(*platform);
  if (mode == "instance" && argc >= 3) {
    instance_mode(*platform, argv[2], std::vector<std::string>(argv + 3, argv + argc));
  }
  if (mode == "open" && argc >= 3) {
    auto opened = platform->open_url(argv[2]);
    say(opened.ok() ? std::string("open ok") : "open failed " + opened.error());
    return 0;
  }
  if (mode == "restart") restart_mode(*platform, std::vector<std::string>(argv + 1, argv + argc));
  if (mode == "menu") menu_mode(*platform, argc >= 3 && std::string(argv[2]) == "--prevent");
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
