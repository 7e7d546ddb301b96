// POSIX implementation of child.h on posix_spawn: every pipe end is close-on-exec, so a child never
// inherits a descriptor meant for another one even when several threads spawn at once. A child tied
// to its spawning thread is started with fork and exec instead, because the tie must be made in the
// child before exec, which posix_spawn has no step for.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include "system/descriptors.h"
#include "system/spawning_thread_tie.h"
#include "process/child.h"
#include "process/own_environment.h"

namespace vantoro::process {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

std::string os_error(int err) { return std::system_category().message(err); }

ExitStatus decode(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.exited = true;
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signal = WTERMSIG(raw);
  }
  return s;
}

class PosixChild final : public Child {
 public:
  PosixChild(pid_t pid, UniqueFd out, UniqueFd err)
      : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}

  int pid() const override { return pid_; }

  std::optional<UniqueFd> take_stdout() override { return take(out_); }
  std::optional<UniqueFd> take_stderr() override { return take(err_); }

  Result<std::optional<ExitStatus>> try_wait() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return reap_if_ended();
  }

  Result<ExitStatus> wait() override {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto reaped = reap_if_ended();
        if (!reaped) return fail(reaped.error());
        if (*reaped) return **reaped;
      }
      // Waits without reaping, so that the process id stays ours until the reap under the lock;
      // another thread's try_wait may reap it first, which the next pass sees.
      siginfo_t info{};
      int rc;
      do {
        rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
      } while (rc < 0 && errno == EINTR);
      if (rc < 0 && errno != ECHILD) return fail(os_error(errno));
      if (rc < 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (status_) return *status_;
        return fail(os_error(ECHILD));
      }
    }
  }

  Result<void> kill() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once reaped, the pid may belong to somebody else.
    if (status_) return ok();
    if (::kill(pid_, SIGKILL) != 0) return fail(os_error(errno));
    return ok();
  }

 private:
  // Caller holds the lock.
  Result<std::optional<ExitStatus>> reap_if_ended() {
    if (status_) return std::optional<ExitStatus>(*status_);
    int raw = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &raw, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return fail(os_error(errno));
    if (got == 0) return std::optional<ExitStatus>();
    status_ = decode(raw);
    return std::optional<ExitStatus>(*status_);
  }

  std::optional<UniqueFd> take(UniqueFd& fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fd) return std::nullopt;
    return std::optional<UniqueFd>(std::move(fd));
  }

  const pid_t pid_;
  std::mutex mutex_;
  UniqueFd out_, err_;
  std::optional<ExitStatus> status_;
};

