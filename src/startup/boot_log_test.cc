#include "startup/boot_log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/recording_log.h"
#include "tests/support/test_env.h"

namespace vantoro {
namespace {

namespace fs = std::filesystem;
using vantoro::testing::read_file;
using vantoro::testing::ScopedCwd;
using vantoro::testing::ScopedEnv;
using vantoro::testing::TempDir;

const std::regex kStamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");

// The file sink, installed for one test.
struct BootLogInstalled {
  vantoro::testing::ScopedLogSink sink{std::make_shared<BootLogSink>()};
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  EXPECT_EQ(start, text.size()) << "the file must end with a line feed";
  return lines;
}

TEST(BootLog, HomeIsUserprofileThenHomeThenTheWorkingDirectory) {
  BootLogInstalled installed;
  TempDir tmp;
  const fs::path profile = tmp.path() / "profile", home = tmp.path() / "home";
  struct Case {
    const char* name;
    std::optional<std::string> userprofile, home;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"both", profile.string(), home.string(), profile / ".vantoro/logs/boot.log"},
      {"home only", std::nullopt, home.string(), home / ".vantoro/logs/boot.log"},
      // A variable that is set counts even when empty: the path becomes relative.
      {"empty userprofile", std::string(), home.string(), ".vantoro/logs/boot.log"},
      {"neither", std::nullopt, std::nullopt, "./.vantoro/logs/boot.log"},
  };
  ScopedCwd cwd(tmp.path());
  for (const auto& c : cases) {
    ScopedEnv a("USERPROFILE", c.userprofile), b("HOME", c.home);
    EXPECT_EQ(boot_log_path(), c.expected) << c.name;
    boot_log(std::string("entry for ") + c.name);
    const auto lines = lines_of(read_file(c.expected));
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_TRUE(lines.back().ends_with(std::string(" entry for ") + c.name)) << c.name;
  }
}

TEST(BootLog, LinesAreStampedAppendedInOrderAndEchoed) {
  BootLogInstalled installed;
  TempDir tmp;
  ScopedEnv a("USERPROFILE", std::nullopt), b("HOME", tmp.path().string());
  ASSERT_FALSE(fs::exists(tmp.path() / ".vantoro"));

  ::testing::internal::CaptureStderr();
  boot_log("第一行 \"quoted\" \\ back");
  boot_log("second");
  boot_log("two\nlines");
  const std::string echoed = ::testing::internal::GetCapturedStderr();

  const auto lines = lines_of(read_file(tmp.path() / ".vantoro/logs/boot.log"));
  ASSERT_EQ(lines.size(), 4u);
  const std::vector<std::string> messages = {"第一行 \"quoted\" \\ back", "second", "two"};
  for (size_t i = 0; i < messages.size(); ++i) {
    ASSERT_GT(lines[i].size(), 20u);
    EXPECT_TRUE(std::regex_match(lines[i].substr(0, 19), kStamp)) << lines[i];
    EXPECT_EQ(lines[i][19], ' ');
    EXPECT_EQ(lines[i].substr(20), messages[i]);
  }
  // An embedded line feed is written unchanged: the second part carries no stamp.
  EXPECT_EQ(lines[3], "lines");

  const auto echo = lines_of(echoed);
  ASSERT_EQ(echo.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(echo[i], "vantoro: " + lines[i]);
  EXPECT_EQ(echo[3], "lines");
}

TEST(BootLog, AnUnwritableLogStillReachesStandardError) {
  BootLogInstalled installed;
  TempDir tmp;
  // HOME is a plain file: the log directory cannot be created under it.
  const fs::path file = tmp.path() / "not-a-dir";
  { std::ofstream(file) << "x"; }
  ScopedEnv a("USERPROFILE", std::nullopt), b("HOME", file.string());
  ::testing::internal::CaptureStderr();
  boot_log("still echoed");
  const std::string echoed = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(echoed.starts_with("vantoro: ")) << echoed;
  EXPECT_TRUE(echoed.ends_with(" still echoed\n")) << echoed;
  EXPECT_EQ(read_file(file), "x");
}

// Standard error goes to /dev/null while it lives: the rotation tests write megabytes of echo.
class QuietStderr {
 public:
  QuietStderr() : saved_(::dup(2)) {
    std::fflush(stderr);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 2);
    ::close(null);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }

 private:
  int saved_;
};

// The number at the end of each line "... n <number> <padding>".
std::vector<long> numbers_in(const fs::path& file) {
  std::vector<long> out;
  for (const auto& line : lines_of(read_file(file))) {
    const auto at = line.find(" n ");
    out.push_back(at == std::string::npos ? -1 : std::stol(line.substr(at + 3)));
  }
  return out;
}

// The log moves to boot.log.1 before it would pass the rotation size: the two files never hold
// much more than twice that, and together they hold the latest lines without a gap.
TEST(BootLog, RotatesOnceAtTheSizeLimitAndKeepsTheLatestLines) {
  BootLogInstalled installed;
  TempDir tmp;
  ScopedEnv a("USERPROFILE", std::nullopt), b("HOME", tmp.path().string());
  const fs::path log = tmp.path() / ".vantoro/logs/boot.log", older = tmp.path() / ".vantoro/logs/boot.log.1";
  const std::string padding(1000, 'p');
  const long count = static_cast<long>(3 * kBootLogRotateBytes / 1000);  // three files' worth
  {
    QuietStderr quiet;
    for (long i = 0; i < count; ++i) boot_log("line n " + std::to_string(i) + " " + padding);
  }
  ASSERT_TRUE(fs::exists(older));
  EXPECT_LE(fs::file_size(log), kBootLogRotateBytes);
  EXPECT_LE(fs::file_size(older), kBootLogRotateBytes);
  EXPECT_GT(fs::file_size(older), kBootLogRotateBytes - 2000);  // full when it was moved
  std::vector<long> kept = numbers_in(older);
  const std::vector<long> current = numbers_in(log);
  kept.insert(kept.end(), current.begin(), current.end());
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back(), count - 1);
  for (size_t i = 1; i < kept.size(); ++i) ASSERT_EQ(kept[i], kept[i - 1] + 1) << "a gap at " << i;
  EXPECT_FALSE(fs::exists(tmp.path() / ".vantoro/logs/boot.log.2"));
}

