// Child processes: spawn a program directly (never through a shell) with pipes, the null device,
// a working directory and environment changes; check without blocking, wait, kill.
//
// A Child handle owns no process: dropping it neither stops nor waits for the process. One thread may
// wait on a handle while others check it or kill it: the process is reaped once, under the handle's
// lock, so a kill never reaches a process id that has been reaped (and may have been reused).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace vantoro::process {

/// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

enum class Stdio { kInherit, kNull, kPipe };

struct Command {
  std::string program;            // found through PATH when it has no slash
  std::vector<std::string> args;  // without the program itself
  std::optional<std::filesystem::path> cwd;
  /// Changes to the inherited environment, in order: a value sets, nullopt removes.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  Stdio in = Stdio::kNull;
  Stdio out = Stdio::kInherit;
  Stdio err = Stdio::kInherit;
  /// Start the child in a new session, detached from our terminal and process group.
  bool new_session = false;
  /// Send the child SIGTERM when the thread that spawns it ends, and so when this process ends
  /// however it ends (SIGKILL included). Spawn such a child from a thread that lives as long as
  /// the child should. Where the system has no such tie, the spawn fails.
  bool end_with_spawning_thread = false;
};

struct ExitStatus {
  bool exited = false;  // true: `code` is the exit status; false: killed by `signal`
  int code = 0;
  int signal = 0;
  bool success() const { return exited && code == 0; }
};

class Child {
 public:
  virtual ~Child() = default;
  virtual int pid() const = 0;
  /// The read end of the child's stdout or stderr pipe, once; nothing when not piped or taken.
  virtual std::optional<UniqueFd> take_stdout() = 0;
  virtual std::optional<UniqueFd> take_stderr() = 0;
  /// Checks without blocking; reaps the child when it has ended.
  virtual Result<std::optional<ExitStatus>> try_wait() = 0;
  /// Blocks until the child ends and reaps it (or gives the status another thread reaped).
  virtual Result<ExitStatus> wait() = 0;
  /// Sends SIGKILL.
  virtual Result<void> kill() = 0;
};

/// Starts `command`. The failure text is the operating system's error (e.g. "No such file or
/// directory").
Result<std::unique_ptr<Child>> spawn(const Command& command);

struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
};

/// Starts `command` with stdout and stderr captured (stdin null), reads both to the end and waits.
Result<Output> run(Command command);

/// Who starts the shell's child processes: posix_spawn in the shell, a recording fake in unit tests
/// (tests/support/fake_process.h). Implementations are thread-safe.
class Launcher {
 public:
  virtual ~Launcher() = default;
  /// As process::spawn.
  virtual Result<std::unique_ptr<Child>> spawn(const Command& command) = 0;
  /// As process::run.
  virtual Result<Output> run(Command command) = 0;
};

/// The real launcher (process::spawn and process::run); one for the whole process.
Launcher& system_launcher();

}  // namespace vantoro::process
