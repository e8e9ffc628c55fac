// An importer killed in the middle of its work, and the next start on the database it left.
//
// Journaled (open mode 2): whatever the moment of the kill, the next open rolls the interrupted
// change back, and the database is sound. Plain (open mode 0): a kill while a file is being added
// leaves the data file marked modified, which the next start refuses; a kill between two files
// leaves a sound database.
//
// A kill lands at a chosen write of the importer (the kill hook raises SIGKILL before the write,
// or after half of it has reached the file) or, in a few trials, at a random time from outside.
// The moments come from a seed each test prints; TRZ_CRASH_SEED=<seed> replays them.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/check.h"
#include "engine/insert.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/write_lock.h"
#include "engine/search.h"
#include "engine/status.h"
#include "importer/log.h"
#include "platform/host_file.h"
#include "platform/runtime.h"
#include "tests/support/child_process.h"
#include "tests/support/crash_trials.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/file_database.h"
#include "tests/support/station.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::FileOp;
using test_support::ChildResult;
using test_support::CountWrites;
using test_support::DatabaseContents;
using test_support::EntriesOf;
using test_support::IndexEntry;
using test_support::KillAtWrite;
using test_support::LogLines;
using test_support::LogLinesWithoutSummaries;
using test_support::RunningChild;
using test_support::Scaled;
using test_support::StationBoard;
using test_support::TrialSeed;
using test_support::WritesOf;

constexpr int kDeadlineSeconds = 120;
constexpr int32_t kRecordLength = 297;
const std::string kDuplicatePrefix = "Duplicate File : ";

// A board on a database of its own that holds one file already, so that every trial starts on a
// database that exists: its creation is not a change the journal covers.
class CrashTest : public ::testing::Test {
 protected:
  void LayOut(uint8_t networkType, uint8_t openMode, int files) {
    std::string seedOutput;
    ASSERT_TRUE(test_support::LayOutTrialStation(board_, networkType, openMode, root_.At("STATION"),
                                                 root_.At("DB"), files, seedOutput))
        << seedOutput;
  }
  // Runs the import to its end in a child, after `prepare` (which installs a hook).
  ChildResult RunImport(void (*prepare)() = nullptr) {
    return test_support::RunInChild([&] {
      if (prepare != nullptr) prepare();
      test_support::RunStationImport(board_.Folder);
    });
  }
  ChildResult RunImportKilledAt(int64_t atWrite, bool tear) {
    return test_support::RunInChild([&] {
      KillAtWrite(atWrite, tear);
      test_support::RunStationImport(board_.Folder);
    });
  }
  std::string Spec() const { return root_.At("DB") + "/ALLFILES"; }
  std::string Log() const { return board_.Folder + "/TRZINT30.LOG"; }
  void Reset() {
    std::remove((root_.At("DB") + "/ALLFILES.DAT").c_str());
    std::remove((root_.At("DB") + "/ALLFILES.IX").c_str());
    std::remove((root_.At("DB") + "/ALLFILES.DIA").c_str());
    std::filesystem::remove_all(board_.Folder);
  }

  test_support::TempFolder root_;
  StationBoard board_;
};

// The database after the next open: sound, every entry refers to a stored record, and every
// stored record has all its entries: the journal covers the whole addition of a file under one
// write lock, so the file being added when the importer was killed is there whole or not at all.
void ExpectRecovered(const std::string& spec, const std::vector<std::string>& listing) {
  const DatabaseContents contents = test_support::ReadDatabase(spec);
  ASSERT_EQ(contents.OpenError, 0);
  EXPECT_TRUE(contents.Report.Ok()) << engine::FormatCheckReport(contents.Report);
  EXPECT_FALSE(contents.Report.Data.ModifiedByte) << "a journaled file never carries the byte";
  const std::set<IndexEntry> present(contents.Entries.begin(), contents.Entries.end());
  size_t accounted = 0;
  for (const auto& [number, record] : contents.Records) {
    const std::string name(record.FileName());
    SCOPED_TRACE("record " + std::to_string(number) + " " + name);
    EXPECT_TRUE(name == "SEED.ZIP" ||
                std::find(listing.begin(), listing.end(), name) != listing.end());
    const std::vector<IndexEntry> expected = EntriesOf(record, number);
    size_t have = 0;
    while (have < expected.size() && present.count(expected[have]) != 0) ++have;
    for (size_t i = have; i < expected.size(); ++i) {
      EXPECT_EQ(present.count(expected[i]), 0u) << "entries are added in order, one at a time";
    }
    EXPECT_EQ(have, expected.size()) << "a file stored whole";
    accounted += have;
  }
  EXPECT_EQ(accounted, contents.Entries.size()) << "an entry of no stored record";
}

