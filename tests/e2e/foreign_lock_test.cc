// A DOS program under an emulator (the board itself) locks the dialog file with classic POSIX
// record locks (fcntl F_SETLK), which the kernel weighs against our open-file-description locks.
// A process of the test takes such a lock the way the emulator would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "board/database.h"
#include "board/keys.h"
#include "engine/engine.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/write_lock.h"
#include "engine/search.h"
#include "engine/status.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/file_database.h"
#include "tests/support/station.h"
#include "tests/support/temp_folder.h"

namespace {

using test_support::ChildResult;
using test_support::LogLinesWithoutSummaries;
using test_support::PathExists;
using test_support::RunningChild;
using test_support::StartingGate;
using test_support::StationBoard;

constexpr int kDeadlineSeconds = 120;
// The importer's retry pauses divided by this, so that a lock held past all attempts ends the run
// in about a second instead of about nine; one test keeps the real schedule.
constexpr int kFastPacing = 8;
// Long enough for several of the importer's paced attempts, well within all of them (about nine
// seconds, a little more than one at the fast pacing): the scenario's length, not a
// synchronisation.
constexpr auto kHoldTime = std::chrono::milliseconds(1500);
constexpr auto kFastHoldTime = std::chrono::milliseconds(300);

// Takes a classic record lock on `length` bytes at `offset` of `path` (retrying while our side
// holds the range), writes "locked" and holds it until the process is killed, as a DOS program
// holds its lock until it ends.
[[noreturn]] void HoldRecordLock(const std::string& path, off_t offset, off_t length) {
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) _exit(20);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  while (::fcntl(fd, F_SETLK, &lock) != 0) ::usleep(200);
  std::fputs("locked\n", stdout);
  std::fflush(stdout);
  for (;;) ::pause();
}

int FilesIn(const std::string& folder) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// Engine level: one station of a network, and a record lock on a range of its dialog file.
class RecordLockTest : public test_support::EngineFixture {};

TEST_F(RecordLockTest, AClassicLockOnTheDialogFileRefusesWhatItCovers) {
  struct Case {
    const char* name;
    off_t offset, length;
    bool writeLockRefused;
    bool lookupRefused;  // this station is station 2: its slot is byte 5
  };
  const Case cases[] = {
      {"the gate byte", 0, 1, true, false},
      {"another station's slot", 4, 1, true, false},
      {"this station's slot", 5, 1, true, true},
      // The largest range a DOS program can lock; a lock to the end of all offsets would also
      // cover the share locks that this station holds while the database is open.
      {"the whole file and beyond, as far as a DOS program locks", 0, 0xFFFFFFFF, true, true},
      {"a far-away byte, as an emulator keeps a share mode", 0x7FFFFF00, 1, false, false},
  };
  engine::NetType = 2;
  engine::StationNumber = 2;
  engine::SelectNetwork(true);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  engine::KeyedFile* file = nullptr;
  engine::CreateKeyedFile(file, Spec(), test_support::kFileRecordLength, 6, test_support::kSixKeys);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartingGate gate;
    RunningChild locker([&] {
      gate.Pass();
      HoldRecordLock(Path("ALLFILES.DIA"), c.offset, c.length);
    });
    gate.Open(1);
    ASSERT_TRUE(locker.WaitForOutput("locked", kDeadlineSeconds));
    engine::LockKeyedFile(*file);
    EXPECT_EQ(engine::EngineOk, !c.writeLockRefused);
    if (c.writeLockRefused) {
      EXPECT_EQ(engine::EngineError, engine::kLockFailed);
    }
    engine::UnlockKeyedFile(*file);
    int32_t record = 0;
    engine::LookupKey(*file, 1, record, board::NameKey("ANY.ZIP").View());
    EXPECT_EQ(engine::EngineError,
              c.lookupRefused ? engine::kLookupDosError : engine::kKeyNotFound);
    locker.SendSignal(SIGKILL);
    locker.Wait(kDeadlineSeconds);
    // The lock ended with its holder.
    engine::LockKeyedFile(*file);
    EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
    engine::UnlockKeyedFile(*file);
    EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
  }
  engine::CloseKeyedFile(file);
  test_support::ExpectSound(Spec());
}

