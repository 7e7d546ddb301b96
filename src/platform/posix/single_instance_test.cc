/*
 * Runs both ends of the hand-over inside one process, on real sockets in a fresh temporary
 * directory per test. The cases cover passing arguments to a holder, taking over a dead socket
 * file, refusing an overlong path and rejecting malformed text. Since claim() waits for the holder
 * to close, the second start runs on its own thread while the test thread receives.
 */
#include "platform/posix/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace vantoro::platform::posix {
namespace {

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the generated name into this array, so it can't be a string literal
    // pointer.
    char pattern[] = "/tmp/vantoro-instance-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // "app" does not exist yet, which makes claim() create the parent directory.
    socket_ = dir_ / "app" / "instance.sock";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Accepts the next hand-over on `slot` (polling the non-blocking socket; the bound only keeps a
  // broken run from hanging).
  HandOver receive(InstanceSlot& slot) {
    // 1000 tries with 10 ms pauses give up after roughly ten seconds.
    for (int i = 0; i < 1000; ++i) {
      int connection = slot.accept_one();
      if (connection >= 0) {
        auto got = read_hand_over(connection);
        EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error());
        return got.ok() ? got.value() : HandOver{};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no hand-over arrived";
    return {};
  }

  std::filesystem::path dir_;
  std::filesystem::path socket_;
};

TEST_F(SingleInstance, SecondClaimHandsOverArgumentsAndDirectory) {
  auto first = InstanceSlot::claim(socket_, {{"first"}, "/"});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(first->outcome, InstanceSlot::Outcome::kClaimed);

  // Spaces, non-ASCII text, a quote, a backslash and an empty argument must all survive the JSON
  // escaping.
  const HandOver sent{{"--open", "中文 参数", "quote\"and\\back", ""}, "/tmp/工作 目录"};
  Result<InstanceSlot::Claim> second = fail("not run");
  std::thread starter([&] { second = InstanceSlot::claim(socket_, sent); });
  HandOver got = receive(*first->slot);
  // `second` is written by the thread, so it may be read only after the join.
  starter.join();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->outcome, InstanceSlot::Outcome::kHandedOver);
  EXPECT_EQ(got.args, sent.args);
  EXPECT_EQ(got.cwd, sent.cwd);
}

TEST_F(SingleInstance, LeftoverSocketIsTakenOverAndReleasedOnlyByItsOwner) {
  // A socket file nobody listens on, as a killed instance leaves it.
  std::filesystem::create_directories(socket_.parent_path());
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_.c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(stale);
  ASSERT_TRUE(std::filesystem::exists(socket_));

  auto claim = InstanceSlot::claim(socket_, {{}, "/"});
  ASSERT_TRUE(claim.ok()) << claim.error();
  EXPECT_EQ(claim->outcome, InstanceSlot::Outcome::kClaimed);

  // Someone else's socket now sits at the path: releasing ours must leave it alone.
  std::filesystem::remove(socket_);
  // The path is gone, so connect gives ENOENT and this claim binds a new file, although the first
  // slot's descriptor is still open.
  auto other = InstanceSlot::claim(socket_, {{}, "/"});
  ASSERT_TRUE(other.ok());
  // The recorded inode differs from the one now at the path, so only the descriptor is closed.
  claim->slot->release();
  EXPECT_TRUE(std::filesystem::exists(socket_));
  other->slot->release();
  EXPECT_FALSE(std::filesystem::exists(socket_));
}

TEST_F(SingleInstance, TooLongPathIsAnError) {
  // The 120-character component alone exceeds sun_path, however short the temporary directory is.
  auto claim = InstanceSlot::claim(dir_ / std::string(120, 'x') / "instance.sock", {{}, "/"});
  ASSERT_FALSE(claim.ok());
  EXPECT_NE(claim.error().find("单实例套接字路径过长"), std::string::npos);
}

TEST(HandOverText, RejectsWhatIsNotAHandOver) {
  // `[1]` passes the array check and fails on its element; the last text lacks its closing brace.
  for (const char* text : {"", "[]", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[]}",
                           "{\"args\":\"x\",\"cwd\":\"/\"}", "{\"args\":[],\"cwd\":\"/\""}) {
    EXPECT_FALSE(decode_hand_over(text).has_value()) << text;
  }
  auto round = decode_hand_over(encode_hand_over({{"a", "b"}, "/c"}));
  ASSERT_TRUE(round.has_value());
  EXPECT_EQ(round->args, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace vantoro::platform::posix