TEST_F(CrashTest, AJournaledImportKilledAtAnyMomentIsRolledBackByTheNextOpen) {
  const int files = Scaled(40, 16);
  const int writeTrials = Scaled(24, 20);
  const int timeTrials = Scaled(6, 3);
  const unsigned seed = TrialSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  // One whole import, to know how many writes it makes and how long it takes.
  LayOut(2, 2, files);
  const auto started = std::chrono::steady_clock::now();
  const ChildResult whole = RunImport(CountWrites);
  const auto duration = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(whole.ExitCode, 0) << whole.Stderr;
  const int64_t writes = WritesOf(whole);
  ASSERT_GT(writes, files * 10) << whole.Stdout;
  ExpectRecovered(Spec(), board_.Names);
  // In single-user operation the files are committed in groups, with fewer writes: their count.
  Reset();
  LayOut(0, 2, files);
  const ChildResult local = RunImport(CountWrites);
  ASSERT_EQ(local.ExitCode, 0) << local.Stderr;
  const int64_t localWrites = WritesOf(local);
  ASSERT_GT(localWrites, files) << local.Stdout;

  int killed = 0;
  for (int trial = 0; trial < writeTrials + timeTrials; ++trial) {
    // Every fourth trial in single-user operation, where the journal is committed to disk.
    const uint8_t networkType = trial % 4 == 3 ? 0 : 2;
    Reset();
    LayOut(networkType, 2, files);
    ChildResult result;
    std::string moment;
    if (trial < writeTrials) {
      const int64_t atWrite = std::uniform_int_distribution<int64_t>(
          1, networkType == 0 ? localWrites : writes)(random);
      const bool tear = random() % 2 == 0;
      moment = "write " + std::to_string(atWrite) + (tear ? ", half of it" : "");
      result = RunImportKilledAt(atWrite, tear);
    } else {
      const auto after = std::chrono::duration_cast<std::chrono::microseconds>(duration) *
                         std::uniform_real_distribution<double>(0, 1)(random);
      moment = std::to_string(after.count()) + " us";
      RunningChild child([&] { test_support::RunStationImport(board_.Folder); });
      std::this_thread::sleep_for(after);  // the moment of the kill, not a synchronisation
      child.SendSignal(SIGKILL);
      result = child.Wait(kDeadlineSeconds);
    }
    SCOPED_TRACE("trial " + std::to_string(trial) + ", network type " +
                 std::to_string(networkType) + ", killed at " + moment);
    if (result.Signal == SIGKILL) {
      ++killed;
    } else {
      EXPECT_EQ(result.ExitCode, 0) << result.Stderr;  // ended before the moment came
    }
    ExpectRecovered(Spec(), board_.Names);
    if (HasFatalFailure()) return;
    // Now and then the import is run again on what the open recovered.
    if (trial % 5 == 0) {
      const ChildResult again = RunImport();
      EXPECT_EQ(again.ExitCode, 0) << again.Stderr;
      for (const std::string& line : LogLinesWithoutSummaries(Log())) {
        EXPECT_EQ(line.rfind(kDuplicatePrefix, 0), 0u) << line;
      }
      const engine::CheckReport report = engine::CheckKeyedFile(Spec());
      EXPECT_TRUE(report.Ok()) << engine::FormatCheckReport(report);
    }
  }
  EXPECT_GE(killed, 20);
}