// The importer beside a program that holds the dialog file's gate byte for a while.
class ForeignLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board::SetRetryPauseDivisor(kFastPacing);  // the importers are children of this process
    board_.Folder = root_.At("STATION");
    board_.DatabasePath = root_.At("DB") + "/";
    board_.NetworkType = 2;
    board_.StationSetting = 1;
    test_support::MakeFolder(root_.At("DB"));
    // The database with its dialog file exists before the other program locks it.
    board_.Names = {"SEED.ZIP"};
    test_support::LayOutStation(board_);
    const ChildResult seeded =
        test_support::RunInChild([&] { test_support::RunStationImport(board_.Folder); });
    ASSERT_EQ(seeded.ExitCode, 0) << seeded.Stderr;
    std::remove((board_.Folder + "/AREA/SEED.ZIP").c_str());
    board_.Names = test_support::NumberedNames("F", 1, test_support::Scaled(400, 160));
    test_support::LayOutStation(board_);
  }
  void TearDown() override { board::SetRetryPauseDivisor(1); }
  // The real schedule of retries, for the test that keeps it.
  void PaceAsTheProgram() {
    board::SetRetryPauseDivisor(1);
    holdTime_ = kHoldTime;
  }
  std::string Dialog() const { return root_.At("DB") + "/ALLFILES.DIA"; }
  std::string Area() const { return board_.Folder + "/AREA"; }
  // The log's refusals; each run's summary line is left out.
  std::vector<std::string> Log() const {
    return LogLinesWithoutSummaries(board_.Folder + "/TRZINT30.LOG");
  }
  // Every file of the listing is stored, and the database is sound.
  void ExpectAllStored() {
    const test_support::DatabaseContents contents =
        test_support::ReadDatabase(root_.At("DB") + "/ALLFILES");
    ASSERT_EQ(contents.OpenError, 0);
    EXPECT_TRUE(contents.Report.Ok()) << engine::FormatCheckReport(contents.Report);
    EXPECT_EQ(contents.Allocated, static_cast<int32_t>(board_.Names.size()) + 1);
  }
  // Starts the importer, and the other program once `placeholders` files are imported.
  void ImportAndLockAfter(int placeholders, bool release, ChildResult& imported) {
    RunningChild importer([&] { test_support::RunStationImport(board_.Folder); });
    RunningChild locker([&] {
      while (FilesIn(Area()) < placeholders) ::usleep(200);
      HoldRecordLock(Dialog(), 0, 1);
    });
    ASSERT_TRUE(locker.WaitForOutput("locked", kDeadlineSeconds));
    const int atLock = FilesIn(Area());
    ASSERT_LT(atLock, static_cast<int>(board_.Names.size())) << "the import ended too soon";
    if (release) {
      std::this_thread::sleep_for(holdTime_);
      // The file in hand when the lock was taken may still get its placeholder; no more.
      EXPECT_LE(FilesIn(Area()), atLock + 1);
      locker.SendSignal(SIGKILL);
    }
    imported = importer.Wait(kDeadlineSeconds);
    locker.SendSignal(SIGKILL);
    locker.Wait(kDeadlineSeconds);
  }
  // Takes the lock first, then starts the importer.
  void LockThenImport(bool release, ChildResult& imported) {
    RunningChild locker([&] { HoldRecordLock(Dialog(), 0, 1); });
    ASSERT_TRUE(locker.WaitForOutput("locked", kDeadlineSeconds));
    RunningChild importer([&] { test_support::RunStationImport(board_.Folder); });
    if (release) {
      std::this_thread::sleep_for(holdTime_);
      EXPECT_EQ(FilesIn(Area()), 0) << "nothing is imported while the gate is held";
      locker.SendSignal(SIGKILL);
    }
    imported = importer.Wait(kDeadlineSeconds);
    locker.SendSignal(SIGKILL);
    locker.Wait(kDeadlineSeconds);
  }

  test_support::TempFolder root_;
  StationBoard board_;
  std::chrono::milliseconds holdTime_ = kFastHoldTime;
};

TEST_F(ForeignLockTest, AnImportWaitsForALockTakenMeanwhileAndGoesOn) {
  ChildResult imported;
  ImportAndLockAfter(5, true, imported);
  EXPECT_EQ(imported.ExitCode, 0) << imported.Stderr;
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(FilesIn(Area()), static_cast<int>(board_.Names.size()));
  ExpectAllStored();
}

// At the program's own pacing: all attempts together wait at least the sum of their pauses.
TEST_F(ForeignLockTest, AnImportEndsWhenALockTakenMeanwhileOutlastsItsAttempts) {
  PaceAsTheProgram();
  int pausesMs = 0;
  for (int attempt = 2; attempt <= board::kLockAttempts; ++attempt) {
    pausesMs += board::RetryPauseMs(attempt);
  }
  ChildResult imported;
  const auto started = std::chrono::steady_clock::now();
  ImportAndLockAfter(5, false, imported);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(pausesMs));
  EXPECT_EQ(imported.ExitCode, 1) << imported.Stderr;
  EXPECT_EQ(imported.Stderr,
            "trzint: Attempted to Lock Database. Error = " + std::to_string(engine::kLockFailed) +
                " (logged in " + board_.Folder + "/TRZINT30.LOG)\n");
  EXPECT_EQ(Log(), std::vector<std::string>{"Attempted to Lock Database. Error = " +
                                            std::to_string(engine::kLockFailed)});
  const test_support::DatabaseContents contents =
      test_support::ReadDatabase(root_.At("DB") + "/ALLFILES");
  ASSERT_EQ(contents.OpenError, 0);
  EXPECT_TRUE(contents.Report.Ok()) << engine::FormatCheckReport(contents.Report);
  EXPECT_EQ(contents.Allocated, FilesIn(Area()) + 1) << "every file before the lock, no more";
}

TEST_F(ForeignLockTest, AStartWhileTheLockIsHeldRetriesTheOpen) {
  ChildResult imported;
  LockThenImport(true, imported);
  EXPECT_EQ(imported.ExitCode, 0) << imported.Stderr;
  EXPECT_TRUE(Log().empty());
  ExpectAllStored();
}

TEST_F(ForeignLockTest, AStartWhileTheLockStaysHeldEndsAfterItsAttempts) {
  ChildResult imported;
  LockThenImport(false, imported);
  EXPECT_EQ(imported.ExitCode, 1) << imported.Stderr;
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0].rfind("Unable to open file database. Error = " +
                               std::to_string(engine::kDialogLockFailed) +
                               ": busy: another station is writing and keeps the dialog file ",
                           0),
            0u)
      << Log()[0];
  EXPECT_EQ(FilesIn(Area()), 0);
}

}  // namespace
