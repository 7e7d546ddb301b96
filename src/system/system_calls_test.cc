// The calls each system implements its own way (descriptors.h, files.h), held to what their
// callers rely on: no descriptor a child could inherit, an exchange that swaps whole folders, and a
// look-up that never leaves its folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "system/descriptors.h"
#include "system/files.h"

namespace vantoro::system {
namespace {

namespace fs = std::filesystem;

// Needs an open descriptor: for a bad one fcntl answers -1, whose bits are all set, and that would
// read as true.
bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }
bool nonblocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

class SystemCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
    char tmpl[] = "/tmp/vantoro-system-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SystemCalls, EveryDescriptorIsCloseOnExecAndNonBlockingOnlyWhenAsked) {
  for (bool nb : {false, true}) {
    SCOPED_TRACE(nb ? "non-blocking" : "blocking");
    int fds[2] = {-1, -1};
    ASSERT_EQ(open_pipe(fds, nb), 0) << std::strerror(errno);
    for (int fd : fds) {
      EXPECT_TRUE(close_on_exec(fd));
      EXPECT_EQ(nonblocking(fd), nb);
      ::close(fd);
    }

    const int listener = open_socket(AF_UNIX, SOCK_STREAM, nb);
    ASSERT_GE(listener, 0) << std::strerror(errno);
    EXPECT_TRUE(close_on_exec(listener));
    EXPECT_EQ(nonblocking(listener), nb);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Each round binds its own name, since closing a bound socket leaves its file behind and a
    // second bind to that path would fail with EADDRINUSE.
    const std::string path = (dir_ / (nb ? "nb.sock" : "b.sock")).string();
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    // No client has connected yet, so only the non-blocking listener can be asked; the blocking
    // one would wait here for good.
    if (nb) {
      errno = 0;
      EXPECT_EQ(accept_connection(listener, true), -1);
      EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
    }
    const int client = open_socket(AF_UNIX, SOCK_STREAM);
    ASSERT_GE(client, 0);
    // The connection completes once it is in the backlog, so a single thread can connect first and
    // accept after.
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    // On Linux an accepted socket takes neither flag from its listener, so both are checked again
    // on it.
    const int accepted = accept_connection(listener, nb);
    ASSERT_GE(accepted, 0) << std::strerror(errno);
    EXPECT_TRUE(close_on_exec(accepted));
    EXPECT_EQ(nonblocking(accepted), nb);
    for (int fd : {accepted, client, listener}) ::close(fd);
  }
}

TEST_F(SystemCalls, ExchangeSwapsTwoWholeFolders) {
  fs::create_directories(dir_ / "old" / "Contents");
  fs::create_directories(dir_ / "new" / "Contents");
  std::ofstream(dir_ / "old" / "Contents" / "version") << "1";
  std::ofstream(dir_ / "new" / "Contents" / "version") << "2";
  // A file that cannot be opened reads as an empty string, which matches neither "1" nor "2".
  const auto read = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_EQ(exchange_entries((dir_ / "new").c_str(), (dir_ / "old").c_str()), 0) << std::strerror(errno);
  EXPECT_EQ(read(dir_ / "old" / "Contents" / "version"), "2");
  EXPECT_EQ(read(dir_ / "new" / "Contents" / "version"), "1");

  // Nothing to exchange with: an error, and the folder stays where it was.
  errno = 0;
  EXPECT_EQ(exchange_entries((dir_ / "old").c_str(), (dir_ / "missing").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(read(dir_ / "old" / "Contents" / "version"), "2");
}

TEST_F(SystemCalls, LookBeneathNeverLeavesTheFolder) {
  const fs::path root = dir_ / "root";
  fs::create_directories(root / "sub");
  std::ofstream(root / "sub" / "file") << "x";
  fs::create_directories(dir_ / "outside");
  struct Case {
    const char* link;
    const char* target;
    int error;  // 0: opens
  };
  // A relative target resolves from the folder that holds the link: `sub/up` goes from sub to the
  // root and back down to sub/file, so `..` alone is no escape. For `a`, `b` leads to the root
  // itself and the `..` after it steps out, although `b/..` shortens to the root as plain text.
  const Case cases[] = {
      {"inside", "sub/file", 0},
      {"sub/up", "../sub/file", 0},
      {"up", "../outside", EXDEV},
      {"absolute", "/etc", EXDEV},
      {"proc", "/proc/self/root", EXDEV},
      // Each step stays inside by its text; only the two together climb out.
      {"b", ".", 0},
      {"a", "b/..", EXDEV},
      {"dangling", "sub/none", ENOENT},
      {"loop1", "loop2", ELOOP},
      {"loop2", "loop1", ELOOP},
  };
  // All links are made before the first look-up because some lead through others: `loop1` needs
  // `loop2`, which comes later in the table.
  for (const auto& c : cases) fs::create_symlink(c.target, root / c.link);
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root_fd, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " -> " + c.target);
    // Cleared for each case, or the ELOOP left by `loop1` could pass for the result of `loop2`.
    errno = 0;
    const int fd = open_beneath(root_fd, c.link);
    if (c.error == 0) {
      EXPECT_GE(fd, 0) << std::strerror(errno);
      if (fd >= 0) {
        EXPECT_TRUE(close_on_exec(fd));
      }
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.error) << std::strerror(errno);
    }
    if (fd >= 0) ::close(fd);
  }
  ::close(root_fd);
}

}  // namespace
}  // namespace vantoro::system
