#include "board/lock_share.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/dos_file.h"
#include "engine/keyed_file.h"
#include "engine/state.h"
#include "platform/clock.h"
#include "tests/support/child_process.h"
#include "tests/support/file_database.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/temp_folder.h"

namespace board {
namespace {

using test_support::ScopedEnvironment;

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
      {"auto at the default", "auto", kDefaultLockShare},
      {"auto with a share", "AUTO:2.5", 25},
      {"auto with a share out of range", "auto:0", std::nullopt},
      {"auto with nothing after the colon", "auto:", std::nullopt},
      {"auto with a word", "auto:fast", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseLockShare(c.text), c.tenths);
  }
}

TEST(ParseLockShareSetting, OnlyAutoIsAdaptive) {
  struct Case {
    std::string text;
    LockShareSetting setting;
  };
  const Case cases[] = {
      {"4", {40, false}},     {"fast", {kFastLockShare, false}},
      {"gentle", {5, false}}, {"auto", {40, true}},
      {" Auto ", {40, true}}, {"auto:10%", {100, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseLockShareSetting(c.text), c.setting);
  }
}

// Times below are microseconds of the share's clock.
TEST(LockShare, OnANetworkItSharesFromTheFirstFileWithoutASign) {
  LockShare share(kDefaultLockShare);
  EXPECT_TRUE(share.Watching());
  EXPECT_TRUE(share.SeesOthers(0));
  share.Locked(1000, false);
  share.Unlocked(1100);
  EXPECT_EQ(share.NextLockAt(1100), 1100 + 2400) << "4 %: 24 times the hold free";
  // Long after: no sign ever came, and it still shares.
  const int64_t later = 1000 + 10 * kSharingMicroseconds;
  share.Locked(later, false);
  EXPECT_EQ(share.Unlocked(later + 50), 50);
  EXPECT_EQ(share.NextLockAt(later + 50), later + 50 + 1200);
}

TEST(LockShare, NeverWaitsAloneInAdaptiveFormSingleUserOrFast) {
  struct Case {
    const char* name;
    int tenths;
    SharingRule rule;
  };
  const Case cases[] = {
      {"adaptive, no sign", kGentleLockShare, SharingRule::kAdaptive},
      {"single-user", kGentleLockShare, SharingRule::kSingleUser},
      {"fast", kFastLockShare, SharingRule::kAlways},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockShare share(c.tenths, c.rule);
    for (int64_t t = 0; t < 1000; t += 100) {
      share.Locked(t, false);
      share.Unlocked(t + 90);
      EXPECT_EQ(share.NextLockAt(t + 91), t + 91);
    }
    EXPECT_FALSE(share.Watching());
  }
}

TEST(LockShare, AfterASignTheLockStaysFreeForTheRestOfTheShare) {
  struct Case {
    const char* name;
    int tenths;
    int64_t hold;
    int64_t free;  // what follows a hold of `hold`
  };
  const Case cases[] = {
      {"5 %: 19 times the hold", 50, 100, 1900},
      {"half the time: as long as the hold", 500, 80, 80},
      {"0.5 %: 199 times the hold", 5, 200, 39800},
      {"the whole time: no pause", 1000, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockShare share(c.tenths, SharingRule::kAdaptive);
    share.Locked(1000, true);
    EXPECT_EQ(share.SeesOthers(1000), c.tenths < kFastLockShare);
    share.Unlocked(1000 + c.hold);
    const int64_t unlocked = 1000 + c.hold;
    EXPECT_EQ(share.NextLockAt(unlocked), unlocked + c.free);
    EXPECT_EQ(share.NextLockAt(unlocked + c.free + 7), unlocked + c.free + 7);
    // The next hold without a sign of its own is shared too: the sign still counts.
    share.Locked(unlocked + c.free, false);
    share.Unlocked(unlocked + c.free + c.hold);
    EXPECT_EQ(share.NextLockAt(unlocked + c.free + c.hold), unlocked + 2 * c.free + c.hold);
  }
}

// N of our programs split the share by turns: each holds the whole share within its turn and
// leaves the lock alone between its turns, so that each holds share / N of the time and together
// they hold the share at any moment.
TEST(LockShare, OurProgramsTakeTurns) {
  struct Case {
    int programs, turn;
    int64_t wallClock;
    int64_t wait;
  };
  constexpr int64_t kT = kTurnMicroseconds;
  const Case cases[] = {
      {1, 0, 7 * kT + 3, 0},       {2, 0, 4 * kT + 10, 0},         {2, 1, 4 * kT + 10, kT - 10},
      {2, 0, 5 * kT, kT},          {4, 3, 8 * kT + 1, 3 * kT - 1}, {4, 1, 8 * kT + kT / 2, kT / 2},
      {4, 0, 11 * kT + kT - 1, 1}, {3, 2, 2 * kT + 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.programs) + " programs, turn " + std::to_string(c.turn) + " at " +
                 std::to_string(c.wallClock));
    LockShare share(kDefaultLockShare);
    share.SetPrograms(c.programs, c.turn);
    EXPECT_EQ(share.TurnWait(c.wallClock), c.wait);
  }
  struct Part {
    int programs, hundredths;
  };
  for (const Part p : {Part{1, 400}, Part{2, 200}, Part{3, 133}, Part{4, 100}}) {
    LockShare share(kDefaultLockShare);
    share.SetPrograms(p.programs, 0);
    EXPECT_EQ(share.PartHundredths(), p.hundredths);
    // Within its turn each holds the whole share: 24 times the hold free after it at 4 %.
    share.Locked(0, false);
    share.Unlocked(100);
    EXPECT_EQ(share.NextLockAt(100), 100 + 2400);
  }
  // The turn counts where the pause ends: a pause that runs into the next program's turn waits
  // for this one's next turn; one that ends within this turn does not, unless a hold as long as
  // the last one and its free time (2 500 us) would reach into the next turn, where the next
  // program begins at once.
  struct Pause {
    int64_t wallClock;  // of the unlock, in turn 0 of 2
    int64_t lockAt;     // from the unlock
  };
  for (const Pause p : {Pause{4 * kT + 10, 2400}, Pause{5 * kT - 1000, kT + 1000},
                        Pause{5 * kT - 5000, 2400}, Pause{5 * kT - 3000, kT + 3000}}) {
    SCOPED_TRACE(p.wallClock);
    LockShare turns(kDefaultLockShare);
    turns.SetPrograms(2, 0);
    turns.Locked(0, false);
    turns.Unlocked(100);
    EXPECT_EQ(turns.LockAt(100, p.wallClock) - 100, p.lockAt);
  }
  LockShare share(kDefaultLockShare);
  share.SetPrograms(0, 5);
  EXPECT_EQ(share.Programs(), 1) << "this program is always one of them";
  EXPECT_EQ(share.Turn(), 0);
}

TEST(LockShare, AdaptiveSharingEndsAFewSecondsAfterTheLastSign) {
  LockShare share(kDefaultLockShare, SharingRule::kAdaptive);
  share.Locked(0, true);
  share.Unlocked(100);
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

TEST(LockShareText, SaysTheShareInForceAndWhy) {
  struct Case {
    const char* name;
    LockShare share;
    int programs;
    std::string text;
    std::string startLine;
  };
  const Case cases[] = {
      {"the default", LockShare(kDefaultLockShare), 1, "sharing the database: 4 %",
       "Sharing the database with the board: 4 % of the time (TRZINT_LOCK_SHARE=fast for full "
       "speed)"},
      {"split between two", LockShare(kDefaultLockShare), 2,
       "sharing the database: 2 %, 2 programs",
       "Sharing the database with the board: 4 % of the time (TRZINT_LOCK_SHARE=fast for full "
       "speed)"},
      {"split between three", LockShare(kDefaultLockShare), 3,
       "sharing the database: 1.3 %, 3 programs",
       "Sharing the database with the board: 4 % of the time (TRZINT_LOCK_SHARE=fast for full "
       "speed)"},
      {"a decimal", LockShare(25), 1, "sharing the database: 2.5 %",
       "Sharing the database with the board: 2.5 % of the time (TRZINT_LOCK_SHARE=fast for full "
       "speed)"},
      {"fast", LockShare(kFastLockShare), 1, "full speed: TRZINT_LOCK_SHARE=fast",
       "Not sharing the database with the board: full speed (TRZINT_LOCK_SHARE=fast)"},
      {"adaptive, nobody seen", LockShare(kDefaultLockShare, SharingRule::kAdaptive), 1,
       "full speed until others are seen (auto)",
       "Sharing the database with the board: 4 % of the time while other stations are seen "
       "(TRZINT_LOCK_SHARE=auto)"},
      {"single-user", LockShare(kDefaultLockShare, SharingRule::kSingleUser), 1, "", ""},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    c.share.SetPrograms(c.programs);
    EXPECT_EQ(LockShareText(c.share, 0), c.text);
    EXPECT_LE(c.text.size() + 2, 42u) << "fits the progress window's frame line";
    EXPECT_EQ(LockShareStartLine(c.share), c.startLine);
  }
  LockShare seen(kDefaultLockShare, SharingRule::kAdaptive);
  seen.Locked(0, true);
  EXPECT_EQ(LockShareText(seen, 10), "sharing the database: 4 %");
}

// The signs come from the database's lock state: what the engine counted since the last lock.
class LockShareSigns : public ::testing::Test {
 protected:
  void SetUp() override {
    savedMode_ = engine::NetMode;
    savedType_ = engine::NetType;
    savedStation_ = engine::StationNumber;
    engine::NetMode = engine::NetworkMode::kNetwork;
    engine::NetType = 2;
  }
  void TearDown() override {
    engine::NetMode = savedMode_;
    engine::NetType = savedType_;
    engine::StationNumber = savedStation_;
  }
  void Configure(std::optional<std::string> setting) {
    ScopedEnvironment environment(kLockShareSetting, std::move(setting));
    (void)ConfigureLockShare();
    state_ = engine::LockState{};  // a fresh open: nothing counted yet
    database_.Lock = &state_;
  }
  // One file's lock as AddFile takes it, with the engine's counts raised by `refused` and
  // `changeSets` during it.
  void LockOnce(int refused, int changeSets) {
    BeforeLock();
    state_.RefusedLockAttempts += refused;
    state_.ForeignChangeSets += changeSets;
    AfterLock(database_);
    AfterUnlock();
  }
  // The same without the pause before it (which would wait for this program's turn).
  void LookAtOneLock() {
    AfterLock(database_);
    AfterUnlock();
  }
  engine::LockState state_;
  engine::KeyedFile database_;
  engine::NetworkMode savedMode_ = engine::NetworkMode::kNotSelected;
  uint8_t savedType_ = 0;
  int16_t savedStation_ = 0;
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
    Configure("auto");
    LockOnce(0, 0);
    EXPECT_FALSE(ImportLockShare().Watching());
    LockOnce(c.refused, c.changeSets);
    EXPECT_EQ(ImportLockShare().Watching(), c.sign);
  }
}

TEST_F(LockShareSigns, TheFirstLockAfterTheOpenOnlyShowsThePast) {
  Configure("auto");
  LockOnce(0, 1);  // what others stored before this import began
  EXPECT_FALSE(ImportLockShare().Watching());
  Configure("auto");
  LockOnce(2, 0);  // refused now: someone is at work now
  EXPECT_TRUE(ImportLockShare().Watching());
}

TEST_F(LockShareSigns, TheRuleFollowsTheSettingAndTheNetwork) {
  Configure(std::nullopt);
  EXPECT_EQ(ImportLockShare().Rule(), SharingRule::kAlways);
  EXPECT_TRUE(ImportLockShare().Watching()) << "from the first file, before any sign";
  Configure("auto");
  EXPECT_EQ(ImportLockShare().Rule(), SharingRule::kAdaptive);
  engine::NetType = 0;  // a network selection of type 0: nobody else can be there
  Configure(std::nullopt);
  EXPECT_EQ(ImportLockShare().Rule(), SharingRule::kSingleUser);
  LockOnce(3, 1);
  EXPECT_FALSE(ImportLockShare().Watching());
  engine::NetMode = engine::NetworkMode::kSingleUser;
  engine::NetType = 2;
  Configure(std::nullopt);
  EXPECT_EQ(ImportLockShare().Rule(), SharingRule::kSingleUser);
}

// Our own programs hold the share lock of their station on the dialog file; a lock counts them
// once a turn, and finds this program's turn among them by station number; the other locks of
// the turn go by that count. Each open below is a program of its own: the locks belong to the
// open file.
TEST_F(LockShareSigns, ALockCountsOurProgramsOnTheDialogFileOnceATurn) {
  test_support::TempFolder folder;
  const std::string name = folder.At("ALLFILES.DIA");
  test_support::WriteBytes(name, std::string(1, '\0'));
  const auto open = [&](engine::DosFile& file) {
    engine::AssignDosName(file, name);
    ASSERT_TRUE(engine::DosOpen(file, true));
  };
  // A lock in the next turn, which looks at the share bytes again.
  const auto lockInNextTurn = [&] {
    std::this_thread::sleep_for(std::chrono::microseconds(kTurnMicroseconds));
    LookAtOneLock();
  };
  engine::StationNumber = 20;
  open(database_.DialogFile);
  ASSERT_TRUE(engine::HoldStationShareLock(database_.DialogFile, 20));
  Configure(std::nullopt);
  LookAtOneLock();
  EXPECT_EQ(ImportLockShare().Programs(), 1) << "its own share lock is not another program";
  struct Other {
    int16_t station;
    int turn;  // this program's turn once the other is there too
  };
  const Other others[] = {{2, 1}, {17, 2}, {50, 2}};
  engine::DosFile files[3];
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(others[i].station);
    open(files[i]);
    ASSERT_TRUE(engine::HoldStationShareLock(files[i], others[i].station));
    LookAtOneLock();
    EXPECT_EQ(ImportLockShare().Programs(), 1 + i) << "seen from the next turn on";
    lockInNextTurn();
    EXPECT_EQ(ImportLockShare().Programs(), 2 + i);
    EXPECT_EQ(ImportLockShare().Turn(), others[i].turn);
  }
  // A program that ends frees its part from the next turn on: that lock counts one fewer.
  ASSERT_TRUE(engine::DosClose(files[1]));
  lockInNextTurn();
  EXPECT_EQ(ImportLockShare().Programs(), 3);
  EXPECT_EQ(ImportLockShare().Turn(), 1);
  ASSERT_TRUE(engine::DosClose(files[0]));
  ASSERT_TRUE(engine::DosClose(files[2]));
  lockInNextTurn();
  EXPECT_EQ(ImportLockShare().Programs(), 1);
  EXPECT_EQ(ImportLockShare().Turn(), 0);
  // A new open of the database (ConfigureLockShare) looks at once.
  open(files[0]);
  ASSERT_TRUE(engine::HoldStationShareLock(files[0], 2));
  Configure(std::nullopt);
  LookAtOneLock();
  EXPECT_EQ(ImportLockShare().Programs(), 2);
  ASSERT_TRUE(engine::DosClose(files[0]));
  ASSERT_TRUE(engine::DosClose(database_.DialogFile));
}

