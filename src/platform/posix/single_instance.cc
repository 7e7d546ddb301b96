/*
 * Settles which process start owns a Unix-domain socket path and carries a later start's arguments
 * to the owner. claim() connects before it binds, so a live holder is found first and a file with
 * no listener can be cleared. The message has no length field: the sender's half-close ends the
 * JSON, and read_hand_over() closing its end releases the sender waiting in claim(). The inode
 * noted at bind time later tells release() whether the file is still its own.
 */
#include "platform/posix/single_instance.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/json_text.h"

namespace vantoro::platform::posix {
namespace {

// Checked after each append, so exactly 1,048,576 bytes pass and the buffer may overshoot by up to
// one 4096-byte read before the refusal.
constexpr size_t kMaxHandOver = 1 << 20;

std::string errno_text(int err) { return std::strerror(err); }

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // `>=` keeps room for the terminating NUL copied below: with Linux's 108-byte sun_path, 107
  // characters fit and 108 fail.
  if (text.size() >= sizeof(addr.sun_path)) return fail("单实例套接字路径过长：" + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // A stream send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished
    // peer into an error return instead of a SIGPIPE that could end the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Returns 0 when the path can't be examined; release() reads 0 as "not ours" and leaves the file.
unsigned long inode_of(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<unsigned long>(st.st_ino);
}

}  // namespace

std::string encode_hand_over(const HandOver& hand_over) {
  Json args = Json::array();
  for (const auto& a : hand_over.args) args.push_back(a);
  return json_compact(Json{{"args", args}, {"cwd", hand_over.cwd}});
}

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
  return out;
}

InstanceSlot::InstanceSlot(int fd, std::filesystem::path path, unsigned long inode)
    : fd_(fd), path_(std::move(path)), inode_(inode) {}

InstanceSlot::~InstanceSlot() { release(); }

void InstanceSlot::release() {
  // Makes a second call harmless, so the destructor may follow an explicit release().
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  if (inode_ != 0 && inode_of(path_) == inode_) ::unlink(path_.c_str());
}

int InstanceSlot::accept_one() {
  if (fd_ < 0) return -1;
  return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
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
    int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) return fail("无法创建单实例套接字：" + errno_text(errno));
    if (::connect(client, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
      bool sent = write_all(client, encode_hand_over(hand_over));
      ::shutdown(client, SHUT_WR);
      // Wait for the holder to close its end, so the hand-over has been read before we go.
      timeval tv{5, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      char byte;
      while (::recv(client, &byte, 1, 0) > 0) {
      }
      ::close(client);
      if (!sent) return fail("无法把启动参数交给已运行的实例");
      return Claim{Outcome::kHandedOver, nullptr};
    }
    // Saved at once because close() may overwrite errno, and the choice below depends on it.
    const int connect_error = errno;
    ::close(client);
    // The file must go first, since bind() fails with EADDRINUSE on an existing path. ENOENT needs
    // no clearing, and other errors don't prove the file is abandoned, so it stays.
    if (connect_error == ECONNREFUSED) {
      ::unlink(socket_path.c_str());  // left over from an instance that is gone
    } else if (connect_error != ENOENT) {
      return fail("无法连接单实例套接字：" + errno_text(connect_error));
    }

    int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (server < 0) return fail("无法创建单实例套接字：" + errno_text(errno));
    // The socket file gets owner-only permissions from the mask at bind time. The mask is
    // process-wide, so it is put back immediately.
    const mode_t old_mask = ::umask(0077);
    const int bound = ::bind(server, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
    const int bind_error = errno;
    ::umask(old_mask);
    if (bound == 0 && ::listen(server, 16) == 0) {
      return Claim{Outcome::kClaimed, std::unique_ptr<InstanceSlot>(new InstanceSlot(
                                          server, socket_path, inode_of(socket_path)))};
    }
    ::close(server);
    // EADDRINUSE means another start created the file after our connect failed; the next round
    // connects to it.
    if (bound == 0 || bind_error != EADDRINUSE) {
      return fail("无法监听单实例套接字：" + errno_text(bound == 0 ? errno : bind_error));
    }
  }
  return fail("无法取得单实例套接字：" + socket_path.string());
}

// Takes over `connection` and closes it on each return path. The five seconds limit each wait for
// data.
Result<HandOver> read_hand_over(int connection) {
  timeval tv{5, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  int flags = ::fcntl(connection, F_GETFL);
  // On a non-blocking socket recv() would fail with EAGAIN before the data arrives, and the
  // timeout would have no effect.
  if (flags >= 0) ::fcntl(connection, F_SETFL, flags & ~O_NONBLOCK);
  std::string data;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(connection);
      return fail("读取第二次启动的参数失败：" + errno_text(errno));
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
    if (data.size() > kMaxHandOver) {
      ::close(connection);
      return fail("第二次启动的参数过长");
    }
  }
  ::close(connection);
  auto decoded = decode_hand_over(data);
  if (!decoded) return fail("第二次启动的参数无法识别");
  return *decoded;
}

}  // namespace vantoro::platform::posix
