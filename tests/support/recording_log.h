// Tests only: a log sink that keeps every line in memory, and installing a sink for one scope.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/log.h"

namespace vantoro::testing {

/// Installs `sink` as the log sink until the end of the scope, then puts the earlier one back.
class ScopedLogSink {
 public:
  explicit ScopedLogSink(std::shared_ptr<LogSink> sink) : before_(exchange_log_sink(std::move(sink))) {}
  ~ScopedLogSink() { exchange_log_sink(std::move(before_)); }
  ScopedLogSink(const ScopedLogSink&) = delete;
  ScopedLogSink& operator=(const ScopedLogSink&) = delete;

 private:
  std::shared_ptr<LogSink> before_;
};

class RecordingLog final : public LogSink {
 public:
  RecordingLog() = default;
  /// Also appends every event, one per line, to `mirror`: for child processes that wait for a line.
  explicit RecordingLog(std::filesystem::path mirror) : mirror_(std::move(mirror)) {}

  void write(LogKind kind, std::string_view message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool event = kind != LogKind::kDiag;
    (event ? events_ : diags_).emplace_back(message);
    if (kind == LogKind::kUnechoedEvent) unechoed_.emplace_back(message);
    if (event && !mirror_.empty())
      std::ofstream(mirror_, std::ios::app | std::ios::binary) << message << '\n' << std::flush;
  }
  /// The boot-log messages so far, in order, without time stamps.
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  /// The events written to the file alone (their echo left out), in order.
  std::vector<std::string> unechoed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unechoed_;
  }
  /// The diagnostic lines so far.
  std::vector<std::string> diags() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return diags_;
  }
  /// The events that start with `prefix`.
  std::vector<std::string> events_starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& e : events())
      if (std::string_view(e).starts_with(prefix)) out.push_back(e);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
    diags_.clear();
    unechoed_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::filesystem::path mirror_;
  std::vector<std::string> events_, diags_, unechoed_;
};

/// A recording sink installed for the scope of the object (a test fixture member).
struct RecordedLog {
  std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
  ScopedLogSink installed{log};
};

}  // namespace vantoro::testing
