// Tests only: a process launcher that records every command and answers from a script, for unit
// tests that check which programs were started with which arguments, in which order, and a child
// whose output the test writes (a stand-in gateway). The real-process tests keep using the real
// launcher.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

/// A child that runs until the test ends it or it is killed; its standard output and error are
/// real pipes the test writes lines to, so a reader sees them as it would a program's. Thread-safe.
class ScriptedChild final : public process::Child {
 public:
  explicit ScriptedChild(int pid) : pid_(pid) {
    open_pipe(out_read_, out_write_);
    open_pipe(err_read_, err_write_);
  }
  ~ScriptedChild() override { end(process::ExitStatus{false, 0, SIGKILL}); }

  int pid() const override { return pid_; }
  std::optional<process::UniqueFd> take_stdout() override { return take(out_read_); }
  std::optional<process::UniqueFd> take_stderr() override { return take(err_read_); }
  Result<std::optional<process::ExitStatus>> try_wait() override { return status(); }
  Result<process::ExitStatus> wait() override {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [&] { return status_.has_value(); });
    return *status_;
  }
  Result<void> kill() override {
    end(process::ExitStatus{false, 0, SIGKILL});
    return ok();
  }

  /// Writes `line` and a line feed to its standard output (`say`) or error (`complain`); false
  /// once it has ended or the reader has gone.
  bool say(std::string_view line) { return write_line(out_write_, line); }
  bool complain(std::string_view line) { return write_line(err_write_, line); }
  /// Ends it with `status` (the first end counts): both streams close and wait() returns.
  void end(process::ExitStatus status) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_) return;
    status_ = status;
    out_write_ = process::UniqueFd();
    err_write_ = process::UniqueFd();
    ended_.notify_all();
  }
  std::optional<process::ExitStatus> status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }

 private:
  static void open_pipe(process::UniqueFd& read_end, process::UniqueFd& write_end) {
    int fds[2] = {-1, -1};
    if (::pipe(fds) != 0) return;
    for (int fd : fds) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    read_end = process::UniqueFd(fds[0]);
    write_end = process::UniqueFd(fds[1]);
  }
  std::optional<process::UniqueFd> take(process::UniqueFd& fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fd) return std::nullopt;
    return std::move(fd);
  }
  bool write_line(process::UniqueFd& fd, std::string_view line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_ || !fd) return false;
    std::string text = std::string(line) + "\n";
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  const int pid_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<process::ExitStatus> status_;
  process::UniqueFd out_read_, out_write_, err_read_, err_write_;
};

class RecordingLauncher final : public process::Launcher {
 public:
  using SpawnHook = std::function<std::shared_ptr<process::Child>(const process::Command&)>;
  using RunHook = std::function<std::optional<process::Output>(const process::Command&)>;

  /// Each spawn, once recorded, gets the child `make` gives (an EndedChild that exited 0 when it
  /// gives none). `make` runs outside the launcher's lock, on the spawning thread.
  void spawn_with(SpawnHook make) {
    std::lock_guard<std::mutex> lock(mutex_);
    spawn_hook_ = std::move(make);
  }
  /// Each run, once recorded, gets the output `answer` gives, before any scripted answer; a run it
  /// gives none for goes on as without it. Runs outside the launcher's lock.
  void run_with(RunHook answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    run_hook_ = std::move(answer);
  }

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
    SpawnHook hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (auto error = record(command)) return fail(std::move(*error));
      hook = spawn_hook_;
    }
    if (hook) {
      if (auto child = hook(command)) return std::unique_ptr<process::Child>(std::make_unique<Shared>(child));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return std::unique_ptr<process::Child>(
        std::make_unique<EndedChild>(next_pid_++, process::ExitStatus{true, 0, 0}));
  }

  Result<process::Output> run(process::Command command) override {
    RunHook hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (auto error = record(command)) return fail(std::move(*error));
      hook = run_hook_;
    }
    if (hook) {
      if (auto output = hook(command)) return std::move(*output);
    }
    std::lock_guard<std::mutex> lock(mutex_);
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

  // A handle on a child the test keeps too (the launcher's callers own theirs).
  class Shared final : public process::Child {
   public:
    explicit Shared(std::shared_ptr<process::Child> child) : child_(std::move(child)) {}
    int pid() const override { return child_->pid(); }
    std::optional<process::UniqueFd> take_stdout() override { return child_->take_stdout(); }
    std::optional<process::UniqueFd> take_stderr() override { return child_->take_stderr(); }
    Result<std::optional<process::ExitStatus>> try_wait() override { return child_->try_wait(); }
    Result<process::ExitStatus> wait() override { return child_->wait(); }
    Result<void> kill() override { return child_->kill(); }

   private:
    std::shared_ptr<process::Child> child_;
  };

  mutable std::mutex mutex_;
  SpawnHook spawn_hook_;
  RunHook run_hook_;
  std::deque<process::Output> runs_;
  std::deque<std::string> failures_;
  std::vector<process::Command> commands_;
  int next_pid_ = 4242;
};

}  // namespace vantoro::testing
