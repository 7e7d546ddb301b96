// One running instance per application data directory, through a Unix-domain socket at
// "{app data dir}/instance.sock".
//
// The first instance binds the socket and listens; a later start connects, writes its arguments,
// working directory and activation token as one JSON object ({"args": [...], "cwd": "...",
// "token": "..."}), closes and ends. A socket file nobody listens on (connection refused) is left
// over from a crash: it is removed and the slot claimed. The listening side serves hand-overs on
// one thread of its own (`HandOverServer`): a bounded number of connections at a time, each with a
// short time limit, so neither a stuck peer nor a flood of held-open connections blocks the
// windows or grows the process.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.h"

namespace vantoro::system {

/// What a second start hands to the running instance.
struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
  /// The second start's activation token (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID), so the
  /// running instance's window may come to the front where the desktop prevents focus stealing;
  /// empty when it had none.
  std::string activation_token;
};

std::string encode_hand_over(const HandOver& hand_over);
/// Nothing when the text is not a hand-over object.
std::optional<HandOver> decode_hand_over(std::string_view text);

/// The claimed slot: the listening socket. Destroying it closes the socket and removes the file
/// (only when the file is still ours).
class InstanceSlot {
 public:
  ~InstanceSlot();
  InstanceSlot(const InstanceSlot&) = delete;
  InstanceSlot& operator=(const InstanceSlot&) = delete;

  enum class Outcome { kClaimed, kHandedOver };
  struct Claim {
    Outcome outcome = Outcome::kClaimed;
    std::unique_ptr<InstanceSlot> slot;  // kClaimed only
  };
  /// Claims the slot at `socket_path`, or hands `hand_over` to the instance that holds it.
  /// Fails when the socket can be neither claimed nor reached.
  static Result<Claim> claim(const std::filesystem::path& socket_path, const HandOver& hand_over);

  /// The listening socket (non-blocking, close-on-exec).
  int fd() const { return fd_; }
  /// Closes the socket and removes the file now.
  void release();

 private:
  InstanceSlot(int fd, std::filesystem::path path, unsigned long inode);

  int fd_;
  std::filesystem::path path_;
  unsigned long inode_;
};

/// Serves the hand-overs of a claimed slot on one thread of its own. At most `max_open`
/// connections are read at a time (the others wait in the socket's backlog), each for at most
/// `time_limit` from its accept and `kMaxHandOverBytes` in size; a connection that breaks a limit
/// is closed and reported as a failure. `arrived` runs on the server's thread, once per
/// connection, in the order the hand-overs complete.
class HandOverServer {
 public:
  struct Limits {
    size_t max_open = 16;
    std::chrono::milliseconds time_limit{2000};
  };
  static constexpr size_t kMaxHandOverBytes = 1 << 20;

  /// Starts serving `slot`, which must outlive the server.
  HandOverServer(InstanceSlot& slot, std::function<void(Result<HandOver>)> arrived,
                 Limits limits);
  HandOverServer(InstanceSlot& slot, std::function<void(Result<HandOver>)> arrived)
      : HandOverServer(slot, std::move(arrived), Limits{}) {}
  /// Stops the thread and closes the connections still open.
  ~HandOverServer();
  HandOverServer(const HandOverServer&) = delete;
  HandOverServer& operator=(const HandOverServer&) = delete;

 private:
  void serve();

  InstanceSlot& slot_;
  std::function<void(Result<HandOver>)> arrived_;
  Limits limits_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace vantoro::system
