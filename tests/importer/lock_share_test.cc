/*
 * Checks how an import shares the database lock with other stations: parsing the setting, the
 * pause after each hold, and the signs that others are at work. The pause tests hand their own
 * clock values to a LockShare, calling Locked, Unlocked and NextLockAt in that order, so nothing
 * really waits. The sign tests use the share that the whole process has in common, which keeps its
 * state between tests, so each of them configures it first. The last test runs in a child process
 * because a refused setting ends the program.
 */
#include "importer/lock_share.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/keyed_file.h"
#include "tests/support/child_process.h"
#include "tests/support/file_database.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/temp_folder.h"

namespace importer {
namespace {

using test_support::ScopedEnvironment;

// Shares are whole tenths of a per cent, so 2.5 becomes 25 and a second decimal is refused. The
// range is 5 to 1000: 0.4 and 100.1 lie one step outside it and give nullopt, as malformed text
// does.
TEST(ParseLockShare, NamesAndPercentages) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<int> tenths;  // tenths of a per cent
  };
  const Case cases[] = {
      {"fast is the whole time", "fast", 1000},
      {"the words in any letter case, with spaces", " Gentle ", kLowestLockShare},
      {"a number of per cent", "5", 50},
      {"with a per-cent sign", "25%", 250},
      {"one decimal", "2.5", 25},
      {"the lowest", "0.5", 5},
      {"the highest", "100", 1000},
      {"nothing", "", std::nullopt},
      {"below the lowest", "0.4", std::nullopt},
      {"zero would never take the lock", "0", std::nullopt},
      {"more than the whole time", "100.1", std::nullopt},
      {"far more", "5000", std::nullopt},
      {"below zero", "-5", std::nullopt},
      {"two decimals", "2.55", std::nullopt},
      {"a point without a decimal", "2.", std::nullopt},
      {"a decimal without a number", ".5", std::nullopt},
      {"hexadecimal", "$10", std::nullopt},
      {"another word", "slow", std::nullopt},
      {"a sign alone", "%", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseLockShare(c.text), c.tenths);
  }
}

// Times below are microseconds of the share's clock.
TEST(LockShare, AloneItNeverWaits) {
  LockShare share(kGentleLockShare);
  for (int64_t t = 0; t < 1000; t += 100) {
    share.Locked(t, false);
    share.Unlocked(t + 90);
    // NextLockAt returns the time it is given when there is nothing to wait for. The lock is held
    // for 90 of every 100 microseconds here, yet without a sign no pause follows.
    EXPECT_EQ(share.NextLockAt(t + 91), t + 91);
  }
  EXPECT_FALSE(share.Watching());
}

