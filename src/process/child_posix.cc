// POSIX implementation of child.h on posix_spawn: every pipe end is close-on-exec, so a child never
// inherits a descriptor meant for another one even when several threads spawn at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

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

  Result<ExitStatus> wait() override {
    if (status_) return *status_;
    int raw = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &raw, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return fail(os_error(errno));
    status_ = decode(raw);
    return *status_;
  }

  Result<void> kill() override {
    // Once reaped, the pid may belong to somebody else.
    if (status_) return ok();
    if (::kill(pid_, SIGKILL) != 0) return fail(os_error(errno));
    return ok();
  }

 private:
  static std::optional<UniqueFd> take(UniqueFd& fd) {
    if (!fd) return std::nullopt;
    return std::optional<UniqueFd>(std::move(fd));
  }

  pid_t pid_;
  UniqueFd out_, err_;
  std::optional<ExitStatus> status_;
};

struct Pipe {
  UniqueFd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(errno));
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

Result<std::unique_ptr<Child>> spawn(const Command& command) {
  if (command.program.empty()) return fail(os_error(ENOENT));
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

  std::vector<std::string> args;
  args.push_back(command.program);
  args.insert(args.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env = child_environment(command);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  bool search = command.program.find('/') == std::string::npos;
  int rc = search ? ::posix_spawnp(&pid, command.program.c_str(), &setup.actions_, &setup.attr_,
                                   argv.data(), envp.data())
                  : ::posix_spawn(&pid, command.program.c_str(), &setup.actions_, &setup.attr_,
                                  argv.data(), envp.data());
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