// Two journaled stations import side by side and one of them is killed: the other finds the
// journal at its next lock, rolls it back and goes on to the end of its listing.
TEST_F(CrashTest, AStationKilledBesideAnotherIsRolledBackByTheOther) {
  const int files = Scaled(30, 12);
  const int trials = Scaled(8, 4);
  const unsigned seed = TrialSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  LayOut(2, 2, files);
  const ChildResult whole = RunImport(CountWrites);
  ASSERT_EQ(whole.ExitCode, 0) << whole.Stderr;
  const int64_t writes = WritesOf(whole);
  int kills = 0;
  for (int trial = 0; trial < trials; ++trial) {
    Reset();
    LayOut(2, 2, files);
    StationBoard other = board_;
    other.Folder = root_.At("OTHER");
    other.StationSetting = 4;
    other.Names = test_support::NumberedNames("G", 1, files);
    std::filesystem::remove_all(other.Folder);
    test_support::LayOutStation(other);
    const int64_t atWrite = std::uniform_int_distribution<int64_t>(1, writes)(random);
    const bool tear = random() % 2 == 0;
    SCOPED_TRACE("trial " + std::to_string(trial) + ", killed at write " + std::to_string(atWrite) +
                 (tear ? ", half of it" : ""));
    test_support::StartingGate gate;
    RunningChild killed([&] {
      gate.Pass();
      KillAtWrite(atWrite, tear);
      test_support::RunStationImport(board_.Folder);
    });
    RunningChild survivor([&] {
      gate.Pass();
      test_support::RunStationImport(other.Folder);
    });
    gate.Open(2);
    const ChildResult survived = survivor.Wait(kDeadlineSeconds);
    const ChildResult ended = killed.Wait(kDeadlineSeconds);
    EXPECT_EQ(survived.ExitCode, 0) << survived.Stderr;
    EXPECT_TRUE(LogLinesWithoutSummaries(other.Folder + "/TRZINT30.LOG").empty());
    EXPECT_TRUE(ended.Signal == SIGKILL || ended.ExitCode == 0);
    if (ended.Signal == SIGKILL) ++kills;
    std::vector<std::string> names = board_.Names;
    names.insert(names.end(), other.Names.begin(), other.Names.end());
    ExpectRecovered(Spec(), names);
    if (HasFatalFailure()) return;
    // Every file of the station that lived on is there.
    const DatabaseContents contents = test_support::ReadDatabase(Spec());
    std::set<std::string> stored;
    for (const auto& [number, record] : contents.Records) stored.emplace(record.FileName());
    for (const std::string& name : other.Names) EXPECT_EQ(stored.count(name), 1u) << name;
  }
  EXPECT_GE(kills, trials / 2) << "most trials end in a kill";
}

// A station that holds the database open with its pages cached meets the journal of a journaled
// writer that was killed beside it, at its next lock or look-up: the journal, which covers the
// writer's whole change under its write lock, is rolled back and every page the writer may have
// changed is read again, so that the writer's change is there whole (it unlocked) or not at all.
class JournalLeftBehindTest : public test_support::EngineFixture {
 protected:
  static std::string Key(char prefix, int n) {
    std::string digits = std::to_string(n);
    digits.insert(0, 4 - digits.size(), '0');
    return prefix + digits;
  }
  void Insert(engine::KeyedFile& file, char prefix, int first, int last) {
    engine::LockKeyedFile(file);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    for (int n = first; n <= last; ++n) {
      engine::InsertKey(file, 1, n, Key(prefix, n));
      ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    }
    engine::UnlockKeyedFile(file);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  }
};

