// Shared pieces of the boot-flow tests: a stand-in gateway on 127.0.0.1 that answers the settings
// request, and a real child process to play the gateway's process handle.
#pragma once

#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "process/child.h"
#include "tests/support/fake_platform.h"
#include "tests/support/loopback_server.h"

namespace vantoro::testing {

/// Answers GET /local/settings with an empty settings object (no origins: the mode page).
class StandInGateway {
 public:
  StandInGateway() {
    server_.server().Get("/local/settings", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
    started_ = server_.start();
  }
  bool started() const { return started_; }
  std::string base() const { return server_.base(); }

 private:
  LoopbackServer<httplib::Server> server_;
  bool started_ = false;
};

/// A fake application that lives until the process ends, for tests that start the boot thread: the
/// detached thread may still be leaving when the test is over.
inline FakeApp& lasting_app() {
  static std::vector<std::unique_ptr<FakeApp>> apps;
  apps.push_back(std::make_unique<FakeApp>());
  return *apps.back();
}

/// Runs the app's posted tasks until it was asked to exit, for at most a minute; false if it never was.
inline bool run_until_exit(FakeApp& app) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (app.exit_codes().empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    app.run_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

/// A long "sleep" child to stand for the gateway process; the test stops it (the exit event does).
inline std::unique_ptr<process::Child> sleeper() {
  process::Command command;
  command.program = "sleep";
  command.args = {"600"};
  auto child = process::spawn(command);
  return child.ok() ? std::move(child).value() : nullptr;
}

/// True while Core holds a gateway process handle.
template <class CorePtr>
bool holds_child(const CorePtr& core) {
  return core->child.with([](const auto& child) { return child != nullptr; });
}

/// True while `pid` exists and is not a zombie.
inline bool process_alive(int pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  char buf[512] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  const std::string stat(buf, n);
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace vantoro::testing
