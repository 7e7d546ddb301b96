// The web engine's reading of URLs against the shell's, in a real web view, for
// tests/e2e/test_window_url_readings.py.
//
//   url_probe CASES.json
//
// CASES.json is a JSON array of [input, base-or-null]. A page served from a loopback server reads
// each with the engine's own `new URL(input, base)` and posts back href, protocol, hostname and
// port. For each URL the engine reads, the probe parses the engine's href with the shell's parser
// and compares scheme, host and port with the engine's own; and it asks the navigation policy's
// guard (`url::reads_as_written`), which must let through exactly the URLs both read alike. It
// prints "differ ..." for each URL the two read otherwise, "guard-wrong ..." for each answer of the
// guard that does not match, then "readings N engine-urls E agree A differ D guard-wrong G
// shell-only S" (S: inputs the shell reads as URLs and the engine does not) and ends.
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/json_text.h"
#include "platform/factory.h"
#include "platform/platform.h"
#include "tests/e2e/probe_support.h"
#include "url/url.h"
#include "tests/support/url/conformance_data.h"

namespace {

using namespace vantoro;

using probe::say;

constexpr const char* kPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>地址解析</title></head><body><script>
fetch('/cases').then(function (r) { return r.json(); }).then(function (cases) {
  var out = cases.map(function (c) {
    try {
      var u = c[1] === null ? new URL(c[0]) : new URL(c[0], c[1]);
      return [u.href, u.protocol, u.hostname, u.port];
    } catch (e) {
      return null;
    }
  });
  return fetch('/results', {method: 'POST', body: JSON.stringify(out)});
}).then(function () { document.title = 'posted'; },
        function (e) { document.title = 'failed ' + e; });
</script></body></html>)";

std::string show(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Compares the engine's readings with the shell's and prints what the test reads.
void judge(const Json& cases, const Json& readings) {
  if (!readings.is_array() || readings.size() != cases.size()) {
    say("readings malformed");
    std::exit(1);
  }
  size_t engine_urls = 0, agree = 0, differ = 0, guard_wrong = 0, shell_only = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Json& r = readings[i];
    if (r.is_null()) {  // the engine reads no URL: nothing it could load
      std::optional<url::Url> base;
      if (cases[i][1].is_string()) {
        auto parsed = url::Url::parse(cases[i][1].get<std::string>());
        if (parsed.ok()) base = std::move(*parsed);
      }
      if ((!cases[i][1].is_string() || base) &&
          url::Url::can_parse(cases[i][0].get<std::string>(), base ? &*base : nullptr)) {
        ++shell_only;
      }
      continue;
    }
    ++engine_urls;
    const std::string href = r[0].get<std::string>();
    std::string scheme = r[1].get<std::string>();
    if (!scheme.empty() && scheme.back() == ':') scheme.pop_back();
    const std::string host = r[2].get<std::string>();
    const std::string port = r[3].get<std::string>();
    auto shell = url::Url::parse(href);
    const bool alike = shell.ok() && shell->scheme() == scheme &&
                       shell->host().value_or("") == host &&
                       (shell->port() ? std::to_string(*shell->port()) : std::string()) == port;
    if (alike) {
      ++agree;
    } else {
      ++differ;
      say("differ " + show(cases[i]) + " engine " + show(r) + " shell " +
          (shell.ok() ? show(Json(shell->href())) : std::string("failure")));
    }
    // The guard sees what the navigation hook sees: the engine's href and the shell's reading.
    const bool let_through = shell.ok() && url::reads_as_written(*shell, href);
    if (let_through != alike) {
      ++guard_wrong;
      say("guard-wrong " + show(cases[i]) + " engine " + show(r) +
          (let_through ? " let through" : " refused"));
    }
  }
  say("readings " + std::to_string(cases.size()) + " engine-urls " + std::to_string(engine_urls) +
      " agree " + std::to_string(agree) + " differ " + std::to_string(differ) + " guard-wrong " +
      std::to_string(guard_wrong) + " shell-only " + std::to_string(shell_only));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: url_probe CASES.json\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The page gets the file as it is; the probe reads lone surrogates as U+FFFD, as URL does.
  const std::string cases_text = text.str();
  auto cases = url::read_url_test_data(argv[1]);
  if (!cases.ok()) {
    std::fprintf(stderr, "cases unreadable: %s\n", cases.error().c_str());
    return 2;
  }
  const Json all = std::move(*cases);

  auto server = std::make_shared<httplib::Server>();
  server->Get("/readings.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kPage, "text/html; charset=utf-8");
  });
  server->Get("/cases", [cases_text](const httplib::Request&, httplib::Response& res) {
    res.set_content(cases_text, "application/json");
  });
  server->Post("/results", [all](const httplib::Request& req, httplib::Response& res) {
    std::string parse_error;
    auto readings = json_parse(req.body, &parse_error);
    res.set_content("{}", "application/json");
    if (!readings) {
      say("readings unreadable " + parse_error);
      std::exit(1);
    }
    judge(all, *readings);
    std::exit(0);
  });
  const int port = probe::serve_in_background(server);
  const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/readings.html";

  auto platform = platform::make_platform_with_assets(argc, argv, [](std::string_view) {
    return std::optional<config::Asset>();
  });
  config::AppConfig config;
  config.product_name = "橙川灵匣";
  config.version = "2.0.0";
  config.identifier = "com.corvinade.urlprobe";
  auto app = platform->build_app(config);
  if (!app.ok()) {
    say("build failed " + app.error());
    return 2;
  }
  platform::RunHooks hooks;
  hooks.setup = [page](platform::App& app) -> Result<void> {
    platform::WindowOptions options;
    options.label = "main";
    options.url = page;
    options.title = "地址解析";
    options.width = 400;
    options.height = 300;
    options.hooks.title_changed = [](const std::string& title) {
      if (title.rfind("failed", 0) == 0) say("page " + title);
    };
    auto made = app.create_window(std::move(options));
    if (!made.ok()) return fail(made.error());
    return ok();
  };
  (*app)->run(std::move(hooks));
  return 1;
}