struct Pipe {
  UniqueFd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (system::open_pipe(fds) != 0) return fail(os_error(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The child's environment: the one we inherited (without what this process set for itself) with
// the command's changes applied in order.
std::vector<std::string> child_environment(const Command& command) {
  std::vector<std::string> order;
  std::map<std::string, std::string> values;
  for (std::string& entry : inherited_environment()) {
    auto eq = entry.find('=');
    std::string name = eq == std::string::npos ? entry : entry.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
    if (values.emplace(name, value).second) order.push_back(name);
  }
  for (const auto& [name, value] : command.env) {
    if (value) {
      if (values.insert_or_assign(name, *value).second) order.push_back(name);
    } else {
      values.erase(name);
    }
  }
  std::vector<std::string> env;
  for (const auto& name : order) {
    auto it = values.find(name);
    if (it != values.end()) env.push_back(name + "=" + it->second);
  }
  return env;
}

// The program's argument vector and environment, as the exec calls take them. The pointers point
// into the strings held here.
struct ExecVectors {
  explicit ExecVectors(const Command& command) : env(child_environment(command)) {
    args.push_back(command.program);
    args.insert(args.end(), command.args.begin(), command.args.end());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;

  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

namespace {

// PATH search done before the fork, where allocation is allowed: the program path to exec.
std::optional<std::string> find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/bin:/usr/bin";
  for (;;) {
    const auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (dir.empty()) dir = ".";
    std::string candidate;
    candidate.reserve(dir.size() + 1 + program.size());
    candidate.append(dir).append(1, '/').append(program);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// In the forked child: only async-signal-safe calls until exec. Reports errno through `report`
// and ends when a step fails.
[[noreturn]] void child_fail(int report, int err) {
  ssize_t ignored = ::write(report, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

void move_to(int from, int target, int report) {
  if (from < 0) return;
  if (from == target) {
    if (::fcntl(target, F_SETFD, 0) != 0) child_fail(report, errno);
  } else if (::dup2(from, target) < 0) {
    child_fail(report, errno);
  }
}

Result<std::unique_ptr<Child>> spawn_tied(const Command& command) {
  if (!system::can_tie_to_spawning_thread()) return fail("此系统无法让子进程随启动它的线程结束");
  auto program = find_program(command.program);
  if (!program) return fail(os_error(ENOENT));

  // Everything the child needs is made here, before the fork.
  std::optional<Pipe> out_pipe, err_pipe;
  UniqueFd null_in, null_out, null_err;
  auto open_null = [](int flags, UniqueFd& into) -> Result<void> {
    int fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));
    into = UniqueFd(fd);
    return ok();
  };
  if (command.in != Stdio::kInherit)
    if (auto r = open_null(O_RDONLY, null_in); !r) return fail(r.error());
  auto wire_out = [&](Stdio how, std::optional<Pipe>& pipe, UniqueFd& null) -> Result<void> {
    if (how == Stdio::kNull) return open_null(O_WRONLY, null);
    if (how == Stdio::kPipe) {
      auto made = make_pipe();
      if (!made) return fail(made.error());
      pipe = std::move(made.value());
    }
    return ok();
  };
  if (auto r = wire_out(command.out, out_pipe, null_out); !r) return fail(r.error());
  if (auto r = wire_out(command.err, err_pipe, null_err); !r) return fail(r.error());
  auto report = make_pipe();
  if (!report) return fail(report.error());

  ExecVectors exec(command);
  const std::string cwd = command.cwd ? command.cwd->string() : std::string();
  const int out_fd = out_pipe ? out_pipe->write.get() : null_out.get();
  const int err_fd = err_pipe ? err_pipe->write.get() : null_err.get();
  const int report_fd = report->write.get();
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) return fail(os_error(errno));
  if (pid == 0) {
    // The tie first: should we be killed from here on, the child goes too.
    if (!system::tie_to_spawning_thread(parent)) child_fail(report_fd, ESRCH);
    move_to(null_in.get(), 0, report_fd);
    move_to(out_fd, 1, report_fd);
    move_to(err_fd, 2, report_fd);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) child_fail(report_fd, errno);
    if (command.new_session && ::setsid() < 0) child_fail(report_fd, errno);
    // Default signal handling and nothing blocked, whatever we ignore or mask.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) (void)::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program->c_str(), exec.argv.data(), exec.envp.data());
    child_fail(report_fd, errno);
  }

  // The exec closes the report pipe's write end: nothing read means the program runs.
  report->write = UniqueFd();
  int err = 0;
  ssize_t got;
  do {
    got = ::read(report->read.get(), &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof err)) {
    int raw;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return fail(os_error(err));
  }
  UniqueFd out_read = out_pipe ? std::move(out_pipe->read) : UniqueFd();
  UniqueFd err_read = err_pipe ? std::move(err_pipe->read) : UniqueFd();
  return std::unique_ptr<Child>(new PosixChild(pid, std::move(out_read), std::move(err_read)));
}

}  // namespace

Result<std::unique_ptr<Child>> spawn(const Command& command) {
  if (command.program.empty()) return fail(os_error(ENOENT));
  if (command.end_with_spawning_thread) return spawn_tied(command);
  SpawnSetup setup;
  std::optional<Pipe> out_pipe, err_pipe;

  auto wire = [&](Stdio how, int target, std::optional<Pipe>& pipe, bool child_reads) -> Result<void> {
    switch (how) {
      case Stdio::kInherit:
        return ok();
      case Stdio::kNull: {
        int rc = ::posix_spawn_file_actions_addopen(&setup.actions_, target, "/dev/null",
                                                    child_reads ? O_RDONLY : O_WRONLY, 0);
        if (rc != 0) return fail(os_error(rc));
        return ok();
      }
      case Stdio::kPipe: {
        auto made = make_pipe();
        if (!made) return fail(made.error());
        pipe = std::move(made.value());
        int child_end = child_reads ? pipe->read.get() : pipe->write.get();
        int rc = ::posix_spawn_file_actions_adddup2(&setup.actions_, child_end, target);
        if (rc != 0) return fail(os_error(rc));
        return ok();
      }
    }
    return ok();
  };

  // A piped stdin is not offered by the interface's users; treat it like the null device.
  std::optional<Pipe> in_pipe;
  if (auto r = wire(command.in == Stdio::kPipe ? Stdio::kNull : command.in, 0, in_pipe, true); !r)
    return fail(r.error());
  if (auto r = wire(command.out, 1, out_pipe, false); !r) return fail(r.error());
  if (auto r = wire(command.err, 2, err_pipe, false); !r) return fail(r.error());

  if (command.cwd) {
    int rc = ::posix_spawn_file_actions_addchdir_np(&setup.actions_, command.cwd->c_str());
    if (rc != 0) return fail(os_error(rc));
  }

  // The child starts with default signal handling and nothing blocked, whatever we ignore or mask.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&setup.attr_, &all);
  ::posix_spawnattr_setsigmask(&setup.attr_, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (command.new_session) flags |= POSIX_SPAWN_SETSID;
  ::posix_spawnattr_setflags(&setup.attr_, flags);

  ExecVectors exec(command);

  pid_t pid = 0;
  bool search = command.program.find('/') == std::string::npos;
  int rc = search ? ::posix_spawnp(&pid, command.program.c_str(), &setup.actions_, &setup.attr_,
                                   exec.argv.data(), exec.envp.data())
                  : ::posix_spawn(&pid, command.program.c_str(), &setup.actions_, &setup.attr_,
                                  exec.argv.data(), exec.envp.data());
  if (rc != 0) return fail(os_error(rc));

  UniqueFd out_read = out_pipe ? std::move(out_pipe->read) : UniqueFd();
  UniqueFd err_read = err_pipe ? std::move(err_pipe->read) : UniqueFd();
  // The write ends close here, when the pipes go out of scope: only the child holds them now.
  return std::unique_ptr<Child>(new PosixChild(pid, std::move(out_read), std::move(err_read)));
}

Result<Output> run(Command command) {
  command.in = Stdio::kNull;
  command.out = Stdio::kPipe;
  command.err = Stdio::kPipe;
  auto spawned = spawn(command);
  if (!spawned) return fail(spawned.error());
  auto& child = *spawned.value();
  UniqueFd out = *child.take_stdout();
  UniqueFd err = *child.take_stderr();

  Output result;
  // Read both streams together so that a child filling one pipe never blocks on it while we wait
  // on the other.
  std::string read_error;
  while (out || err) {
    pollfd fds[2];
    int n = 0;
    int out_index = -1, err_index = -1;
    if (out) { out_index = n; fds[n++] = {out.get(), POLLIN, 0}; }
    if (err) { err_index = n; fds[n++] = {err.get(), POLLIN, 0}; }
    int ready = ::poll(fds, n, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      read_error = os_error(errno);
      break;
    }
    auto drain = [&](int index, UniqueFd& fd, std::string& into) {
      if (index < 0 || fds[index].revents == 0) return;
      char buf[65536];
      ssize_t got = ::read(fd.get(), buf, sizeof buf);
      if (got > 0) {
        into.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        if (got < 0 && read_error.empty()) read_error = os_error(errno);
        fd = UniqueFd();
      }
    };
    drain(out_index, out, result.out);
    drain(err_index, err, result.err);
  }
  out = UniqueFd();
  err = UniqueFd();
  auto status = child.wait();
  if (!status) return fail(status.error());
  if (!read_error.empty()) return fail(read_error);
  result.status = status.value();
  return result;
}

namespace {

class SystemLauncher final : public Launcher {
 public:
  Result<std::unique_ptr<Child>> spawn(const Command& command) override { return process::spawn(command); }
  Result<Output> run(Command command) override { return process::run(std::move(command)); }
};

}  // namespace

Launcher& system_launcher() {
  static SystemLauncher* const launcher = new SystemLauncher();
  return *launcher;
}

}  // namespace vantoro::process
