/*
 * Checks how the importer gets its file database ready: choosing network and station, creating a
 * missing database, opening an existing one, and waiting for stations that write or build at the
 * same moment. PrepareImportDatabase does the whole set-up and OpenImportDatabase the open with
 * its retries; afterwards the database is closed first and the engine's support released second.
 * Network, station and commit settings are global to the engine, so tests look at them after the
 * set-up and again after the release. Refusals end the process and are therefore provoked in a
 * child, whose log, output and files are examined afterwards.
 */
#include "importer/import_database.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <numeric>
#include <string>
#include <vector>

#include "board/lock_share.h"
#include "engine/check.h"
#include "engine/engine.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/write_lock.h"
#include "engine/records.h"
#include "engine/status.h"
#include "importer/log.h"
#include "platform/clock.h"
#include "platform/host_file.h"
#include "platform/host_info.h"
#include "platform/text.h"
#include "tests/support/child_process.h"
#include "tests/support/file_database.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/scripted_terminal.h"
#include "tests/support/test_lock_driver.h"
#include "ui/toolkit.h"

namespace importer {
namespace {

using board::BbsConfig;
using board::CloseFileDatabase;
using board::DatabaseName;
using board::FileDatabase;
using board::kLockAttempts;
using board::kStationSetting;
using board::ReleaseDatabaseSupport;

using test_support::ChildResult;
using test_support::ExpectSound;
using test_support::IsGateLock;
using test_support::LockCall;
using test_support::LogLines;
using test_support::PathExists;
using test_support::RunInChild;
using test_support::ScopedPauses;
using test_support::SizeOf;

class DatabaseTest : public test_support::FileDatabaseFixture {
 protected:
  // Runs the set-up in a child; the log and the files it leaves stay in the folder.
  ChildResult PrepareInChild(
      const std::vector<std::pair<const char*, std::string>>& settings = {}) {
    // A refused set-up ends the process, so it must not run in the test itself. The marker is
    // printed when the set-up returns; empty output therefore means that it did not.
    return RunInChild([&] {
      // Held in a list up to the end of the child's work, so the settings are still in force while
      // the set-up reads them. The parent's environment is not touched.
      std::vector<std::unique_ptr<test_support::ScopedEnvironment>> scoped;
      for (const auto& [name, value] : settings) {
        scoped.push_back(std::make_unique<test_support::ScopedEnvironment>(name, value));
      }
      PrepareImportDatabase(config_);
      std::fputs("[opened]", stdout);
    });
  }
  // Any one of the three files is enough to answer yes, so a refusal that left just a dialog file
  // behind would be noticed.
  bool DatabaseFilesExist() const {
    return PathExists(Path("DB/ALLFILES.DAT")) || PathExists(Path("DB/ALLFILES.IX")) ||
           PathExists(Path("DB/ALLFILES.DIA"));
  }
};

TEST_F(DatabaseTest, CreatesAMissingDatabaseWithTheSixKeysAndOpensIt) {
  PrepareImportDatabase(config_);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  ASSERT_TRUE(engine::IsOpen(FileDatabase()));
  EXPECT_EQ(FileDatabase()->KeyCount, 6);
  EXPECT_TRUE(engine::ReestablishPosition);
  EXPECT_EQ(engine::VarBufferSize, 2339);
  EXPECT_EQ(engine::NetType, 0);
  EXPECT_TRUE(engine::SingleUser());
  EXPECT_FALSE(engine::CommitOnFirstChange);
  // The database is closed before the support is released. The checks follow that order: the
  // pointer is cleared by the close, the buffer goes with the release.
  CloseFileDatabase();
  EXPECT_EQ(FileDatabase(), nullptr);
  ReleaseDatabaseSupport();
  EXPECT_EQ(engine::VarBufferSize, 0);

  // A database without records has a data file exactly one record long, 297 bytes; the record
  // length in the report below is the same number. Both sizes are fixed here so that a change of
  // the file format shows.
  EXPECT_EQ(SizeOf(Path("DB/ALLFILES.DAT")), 297);
  EXPECT_EQ(SizeOf(Path("DB/ALLFILES.IX")), 7414);
  const engine::CheckReport report = engine::CheckKeyedFile(DatabaseSpec());
  EXPECT_TRUE(report.Ok()) << engine::FormatCheckReport(report);
  EXPECT_EQ(report.Data.RecordLength, 297);
  ASSERT_EQ(report.Keys.size(), 6u);
  // Both lists are in key order. Key 1, the first in the lists, allows no duplicates, which suits
  // a test for names already stored; key 6 allows them, as many files share a keyword.
  const int lengths[] = {9, 11, 8, 10, 19, 8};
  const bool duplicates[] = {false, false, true, false, true, true};
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_EQ(report.Keys[static_cast<size_t>(k)].KeyLength, lengths[k]);
    EXPECT_EQ(report.Keys[static_cast<size_t>(k)].DuplicatesAllowed, duplicates[k]);
  }
  EXPECT_TRUE(LogLines(LogPath()).empty());
}

TEST_F(DatabaseTest, ASecondStartOnlyOpens) {
  OpenDatabase();
  // The append is done under the write lock, and the unlock is part of storing it: changes may
  // still be held in memory until then.
  engine::LockKeyedFile(*FileDatabase());
  int32_t number = 0;
  const std::vector<uint8_t> record(291, 'r');
  engine::AppendVarRecord(*FileDatabase(), number, record);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  engine::UnlockKeyedFile(*FileDatabase());
  CloseDatabase();
  // The bytes are read while the database is closed and compared after another open and close.
  // Opening without a change must leave the data file as it was.
  const std::string before = test_support::ReadBytes(Path("DB/ALLFILES.DAT"));

  OpenDatabase();  // a create would have emptied the data file
  EXPECT_EQ(FileDatabase()->Descriptor(0).Allocated, 1);
  CloseDatabase();
  EXPECT_EQ(test_support::ReadBytes(Path("DB/ALLFILES.DAT")), before);
}

// The folder is put in front of the file name without adding a separator, so "DB" gives DBALLFILES
// beside the folder and not a file inside it. A configured path has to end with its backslash.
TEST_F(DatabaseTest, APathWithoutBackslashIsJoinedAsItStands) {
  config_.SetDatabasePath("DB");
  OpenDatabase();
  CloseDatabase();
  EXPECT_TRUE(PathExists(Path("DBALLFILES.DAT")));
  EXPECT_TRUE(PathExists(Path("DBALLFILES.IX")));
  EXPECT_FALSE(PathExists(Path("DB/ALLFILES.DAT")));
}

TEST_F(DatabaseTest, OpenModeOneCommitsOnFirstChange) {
  config_.SetDatabaseOpenMode(1);
  OpenDatabase();
  EXPECT_TRUE(engine::CommitOnFirstChange);
  CloseDatabase();
  // Prepared again in the same process with another mode, the setting follows that mode.
  for (const uint8_t mode : {0, 2}) {
    SCOPED_TRACE(mode);
    config_.SetDatabaseOpenMode(mode);
    OpenDatabase();
    EXPECT_FALSE(engine::CommitOnFirstChange);
    CloseDatabase();
    config_.SetDatabaseOpenMode(1);
    OpenDatabase();
    EXPECT_TRUE(engine::CommitOnFirstChange);
    CloseDatabase();
  }
}

TEST_F(DatabaseTest, AMissingIndexFileIsNotCreatedAndEndsTheRun) {
  OpenDatabase();
  CloseDatabase();
  // With the data file still there the database counts as existing, so the set-up goes to the open
  // and not to a create. Creating it anew would lose the records in the data file.
  std::remove(Path("DB/ALLFILES.IX").c_str());
  const ChildResult child = PrepareInChild();
  EXPECT_EQ(child.ExitCode, 1);
  EXPECT_EQ(child.Stdout, "");
  EXPECT_EQ(LogLines(LogPath()),
            std::vector<std::string>{"Unable to open file database. Error = " +
                                     std::to_string(engine::kIndexOpenFailedOrModified)});
  EXPECT_FALSE(PathExists(Path("DB/ALLFILES.IX")));
  EXPECT_FALSE(PathExists(Path("DB/ALLFILES.DIA"))) << "the open removes the dialog file it made";
}

TEST_F(DatabaseTest, RefusalsEndTheRunWithOneLogLineAndCreateNothing) {
  struct Case {
    const char* name;
    uint8_t networkType;
    uint8_t openMode;
    std::string path;
    std::vector<std::pair<const char*, std::string>> settings;
    std::string line;
    // The default is a valid station, so that the cases which do not name one are refused for the
    // reason they are about.
    uint8_t station = 1;
  };
  // The two cases with a station setting use network type 0, where no station is needed: a setting
  // that is wrong is refused all the same and not passed over.
  const Case cases[] = {
      {"a network station number outside 1 to 50",
       2,
       0,
       "DB\\",
       {},
       "Unable to select network. Error = 10310",
       0},
      {"a network type the engine does not know",
       9,
       0,
       "DB\\",
       {},
       "Unable to select network. Error = 10310"},
      {"an unknown open mode", 0, 7, "DB\\", {}, "Unknown database open mode: 7"},
      {"a database folder that is missing",
       0,
       0,
       "NOWHERE\\",
       {},
       "Unable to create file database. Error = 9900: not found: the folder of the database "
       "NOWHERE\\ALLFILES does not exist"},
      {"a station setting out of range",
       0,
       0,
       "DB\\",
       {{kStationSetting, "51"}},
       "TRZINT_STATION must be a station number from 1 to 50: 51"},
      {"a station setting that is no number",
       0,
       0,
       "DB\\",
       {{kStationSetting, "seven"}},
       "TRZINT_STATION must be a station number from 1 to 50: seven"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All four settings are written in each round, since the configuration is kept between cases
    // and a value left over could cause the wrong refusal.
    config_.SetNetworkType(c.networkType);
    config_.SetDatabaseOpenMode(c.openMode);
    config_.SetDatabasePath(c.path);
    config_.SetStationSetting(c.station);
    std::remove(LogPath().c_str());
    const ChildResult child = PrepareInChild(c.settings);
    EXPECT_EQ(child.ExitCode, 1) << "a refusal is a failed run";
    EXPECT_EQ(child.Stdout, "");
    EXPECT_EQ(LogLines(LogPath()), std::vector<std::string>{c.line});
    // The operator reads the same line on the terminal, with the place of the log.
    EXPECT_EQ(child.Stderr, "trzint: " + c.line + " (logged in " + LogPath() + ")\n");
    EXPECT_FALSE(DatabaseFilesExist());
  }
}

TEST_F(DatabaseTest, TheStationSettingOverridesTheConfiguredStation) {
  config_.SetStationSetting(4);
  {
    // Removes the setting for this block, so that a value in the environment of whoever runs the
    // tests cannot take the place of the configured 4.
    test_support::ScopedEnvironment unset(kStationSetting, std::nullopt);
    EXPECT_EQ(board::StationNumberFor(config_, ImportSetupReports()), 4);
  }
  // 1 and 50 are the limits of the valid range; both must be accepted.
  for (const char* value : {"1", "7", "50"}) {
    SCOPED_TRACE(value);
    test_support::ScopedEnvironment station(kStationSetting, std::string(value));
    EXPECT_EQ(board::StationNumberFor(config_, ImportSetupReports()), std::stoi(value));
  }
}

TEST_F(DatabaseTest, AnOpenRefusedAtTheGateIsTriedAgain) {
  // The database is created before the driver is installed, so the gate calls counted below belong
  // to opening an existing database and not to building it.
  OpenDatabase();
  CloseDatabase();
  ScopedPauses pauses;
  test_support::TestLockDriver driver;
  int refused = 0;
  driver.Refuse = [&](const LockCall& call) { return IsGateLock(call) && refused++ < 3; };
  OpenDatabase();
  EXPECT_EQ(std::count_if(driver.Calls.begin(), driver.Calls.end(), IsGateLock), 4);
  // Three refusals make four attempts with three pauses between them, each twice as long as the
  // one before.
  EXPECT_EQ(pauses.Pauses, (std::vector<int>{5, 10, 20}));
  CloseDatabase();
  EXPECT_TRUE(LogLines(LogPath()).empty());
}

TEST_F(DatabaseTest, AnOpenThatWaitsForTheGateSaysSo) {
  OpenDatabase();
  CloseDatabase();
  const std::string line = "database busy (another station is writing), waiting up to 9 s";
  // Before the screen opens the line goes to stderr, once for the whole wait.
  const ChildResult child = RunInChild([&] {
    test_support::TestLockDriver driver;
    int refused = 0;
    driver.Refuse = [&](const LockCall& call) { return IsGateLock(call) && refused++ < 3; };
    // Replaces the real waiting, so the child goes through its retries without delay.
    platform::SetSleepHookForTest([](int) {});
    OpenImportDatabase(config_);
    std::fputs("[opened]", stdout);
  });
  EXPECT_EQ(child.ExitCode, 0);
  EXPECT_EQ(child.Stdout, "[opened]");
  // The whole error output is compared: three refusals in a row must still give one line.
  EXPECT_EQ(child.Stderr, "trzint: " + line + "\n");
  // With the screen shown it stands on the last row.
  ui::ScriptedTerminal terminal;
  ui::StartToolkit(&terminal);
  {
    // The inner block takes the hooks away again before the screen is closed.
    ScopedPauses pauses;
    test_support::TestLockDriver driver;
    int refused = 0;
    driver.Refuse = [&](const LockCall& call) { return IsGateLock(call) && refused++ < 2; };
    OpenDatabase();
  }
  ui::StopToolkit();
  ASSERT_FALSE(terminal.Screens().empty());
  // The line is expected to be padded to 80 columns, so that nothing of an earlier text remains on
  // that row.
  EXPECT_EQ(terminal.Last().RowText(25), platform::PadRight(line, 80));
  CloseDatabase();
}

TEST_F(DatabaseTest, AGateNeverReleasedEndsTheRunAfter49Attempts) {
  OpenDatabase();
  CloseDatabase();
  const ChildResult child = RunInChild([&] {
    test_support::TestLockDriver driver;
    driver.Refuse = [](const LockCall& call) { return IsGateLock(call); };
    platform::SetSleepHookForTest([](int) { std::fputc('.', stdout); });
    OpenImportDatabase(config_);
    std::fputs("[opened]", stdout);
  });
  EXPECT_EQ(child.ExitCode, 1);
  // The output consists of the pauses alone: one fewer than the attempts, and no marker, since the
  // open never returned.
  EXPECT_EQ(child.Stdout, std::string(kLockAttempts - 1, '.')) << "a pause between attempts";
  EXPECT_EQ(
      LogLines(LogPath()),
      std::vector<std::string>{
          "Unable to open file database. Error = " + std::to_string(engine::kDialogLockFailed) +
          ": busy: another station is writing and keeps the dialog file DB\\ALLFILES.DIA "
          "locked"});
}

// Shows where the station number comes from for each network type, and that the setting wins over
// the configured number, the sum rule and the number in the machine name.
TEST_F(DatabaseTest, NetworkTypesTakeTheirStationNumbers) {
  struct Case {
    const char* name;
    uint8_t networkType;
    const char* machine;
    std::optional<std::string> setting;  // TRZINT_STATION
    int16_t station;
  };
  // WS12 gives station 13, one more than the number at its end, so a machine numbered 0 still gets
  // a valid station. SERVER has no number at its end and depends on the setting.
  const Case cases[] = {
      {"type 2: the configured number", 2, "NODE1", std::nullopt, 4},
      {"type 2: the setting", 2, "NODE1", "9", 9},
      {"type 3: the sum rule", 3, "NODE1", std::nullopt, 49},
      {"type 3: the setting replaces the rule", 3, "NODE1", "9", 9},
      {"type 6: the trailing number", 6, "WS12", std::nullopt, 13},
      {"type 6: the setting replaces the rule", 6, "WS12", "9", 9},
      {"type 6: the setting stands in for a name without a number", 6, "SERVER", "9", 9},
      {"type 7: the configured number", 7, "NODE1", std::nullopt, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config_.SetNetworkType(c.networkType);
    config_.SetStationSetting(4);
    platform::SetMachineNameForTest(c.machine);
    // Set anew for each case; without a value the variable is removed, so the setting of one case
    // does not reach the next.
    test_support::ScopedEnvironment setting(kStationSetting, c.setting);
    PrepareImportDatabase(config_);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    EXPECT_EQ(engine::NetType, c.networkType);
    EXPECT_EQ(engine::StationNumber, c.station);
    EXPECT_EQ(engine::StationLimit, 50);
    EXPECT_FALSE(engine::SingleUser());
    EXPECT_TRUE(FileDatabase()->DataFile.Shared);
    // The size of the dialog file is checked between the close and the release, to show that the
    // close alone leaves it in place. The station limit goes back to 0 with the release.
    CloseFileDatabase();
    EXPECT_EQ(SizeOf(Path("DB/ALLFILES.DIA")), 54) << "a network keeps its dialog file";
    ReleaseDatabaseSupport();
    EXPECT_EQ(engine::StationLimit, 0);
  }
  // The machine name is kept for the whole process, so it is reset here for the tests that follow.
  platform::SetMachineNameForTest("");
}

// The counterpart to the SERVER case above: with neither a number in the machine name nor a
// station from the setting, network type 6 is refused before a file is made.
TEST_F(DatabaseTest, ANetworkThatCannotBeSelectedEndsTheRun) {
  config_.SetNetworkType(6);
  platform::SetMachineNameForTest("SERVER");
  const ChildResult child = PrepareInChild({{kStationSetting, ""}});
  platform::SetMachineNameForTest("");
  EXPECT_EQ(child.ExitCode, 1);
  EXPECT_EQ(child.Stdout, "");
  EXPECT_EQ(LogLines(LogPath()),
            std::vector<std::string>{"Unable to select network. Error = 10310"});
  EXPECT_FALSE(DatabaseFilesExist());
}

TEST_F(DatabaseTest, OpenModeTwoOpensJournaled) {
  config_.SetDatabaseOpenMode(2);
  OpenDatabase();
  // The journal belongs to the open file, the commit flag to the engine. Mode 2 must turn on the
  // first and leave the second alone.
  EXPECT_TRUE(FileDatabase()->Journaled);
  EXPECT_FALSE(engine::CommitOnFirstChange);
  CloseDatabase();
  ExpectSound(DatabaseSpec());
}

// The database as another station leaves it: built, with one record stored.
struct BuiltDatabase {
  // The raw contents of the data file and the index file, kept so that the build can be completed
  // later by writing them back.
  std::string Data, Index;
};

// Plays a second station within the test: a lock on the data file stands for the station at work,
// an empty data file for its claim, and the saved bytes for the result of its build.
class CreationClaimTest : public DatabaseTest {
 protected:
  void SetUp() override {
    OpenDatabase();
    engine::LockKeyedFile(*FileDatabase());
    int32_t number = 0;
    engine::AppendVarRecord(*FileDatabase(), number, std::vector<uint8_t>(291, 'r'));
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    engine::UnlockKeyedFile(*FileDatabase());
    CloseDatabase();
    // Both files are read after the close, when they are complete, and before they are taken apart
    // below.
    theirs_ = {test_support::ReadBytes(Path("DB/ALLFILES.DAT")),
               test_support::ReadBytes(Path("DB/ALLFILES.IX"))};
    std::remove(Path("DB/ALLFILES.IX").c_str());
    // Another station of the network has claimed the creation: its data file is there, still
    // empty, and it holds the file as its network open does while it builds it.
    test_support::WriteBytes(Path("DB/ALLFILES.DAT"), "");
    config_.SetNetworkType(2);
    config_.SetStationSetting(2);
    HoldTheirFile();
  }
  void TearDown() override {
    // The lock is given up before the fixture clears away its files.
    LetGoOfTheirFile();
    DatabaseTest::TearDown();
  }
  void HoldTheirFile() {
    // Lets go of an earlier hold first, so the method can be called again without leaving a file
    // open.
    LetGoOfTheirFile();
    building_ = ::open(Path("DB/ALLFILES.DAT").c_str(), O_RDWR);
    ASSERT_GE(building_, 0);
    // A shared lock on the compatibility byte is how this station can tell that someone has the
    // file open. It lasts as long as the descriptor stays open.
    ASSERT_EQ(platform::LockRangeShared(building_, engine::kCompatibilityShareByte, 1), 0);
  }
  void LetGoOfTheirFile() {
    // Closing the descriptor also drops its lock. Setting -1 afterwards makes a second call
    // harmless and keeps a number that may be in use again from being closed.
    if (building_ >= 0) ::close(building_);
    building_ = -1;
  }
  void FinishTheirBuild() {
    // The index is written first and the data file last. The empty data file marks the build as
    // unfinished, so it must not be filled while the index is still missing.
    test_support::WriteBytes(Path("DB/ALLFILES.IX"), theirs_.Index);
    test_support::WriteBytes(Path("DB/ALLFILES.DAT"), theirs_.Data);
  }
  BuiltDatabase theirs_;
  int building_ = -1;
};

TEST_F(CreationClaimTest, AStationThatFindsADatabaseBeingBuiltWaitsAndOpensIt) {
  struct Case {
    const char* name;
    bool claimedFirst;  // the data file was missing when this station looked
  };
  for (const Case c : {Case{"the data file is there already", false},
                       Case{"another station claims it between the look and the claim", true}}) {
    SCOPED_TRACE(c.name);
    if (c.claimedFirst) {
      // For the second case the claim is taken back, so this station finds no data file and starts
      // to create one.
      LetGoOfTheirFile();
      std::remove(Path("DB/ALLFILES.DAT").c_str());
    }
    // Runs just before a file is created. If the data file is still missing then, the other
    // station's claim is slipped in, and the answer 0 lets the create go ahead against a file that
    // now exists. In the first case the file is there and the hook changes nothing.
    test_support::ScopedFaultHook claim([&](platform::FileOp op, int, uint64_t, size_t&) {
      if (op == platform::FileOp::kCreate && !PathExists(Path("DB/ALLFILES.DAT"))) {
        test_support::WriteBytes(Path("DB/ALLFILES.DAT"), "");
        HoldTheirFile();
      }
      return 0;
    });
    int pauses = 0;
    platform::SetSleepHookForTest([&](int) {
      // The build is completed during the third pause. Exactly three pauses are expected below, so
      // this station has to look again after each one and open as soon as the files are complete.
      if (++pauses == 3) FinishTheirBuild();
    });
    PrepareImportDatabase(config_);
    platform::SetSleepHookForTest(nullptr);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    EXPECT_EQ(pauses, 3);
    EXPECT_EQ(FileDatabase()->Descriptor(0).Allocated, 1) << "their database, not a new one";
    CloseFileDatabase();
    ReleaseDatabaseSupport();
    // The data file must be byte for byte the one the other station built; a second create would
    // have replaced its record.
    EXPECT_EQ(test_support::ReadBytes(Path("DB/ALLFILES.DAT")), theirs_.Data);
    EXPECT_TRUE(LogLines(LogPath()).empty());
    // Puts back the state that SetUp left, claimed and unfinished, for the next case.
    test_support::WriteBytes(Path("DB/ALLFILES.DAT"), "");
    std::remove(Path("DB/ALLFILES.IX").c_str());
    HoldTheirFile();
  }
}

TEST_F(CreationClaimTest, TheWaitForAnotherStationsBuildIsTold) {
  const ChildResult child = RunInChild([&] {
    int pauses = 0;
    platform::SetSleepHookForTest([&](int) {
      // The child completes the build itself; the files are on disk, so it makes no difference
      // which process writes them.
      if (++pauses == 3) FinishTheirBuild();
    });
    PrepareImportDatabase(config_);
    std::fputs("[opened]", stdout);
  });
  EXPECT_EQ(child.ExitCode, 0);
  EXPECT_EQ(child.Stdout, "[opened]");
  EXPECT_EQ(child.Stderr, "trzint: another station is building the database " +
                              DatabaseName(config_) + ", waiting up to 9 s\n");
}

TEST_F(CreationClaimTest, ADatabaseLeftHalfBuiltIsRefusedAndKept) {
  // The station that builds it still holds it and never finishes.
  const ChildResult child = RunInChild([&] {
    platform::SetSleepHookForTest([](int) { std::fputc('.', stdout); });
    PrepareImportDatabase(config_);
    std::fputs("[opened]", stdout);
  });
  EXPECT_EQ(child.ExitCode, 1);
  // The waits are used up first and the open is tried after that. It fails with a short read
  // because the data file is still empty, and the claim is left as it was, since its holder may
  // yet finish.
  EXPECT_EQ(child.Stdout, std::string(kLockAttempts - 1, '.')) << "paced waits, then the open";
  EXPECT_EQ(LogLines(LogPath()), std::vector<std::string>{"Unable to open file database. Error = " +
                                                          std::to_string(engine::kShortRead)});
  EXPECT_TRUE(PathExists(Path("DB/ALLFILES.DAT")));
  EXPECT_EQ(SizeOf(Path("DB/ALLFILES.DAT")), 0);
  EXPECT_FALSE(PathExists(Path("DB/ALLFILES.IX")));
}

TEST_F(CreationClaimTest, ADatabaseWhoseCreationWasCutOffIsBuiltAnew) {
  // The station that built it is gone: nobody holds the files, which nothing was added to.
  for (const uint8_t networkType : {uint8_t{2}, uint8_t{0}}) {
    SCOPED_TRACE("network type " + std::to_string(networkType));
    // Without a holder the empty data file is no longer a claim but a leftover, and it may be
    // built over. This is the one difference from the test above.
    LetGoOfTheirFile();
    config_.SetNetworkType(networkType);
    std::remove(LogPath().c_str());
    const ChildResult child = RunInChild([&] {
      platform::SetSleepHookForTest([](int) { std::fputc('.', stdout); });
      PrepareImportDatabase(config_);
      std::fputs("[opened]", stdout);
    });
    EXPECT_EQ(child.ExitCode, 0) << child.Stderr;
    // One pause lies between finding the file empty and finding it still empty and unheld; a
    // station that had just created it would have shown itself by then.
    EXPECT_EQ(child.Stdout, ".[opened]") << "one pause between two looks, no more";
    EXPECT_TRUE(LogLines(LogPath()).empty());
    const engine::CheckReport report = engine::CheckKeyedFile(DatabaseSpec());
    EXPECT_TRUE(report.Ok()) << engine::FormatCheckReport(report);
    // The other station's build had one record, so 0 tells a new database from theirs.
    EXPECT_EQ(report.Data.Allocated, 0) << "a new, empty database";
    EXPECT_EQ(SizeOf(Path("DB/ALLFILES.IX")), 7414);
    test_support::WriteBytes(Path("DB/ALLFILES.DAT"), "");
    std::remove(Path("DB/ALLFILES.IX").c_str());
    // The dialog file goes too, because a network keeps its own after the close and the next round
    // starts without one.
    std::remove(Path("DB/ALLFILES.DIA").c_str());
  }
}

// The importer tells a lock share setting that names no share as it tells every refusal of its
// set-up: one fatal log line, the same on stderr, exit code 1.
TEST(ImportSetupReports, ALockShareSettingThatNamesNoShareEndsTheRunInTheLog) {
  test_support::TempFolder folder;
  // The log is written to the current folder, so the test moves into a temporary one and looks for
  // it there.
  test_support::ScopedCurrentFolder current(folder.Path());
  const test_support::ChildResult child = test_support::RunInChild([] {
    // Set inside the child, so the parent's environment stays as it is. The word "half" is neither
    // one of the three names nor a number.
    test_support::ScopedEnvironment environment(board::kLockShareSetting, "half");
    ImportSetupReports().Opening();
    std::fputs("[went on]", stdout);
  });
  const std::string line =
      "TRZINT_LOCK_SHARE must be fast, gentle, auto or a share in per cent from 0.5 to 100: half";
  EXPECT_EQ(child.ExitCode, 1) << "a refused setting is a failed run";
  EXPECT_EQ(child.Stdout, "");
  EXPECT_EQ(test_support::LogLines(folder.At("TRZINT30.LOG")), std::vector<std::string>{line});
  EXPECT_EQ(child.Stderr, "trzint: " + line + " (logged in " + folder.At("TRZINT30.LOG") + ")\n");
}

}  // namespace
}  // namespace importer