TEST_F(JournalLeftBehindTest, TheNextLockOrLookUpOfAnotherStationRollsItBack) {
  const std::vector<engine::KeySpec> oneKey = {{9, false}};
  const int stored = Scaled(300, 150);  // a tree of three levels
  const int writerKeys = 60;
  struct Case {
    const char* name;
    bool journaled;  // how this station opened the database
    bool lookUpFirst;
  };
  const Case cases[] = {
      {"a plain station's lock", false, false},
      {"a journaled station's lock", true, false},
      {"a look-up without the write lock", false, true},
  };
  const unsigned seed = TrialSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  engine::NetType = 2;
  engine::StationNumber = 1;
  engine::SelectNetwork(true);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  for (const Case& c : cases) {
    for (int trial = 0; trial < Scaled(4, 2); ++trial) {
      // The writer writes index pages when its pool needs a buffer and at its unlock.
      const int64_t atWrite = std::uniform_int_distribution<int64_t>(1, writerKeys / 3)(random);
      SCOPED_TRACE(std::string(c.name) + ", killed at index write " + std::to_string(atWrite));
      for (const char* extension : {".DAT", ".IX", ".DIA"})
        std::remove((Spec() + extension).c_str());
      engine::KeyedFile* file = nullptr;
      engine::CreateKeyedFile(file, Spec(), 64, 1, oneKey);
      ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
      engine::CloseKeyedFile(file);
      if (c.journaled) {
        engine::OpenKeyedFileJournaled(file, Spec());
      } else {
        engine::OpenKeyedFile(file, Spec());
      }
      ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
      Insert(*file, 'K', 1, stored);
      if (HasFatalFailure()) return;
      int32_t record = 0;
      engine::LookupKey(*file, 1, record, Key('K', stored));  // its pages are cached now
      ASSERT_TRUE(engine::EngineOk) << engine::EngineError;

      // The writer: station 2 of the same network, journaled, in a process of its own, killed at
      // an index write of its insertions or of its unlock; it says when its unlock is done.
      const ChildResult writer = test_support::RunInChild([&] {
        engine::StationNumber = 2;
        engine::KeyedFile* own = nullptr;
        engine::OpenKeyedFileJournaled(own, Spec());
        if (!engine::EngineOk) _exit(30);
        engine::LockKeyedFile(*own);
        if (!engine::EngineOk) _exit(31);
        const int indexHandle = own->IndexFile.Handle;
        static int64_t indexWrites = 0;
        platform::SetFaultHook([indexHandle, atWrite](FileOp op, int fd, uint64_t, size_t&) {
          if (op == FileOp::kWrite && fd == indexHandle && ++indexWrites == atWrite) raise(SIGKILL);
          return 0;
        });
        for (int n = 1; n <= writerKeys; ++n) {
          engine::InsertKey(*own, 1, n, Key('C', n));
          if (!engine::EngineOk) _exit(32);
        }
        engine::UnlockKeyedFile(*own);
        if (!engine::EngineOk) _exit(33);
        std::printf("unlocked\n");
        std::fflush(stdout);
        _exit(0);
      });
      const int writerIn = writer.Stdout == "unlocked\n" ? writerKeys : 0;
      ASSERT_TRUE(writer.Signal == SIGKILL || writer.ExitCode == 0) << writer.ExitCode;
      EXPECT_EQ(writer.Signal == SIGKILL, writerIn == 0) << writer.Stdout;

      if (c.lookUpFirst) {
        engine::LookupKey(*file, 1, record, Key('C', 1));
        EXPECT_EQ(engine::EngineError, writerIn >= 1 ? 0 : engine::kKeyNotFound);
      }
      Insert(*file, 'P', 1, 50);
      engine::CloseKeyedFile(file);
      ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
      engine::CheckOptions options;
      options.RecordReferences = false;  // the keys name no records here
      const engine::CheckReport report = engine::CheckKeyedFile(Spec(), options);
      EXPECT_TRUE(report.Ok()) << engine::FormatCheckReport(report);
      std::vector<std::string> expected;
      for (int n = 1; n <= stored; ++n) expected.push_back(Key('K', n));
      for (int n = 1; n <= writerIn; ++n) expected.push_back(Key('C', n));
      for (int n = 1; n <= 50; ++n) expected.push_back(Key('P', n));
      std::sort(expected.begin(), expected.end());
      engine::OpenKeyedFile(file, Spec());
      ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
      std::vector<std::string> found;
      for (const IndexEntry& entry : test_support::WalkKey(*file, 1)) found.push_back(entry.Bytes);
      engine::CloseKeyedFile(file);
      EXPECT_EQ(found, expected);
      if (HasFailure()) return;
    }
  }
}

// Where a plain import is killed: the file number whose update it is in the middle of, and what
// it was doing then.
enum class KillPoint { kRecordWrite, kIndexWriteOfUnlock, kNextLock };

