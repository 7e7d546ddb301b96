// Tests only: a stand-in for the gateway on 127.0.0.1 (cpp-httplib on a free port) that answers
// each path with a configured status and body and records every request it got.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantoro::window::testing {

struct SeenRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent, query included
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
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
      {
        std::lock_guard<std::mutex> lock(mutex_);
        SeenRequest seen{req.method, req.path, req.target, {}, req.body};
        for (const auto& [name, value] : req.headers) seen.headers.emplace(name, value);
        seen_.push_back(std::move(seen));
        auto it = answers_.find(req.method + " " + req.path);
        if (it != answers_.end()) answer = it->second;
      }
      res.status = answer.status;
      if (!answer.location.empty()) res.set_header("Location", answer.location);
      res.set_content(answer.body, answer.content_type);
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~GatewayStub() {
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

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
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, StubAnswer> answers_;
  std::vector<SeenRequest> seen_;
};

}  // namespace vantoro::window::testing
