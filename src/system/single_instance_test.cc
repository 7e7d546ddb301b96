#include "system/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <deque>
#include <poll.h>
#include <filesystem>
#include <mutex>
#include <thread>

namespace vantoro::system {
namespace {

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vantoro-instance-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    socket_ = dir_ / "app" / "instance.sock";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // What a server delivered, in order; waits are bounded so a broken run fails instead of hanging.
  struct Inbox {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Result<HandOver>> items;

    std::function<void(Result<HandOver>)> sink() {
      return [this](Result<HandOver> got) {
        std::lock_guard<std::mutex> lock(mutex);
        items.push_back(std::move(got));
        cv.notify_all();
      };
    }
    // The next successful hand-over, skipping failures (their texts go to `failures`).
    std::optional<HandOver> next_hand_over(std::chrono::seconds limit,
                                           std::vector<std::string>* failures = nullptr) {
      std::unique_lock<std::mutex> lock(mutex);
      const auto until = std::chrono::steady_clock::now() + limit;
      for (;;) {
        while (!items.empty()) {
          Result<HandOver> got = std::move(items.front());
          items.pop_front();
          if (got.ok()) return got.value();
          if (failures != nullptr) failures->push_back(got.error());
        }
        if (cv.wait_until(lock, until) == std::cv_status::timeout && items.empty()) {
          return std::nullopt;
        }
      }
    }
  };

  // A second start in a thread of its own (claim blocks until the holder has read it).
  Result<InstanceSlot::Claim> hand_over_from_thread(const HandOver& sent) {
    Result<InstanceSlot::Claim> second = fail("not run");
    std::thread starter([&] { second = InstanceSlot::claim(socket_, sent); });
    starter.join();
    return second;
  }

  // A client connection to the slot; its sends give up after 10 s, so a server that never reads
  // fails the test instead of hanging it.
  int raw_connect() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  std::filesystem::path dir_;
  std::filesystem::path socket_;
};

size_t entries_in(const char* dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST_F(SingleInstance, SecondClaimHandsOverArgumentsDirectoryAndToken) {
  auto first = InstanceSlot::claim(socket_, {{"first"}, "/", ""});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(first->outcome, InstanceSlot::Outcome::kClaimed);
  Inbox inbox;
  HandOverServer server(*first->slot, inbox.sink());

  const HandOver sent{{"--open", "中文 参数", "quote\"and\\back", ""}, "/tmp/工作 目录",
                      "startup_TIME12345"};
  auto second = hand_over_from_thread(sent);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->outcome, InstanceSlot::Outcome::kHandedOver);
  auto got = inbox.next_hand_over(std::chrono::seconds(10));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->args, sent.args);
  EXPECT_EQ(got->cwd, sent.cwd);
  EXPECT_EQ(got->activation_token, sent.activation_token);
}

// Another process opens as many connections as it can and holds them without writing a byte. The
// server keeps to its one thread and its bound of open connections, closes each at its time limit,
// and a real second start still gets through behind them.
TEST_F(SingleInstance, HeldOpenConnectionsFromAnotherProcessStayBounded) {
  auto first = InstanceSlot::claim(socket_, {{}, "/", ""});
  ASSERT_TRUE(first.ok()) << first.error();
  const size_t threads_before = entries_in("/proc/self/task");
  const size_t fds_before = entries_in("/proc/self/fd");
  Inbox inbox;
  HandOverServer::Limits limits;
  limits.max_open = 4;
  limits.time_limit = std::chrono::milliseconds(300);
  HandOverServer server(*first->slot, inbox.sink(), limits);

  int report[2];
  int hold[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t flood = ::fork();
  ASSERT_GE(flood, 0);
  if (flood == 0) {
    // The child: 2000 attempts over about two seconds, every connection kept until told to stop.
    ::close(report[0]);
    ::close(hold[1]);
    int connected = 0;
    for (int i = 0; i < 2000; ++i) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, socket_.c_str());
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        ++connected;
      } else {
        ::close(fd);
      }
      if (i % 100 == 99) ::usleep(100'000);
    }
    (void)!::write(report[1], &connected, sizeof(connected));
    char byte;
    (void)!::read(hold[0], &byte, 1);
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(hold[0]);

  // While the child connects: never more than one extra thread, never more than the bound of
  // connections in this process.
  size_t most_threads = 0, most_fds = 0;
  int connected = 0;
  for (int i = 0; i < 600; ++i) {
    most_threads = std::max(most_threads, entries_in("/proc/self/task"));
    most_fds = std::max(most_fds, entries_in("/proc/self/fd"));
    pollfd done{report[0], POLLIN, 0};
    if (::poll(&done, 1, 10) == 1) {
      ASSERT_EQ(::read(report[0], &connected, sizeof(connected)),
                static_cast<ssize_t>(sizeof(connected)));
      break;
    }
  }
  EXPECT_GT(connected, 20) << "the flood never held many connections";
  EXPECT_LE(most_threads, threads_before + 1);
  // The server's wake-up pipe, its bound of connections, and this test's two pipe ends.
  EXPECT_LE(most_fds, fds_before + 2 + limits.max_open + 2);

  auto second = hand_over_from_thread({{"behind", "the", "flood"}, "/", ""});
  std::vector<std::string> failures;
  auto got = inbox.next_hand_over(std::chrono::seconds(30), &failures);
  ASSERT_TRUE(got.has_value()) << "the real hand-over never arrived";
  EXPECT_EQ(got->args, (std::vector<std::string>{"behind", "the", "flood"}));
  ASSERT_TRUE(second.ok()) << second.error();
  ASSERT_FALSE(failures.empty()) << "held connections were not reported as late";
  EXPECT_EQ(failures.front(), "第二次启动的参数没有按时送达");

  ::close(hold[1]);
  ::close(report[0]);
  int status = 0;
  ::waitpid(flood, &status, 0);
}

