/*
 * Decides whether the gateway port can be used, and clears it on request. The loop in run() trusts
 * only bind_test() to call the port free; lsof and ps merely supply the names for the dialog and
 * the pids to kill. On a conflict, find_listeners() turns lsof output into pids with command
 * lines, dialog_text() shows them, and kill_list() with kill_all() ends them before the next test.
 * Nothing is cached between passes, so each one starts from a fresh bind and a fresh listing.
 */
#include "startup/preflight.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "common/text.h"
#include "config/app_config.h"
#include "platform/platform.h"
#include "system/descriptors.h"
#include "process/child.h"
#include "common/log.h"
#include "startup/fatal.h"

namespace vantoro {
namespace {

constexpr std::string_view kUnknownProcess = "未知进程";

// The trimmed standard output of a tool that ran and exited with status 0; nothing otherwise.
std::optional<std::string> tool_output(process::Launcher& launcher, const std::string& program,
                                       std::vector<std::string> args) {
  process::Command command;
  command.program = program;
  command.args = std::move(args);
  auto out = launcher.run(std::move(command));
  if (!out.ok() || !out->status.success()) return std::nullopt;
  return trim_unicode(utf8_lossy(out->out));
}

// The callers pass fields with a trailing "=", such as "args=", which makes ps leave out the
// header line, so the whole output is the value. Empty output counts as unknown too, so the result
// is never an empty string.
std::string ps_field(process::Launcher& launcher, const std::string& ps, uint32_t pid, const char* field) {
  auto text = tool_output(launcher, ps, {"-p", std::to_string(pid), "-o", field});
  if (!text || text->empty()) return std::string(kUnknownProcess);
  return *text;
}

}  // namespace

bool names_product(std::string_view command) {
  return command.find("Vantoro") != std::string_view::npos ||
         command.find(config::kProductName) != std::string_view::npos;
}

Preflight::Preflight(platform::Platform& platform, uint16_t port, PreflightTools tools, uint32_t self)
    : platform_(platform),
      port_(port),
      tools_(std::move(tools)),
      self_(self != 0 ? self : static_cast<uint32_t>(::getpid())) {}

BindTest Preflight::bind_test() const {
  const int fd = system::open_socket(AF_INET, SOCK_STREAM);
  if (fd < 0) return {BindTest::State::kError, std::system_category().message(errno)};
  // Without SO_REUSEADDR, connections of an ended gateway still in TIME_WAIT could make bind fail
  // although nobody listens. A live listener on the address still causes EADDRINUSE.
  const int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  BindTest result;
  // listen is part of the test: on Linux two SO_REUSEADDR sockets may both bind while neither
  // listens, and the clash then shows only here.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    // Saved at once, because later library calls may overwrite errno.
    const int err = errno;
    result.state = err == EADDRINUSE ? BindTest::State::kInUse : BindTest::State::kError;
    result.error = std::system_category().message(err);
  }
  ::close(fd);
  return result;
}

std::vector<Listener> Preflight::find_listeners() const {
  auto listeners = listeners_or_missing_tool();
  return listeners ? std::move(listeners).value() : std::vector<Listener>{};
}

Result<std::vector<Listener>> Preflight::listeners_or_missing_tool() const {
  std::vector<Listener> listeners;
  process::Command lsof;
  lsof.program = tools_.lsof;
  lsof.args = {"-nP", "-iTCP:" + std::to_string(port_), "-sTCP:LISTEN", "-t"};
  auto ran = tools_.launcher.run(std::move(lsof));
  if (!ran.ok()) return fail("找不到 lsof（" + ran.error() + "），无法查看谁在监听端口 " + std::to_string(port_));
  // lsof exits with 1 when nothing listens.
  if (!ran->status.success()) return listeners;
  const std::string out = trim_unicode(utf8_lossy(ran->out));
  // Pieces that are not numbers are skipped. With own pid 1000, the output "1000 300 abc 0" yields
  // one listener, 300.
  for (const auto& piece : split_unicode_space(out)) {
    const auto pid = parse_unsigned(piece, UINT32_MAX);
    if (!pid || *pid == 0 || *pid == self_) continue;
    const auto p = static_cast<uint32_t>(*pid);
    listeners.push_back(Listener{p, command_line(p)});
  }
  return listeners;
}

