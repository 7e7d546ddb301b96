/*
 * Lets one process hold a Unix socket as the mark of the running instance, while a later start
 * connects to it and passes its arguments as JSON. Claiming tries to connect first and binds only
 * when nobody answers. The holder then runs a server thread that polls the socket, collects the
 * bytes of several connections side by side and reports an outcome through the arrived_ callback,
 * on that thread. End of stream marks the end of a message, and the server's close tells the
 * sender that it was dealt with. The server keeps a reference to the slot, so the slot must
 * outlive it.
 */
#include "system/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <system_error>

#include "common/json_text.h"
#include "common/panic.h"
#include "system/descriptors.h"

namespace vantoro::system {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The terminating NUL must fit too: with Linux's 108-byte sun_path, a path of 107 bytes passes
  // and one of 108 is refused.
  if (text.size() >= sizeof(addr.sun_path)) return fail("单实例套接字路径过长：" + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error; otherwise SIGPIPE would by default end
    // the process. A send timeout also lands in the false return.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Returns 0 when the path cannot be examined, which release() takes as "do not unlink".
unsigned long inode_of(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<unsigned long>(st.st_ino);
}

}  // namespace

std::string encode_hand_over(const HandOver& hand_over) {
  Json args = Json::array();
  for (const auto& a : hand_over.args) args.push_back(a);
  Json object{{"args", args}, {"cwd", hand_over.cwd}};
  if (!hand_over.activation_token.empty()) object["token"] = hand_over.activation_token;
  return json_compact(object);
}

// Strict about the known keys, as one of a wrong type rejects the whole text, but other keys are
// ignored. A missing token is fine, since the encoder leaves an empty one out.
std::optional<HandOver> decode_hand_over(std::string_view text) {
  std::string error;
  auto json = json_parse(text, &error);
  if (!json || !json->is_object()) return std::nullopt;
  auto args = json->find("args");
  auto cwd = json->find("cwd");
  if (args == json->end() || !args->is_array() || cwd == json->end() || !cwd->is_string()) {
    return std::nullopt;
  }
  HandOver out;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    out.args.push_back(a.get<std::string>());
  }
  out.cwd = cwd->get<std::string>();
  if (auto token = json->find("token"); token != json->end()) {
    if (!token->is_string()) return std::nullopt;
    out.activation_token = token->get<std::string>();
  }
  return out;
}

InstanceSlot::InstanceSlot(int fd, std::filesystem::path path, unsigned long inode)
    : fd_(fd), path_(std::move(path)), inode_(inode) {}

InstanceSlot::~InstanceSlot() { release(); }

// May run more than once: fd_ becomes -1 the first time, so the destructor does nothing after an
// explicit release.
void InstanceSlot::release() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  // The file is removed only while it is still the one bound here. If a newer instance has put its
  // own socket at this path, the inode differs and that file stays.
  if (inode_ != 0 && inode_of(path_) == inode_) ::unlink(path_.c_str());
}

