// What a larger organisation costs the main window: compiling its content rules with WebKit's own
// filter store at 20, 200, 1000 and 5000 known hosts, the shell's list against the former one (two
// rules a host, with and without user information), and the work a settings answer with 5000
// origins starts (parse, the unloadable hosts, the render hook's script, one navigation's
// known-host check) against parsing the same answer alone.
//
// The store compiles in this process and needs no display. Run: build/bench/content_rules_bench [runs]
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "platform/webkit/content_rules.h"
#include "runtime/gateway_client.h"
#include "url/url.h"
#include "window/url_functions.h"
#include "window/view_state.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantoro::Json;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's samples in order. The list must not be empty. An
// even count gives the upper of the two middle values: with 4 samples it reads index 2, the third
// smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Returns n + 1 names: the command host comes first, then app0 to app(n-1).
std::vector<std::string> hosts(int n) {
  std::vector<std::string> out{"command.vantoro.local"};
  for (int i = 0; i < n; ++i) out.push_back("app" + std::to_string(i) + ".corp.example.cn");
  return out;
}

// The former list: the same rules with two per host (one with user information, one without).
std::string former_rules(const std::string& cookie_origin, const std::vector<std::string>& blocked,
                         const std::vector<std::string>& documents) {
  using vantoro::platform::webkit::url_filter_literal;
  Json rules = Json::array();
  // With documents_only the trigger matches document loads alone, so images or scripts from the
  // same host are not blocked by that rule.
  auto rule = [&rules](std::string filter, const char* action, bool documents_only) {
    Json trigger = Json::object({{"url-filter", std::move(filter)}});
    if (documents_only) trigger["resource-type"] = Json::array({"document"});
    rules.push_back(Json::object({{"trigger", trigger}, {"action", Json::object({{"type", action}})}}));
  };
  auto host_rules = [&rule](const std::string& host, const char* action, bool documents_only) {
    // The literal is followed by optional dots, so a host written with a trailing dot still
    // matches. The closing [:/] makes the name end there, so a longer name that merely starts with
    // this host does not match.
    const std::string literal = url_filter_literal(host) + "\\.*";
    rule("^[^:/]+://" + literal + "[:/]", action, documents_only);
    rule("^[^:/]+://[^/]*@" + literal + "[:/]", action, documents_only);
  };
  host_rules("127.0.0.1", "block-cookies", false);
  // Order matters here. ignore-previous-rules cancels only what stands above it, so the cookie
  // block must come first and the host blocks after. For 20 app hosts the list has 2 + 2 + 2 + 40
  // = 46 rules.
  rule("^" + url_filter_literal(cookie_origin) + "/", "ignore-previous-rules", false);
  rule("^ws://127\\.0\\.0\\.1:8787/", "ignore-previous-rules", false);
  for (const auto& h : blocked) host_rules(h, "block", false);
  // A host that is already blocked outright gets no document rule. In this bench that drops the
  // command host, which is in both lists.
  for (const auto& h : documents)
    if (std::find(blocked.begin(), blocked.end(), h) == blocked.end()) host_rules(h, "block", true);
  return vantoro::json_compact(rules);
}

// Shared by compile_once and its completion callback. It sits on compile_once's stack, which works
// because that function does not return until the callback has quit the loop.
struct Compile {
  GMainLoop* loop;
  WebKitUserContentFilterStore* store;
  bool ok = false;
  std::string error;
};

// One compile of `source` in a fresh folder, in milliseconds; exits on a compile error.
double compile_once(const std::string& source, const std::string& folder) {
  Compile c{g_main_loop_new(nullptr, FALSE), webkit_user_content_filter_store_new(folder.c_str())};
  GBytes* bytes = g_bytes_new(source.data(), source.size());
  const auto start = Clock::now();
  // The save is asynchronous and its callback is dispatched by the main loop started below, so the
  // measured time covers the whole compile and store, plus the loop's own dispatch.
  webkit_user_content_filter_store_save(
      c.store, "bench", bytes, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* c = static_cast<Compile*>(data);
        GError* error = nullptr;
        // A non-null filter is a reference owned here, so it is released below; only success or
        // the error text outlives the callback.
        WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(c->store, result, &error);
        c->ok = filter != nullptr;
        if (error) c->error = error->message;
        g_clear_error(&error);
        if (filter) webkit_user_content_filter_unref(filter);
        g_main_loop_quit(c->loop);
      },
      &c);
  g_main_loop_run(c.loop);
  const double took = ms_since(start);
  g_bytes_unref(bytes);
  g_object_unref(c.store);
  g_main_loop_unref(c.loop);
  if (!c.ok) {
    std::fprintf(stderr, "compile failed: %s\n", c.error.c_str());
    std::exit(1);
  }
  return took;
}