std::string Preflight::command_line(uint32_t pid) const { return ps_field(tools_.launcher, tools_.ps, pid, "args="); }

std::string Preflight::display_name(uint32_t pid, std::string_view command) const {
  // Checked before asking ps, so the product is still named when ps cannot run.
  if (names_product(command)) return std::string(config::kProductName);
  return ps_field(tools_.launcher, tools_.ps, pid, "ucomm=");
}

std::string Preflight::listener_message(const std::vector<Listener>& listeners) const {
  std::string text;
  for (const auto& l : listeners) {
    if (!text.empty()) text += '\n';
    text += std::to_string(l.pid) + " " + display_name(l.pid, l.command);
  }
  return text;
}

std::string Preflight::dialog_text(const std::vector<Listener>& listeners) const {
  std::string text = "端口 " + std::to_string(port_) + " 已被占用";
  if (!listeners.empty()) text += "：\n" + listener_message(listeners);
  return text;
}

std::vector<uint32_t> Preflight::kill_list(const std::vector<Listener>& listeners) const {
  std::vector<uint32_t> pids;
  for (const auto& l : listeners) {
    // Added before the parent is looked up, so a failing ps still leaves the listener itself on
    // the list.
    pids.push_back(l.pid);
    const auto out = tool_output(tools_.launcher, tools_.ps, {"-p", std::to_string(l.pid), "-o", "ppid="});
    if (!out) continue;
    const auto parent = parse_unsigned(*out, UINT32_MAX);
    // Parent 0 or 1 means there is no ordinary parent process to consider.
    if (!parent || *parent < 2) continue;
    const auto ppid = static_cast<uint32_t>(*parent);
    // For listener 300 with parent 200, whose command line names the product, the result is {200,
    // 300}; a plain shell as parent is left out.
    if (names_product(command_line(ppid))) pids.push_back(ppid);
  }
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  return pids;
}

void Preflight::kill_all(const std::vector<uint32_t>& pids) const {
  for (const uint32_t pid : pids) {
    // kill_list() does not filter out this process, which can turn up as a listener's parent, so
    // the check is needed here. Pid 0 would address the caller's whole process group, and 1 is
    // init.
    if (pid < 2 || pid == self_) continue;
    process::Command command;
    command.program = tools_.kill;
    command.args = {"-9", std::to_string(pid)};
    (void)tools_.launcher.run(std::move(command));
  }
}

Preflight::Outcome Preflight::run() {
  const std::string port_text = std::to_string(port_);
  for (;;) {
    const BindTest test = bind_test();
    if (test.state == BindTest::State::kFree) return Outcome::kFree;
    if (test.state == BindTest::State::kError) {
      report_fatal_and_wait(platform_, "端口 " + port_text + " 无法监听：" + test.error);
      return Outcome::kFatal;
    }
    boot_log("端口 " + port_text + " 已被占用");
    // One listing serves both the dialog and the kill, so no listener is killed that the user was
    // not shown.
    const std::vector<Listener> listeners = find_listeners();

    platform::MessageDialog dialog;
    dialog.title = std::string(config::kProductName);
    dialog.text = dialog_text(listeners);
    dialog.level = platform::DialogLevel::kWarning;
    dialog.ok_label = "强制关闭";
    dialog.cancel_label = "退出";
    // Before the event loop: the dialog gets a loop of its own until it is answered.
    if (!platform_.show_message_and_wait(dialog)) return Outcome::kQuit;

    kill_all(kill_list(listeners));
    // Gives the killed processes a moment to end and release the port before the next bind test.
    // With no listeners found nothing was killed, so the test repeats at once; if the port is
    // still taken, the dialog returns.
    if (!listeners.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

}  // namespace vantoro
