// Tests only: an HTTP client that records every request and answers from a script, for unit tests
// that check what was asked for. The loopback-server tests keep using the real client.
#pragma once

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/http_client.h"

namespace vantoro::testing {

class RecordingHttp final : public http::Client {
 public:
  using http::Client::send;
  /// One scripted answer: a response (its body streamed in `chunks` pieces when the caller streams)
  /// or a failure text.
  struct Answer {
    std::optional<http::Response> response;
    std::string error;
    size_t chunk = 4096;
  };

  /// Queues an answer; requests beyond the script fail with "no scripted answer".
  void answer(http::Response response, size_t chunk = 4096) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(Answer{std::move(response), {}, chunk});
  }
  void answer_body(long status, std::string body) {
    http::Response response;
    response.status = status;
    response.body = std::move(body);
    answer(std::move(response));
  }
  void fail_with(std::string error) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(Answer{std::nullopt, std::move(error), 0});
  }

  Result<http::Response> send(const http::Request& request, const http::Streaming* streaming) override {
    Answer next;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
      if (answers_.empty()) return fail("no scripted answer for " + request.url);
      next = std::move(answers_.front());
      answers_.pop_front();
    }
    if (!next.response) return fail(next.error);
    http::Response response = std::move(*next.response);
    if (request.fail_on_http_error && response.status >= 400)
      return fail("The requested URL returned error: " + std::to_string(response.status));
    if (streaming) {
      if (streaming->on_headers && !streaming->on_headers(response)) return fail("aborted by callback");
      if (streaming->on_chunk) {
        std::string_view rest = response.body;
        while (!rest.empty()) {
          const size_t n = std::min(rest.size(), std::min(next.chunk, streaming->chunk_size));
          if (!streaming->on_chunk(rest.substr(0, n))) return fail("aborted by callback");
          rest.remove_prefix(n);
        }
        response.body.clear();
      }
    }
    return response;
  }

  std::vector<http::Request> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<http::Request> requests_;
};

}  // namespace vantoro::testing