// One peer trickles a byte at a time and never ends; another sends garbage; a third far too much.
// Each is cut off with its own message, and with room for only one connection at a time a real
// hand-over still arrives after them.
TEST_F(SingleInstance, SlowGarbledAndOversizedPeersAreCutOff) {
  auto first = InstanceSlot::claim(socket_, {{}, "/", ""});
  ASSERT_TRUE(first.ok()) << first.error();
  Inbox inbox;
  HandOverServer::Limits limits;
  limits.max_open = 1;
  limits.time_limit = std::chrono::milliseconds(400);
  HandOverServer server(*first->slot, inbox.sink(), limits);

  int slow = raw_connect();
  ASSERT_GE(slow, 0);
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    while (trickling && ::send(slow, "{", 1, MSG_NOSIGNAL) == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  int garbled = raw_connect();
  ASSERT_GE(garbled, 0);
  ASSERT_EQ(::send(garbled, "{\"args\":", 8, MSG_NOSIGNAL), 8);
  ::shutdown(garbled, SHUT_WR);
  int big = raw_connect();
  ASSERT_GE(big, 0);
  std::thread flood([&] {
    std::string chunk(64 * 1024, 'x');
    for (size_t sent = 0; sent <= HandOverServer::kMaxHandOverBytes; sent += chunk.size()) {
      if (::send(big, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
    }
    ::shutdown(big, SHUT_WR);
  });

  auto second = hand_over_from_thread({{"after"}, "/", ""});
  std::vector<std::string> failures;
  auto got = inbox.next_hand_over(std::chrono::seconds(30), &failures);
  trickling = false;
  trickle.join();
  flood.join();
  ASSERT_TRUE(got.has_value()) << "the real hand-over never arrived";
  EXPECT_EQ(got->args, std::vector<std::string>{"after"});
  ASSERT_TRUE(second.ok()) << second.error();
  ::close(slow);
  ::close(garbled);
  ::close(big);

  // Everything before the real one failed, each for its own reason, in the order of the accepts.
  EXPECT_EQ(failures, (std::vector<std::string>{"第二次启动的参数没有按时送达",
                                                "第二次启动的参数无法识别", "第二次启动的参数过长"}));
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

  auto claim = InstanceSlot::claim(socket_, {{}, "/", ""});
  ASSERT_TRUE(claim.ok()) << claim.error();
  EXPECT_EQ(claim->outcome, InstanceSlot::Outcome::kClaimed);

  // Someone else's socket now sits at the path: releasing ours must leave it alone.
  std::filesystem::remove(socket_);
  auto other = InstanceSlot::claim(socket_, {{}, "/", ""});
  ASSERT_TRUE(other.ok());
  claim->slot->release();
  EXPECT_TRUE(std::filesystem::exists(socket_));
  other->slot->release();
  EXPECT_FALSE(std::filesystem::exists(socket_));
}

TEST_F(SingleInstance, TooLongPathIsAnError) {
  auto claim = InstanceSlot::claim(dir_ / std::string(120, 'x') / "instance.sock", {{}, "/", ""});
  ASSERT_FALSE(claim.ok());
  EXPECT_NE(claim.error().find("单实例套接字路径过长"), std::string::npos);
}

TEST(HandOverText, RejectsWhatIsNotAHandOver) {
  for (const char* text : {"", "[]", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[]}",
                           "{\"args\":\"x\",\"cwd\":\"/\"}", "{\"args\":[],\"cwd\":\"/\"",
                           "{\"args\":[],\"cwd\":\"/\",\"token\":7}"}) {
    EXPECT_FALSE(decode_hand_over(text).has_value()) << text;
  }
  auto round = decode_hand_over(encode_hand_over({{"a", "b"}, "/c", ""}));
  ASSERT_TRUE(round.has_value());
  EXPECT_EQ(round->args, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(round->activation_token, "");
  // An older start's hand-over has no token at all.
  auto old = decode_hand_over("{\"args\":[],\"cwd\":\"/\"}");
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->activation_token, "");
}

}  // namespace
}  // namespace vantoro::system
