// A new version on trial, on real folders: what a start decides from what it finds, including the
// states a process killed half-way through a rollback leaves behind.
#include "update/trial.h"

#include <gtest/gtest.h>

#include "tests/support/update/packages.h"

namespace vantoro::update {
namespace {

using namespace testing;

struct Place {
  ScratchDir dir;
  fs::path data = dir.path / "data";
  fs::path bundle = dir.path / "apps/Vantoro.app";
  fs::path kept = kept_bundle_path(bundle);
  Trial trial{"2.0.1", "2.0.0", bundle, kept};
};

TEST(Trial, EachStartDecidesFromWhatItFinds) {
  struct Case {
    const char* name;
    const char* at_bundle;  // the version in the bundle's place
    const char* at_kept;    // in the kept folder ("" none)
    const char* running;    // the starting version
    bool from_kept;         // started from the kept folder
    bool starts_instead;    // the caller starts the bundle's executable instead
    const char* after_bundle;
    bool trial_open, kept_left;
    std::vector<std::string> skipped;
  };
  const Case cases[] = {
      {"the kept one after two failed ends", "2.0.1", "2.0.0", "2.0.0", true, true, "2.0.0", false, false, {"2.0.1"}},
      {"a rollback cut short after its exchange", "2.0.0", "2.0.1", "2.0.0", false, false, "2.0.0", false, false, {"2.0.1"}},
      {"the version on trial", "2.0.1", "2.0.0", "2.0.1", false, false, "2.0.1", true, true, {}},
      {"another version installed meanwhile", "2.0.5", "2.0.0", "2.0.5", false, false, "2.0.5", false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Place p;
    make_bundle(p.bundle, c.at_bundle);
    if (*c.at_kept) make_bundle(p.kept, c.at_kept);
    ASSERT_TRUE(write_trial(p.data, p.trial).ok());
    const fs::path exe = (c.from_kept ? p.kept : p.bundle) / "Contents/MacOS/Vantoro";
    const auto instead = settle_trial_at_start(p.data, c.running, exe);
    EXPECT_EQ(instead.has_value(), c.starts_instead);
    if (instead) EXPECT_EQ(*instead, p.bundle / "Contents/MacOS/Vantoro");
    EXPECT_EQ(bundle_version(p.bundle), c.after_bundle);
    EXPECT_EQ(read_trial(p.data).has_value(), c.trial_open);
    EXPECT_EQ(fs::exists(p.kept.parent_path()), c.kept_left);
    const Skipped skipped = read_skipped(p.data);
    EXPECT_EQ(skipped.versions, c.skipped);
    if (!c.skipped.empty()) {
      EXPECT_EQ(take_notice(p.data), "新版本 2.0.1 无法启动，已恢复到 2.0.0");
      EXPECT_EQ(take_notice(p.data), std::nullopt);  // told once
      EXPECT_EQ(read_skipped(p.data).versions, c.skipped);
    }
    // A second start finds nothing more to do.
    EXPECT_FALSE(settle_trial_at_start(p.data, "2.0.0", p.bundle / "Contents/MacOS/Vantoro").has_value());
    EXPECT_EQ(bundle_version(p.bundle), c.after_bundle);
  }
}

TEST(Trial, OnlyTheVersionOnTrialPassesIt) {
  Place p;
  make_bundle(p.bundle, "2.0.1");
  make_bundle(p.kept, "2.0.0");
  ASSERT_TRUE(write_trial(p.data, p.trial).ok());
  EXPECT_FALSE(trial_passed(p.data, "2.0.0"));
  EXPECT_TRUE(fs::exists(p.kept));
  EXPECT_TRUE(trial_passed(p.data, "2.0.1"));
  EXPECT_FALSE(fs::exists(p.kept.parent_path()));
  EXPECT_FALSE(read_trial(p.data).has_value());
  EXPECT_EQ(bundle_version(p.bundle), "2.0.1");

  // A trial file that does not parse is no trial: nothing is touched.
  write_text(p.data / std::string(kTrialFile), "{\"version\":");
  make_bundle(p.kept, "2.0.0");
  EXPECT_FALSE(settle_trial_at_start(p.data, "2.0.0", p.kept / "Contents/MacOS/Vantoro").has_value());
  EXPECT_EQ(bundle_version(p.bundle), "2.0.1");
  EXPECT_TRUE(fs::exists(p.kept));
}

// The state file is read from disk: one whose kept bundle is not the one beside its bundle (an
// edited or foreign file) is no trial, and no start removes the folder it names.
TEST(Trial, AKeptPathNotBesideTheBundleIsNoTrial) {
  struct Case {
    const char* name;
    const char* running;
    bool from_kept;
  };
  const Case cases[] = {
      {"another version", "2.0.5", false},
      {"the previous version at the bundle's place", "2.0.0", false},
      {"the previous version from the named folder", "2.0.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Place p;
    const fs::path precious = p.dir.path / "home/Documents";
    const fs::path named = precious / "Vantoro.app";
    make_bundle(named, "2.0.0");
    write_text(precious / "work.txt", "keep me\n");
    ASSERT_TRUE(fs::exists(precious / "work.txt"));
    make_bundle(p.bundle, c.running);
    Trial foreign = p.trial;
    foreign.kept = named;
    ASSERT_TRUE(write_trial(p.data, foreign).ok());
    EXPECT_FALSE(read_trial(p.data).has_value());
    const fs::path exe = (c.from_kept ? named : p.bundle) / "Contents/MacOS/Vantoro";
    EXPECT_FALSE(settle_trial_at_start(p.data, c.running, exe).has_value());
    EXPECT_FALSE(trial_passed(p.data, "2.0.1"));
    EXPECT_TRUE(fs::exists(precious / "work.txt"));
    EXPECT_EQ(bundle_version(named), "2.0.0");
    EXPECT_EQ(bundle_version(p.bundle), c.running);
  }
}

}  // namespace
}  // namespace vantoro::update
