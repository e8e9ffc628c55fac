/*
 * Checks how one prepared file record gets into the file database: the stored bytes, the index
 * entries under its record number, the refusal of a name already there and the ways a run ends.
 * AddFile readies the record, takes the write lock, stores the record, adds the entries in key
 * order and unlocks. The expected entries are computed from the record and compared with a walk
 * through the indexes. Since a fatal failure ends the process, those cases run in a child, and the
 * parent then reads exit code, output, log and the database files.
 */
#include "importer/add_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "board/database.h"
#include "board/keys.h"
#include "engine/check.h"
#include "engine/engine.h"
#include "engine/headers.h"
#include "engine/keyed_file_open.h"
#include "engine/records.h"
#include "engine/status.h"
#include "importer/import_database.h"
#include "platform/clock.h"
#include "platform/heap.h"
#include "tests/support/child_process.h"
#include "tests/support/file_database.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_lock_driver.h"

namespace importer {
namespace {

using test_support::ChildResult;
using test_support::EntriesOf;
using test_support::IndexEntry;
using test_support::IsGateLock;
using test_support::LockCall;
using test_support::LogLines;
using test_support::RunInChild;
using test_support::WalkKey;

// A record as the import run prepares it (the keywords chosen, the name as it was read).
board::FileRecord Prepared(std::string_view name, std::string_view description,
                           std::string_view uploader = "Demo Sysop") {
  board::FileRecord record;
  record.SetFileSize(1234);
  record.SetFileName(name);
  record.SetFileDate(34104);
  record.SetUploader(uploader);
  record.SetDescription(description);
  record.SetFileFlags(0x20);
  record.SetFileArea(3);
  record.SetFilePath("E:GAMES");
  // Must come after the description is set, because the keywords are picked from it: "Arcade game
  // of the year" gives ARCADE, GAME and YEAR.
  board::ChooseKeywords(record);
  return record;
}

// Each test starts with an open, empty database. Tests that change it finish with CloseAndCheck
// where the files are expected to be sound.
class AddFileTest : public test_support::FileDatabaseFixture {
 protected:
  void SetUp() override {
    FileDatabaseFixture::SetUp();
    OpenDatabase();
  }
  // Every index entry of the database, key by key in index order.
  std::vector<IndexEntry> AllEntries() {
    // The keys are walked from 1 to 6 and appended, so the list is ordered by key number first and
    // by index order within a key. Expected lists have to be sorted the same way before they are
    // compared.
    std::vector<IndexEntry> entries;
    for (int16_t k = 1; k <= 6; ++k) {
      const std::vector<IndexEntry> key = WalkKey(*board::FileDatabase(), k);
      entries.insert(entries.end(), key.begin(), key.end());
    }
    return entries;
  }
  std::vector<IndexEntry> EntriesOfRecord(int32_t number) {
    std::vector<IndexEntry> entries = AllEntries();
    // Erasing leaves the remaining entries in their order, so the result can still be compared
    // with a sorted list.
    std::erase_if(entries, [&](const IndexEntry& e) { return e.Record != number; });
    return entries;
  }
  void CloseAndCheck() {
    // The check opens the database by its name, so it has to be closed first; otherwise it would
    // look at files with changes still held in memory.
    CloseDatabase();
    const engine::CheckReport report = engine::CheckKeyedFile(DatabaseSpec());
    EXPECT_TRUE(report.Ok()) << engine::FormatCheckReport(report);
  }
};

TEST_F(AddFileTest, StoresTheRecordAndEveryKeyUnderItsNumber) {
  board::FileRecord record = Prepared("game.zip", "Arcade game of the year");
  ASSERT_TRUE(AddFile(record));
  EXPECT_EQ(record.FileName(), "GAME.ZIP") << "the name is upper-cased before it is stored";
  EXPECT_EQ(board::FileDatabase()->Descriptor(0).Allocated, 1);
  // The stored length is asked for separately, because the record type is a fixed buffer and would
  // not show how many bytes were really written.
  size_t storedLength = 0;
  const board::FileRecord stored =
      test_support::StoredRecord(*board::FileDatabase(), 1, &storedLength);
  EXPECT_EQ(storedLength, 291u);
  // Just the 291 stored bytes are compared; what follows them in the buffer is not part of the
  // record. The comparison is with the record after AddFile, which has changed its name to
  // capitals.
  EXPECT_TRUE(std::equal(stored.Bytes.begin(), stored.Bytes.begin() + 291, record.Bytes.begin()));
  std::vector<IndexEntry> expected = EntriesOf(record, 1);
  // Guards the comparison below: were EntriesOf to return nothing, an empty index would otherwise
  // pass as correct.
  ASSERT_EQ(expected.size(), 8u) << "keys 1 to 5 and ARCADE, GAME, YEAR";
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(AllEntries(), expected);
  EXPECT_TRUE(LogLines(LogPath()).empty());
  CloseAndCheck();
}

// What needs no lock is done before the lock is taken, so that the hold is as short as it can be:
// when the write lock is asked for, the record already has its name in capitals and its keywords
// compacted (the keys are built from them).
TEST_F(AddFileTest, TheRecordIsReadyBeforeTheWriteLockIsTaken) {
  // Three times GAME in the description leaves two keywords after compacting. Seeing two and not
  // three at the lock shows that the compacting has already been done.
  board::FileRecord record = Prepared("game.zip", "game,game game");
  std::string nameAtLock;
  std::vector<std::string> keywordsAtLock;
  test_support::TestLockDriver driver;
  // The hook serves as an observer: it looks at the record at the moment of the lock call and
  // answers false, so nothing is refused. Once a name has been noted, later gate calls do not
  // overwrite it.
  driver.Refuse = [&](const test_support::LockCall& call) {
    if (test_support::IsGateLock(call) && nameAtLock.empty()) {
      nameAtLock = std::string(record.FileName());
      for (int j = 1; j <= board::kKeywordCount; ++j) {
        if (!record.Keyword(j).empty()) keywordsAtLock.emplace_back(record.Keyword(j));
      }
    }
    return false;
  };
  ASSERT_TRUE(AddFile(record));
  EXPECT_EQ(nameAtLock, "GAME.ZIP");
  EXPECT_EQ(keywordsAtLock, (std::vector<std::string>{"GAME", "GAME"}));
  CloseAndCheck();
}

// Keys 1 to 4 get one entry for each of these files. Key 5 depends on there being an uploader, and
// key 6 gets one entry for each different keyword.
TEST_F(AddFileTest, KeysFollowTheRecord) {
  struct Case {
    const char* name;
    board::FileRecord record;
    std::vector<std::string> keywords;  // as stored
    size_t key5Entries;
    size_t key6Entries;
  };
  // Two equal keywords of one record would make the same pair of key and record, so D.ZIP stores
  // GAME twice but has one entry. F.ZIP offers seven words for six keyword places, and ATARI is
  // left out.
  const Case cases[] = {
      {"no uploader: no key 5", Prepared("A.ZIP", "one", ""), {"ONE"}, 0, 1},
      {"three keywords: three key 6 entries",
       Prepared("B.ZIP", "red green blue"),
       {"RED", "GREEN", "BLUE"},
       1,
       3},
      {"GAME, GAME: one keyword, one entry", Prepared("C.ZIP", "game game"), {"GAME"}, 1, 1},
      {"GAME, GAME, GAME: two equal keywords, one entry",
       Prepared("D.ZIP", "game,game game"),
       {"GAME", "GAME"},
       1,
       1},
      {"only stop words: no key 6", Prepared("E.ZIP", "of the at this"), {}, 1, 0},
      // Stored in capitals, and keyed by the stored name: 82h (small e with acute) becomes E,
      // which packs otherwise than the small letter does.
      {"a name in small letters", Prepared("g\x82me.zip", "one"), {"ONE"}, 1, 1},
      {"six keywords",
       Prepared("F.ZIP", "dos win unix os2 mac amiga atari"),
       {"DOS", "WIN", "UNIX", "OS2", "MAC", "AMIGA"},
       1,
       6},
  };
  // The files go into one database one after the other and get the record numbers 1, 2, 3 and so
  // on. A case that failed to store, or reused a name, would shift the numbers of those after it.
  int32_t number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because AddFile rewrites the name in the record it is given, and the name as first
    // prepared is needed below to work out the stored one.
    board::FileRecord record = c.record;
    ASSERT_TRUE(AddFile(record));
    ++number;
    const board::FileRecord stored = test_support::StoredRecord(*board::FileDatabase(), number);
    std::vector<std::string> keywords;
    for (int j = 1; j <= board::kKeywordCount; ++j) {
      if (!stored.Keyword(j).empty()) keywords.emplace_back(stored.Keyword(j));
    }
    EXPECT_EQ(keywords, c.keywords);
    EXPECT_EQ(stored.FileName(), board::UpperCase(c.record.FileName()));
    const std::vector<IndexEntry> entries = EntriesOfRecord(number);
    // Built from the record as read back, so the entries are held against what the data file
    // contains and not against what the caller passed in.
    std::vector<IndexEntry> expected = EntriesOf(stored, number);
    std::sort(expected.begin(), expected.end());  // each key in index order
    EXPECT_EQ(entries, expected);
    const auto ofKey = [&](int16_t k) {
      return static_cast<size_t>(std::count_if(entries.begin(), entries.end(),
                                               [k](const IndexEntry& e) { return e.Key == k; }));
    };
    for (int16_t k = 1; k <= 4; ++k) EXPECT_EQ(ofKey(k), 1u) << k;
    EXPECT_EQ(ofKey(5), c.key5Entries);
    EXPECT_EQ(ofKey(6), c.key6Entries);
  }
  EXPECT_TRUE(LogLines(LogPath()).empty());
  CloseAndCheck();
}

TEST_F(AddFileTest, ANameAlreadyStoredIsADuplicate) {
  board::FileRecord first = Prepared("GAME~.ZIP", "Arcade game");
  ASSERT_TRUE(AddFile(first));
  // Taken before the attempts, so that an entry added under some key before the duplicate was
  // noticed would show up as a difference.
  const std::vector<IndexEntry> before = AllEntries();
  // The spellings differ in case and in the character before the dot, where ~, | and a space count
  // as the same. The description differs as well, which must not make the file a new one.
  const char* names[] = {"GAME~.ZIP", "game~.zip", "GAME|.ZIP", "Game .Zip"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    board::FileRecord again = Prepared(name, "Another description entirely");
    EXPECT_FALSE(AddFile(again));
    EXPECT_EQ(board::FileDatabase()->Descriptor(0).Allocated, 1);
    EXPECT_EQ(AllEntries(), before);
  }
  // The log shows each name as it was read and not in capitals, so that it can be found again in
  // the source.
  EXPECT_EQ(LogLines(LogPath()),
            (std::vector<std::string>{"Duplicate File : GAME~.ZIP", "Duplicate File : game~.zip",
                                      "Duplicate File : GAME|.ZIP", "Duplicate File : Game .Zip"}));
  CloseAndCheck();
}

TEST_F(AddFileTest, TakesTheWriteLockOncePerFile) {
  std::vector<int> pauses;
  platform::SetSleepHookForTest([&](int ms) { pauses.push_back(ms); });
  test_support::TestLockDriver driver;
  board::FileRecord record = Prepared("A.ZIP", "one");
  ASSERT_TRUE(AddFile(record));
  // The driver keeps its list across both files, so the counts add up: 1 after the first file and
  // 2 after the duplicate, which takes the lock too. An attempt that succeeds at once makes no
  // pause.
  EXPECT_EQ(std::count_if(driver.Calls.begin(), driver.Calls.end(), IsGateLock), 1);
  board::FileRecord duplicate = Prepared("A.ZIP", "one");
  EXPECT_FALSE(AddFile(duplicate));
  EXPECT_EQ(std::count_if(driver.Calls.begin(), driver.Calls.end(), IsGateLock), 2);
  EXPECT_TRUE(pauses.empty());
  // The hook refers to a local vector and outlives the test unless it is taken out here.
  platform::SetSleepHookForTest(nullptr);
  CloseAndCheck();
}

TEST_F(AddFileTest, ALockHeldElsewhereForAMomentIsWaitedFor) {
  std::vector<int> pauses;
  platform::SetSleepHookForTest([&](int ms) { pauses.push_back(ms); });
  test_support::TestLockDriver driver;
  int refused = 0;
  // The counter moves for gate calls alone, as the second condition is not evaluated for others.
  // Attempts one and two are refused and the third is granted: three calls, with pauses of 5 and
  // 10 ms between them.
  driver.Refuse = [&](const LockCall& call) { return IsGateLock(call) && refused++ < 2; };
  board::FileRecord record = Prepared("A.ZIP", "one");
  ASSERT_TRUE(AddFile(record));
  EXPECT_EQ(std::count_if(driver.Calls.begin(), driver.Calls.end(), IsGateLock), 3);
  EXPECT_EQ(pauses, (std::vector<int>{5, 10}));
  platform::SetSleepHookForTest(nullptr);
  CloseAndCheck();
}

TEST_F(AddFileTest, ALockNeverHadEndsTheRunAfter49Calls) {
  const ChildResult child = RunInChild([&] {
    // A dot for each pause brings the count out of the child through its output. There is no pause
    // after the last attempt, hence one dot fewer than attempts; the missing marker shows that
    // AddFile did not return.
    platform::SetSleepHookForTest([](int) { std::fputc('.', stdout); });
    test_support::TestLockDriver driver;
    driver.Refuse = [&](const LockCall& call) { return IsGateLock(call); };
    board::FileRecord record = Prepared("A.ZIP", "one");
    AddFile(record);
    std::fputs("[went on]", stdout);
  });
  EXPECT_EQ(child.ExitCode, 1);
  EXPECT_EQ(child.Stdout, std::string(board::kLockAttempts - 1, '.'));
  EXPECT_EQ(LogLines(LogPath()), std::vector<std::string>{"Attempted to Lock Database. Error = " +
                                                          std::to_string(engine::kLockFailed)});
  CloseAndCheck();
  // Opened again to show that the run which never got the lock left no record behind.
  engine::KeyedFile* reopened = nullptr;
  engine::OpenKeyedFile(reopened, DatabaseSpec());
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  EXPECT_EQ(reopened->Descriptor(0).Allocated, 0);
}

TEST_F(AddFileTest, ARecordThatCannotBeStoredEndsTheRun) {
  const ChildResult child = RunInChild([&] {
    // Without the buffer for variable records the append fails with kNoVarBuffer. It is freed in
    // the child, so the parent's engine keeps its own.
    engine::FreeVarBuffer();
    board::FileRecord record = Prepared("A.ZIP", "one");
    AddFile(record);
    std::fputs("[went on]", stdout);
  });
  EXPECT_EQ(child.ExitCode, 1);
  EXPECT_EQ(child.Stdout, "");
  EXPECT_EQ(LogLines(LogPath()), std::vector<std::string>{"Attempted to add record. Error = " +
                                                          std::to_string(engine::kNoVarBuffer)});
}

TEST_F(AddFileTest, AnUnlockThatCannotWriteTheChangeEndsTheRun) {
  board::FileRecord first = Prepared("A.ZIP", "one");
  ASSERT_TRUE(AddFile(first));
  // The child inherits the open file, so the handle taken here names the index file there too.
  const int indexHandle = board::FileDatabase()->IndexFile.Handle;
  const ChildResult child = RunInChild([&] {
    // Every tree has its root now, so the second file's entries fit into pages already there and
    // reach the index file only at the unlock.
    platform::SetFaultHook([&](platform::FileOp op, int fd, uint64_t, size_t&) {
      // Writes to the index file alone fail; the data file can still be written, which is what
      // leaves its modified byte on disk.
      return op == platform::FileOp::kWrite && fd == indexHandle ? EIO : 0;
    });
    board::FileRecord record = Prepared("B.ZIP", "two");
    AddFile(record);
    std::fputs("[went on]", stdout);
  });
  EXPECT_EQ(child.ExitCode, 1);
  EXPECT_EQ(child.Stdout, "");
  const std::vector<std::string> lines = LogLines(LogPath());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Attempted to Unlock Database. Error = ")) << lines[0];
  // The change never reached the index file, and the data file says so: the modified byte stays
  // set on disk, so the next open refuses the database (10010) until it is rebuilt. (This process
  // shares the child's open database and would clear the byte at its own close.)
  const std::string data = test_support::ReadBytes(DatabaseSpec() + ".DAT");
  ASSERT_GT(data.size(), static_cast<size_t>(engine::kModifiedByteOffset));
  EXPECT_EQ(data[engine::kModifiedByteOffset], 1);
}

// A database whose key `shortKey` is shorter than the keys built for it refuses that key's entry
// with 10125, which shows which entries were added before it.
class AddFileOrder : public test_support::FileDatabaseFixture {};

// The number of entries under each key shows where the run stopped. With key 3 too short, keys 1
// and 2 hold one entry and the rest none. With key 6 too short, ARCADE is refused and the run does
// not go on to GAME.
TEST_F(AddFileOrder, EntriesGoInKeyOrderAndAFailureEndsTheRun) {
  struct Case {
    const char* name;
    int shortKey;
    uint8_t shortLength;
    std::string line;
    std::vector<size_t> entries;  // per key after the failure
  };
  const Case cases[] = {
      {"key 3", 3, 6, "Error Adding key number: 3 Error = 10125", {1, 1, 0, 0, 0, 0}},
      {"key 5", 5, 10, "Error Adding key number: 5 Error = 10125", {1, 1, 1, 1, 0, 0}},
      {"the first keyword", 6, 4, "Error Adding Keyword: ARCADE Error = 10125", {1, 1, 1, 1, 1, 0}},
  };
  int folder = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own, DB1 to DB3, because an existing database is opened as it
    // is and would bring along the key lengths of the case before.
    const std::string name = "DB" + std::to_string(++folder);
    test_support::MakeFolder(Path(name));
    config_.SetDatabasePath(name + "\\");
    const std::string spec = Path(name + "/ALLFILES");
    // The log is shared between the cases, and each expects to find exactly one line in it.
    std::remove(LogPath().c_str());
    // A changed copy of the program's own key table; key numbers start at 1 and the list at 0. As
    // the database exists by the time the child prepares it, the child opens this one and does not
    // build one with the full lengths.
    std::vector<engine::KeySpec> keys(board::kFileKeys.begin(), board::kFileKeys.end());
    keys[static_cast<size_t>(c.shortKey - 1)].Length = c.shortLength;
    engine::KeyedFile* file = nullptr;
    engine::CreateKeyedFile(file, spec, board::kDatabaseRecordLength, 6, keys);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    engine::CloseKeyedFile(file);
    const ChildResult child = RunInChild([&] {
      // As the program starts: the engine's exit handler releases the lock at a fatal end.
      engine::InitializeEngine();
      engine::StartEngine(static_cast<int32_t>(platform::HeapFree()) - 25000);
      PrepareImportDatabase(config_);
      board::FileRecord record = Prepared("A.ZIP", "arcade game");
      AddFile(record);
      std::fputs("[went on]", stdout);
    });
    EXPECT_EQ(child.ExitCode, 1);
    EXPECT_EQ(child.Stdout, "");
    EXPECT_EQ(LogLines(LogPath()), std::vector<std::string>{c.line});
    // The release of the lock at the end wrote what was added until then.
    engine::OpenKeyedFile(file, spec);
    ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
    std::vector<size_t> entries;
    for (int16_t k = 1; k <= 6; ++k) entries.push_back(WalkKey(*file, k).size());
    EXPECT_EQ(entries, c.entries);
    engine::CloseKeyedFile(file);
  }
}

}  // namespace
}  // namespace importer
