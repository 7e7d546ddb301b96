// Tests only: a process launcher that records every command and answers from a script, for unit
// tests that check which programs were started with which arguments, in which order. The
// real-process tests keep using the real launcher.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process/child.h"

namespace vantoro::testing {

/// A child that has already ended with `status`; owns no process.
class EndedChild final : public process::Child {
 public:
  EndedChild(int pid, process::ExitStatus status) : pid_(pid), status_(status) {}
  int pid() const override { return pid_; }
  std::optional<process::UniqueFd> take_stdout() override { return std::nullopt; }
  std::optional<process::UniqueFd> take_stderr() override { return std::nullopt; }
  Result<std::optional<process::ExitStatus>> try_wait() override { return std::optional(status_); }
  Result<process::ExitStatus> wait() override { return status_; }
  Result<void> kill() override { return ok(); }

 private:
  int pid_;
  process::ExitStatus status_;
};

class RecordingLauncher final : public process::Launcher {
 public:
  /// The answer to the next run(): its output, or a failure text.
  void answer_run(process::Output output) {
    std::lock_guard<std::mutex> lock(mutex_);
    runs_.push_back(std::move(output));
  }
  void fail_next(std::string error) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.push_back(std::move(error));
  }

  Result<std::unique_ptr<process::Child>> spawn(const process::Command& command) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto error = record(command)) return fail(std::move(*error));
    return std::unique_ptr<process::Child>(
        std::make_unique<EndedChild>(next_pid_++, process::ExitStatus{true, 0, 0}));
  }

  Result<process::Output> run(process::Command command) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto error = record(command)) return fail(std::move(*error));
    if (runs_.empty()) return process::Output{process::ExitStatus{true, 0, 0}, {}, {}};
    process::Output output = std::move(runs_.front());
    runs_.pop_front();
    return output;
  }

  std::vector<process::Command> commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  /// Each command as one line: program, then the arguments, separated by spaces.
  std::vector<std::string> command_lines() const {
    std::vector<std::string> out;
    for (const auto& c : commands()) {
      std::string line = c.program;
      for (const auto& a : c.args) line += " " + a;
      out.push_back(std::move(line));
    }
    return out;
  }

 private:
  // Keeps `command`; the next scripted failure, if any. The caller holds the lock.
  std::optional<std::string> record(const process::Command& command) {
    commands_.push_back(command);
    if (failures_.empty()) return std::nullopt;
    std::string error = std::move(failures_.front());
    failures_.pop_front();
    return error;
  }

  mutable std::mutex mutex_;
  std::deque<process::Output> runs_;
  std::deque<std::string> failures_;
  std::vector<process::Command> commands_;
  int next_pid_ = 4242;
};

}  // namespace vantoro::testing