TEST(LockShare, AfterASignTheLockStaysFreeForTheRestOfTheShare) {
  struct Case {
    const char* name;
    int tenths;
    int64_t hold;
    int64_t free;  // what follows a hold of `hold`
  };
  // The pause is hold * (1000 - tenths) / tenths: 100 * 950 / 50 = 1900 and 200 * 995 / 5 = 39800.
  // At 1000 the factor is 0.
  const Case cases[] = {
      {"5 %: 19 times the hold", 50, 100, 1900},
      {"half the time: as long as the hold", 500, 80, 80},
      {"0.5 %: 199 times the hold", 5, 200, 39800},
      {"the whole time: no pause", 1000, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockShare share(c.tenths);
    share.Locked(1000, true);
    EXPECT_TRUE(share.SeesOthers(1000));
    share.Unlocked(1000 + c.hold);
    const int64_t unlocked = 1000 + c.hold;
    EXPECT_EQ(share.NextLockAt(unlocked), unlocked + c.free);
    // Asked 7 microseconds after the pause has ended, it returns the present time, not the end of
    // the pause, which is already past.
    EXPECT_EQ(share.NextLockAt(unlocked + c.free + 7), unlocked + c.free + 7);
    // The next hold without a sign of its own is shared too: the sign still counts.
    share.Locked(unlocked + c.free, false);
    share.Unlocked(unlocked + c.free + c.hold);
    EXPECT_EQ(share.NextLockAt(unlocked + c.free + c.hold), unlocked + 2 * c.free + c.hold);
  }
}

TEST(LockShare, SharingEndsAFewSecondsAfterTheLastSign) {
  LockShare share(kDefaultLockShare);
  share.Locked(0, true);
  share.Unlocked(100);
  // Each sign opens a new window of kSharingMicroseconds. This one comes about half a window after
  // the first, so the check at a window plus 200 is shared because of the second sign alone.
  const int64_t later = 100 + kSharingMicroseconds / 2;
  share.Locked(later, true);  // a second sign, half-way
  share.Unlocked(later + 100);
  EXPECT_GT(share.NextLockAt(later + 100), later + 100);
  // Past the first sign's window, but within the second's: still shared.
  share.Locked(kSharingMicroseconds + 200, false);
  share.Unlocked(kSharingMicroseconds + 300);
  EXPECT_TRUE(share.SeesOthers(kSharingMicroseconds + 300));
  EXPECT_GT(share.NextLockAt(kSharingMicroseconds + 300), kSharingMicroseconds + 300);
  // Past the second's: a hold is followed by no pause.
  const int64_t quiet = later + kSharingMicroseconds;
  share.Locked(quiet, false);
  share.Unlocked(quiet + 100);
  EXPECT_FALSE(share.SeesOthers(quiet + 100));
  EXPECT_EQ(share.NextLockAt(quiet + 100), quiet + 100);
}

// The signs come from the database's lock state: what the engine counted since the last lock.
class LockShareSigns : public ::testing::Test {
 protected:
  void Configure(std::optional<std::string> setting) {
    // The variable is set just while ConfigureLockShare reads it, as this object ends with the
    // method.
    ScopedEnvironment environment(kLockShareSetting, std::move(setting));
    ConfigureLockShare();
    state_ = engine::LockState{};  // a fresh open: nothing counted yet
    database_.Lock = &state_;
  }
  // One file's lock as AddFile takes it, with the engine's counts raised by `refused` and
  // `changeSets` during it.
  void LockOnce(int refused, int changeSets) {
    BeforeLock();
    // The counts are running totals and rise between BeforeLock and AfterLock, so that AfterLock
    // finds the increase belonging to this lock.
    state_.RefusedLockAttempts += refused;
    state_.ForeignChangeSets += changeSets;
    AfterLock(database_);
    AfterUnlock();
  }
  // Declared before database_, which points to it, so that it is destroyed after it.
  engine::LockState state_;
  engine::KeyedFile database_;
};

TEST_F(LockShareSigns, ARefusedAttemptOrAnotherStationsChangeIsASign) {
  struct Case {
    const char* name;
    int refused, changeSets;
    bool sign;
  };
  const Case cases[] = {
      {"nothing", 0, 0, false},
      {"a refused attempt at the gate or the table", 1, 0, true},
      {"a change set with the change marker", 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(std::nullopt);
    // A quiet first lock is needed, because change sets seen by the first lock after an open are
    // no sign. The check that follows also shows that Configure cleared the sign left by the case
    // before.
    LockOnce(0, 0);
    EXPECT_FALSE(ImportLockShare().Watching());
    LockOnce(c.refused, c.changeSets);
    EXPECT_EQ(ImportLockShare().Watching(), c.sign);
  }
}

TEST_F(LockShareSigns, TheFirstLockAfterTheOpenOnlyShowsThePast) {
  Configure(std::nullopt);
  LockOnce(0, 1);  // what others stored before this import began
  EXPECT_FALSE(ImportLockShare().Watching());
  // Configured again so that the next lock is once more the first after an open.
  Configure(std::nullopt);
  LockOnce(2, 0);  // refused now: someone is at work now
  EXPECT_TRUE(ImportLockShare().Watching());
}

TEST_F(LockShareSigns, FastNeverWatches) {
  Configure("fast");
  EXPECT_EQ(ImportLockShare().Share(), kFastLockShare);
  LockOnce(0, 0);
  // Both kinds of sign come at once, after a quiet first lock, so under the default share this
  // would start the watching.
  LockOnce(3, 1);
  EXPECT_FALSE(ImportLockShare().Watching());
}

TEST_F(LockShareSigns, TheSettingChoosesTheShare) {
  Configure(std::nullopt);
  EXPECT_EQ(ImportLockShare().Share(), kDefaultLockShare);
  Configure("gentle");
  EXPECT_EQ(ImportLockShare().Share(), kLowestLockShare);
  Configure("20%");
  EXPECT_EQ(ImportLockShare().Share(), 200);
}

TEST(ConfigureLockShare, ASettingThatNamesNoShareEndsTheRunInTheLog) {
  test_support::TempFolder folder;
  // The log is expected in the current folder, so the test moves to a temporary one. This object
  // is declared after the folder and so ends before it.
  test_support::ScopedCurrentFolder current(folder.Path());
  const test_support::ChildResult child = test_support::RunInChild([] {
    ScopedEnvironment environment(kLockShareSetting, "half");
    ConfigureLockShare();
    // Reached only if ConfigureLockShare returns; the empty Stdout checked below shows that it
    // does not.
    std::fputs("[went on]", stdout);
  });
  const std::string line =
      "TRZINT_LOCK_SHARE must be fast, gentle or a share in per cent from 0.5 to 100: half";
  EXPECT_EQ(child.ExitCode, 1) << "a refused setting is a failed run";
  EXPECT_EQ(child.Stdout, "");
  EXPECT_EQ(test_support::LogLines(folder.At("TRZINT30.LOG")), std::vector<std::string>{line});
  EXPECT_EQ(child.Stderr, "trzint: " + line + " (logged in " + folder.At("TRZINT30.LOG") + ")\n");
}

}  // namespace
}  // namespace importer
