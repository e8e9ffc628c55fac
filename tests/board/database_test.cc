/*
 * Checks how the file database is named, how a failed lock is retried, and what the set-up tells
 * its caller. The first tests call plain functions with tables of cases. The set-up tests hand
 * over reports that write into the fixture, have a lock driver refuse chosen calls, and then
 * compare what arrived. The cases of the opening test share one database built beforehand, so each
 * has to leave it closed for the next.
 */
#include "board/database.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "engine/check.h"
#include "engine/engine.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/write_lock.h"
#include "engine/records.h"
#include "engine/status.h"
#include "platform/clock.h"
#include "platform/host_info.h"
#include "platform/text.h"
#include "tests/support/child_process.h"
#include "tests/support/file_database.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/test_lock_driver.h"

namespace board {
namespace {

using test_support::ChildResult;
using test_support::ExpectSound;
using test_support::IsGateLock;
using test_support::LockCall;
using test_support::LogLines;
using test_support::PathExists;
using test_support::RunInChild;
using test_support::ScopedPauses;
using test_support::SizeOf;

// No separator is added between path and name, so a folder has to bring its own backslash. The
// limit covers both parts together: a path of 125 characters leaves room for only three of the
// eight letters, ALL.
TEST(DatabaseName, JoinsThePathAsItStandsAndKeeps128Characters) {
  struct Case {
    const char* name;
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"a path without a backslash", "C:\\BBS", "C:\\BBSALLFILES"},
      {"a path with its backslash", "C:\\TR3\\DB\\", "C:\\TR3\\DB\\ALLFILES"},
      {"a relative folder", "DB\\", "DB\\ALLFILES"},
      {"an empty path: the current folder", "", "ALLFILES"},
      {"120 characters and the name make exactly 128", std::string(120, 'p'),
       std::string(120, 'p') + "ALLFILES"},
      {"a longer name is cut at 128", std::string(125, 'p'), std::string(125, 'p') + "ALL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BbsConfig config;
    config.SetDatabasePath(c.path);
    EXPECT_EQ(DatabaseName(config), c.expected);
  }
}

// The first attempt has no pause before it, so the loop starts at 2 and 49 attempts give 48
// pauses. The first six double from 5 to 160 and sum to 315 ms; the other 42 stay at 200 ms, which
// makes 315 + 8400 = 8715.
TEST(RetryPaced, PausesGrowFromFiveToTwoHundredMilliseconds) {
  std::vector<int> pauses;
  for (int attempt = 2; attempt <= kLockAttempts; ++attempt)
    pauses.push_back(RetryPauseMs(attempt));
  EXPECT_EQ(std::vector<int>(pauses.begin(), pauses.begin() + 8),
            (std::vector<int>{5, 10, 20, 40, 80, 160, 200, 200}));
  EXPECT_EQ(pauses.back(), 200);
  // All attempts together wait a few seconds.
  EXPECT_EQ(std::accumulate(pauses.begin(), pauses.end(), 0), 8715);
}

TEST(RetryPaced, StopsAtSuccessAtARefusedCodeOrAfter49Calls) {
  struct Case {
    const char* name;
    int failures;  // calls that fail before one succeeds
    int16_t code;  // the failure's code
    int expectedCalls;
  };
  const Case cases[] = {
      {"success at once", 0, engine::kLockFailed, 1},
      {"success at the fourth call", 3, engine::kLockFailed, 4},
      {"a code that is not retried", 3, engine::kNotOpen, 1},
      {"never", 1000, engine::kLockFailed, kLockAttempts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedPauses pauses;
    int calls = 0;
    RetryPaced(
        [&] {
          // Cleared at the start of each call, so that the failure of the previous attempt does
          // not make a succeeding one look failed.
          engine::ClearStatus();
          // The count rises on the succeeding call too. With 3 failures, calls 1 to 3 see 0, 1 and
          // 2 and fail; call 4 sees 3 and succeeds.
          if (calls++ < c.failures) engine::Fail(c.code);
        },
        [](int16_t code) { return code == engine::kLockFailed; });
    EXPECT_EQ(calls, c.expectedCalls);
    // Pauses lie between calls and none follows the last one: four calls leave three entries, a
    // single call leaves none.
    EXPECT_EQ(pauses.Pauses.size(), static_cast<size_t>(c.expectedCalls - 1));
    // The status of the last call is still readable here. It is good only if one more call than
    // the failures was made: 3 < 4 holds, but 3 < 1 and 1000 < 49 do not.
    EXPECT_EQ(engine::EngineOk, c.failures < c.expectedCalls);
  }
}

// The board layer tells what its set-up meets only through the reports it is given: nothing in a
// log, nothing on the terminal, and a refusal stops the set-up where the program let it return.
class SetupReportsTest : public test_support::FileDatabaseFixture {
 protected:
  // The reports capture the fixture, so they must not be called once the test object is gone. Each
  // line arrives as a view and is copied into a string, which keeps it readable after the call.
  SetupReports Recording() {
    return {.Refused = [this](std::string_view line) { refused_.emplace_back(line); },
            .Waiting = [this](std::string_view line) { waiting_.emplace_back(line); },
            .Opening = [this] { ++openings_; }};
  }
  std::vector<std::string> refused_;
  std::vector<std::string> waiting_;
  int openings_ = 0;
};

TEST_F(SetupReportsTest, RefusalsAndWaitsReachTheReportsAndNothingElse) {
  // Built once, so that the cases below meet an existing database.
  OpenDatabase();
  CloseDatabase();
  struct Case {
    const char* name;
    uint8_t openMode;
    int gateRefusals;  // -1: never released
    std::vector<std::string> refused;
    std::vector<std::string> waiting;
    int openings;
    bool opened;
  };
  const std::string busy = "database busy (another station is writing), waiting up to 9 s";
  // Two refusals of the gate still give a single waiting line, and the unknown mode is turned down
  // without an Opening report.
  const Case cases[] = {
      {"an open mode the board does not know",
       7,
       0,
       {"Unknown database open mode: 7"},
       {},
       0,
       false},
      {"a gate refused twice: one wait, then the open", 2, 2, {}, {busy}, 1, true},
      {"a gate never released: the wait, then the refusal",
       0,
       -1,
       {"Unable to open file database. Error = " + std::to_string(engine::kDialogLockFailed) +
        ": busy: another station is writing and keeps the dialog file DB\\ALLFILES.DIA locked"},
       {busy},
       1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases run on one fixture object, so what the previous case recorded has to go first.
    refused_.clear();
    waiting_.clear();
    openings_ = 0;
    config_.SetDatabaseOpenMode(c.openMode);
    ScopedPauses pauses;
    test_support::TestLockDriver driver;
    int refusals = 0;
    // Only gate locks are refused or counted; other lock calls pass. With a limit of 2, the first
    // two gate calls see 0 and 1 and are refused, and the third is granted.
    driver.Refuse = [&](const LockCall& call) {
      return IsGateLock(call) && (c.gateRefusals < 0 || refusals++ < c.gateRefusals);
    };
    OpenFileDatabase(config_, Recording());
    EXPECT_EQ(refused_, c.refused);
    EXPECT_EQ(waiting_, c.waiting);
    EXPECT_EQ(openings_, c.openings);
    EXPECT_EQ(engine::IsOpen(FileDatabase()), c.opened);
    if (c.opened) CloseFileDatabase();
    EXPECT_FALSE(PathExists(LogPath())) << "the board layer keeps no log";
  }
}

// 51 is one past the highest station number. It costs one refusal line, and the result falls back
// to the 4 of the configuration.
TEST_F(SetupReportsTest, AStationSettingThatNamesNoStationIsRefusedThroughTheReports) {
  test_support::ScopedEnvironment station(kStationSetting, std::string("51"));
  config_.SetStationSetting(4);
  EXPECT_EQ(StationNumberFor(config_, Recording()), 4);
  EXPECT_EQ(refused_,
            std::vector<std::string>{"TRZINT_STATION must be a station number from 1 to 50: 51"});
  EXPECT_FALSE(PathExists(LogPath()));
}

}  // namespace
}  // namespace board