// Several threads that find the log full at once rotate it once: the older file is never
// replaced by a nearly empty one.
TEST(BootLog, ConcurrentWritersRotateOnce) {
  BootLogInstalled installed;
  TempDir tmp;
  ScopedEnv a("USERPROFILE", std::nullopt), b("HOME", tmp.path().string());
  const fs::path older = tmp.path() / ".vantoro/logs/boot.log.1";
  const std::string padding(500, 'q');
  {
    QuietStderr quiet;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&, t] {
        const long each = static_cast<long>(kBootLogRotateBytes / 500);
        for (long i = 0; i < each; ++i) {
          boot_log("thread " + std::to_string(t) + " n " + std::to_string(i) + " " + padding);
          if (i % 512 == 0 && fs::exists(older)) {
            EXPECT_GT(fs::file_size(older), kBootLogRotateBytes - 1000);
          }
        }
      });
    }
    for (auto& w : writers) w.join();
  }
  ASSERT_TRUE(fs::exists(older));
  EXPECT_GT(fs::file_size(older), kBootLogRotateBytes - 1000);
  // Threads that checked the size before the move may still add their line to the moved file.
  EXPECT_LE(fs::file_size(older), kBootLogRotateBytes + 4 * 600);
}

TEST(BootLog, DiagnosticsGoToStandardErrorOnlyWithoutAStamp) {
  BootLogInstalled installed;
  TempDir tmp;
  ScopedEnv a("USERPROFILE", std::nullopt), b("HOME", tmp.path().string());
  ::testing::internal::CaptureStderr();
  diag("只给开发者");
  const std::string echoed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(echoed, "vantoro: 只给开发者\n");
  EXPECT_FALSE(fs::exists(tmp.path() / ".vantoro"));
}

TEST(Log, WithoutASinkBothKindsReachStandardErrorAndARecordingSinkSeesEachKind) {
  ::testing::internal::CaptureStderr();
  boot_log("event");
  diag("diagnostic");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vantoro: event\nvantoro: diagnostic\n");

  auto recording = std::make_shared<vantoro::testing::RecordingLog>();
  {
    vantoro::testing::ScopedLogSink installed(recording);
    ::testing::internal::CaptureStderr();
    boot_log("one");
    diag("two");
    boot_log("three");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  EXPECT_EQ(recording->events(), (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(recording->diags(), std::vector<std::string>{"two"});
  // The scope ended: the default is back.
  ::testing::internal::CaptureStderr();
  boot_log("after");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vantoro: after\n");
  EXPECT_EQ(recording->events().size(), 2u);
}

}  // namespace
}  // namespace vantoro