// Kills the importer at the given point of the update of file `file` (1-based in the listing).
// The seed holds record 1, so file f is record f + 1.
void KillAt(KillPoint point, int file) {
  static KillPoint killPoint;
  static int killFile;
  static bool recordWritten;
  killPoint = point;
  killFile = file;
  recordWritten = false;
  platform::SetFaultHook([](FileOp op, int fd, uint64_t position, size_t&) {
    const std::string path = fd >= 0 ? test_support::HostPathOf(fd) : std::string();
    const bool data = path.size() >= 12 && path.compare(path.size() - 12, 12, "ALLFILES.DAT") == 0;
    const bool index = path.size() >= 11 && path.compare(path.size() - 11, 11, "ALLFILES.IX") == 0;
    const bool dialog =
        path.size() >= 12 && path.compare(path.size() - 12, 12, "ALLFILES.DIA") == 0;
    const uint64_t recordAt = static_cast<uint64_t>(killFile + 1) * kRecordLength;
    if (op == FileOp::kWrite && data && position == recordAt) {
      if (killPoint == KillPoint::kRecordWrite) raise(SIGKILL);
      recordWritten = true;
    }
    if (op == FileOp::kWrite && index && recordWritten &&
        killPoint == KillPoint::kIndexWriteOfUnlock) {
      raise(SIGKILL);
    }
    // The file was unlocked and its placeholder made; the next file's lock reads the dialog file
    // before anything of that file is changed.
    if (op == FileOp::kRead && dialog && position == 0 && recordWritten &&
        killPoint == KillPoint::kNextLock) {
      raise(SIGKILL);
    }
    return 0;
  });
}

TEST_F(CrashTest, APlainImportKilledDuringAnUpdateIsRefusedAndOneKilledBetweenFilesIsNot) {
  const int files = 12;
  const int killFile = 5;
  struct Case {
    const char* name;
    uint8_t networkType;
    KillPoint point;
  };
  const Case cases[] = {
      {"single user, while its record is written", 0, KillPoint::kRecordWrite},
      {"single user, while the unlock writes its index pages", 0, KillPoint::kIndexWriteOfUnlock},
      {"single user, between two files", 0, KillPoint::kNextLock},
      {"network, while its record is written", 2, KillPoint::kRecordWrite},
      {"network, while the unlock writes its index pages", 2, KillPoint::kIndexWriteOfUnlock},
      {"network, between two files", 2, KillPoint::kNextLock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    LayOut(c.networkType, 0, files);
    const ChildResult killed = test_support::RunInChild([&] {
      KillAt(c.point, killFile);
      test_support::RunStationImport(board_.Folder);
    });
    ASSERT_EQ(killed.Signal, SIGKILL) << killed.Stdout << killed.Stderr;
    const ChildResult next = RunImport();
    if (c.point != KillPoint::kNextLock) {
      EXPECT_EQ(next.ExitCode, 1) << "a refused open is a failed run";
      EXPECT_EQ(LogLinesWithoutSummaries(Log()),
                std::vector<std::string>{"Unable to open file database. Error = " +
                                         std::to_string(engine::kIndexOpenFailedOrModified)});
      continue;
    }
    // The first five files were stored before the kill; the next start finds them and adds the
    // rest.
    std::vector<std::string> expectedLog;
    for (int f = 0; f < killFile; ++f)
      expectedLog.push_back(kDuplicatePrefix + board_.Names[static_cast<size_t>(f)]);
    EXPECT_EQ(next.ExitCode, 0) << next.Stderr;
    EXPECT_EQ(LogLinesWithoutSummaries(Log()), expectedLog);
    const DatabaseContents contents = test_support::ReadDatabase(Spec());
    ASSERT_EQ(contents.OpenError, 0);
    EXPECT_TRUE(contents.Report.Ok()) << engine::FormatCheckReport(contents.Report);
    EXPECT_EQ(contents.Allocated, files + 1);
    std::vector<IndexEntry> expected;
    for (const auto& [number, record] : contents.Records) {
      const std::vector<IndexEntry> entries = EntriesOf(record, number);
      expected.insert(expected.end(), entries.begin(), entries.end());
    }
    std::vector<IndexEntry> found = contents.Entries;
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
  }
}

}  // namespace
