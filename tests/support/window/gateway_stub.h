// Tests only: a stand-in for the gateway on 127.0.0.1 (tests/support/loopback_server.h, a free
// port) that answers each path with a configured status and body and records every request it got.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_server.h"

namespace vantoro::window::testing {

struct SeenRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent, query included
  httplib::Headers headers;  // names compared without regard to case
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

struct StubAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::string location;  // a Location header when not empty (redirects)
};

class GatewayStub {
 public:
  GatewayStub() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      StubAnswer answer{404, R"({"code":404})"};
      std::function<void(const std::string&)> hook;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        SeenRequest seen{req.method, req.path, req.target, {}, req.body};
        for (const auto& [name, value] : req.headers) seen.headers.emplace(name, value);
        seen_.push_back(std::move(seen));
        auto it = answers_.find(req.method + " " + req.path);
        if (it != answers_.end()) answer = it->second;
        hook = on_request_;
      }
      if (hook) hook(req.method + " " + req.path);
      res.status = answer.status;
      if (!answer.location.empty()) res.set_header("Location", answer.location);
      res.set_content(answer.body, answer.content_type);
    };
    server_.server().Get(".*", handler);
    server_.server().Post(".*", handler);
    started_ = server_.start();
  }

  bool started() const { return started_; }
  std::string base() const { return server_.base(); }
  int port() const { return server_.port(); }

  /// Runs `hook` with "METHOD /path" on the server's thread for every request from now on, once
  /// it has been recorded and before it is answered (the gateway ending in mid-answer, say).
  void on_request(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_request_ = std::move(hook);
  }

  /// Answers "METHOD /path" with `answer` from now on.
  void answer(const std::string& route, StubAnswer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[route] = std::move(answer);
  }
  void answer_json(const std::string& route, const std::string& body, int status = 200) {
    answer(route, StubAnswer{status, body});
  }

  std::vector<SeenRequest> seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  std::vector<SeenRequest> seen(const std::string& method, const std::string& path) const {
    std::vector<SeenRequest> out;
    for (auto& r : seen())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }

 private:
  // Last: the server stops (and its handler with it) before the records it writes go.
  mutable std::mutex mutex_;
  std::map<std::string, StubAnswer> answers_;
  std::function<void(const std::string&)> on_request_;
  std::vector<SeenRequest> seen_;
  bool started_ = false;
  vantoro::testing::LoopbackServer<httplib::Server> server_;
};

}  // namespace vantoro::window::testing
