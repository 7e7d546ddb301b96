/*
 * Checks the naming functions without touching a disk. Tables pair inputs with expected names for
 * cleaning and numbering, while lambdas stand in for the two callbacks, so a set of strings plays
 * the download folder and a string comparison decides which folders exist.
 */
#include "platform/download_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vantoro::platform {
namespace {

// The path is cut before leading dots go: "../../.bashrc" leaves ".bashrc", then "bashrc", while
// "dir/" has an empty last component and gets the fallback. The bytes c0 af are an overlong '/',
// dropped as invalid UTF-8 and not decoded into a separator. The bytes e2 80 ae are U+202E, which
// reverses how the following text is displayed; it goes although it is valid UTF-8.
TEST(DownloadNames, OutsideNamesBecomeOnePlainNameInTheFolder) {
  struct Case {
    std::string suggested, expected;
  } cases[] = {
      {"report.txt", "report.txt"},
      {"报告 2027.pdf", "报告 2027.pdf"},
      {"../../.bashrc", "bashrc"},
      {"../../../etc/passwd", "passwd"},
      {"..\\..\\boot.ini", "boot.ini"},
      {"/etc/cron.d/job", "job"},
      {"dir/", "下载文件"},
      {"..", "下载文件"},
      {".", "下载文件"},
      {"", "下载文件"},
      {" . .. ", "下载文件"},
      {".hidden", "hidden"},
      {"name.txt. . ", "name.txt"},
      {"a\nb\r\tc\x7f.txt", "abc.txt"},
      {"bell\x07\x1b[31m.txt", "bell[31m.txt"},
      {"c1\xc2\x85 line.txt", "c1 line.txt"},
      {"bad\xff\xfe utf8.txt", "bad utf8.txt"},
      {"overlong\xc0\xaf.txt", "overlong.txt"},
      {"invoice\xe2\x80\xaetxt.exe", "invoicetxt.exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_download_name(c.suggested), c.expected) << c.suggested;
  }
}

TEST(DownloadNames, LongNamesKeepTheirExtensionAndWholeCharacters) {
  // 307 bytes in all, so the cut must leave 193 letters before the 7 bytes of ".tar.gz".
  const std::string long_ascii = std::string(300, 'a') + ".tar.gz";
  const std::string cut = safe_download_name(long_ascii);
  EXPECT_EQ(cut.size(), kMaxDownloadName);
  EXPECT_EQ(cut.substr(cut.size() - 7), ".tar.gz");

  std::string chinese;
  for (int i = 0; i < 100; ++i) chinese += "文";  // 3 bytes each
  const std::string short_cut = safe_download_name(chinese + ".docx");
  // An upper bound, not an equality: keeping characters whole may end the name short of the limit.
  EXPECT_LE(short_cut.size(), kMaxDownloadName);
  EXPECT_EQ(short_cut.substr(short_cut.size() - 5), ".docx");
  EXPECT_EQ((short_cut.size() - 5) % 3, 0u) << "a character was cut in half";
  // The temporary name fits the 255-byte limit of the file systems.
  EXPECT_LE(temp_name_template(cut).size(), 255u);
}

// Only an archive's double extension moves as one: "my.notes.md" is split at its last dot.
TEST(DownloadNames, CopiesAreNumberedAsTheFileManagerNamesThem) {
  struct Case {
    std::string name;
    unsigned n;
    std::string expected;
  } cases[] = {
      {"report.txt", 0, "report.txt"},
      {"report.txt", 1, "report (1).txt"},
      {"report.txt", 12, "report (12).txt"},
      {"logs.tar.gz", 1, "logs (1).tar.gz"},
      {"my.notes.md", 2, "my.notes (2).md"},
      {"README", 1, "README (1)"},
      {"下载文件", 3, "下载文件 (3)"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.expected) << c.name;
}

TEST(DownloadNames, TheFirstFreeNameIsTakenAndNothingIsReplaced) {
  // The gap at 2 makes the first call stop there; 3 being taken makes the second call skip to 4.
  std::set<std::string> folder = {"report.txt", "report (1).txt", "report (3).txt"};
  std::vector<std::string> tried;
  const auto place = [&](const std::string& candidate) {
    tried.push_back(candidate);
    // Insertion tests and claims the name in one step, and leaves an entry already present as it
    // is.
    return folder.insert(candidate).second ? Placing::kPlaced : Placing::kTaken;
  };
  EXPECT_EQ(place_under_free_name("report.txt", place), "report (2).txt");
  EXPECT_EQ(place_under_free_name("report.txt", place), "report (4).txt");
  // The second call starts over at the plain name: no counter survives between calls.
  EXPECT_EQ(tried, (std::vector<std::string>{"report.txt", "report (1).txt", "report (2).txt",
                                             "report.txt", "report (1).txt", "report (2).txt",
                                             "report (3).txt", "report (4).txt"}));
  // A failure to place stops at once; a folder full of copies gives up.
  EXPECT_EQ(place_under_free_name("x", [](const std::string&) { return Placing::kFailed; }), "");
  EXPECT_EQ(place_under_free_name("x", [](const std::string&) { return Placing::kTaken; }, 5), "");
}

TEST(DownloadNames, TheFolderIsTheSessionsOrDownloadsOrHome) {
  const auto none = [](const std::string&) { return false; };
  const auto downloads = [](const std::string& p) { return p == "/home/u/Downloads"; };
  // `none` denies every folder, so a configured path is used without needing the callback's
  // consent.
  EXPECT_EQ(download_folder("/home/u/下载", "/home/u", none), "/home/u/下载");
  EXPECT_EQ(download_folder("/home/u/下载/", "/home/u", none), "/home/u/下载");
  // Configured as the home folder (switched off), or not at all.
  EXPECT_EQ(download_folder("/home/u/", "/home/u", downloads), "/home/u/Downloads");
  EXPECT_EQ(download_folder("", "/home/u", downloads), "/home/u/Downloads");
  EXPECT_EQ(download_folder("", "/home/u", none), "/home/u");
}

}  // namespace
}  // namespace vantoro::platform