TEST_F(LockShareSigns, FastNeverWatches) {
  Configure("fast");
  EXPECT_EQ(ImportLockShare().Share(), kFastLockShare);
  LockOnce(0, 0);
  LockOnce(3, 1);
  EXPECT_FALSE(ImportLockShare().Watching());
}

// The lock's own steps (the gate, the table, the change set applied, the headers read again) hold
// the lock as much as the file's change does: the hold is timed from the start of the attempt
// that had the lock, and the free time after it follows from the whole of it. Attempts refused
// before it, and the pauses between them, held nothing.
TEST_F(LockShareSigns, TheHoldCountsFromTheAttemptThatHadTheLock) {
  int64_t now = 1000;
  platform::SetClockHookForTest([&] { return now; });
  Configure(std::nullopt);
  BeforeLock();  // the first lock: nothing to wait for
  AskingForLock();
  now += 5000;  // refused, and a pause before the next attempt
  AskingForLock();
  now += 300;  // the lock's own steps
  AfterLock(database_);
  now += 100;  // the file's change
  AfterUnlock();
  platform::SetClockHookForTest(nullptr);
  EXPECT_EQ(ImportLockSharePauses().HeldMicroseconds, 400);
  EXPECT_EQ(ImportLockShare().NextLockAt(now), now + 400 * 24);
  EXPECT_EQ(ImportLockSharePauses().Count, 0);
}

TEST_F(LockShareSigns, TheSettingChoosesTheShare) {
  Configure(std::nullopt);
  EXPECT_EQ(ImportLockShare().Share(), kDefaultLockShare);
  Configure("gentle");
  EXPECT_EQ(ImportLockShare().Share(), kLowestLockShare);
  Configure("20%");
  EXPECT_EQ(ImportLockShare().Share(), 200);
  Configure("auto:2");
  EXPECT_EQ(ImportLockShare().Share(), 20);
}

TEST(ConfigureLockShare, ASettingThatNamesNoShareIsRefusedAndTheDefaultStays) {
  ScopedEnvironment environment(kLockShareSetting, "half");
  EXPECT_EQ(ConfigureLockShare(),
            "TRZINT_LOCK_SHARE must be fast, gentle, auto or a share in per cent from 0.5 to 100: "
            "half");
  EXPECT_EQ(ImportLockShare().Share(), kDefaultLockShare);
}

}  // namespace
}  // namespace board