// runs must be at least 1, since median reads an element; main clamps it.
double timed(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(ms_since(start));
  }
  return median(times);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number becomes 0 through atoi and is then raised to 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // g_mkdtemp fills in the X's in place and returns this same buffer, so it must be a writable
  // array and outlive every use of root.
  char tmpl[] = "/tmp/content-rules-bench-XXXXXX";
  const char* root = g_mkdtemp(tmpl);
  if (!root) return 1;
  const std::string cookie = "http://127.0.0.1:8787";

  std::printf("content rules compiled by WebKitUserContentFilterStore (median of %d, ms)\n", runs);
  std::printf("%6s %7s %9s %9s %7s %9s\n", "hosts", "rules", "shell", "former", "ratio", "list ms");
  // Never reset between sizes, so no compile finds an earlier result in its folder: 5 runs use
  // folders 0 to 39.
  int folder = 0;
  for (int n : {20, 200, 1000, 5000}) {
    const auto known = hosts(n);
    std::string shell;
    const double build = timed(runs, [&] {
      shell = vantoro::platform::webkit::content_rules(cookie, {"command.vantoro.local"}, known);
    });
    const std::string former = former_rules(cookie, {"command.vantoro.local"}, known);
    std::vector<double> a, b;
    // The two lists alternate, so a slow spell on the machine tends to touch both medians.
    for (int i = 0; i < runs; ++i) {
      a.push_back(compile_once(shell, std::string(root) + "/" + std::to_string(folder++)));
      b.push_back(compile_once(former, std::string(root) + "/" + std::to_string(folder++)));
    }
    const double sa = median(a), sb = median(b);
    // The rule count is that of the shell's list, and a ratio below 1 means it compiled faster
    // than the former one.
    std::printf("%6d %7zu %9.1f %9.1f %7.2f %9.2f\n", n, Json::parse(shell).size(), sa, sb, sa / sb, build);
  }

  // The settings answer with 5000 origins.
  Json origins = Json::array();
  for (int i = 0; i < 5000; ++i)
    origins.push_back(Json::object({{"origin", "https://app" + std::to_string(i) + ".corp.example.cn"},
                                    {"name", "应用 " + std::to_string(i)}}));
  const std::string body = vantoro::json_compact(
      Json::object({{"code", 0}, {"data", Json::object({{"DefaultOrigin", ""}, {"Origins", origins}})}}));
  const double parse = timed(runs, [&] { (void)Json::parse(body); });
  vantoro::window::ViewState view;
  // Also fills view, which the measurements below read, so this step has to run before them.
  const double snapshot = timed(runs, [&] {
    auto s = vantoro::runtime::snapshot_of(Json::parse(body));
    view.origins = s.origins;
  });
  std::size_t count = 0;
  const double unloadable = timed(runs, [&] { count = vantoro::window::unloadable_hosts(view).size(); });
  std::size_t script = 0;
  const double hook = timed(runs, [&] {
    const Json o = view.origins;
    script = ("window.renderEnterpriseOrigins(" + vantoro::json_compact(o) + ")").size();
  });
  // Names the final origin pushed above, the longest way for a front-to-back search that succeeds;
  // the next URL matches no entry.
  auto last = vantoro::url::Url::parse("https://app4999.corp.example.cn/x").value();
  auto none = vantoro::url::Url::parse("https://elsewhere.example.com/x").value();
  const double known_hit = timed(runs, [&] { (void)vantoro::window::known_app_host(view, last); });
  const double known_miss = timed(runs, [&] { (void)vantoro::window::known_app_host(view, none); });
  std::printf("\nsettings answer with 5000 origins (%zu bytes), median ms; peer: parsing the answer alone\n",
              body.size());
  std::printf("  parse alone (peer)             %8.2f\n", parse);
  // This figure includes the parse itself, so 1.50x would mean half a parse of extra work. The
  // rows below leave the parse out.
  std::printf("  parse + snapshot + view        %8.2f  %6.2fx\n", snapshot, snapshot / parse);
  std::printf("  unloadable hosts (%zu)       %8.2f  %6.2fx\n", count, unloadable, unloadable / parse);
  std::printf("  render hook script (%zu B) %8.2f  %6.2fx\n", script, hook, hook / parse);
  std::printf("  known host, last of 5000       %8.2f  %6.2fx  (each navigation)\n", known_hit, known_hit / parse);
  std::printf("  known host, none of 5000       %8.2f  %6.2fx  (each navigation)\n", known_miss, known_miss / parse);
  const std::string cleanup = std::string("rm -rf ") + root;
  // A failed removal makes the exit status 1 even though the results have been printed.
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