Result<InstanceSlot::Claim> InstanceSlot::claim(const std::filesystem::path& socket_path,
                                                const HandOver& hand_over) {
  auto addr = address_of(socket_path);
  if (!addr) return fail(addr.error());
  std::error_code ec;
  std::filesystem::create_directories(socket_path.parent_path(), ec);
  if (ec) return fail("无法创建目录 " + socket_path.parent_path().string() + "：" + ec.message());

  // Two attempts: a start racing another one may lose the bind and then find it listening.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int client = open_socket(AF_UNIX, SOCK_STREAM);
    if (client < 0) return fail("无法创建单实例套接字：" + errno_text(errno));
    // A holder whose backlog is full keeps connect waiting: bound it like the rest of the talk.
    timeval send_limit{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof(send_limit));
    // Connecting comes before binding because a socket file outlives its process: the file alone
    // does not show that anyone is listening, while a successful connect does.
    if (::connect(client, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
      bool sent = write_all(client, encode_hand_over(hand_over));
      ::shutdown(client, SHUT_WR);
      // Wait for the holder to close its end, so the hand-over has been read before we go.
      timeval tv{5, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      char byte;
      // Ends at the holder's close, on an error, or after five seconds without a byte.
      while (::recv(client, &byte, 1, 0) > 0) {
      }
      ::close(client);
      if (!sent) return fail("无法把启动参数交给已运行的实例");
      return Claim{Outcome::kHandedOver, nullptr};
    }
    // Saved before close, which may overwrite errno. The value picks the next step: ECONNREFUSED
    // means a file without a listener, ENOENT no file, and both go on to bind.
    const int connect_error = errno;
    ::close(client);
    if (connect_error == ECONNREFUSED) {
      ::unlink(socket_path.c_str());  // left over from an instance that is gone
    } else if (connect_error != ENOENT) {
      return fail("无法连接单实例套接字：" + errno_text(connect_error));
    }

    // Non-blocking, because serve() accepts in a loop that ends only when accept reports that
    // nobody is waiting.
    int server = open_socket(AF_UNIX, SOCK_STREAM, true);
    if (server < 0) return fail("无法创建单实例套接字：" + errno_text(errno));
    // bind creates the socket file under this mask, so group and others get no access. The mask
    // belongs to the whole process and is put back at once.
    const mode_t old_mask = ::umask(0077);
    const int bound = ::bind(server, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
    const int bind_error = errno;
    ::umask(old_mask);
    if (bound == 0 && ::listen(server, 16) == 0) {
      return Claim{Outcome::kClaimed, std::unique_ptr<InstanceSlot>(new InstanceSlot(
                                          server, socket_path, inode_of(socket_path)))};
    }
    ::close(server);
    // Only EADDRINUSE goes round again. Two starts may both see ENOENT; one binds, the other fails
    // here and tries to connect to the first on its second attempt.
    if (bound == 0 || bind_error != EADDRINUSE) {
      return fail("无法监听单实例套接字：" + errno_text(bound == 0 ? errno : bind_error));
    }
  }
  return fail("无法取得单实例套接字：" + socket_path.string());
}

HandOverServer::HandOverServer(InstanceSlot& slot, std::function<void(Result<HandOver>)> arrived,
                               Limits limits)
    : slot_(slot), arrived_(std::move(arrived)), limits_(limits) {
  // With zero the server would never accept, so at least one connection is allowed.
  if (limits_.max_open == 0) limits_.max_open = 1;
  if (open_pipe(wake_, true) != 0) panic("无法创建单实例服务的管道：" + errno_text(errno));
  // Started last, since serve() reads the limits and the pipe from its first round.
  thread_ = std::thread([this] { run_guarded([this] { serve(); }); });
}

HandOverServer::~HandOverServer() {
  char byte = 0;
  // The byte wakes poll even when it waits without a limit. The pipe is closed only after the
  // join, because the thread polls its read end until then.
  while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
  }
  if (thread_.joinable()) thread_.join();
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void HandOverServer::serve() {
  using Clock = std::chrono::steady_clock;
  struct Connection {
    int fd;
    Clock::time_point deadline;
    std::string data;
  };
  std::list<Connection> open;
  // Erases the entry and returns the next one, so callers must continue from the result and not
  // advance again.
  auto finish = [&](std::list<Connection>::iterator it, Result<HandOver> outcome) {
    // Answered before the close: the second start waits for the close to know it was read.
    arrived_(std::move(outcome));
    ::close(it->fd);
    return open.erase(it);
  };
  std::vector<pollfd> fds;
  for (;;) {
    // When full, the listener is left out of the poll set; a waiting connection would otherwise
    // make poll return at once, round after round.
    const bool accepting = open.size() < limits_.max_open && slot_.fd() >= 0;
    fds.clear();
    fds.push_back({wake_[0], POLLIN, 0});
    if (accepting) fds.push_back({slot_.fd(), POLLIN, 0});
    for (const auto& c : open) fds.push_back({c.fd, POLLIN, 0});
    int timeout = -1;
    if (!open.empty()) {
      auto first = std::min_element(open.begin(), open.end(), [](const auto& a, const auto& b) {
                     return a.deadline < b.deadline;
                   })->deadline;
      // Rounded up so that 0.4 ms left waits 1 ms instead of spinning on zero. An overdue deadline
      // gives 0, and a wait cut at 60 seconds is simply computed afresh.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      arrived_(fail("单实例套接字等待失败：" + errno_text(errno)));
      return;
    }
    if (fds[0].revents != 0) {
      for (auto it = open.begin(); it != open.end(); it = open.erase(it)) ::close(it->fd);
      return;
    }
    // The connections first (their poll slots follow the listening socket's, in list order).
    size_t index = accepting ? 2 : 1;
    // The index advances on every path, erasing included, because fds keeps this round's order
    // while the list shrinks.
    for (auto it = open.begin(); it != open.end(); ++index) {
      const short events = fds[index].revents;
      if (events == 0) {
        ++it;
        continue;
      }
      bool ended = false;
      std::optional<std::string> error;
      char buffer[4096];
      for (;;) {
        ssize_t n = ::recv(it->fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n > 0) {
          it->data.append(buffer, static_cast<size_t>(n));
          // Checked after appending, so the buffer may pass the limit by at most one read of 4096
          // bytes; exactly the limit is accepted.
          if (it->data.size() > kMaxHandOverBytes) {
            error = "第二次启动的参数过长";
            break;
          }
          continue;
        }
        if (n == 0) {
          // The sender's shutdown of its writing side arrives as this zero, the only sign that the
          // text is complete.
          ended = true;
        } else if (errno == EINTR) {
          continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
          error = "读取第二次启动的参数失败：" + errno_text(errno);
        }
        break;
      }
      if (error) {
        it = finish(it, fail(*error));
      } else if (ended) {
        auto decoded = decode_hand_over(it->data);
        it = finish(it, decoded ? Result<HandOver>(std::move(*decoded))
                                : Result<HandOver>(fail("第二次启动的参数无法识别")));
      } else {
        ++it;
      }
    }
    const auto now = Clock::now();
    // Deadlines are set at accept and not extended by data, so a trickling sender still runs out
    // of time. Reading went first, so a message completed in this round counts even if late.
    for (auto it = open.begin(); it != open.end();) {
      it = it->deadline <= now ? finish(it, fail("第二次启动的参数没有按时送达")) : std::next(it);
    }
    if (accepting && fds[1].revents != 0) {
      // Accepting last keeps new connections, which have no poll slot yet, out of the loop over
      // fds.
      while (open.size() < limits_.max_open) {
        int connection = accept_connection(slot_.fd(), true);
        if (connection < 0) break;  // none waiting (or the peer gave up): poll again
        open.push_back({connection, Clock::now() + limits_.time_limit, {}});
      }
    }
  }
}

}  // namespace vantoro::system
