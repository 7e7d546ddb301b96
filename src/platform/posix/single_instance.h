// One running instance per application data directory, through a Unix-domain socket at
// "{app data dir}/instance.sock".
//
// The first instance binds the socket and listens; a later start connects, writes its arguments
// and working directory as one JSON object ({"args": [...], "cwd": "..."}), closes and ends. A
// socket file nobody listens on (connection refused) is left over from a crash: it is removed and
// the slot claimed. The listening side accepts on the main loop and reads each hand-over on a
// short-lived thread with a time limit, so a stuck peer never blocks the windows.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vantoro::platform::posix {

/// What a second start hands to the running instance.
struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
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
  /// Accepts one waiting connection (-1 when there is none).
  int accept_one();
  /// Closes the socket and removes the file now.
  void release();

 private:
  InstanceSlot(int fd, std::filesystem::path path, unsigned long inode);

  int fd_;
  std::filesystem::path path_;
  unsigned long inode_;
};

/// Reads one hand-over from an accepted connection (blocking, bounded in size and time), then
/// closes it.
Result<HandOver> read_hand_over(int connection);

}  // namespace vantoro::platform::posix
