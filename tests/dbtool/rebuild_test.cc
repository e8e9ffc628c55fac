#include "dbtool/rebuild.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "board/database.h"
#include "board/keys.h"
#include "dbtool/check.h"
#include "engine/byte_order.h"
#include "engine/engine.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/lock_driver.h"
#include "engine/lock/write_lock.h"
#include "engine/search.h"
#include "engine/status.h"
#include "platform/clock.h"
#include "platform/host_file.h"
#include "tests/support/db_tool_support.h"
#include "tests/support/index_pages.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/station.h"
#include "tests/support/temp_folder.h"

namespace dbtool {
namespace {

using test_support::IndexEntry;
using test_support::kSixKeys;
using test_support::PatchBytes;
using test_support::PatchInt16;
using test_support::PatchInt32;
using test_support::ProblemLines;

constexpr int kFiles = 150;
// Record R starts at byte R * 297, and the header takes the place of record 0, so record 2 starts
// at 594.
constexpr int32_t kRecordLength = 297;

class DbRebuildTest : public test_support::DbToolFixture {
 protected:
  void SetUp() override {
    DbToolFixture::SetUp();
    AddSampleFiles(kFiles);
    // AllEntries opens and closes the database, so it runs first and the bytes are read from files
    // that are closed again.
    entries_ = AllEntries();
    data_ = test_support::ReadBytes(DataPath());
    index_ = test_support::ReadBytes(IndexPath());
  }
  void TearDown() override {
    // The hook of the waiting test counts in a local variable, so it must not outlive that test.
    platform::SetSleepHookForTest(nullptr);
    DbToolFixture::TearDown();
  }

 public:
  // Every entry of every key, through the engine's open and walk.
  std::vector<IndexEntry> AllEntries() {
    engine::KeyedFile* file = nullptr;
    engine::OpenKeyedFile(file, DatabaseSpec());
    EXPECT_TRUE(engine::EngineOk) << engine::EngineError;
    std::vector<IndexEntry> entries;
    if (file == nullptr) return entries;
    for (int16_t k = 1; k <= board::kFileKeyCount; ++k) {
      const std::vector<IndexEntry> key = test_support::WalkKey(*file, k);
      entries.insert(entries.end(), key.begin(), key.end());
    }
    engine::CloseKeyedFile(file);
    return entries;
  }
  // The rebuild succeeds, the check passes, every entry of before is there again and the data
  // file is the one of before with the modified byte 0.
  void ExpectRebuilt(const RebuildReport& report) {
    ASSERT_TRUE(report.Done) << report.Error;
    EXPECT_TRUE(report.Unused.empty());
    EXPECT_EQ(report.Records, kFiles);
    const DbCheckReport check = CheckNow();
    EXPECT_TRUE(check.Sound()) << ProblemLines(check);
    EXPECT_EQ(AllEntries(), entries_);
    std::string data = test_support::ReadBytes(DataPath());
    EXPECT_EQ(data[20], 0);
    data[20] = data_[20];
    EXPECT_TRUE(data == data_) << "a data record changed";
    EXPECT_FALSE(test_support::PathExists(At("DB/ALLFILE$.DAT")));
    EXPECT_FALSE(test_support::PathExists(At("DB/ALLFILE$.IX")));
  }
  void Restore() {
    test_support::WriteBytes(DataPath(), data_);
    test_support::WriteBytes(IndexPath(), index_);
    std::remove(DialogPath().c_str());
  }
  int64_t EntryOffset(int key, int32_t page, int entry) const {
    return static_cast<int64_t>(page) * test_support::SuperPageSizeOf(kSixKeys) +
           test_support::KeyOffsetOf(kSixKeys, key) + 6 +
           (entry - 1) * (kSixKeys[static_cast<size_t>(key - 1)].Length + 9);
  }
  int32_t Root(int key) const {
    return test_support::ReadDiskKeyHeader(IndexPath(), kSixKeys, key).Root;
  }

  // The sound state from SetUp. Tests compare with it and Restore writes it back; neither changes
  // it.
  std::vector<IndexEntry> entries_;
  std::string data_, index_;
};

// One kind of damage, done to the files of the fixture that is passed in. The database must be
// closed meanwhile, since the bytes are patched behind the engine's back.
struct DamageCase {
  const char* name;
  std::function<void(DbRebuildTest&)> damage;
};

TEST_F(DbRebuildTest, TurnsEveryDamagedIndexIntoASoundOneWithAllItsEntries) {
  const DamageCase cases[] = {
      {"nothing damaged", [](DbRebuildTest&) {}},
      {"a wrong entry count",
       [](DbRebuildTest& t) {
         // Key 3 now claims 7 entries, while its tree holds one for each of the 150 files.
         PatchInt32(t.IndexPath(), test_support::KeyOffsetOf(kSixKeys, 3) + 22, 7);
       }},
      {"a mis-ordered key",
       [](DbRebuildTest& t) {
         // The key bytes start 9 bytes into the entry. Filled with 0xFF, the first entry of the
         // root sorts behind the ones that follow it.
         PatchBytes(t.IndexPath(), t.EntryOffset(1, t.Root(1), 1) + 9, std::string(9, '\xFF'));
       }},
      {"a page reached twice",
       [](DbRebuildTest& t) {
         const int32_t root = t.Root(2);
         const test_support::DiskPage page =
             test_support::ReadDiskPage(t.IndexPath(), kSixKeys, 2, root);
         // The int32 at offset 4 of an entry is its child page. It now names the root's left child
         // as well, so that page is reached by two ways and the page named before by none.
         PatchInt32(t.IndexPath(), t.EntryOffset(2, root, 1) + 4, page.LeftChild);
       }},
      {"a record whose key 1 is missing",
       [](DbRebuildTest& t) {
         const int32_t root = t.Root(1);
         const test_support::DiskPage page =
             test_support::ReadDiskPage(t.IndexPath(), kSixKeys, 1, root);
         const int32_t leaf = page.LeftChild;
         const test_support::DiskPage leafPage =
             test_support::ReadDiskPage(t.IndexPath(), kSixKeys, 1, leaf);
         // The count is the int16 at the start of the page, and key 1 comes first in a super page,
         // so no key offset is added. One less drops the last entry of the leaf, though its bytes
         // are still there.
         PatchInt16(t.IndexPath(),
                    static_cast<int64_t>(leaf) * test_support::SuperPageSizeOf(kSixKeys),
                    static_cast<int16_t>(leafPage.Count - 1));
       }},
      {"a truncated index file",
       [](DbRebuildTest& t) {
         test_support::Truncate(t.IndexPath(), test_support::SizeOf(t.IndexPath()) / 3);
       }},
      {"an index file cut inside its headers",
       [](DbRebuildTest& t) { test_support::Truncate(t.IndexPath(), 40); }},
      {"no index file", [](DbRebuildTest& t) { std::remove(t.IndexPath().c_str()); }},
      {"the modified byte set",
       [](DbRebuildTest& t) { PatchBytes(t.DataPath(), 20, std::string(1, '\x01')); }},
      {"a journal in the dialog file that simply ends",
       [](DbRebuildTest& t) {
         test_support::WriteBytes(t.DialogPath(), test_support::FromHex("00"));
       }},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the sound files, so no damage adds to that of the case before.
    Restore();
    c.damage(*this);
    ExpectRebuilt(dbtool::RebuildDatabase(DatabaseSpec()));
  }
}

TEST_F(DbRebuildTest, RepairsRandomDamageOfTheIndexFile) {
  // The fixed seed gives the same damage on every run, so a failing trial can be repeated.
  std::mt19937 random(7);
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE(trial);
    Restore();
    std::string index = index_;
    // The damage grows from 1 changed byte in trial 0 to 34 in trial 11.
    for (int flip = 0; flip < 1 + trial * 3; ++flip) {
      // The mask runs from 1 to 255 and is never 0, so each step really changes the byte it hits.
      index[random() % index.size()] ^= static_cast<char>(1 + random() % 255);
    }
    test_support::WriteBytes(IndexPath(), index);
    ExpectRebuilt(dbtool::RebuildDatabase(DatabaseSpec()));
  }
}

// The free chain tells which records hold no file. While it is broken the rebuild cannot tell
// stored records from free ones, so it must stop before it touches anything.
TEST_F(DbRebuildTest, RefusesADataFileWithABrokenFreeChainAndChangesNothing) {
  PatchInt32(DataPath(), 0, 5);  // the free chain leads into stored record 5, whose link is 0
  PatchInt32(DataPath(), 4, 1);
  // The index is damaged too, so the comparison at the end shows that the refusal did not even
  // begin to repair it.
  PatchBytes(IndexPath(), 100, std::string(20, '\x55'));
  const std::string data = test_support::ReadBytes(DataPath());
  const std::string index = test_support::ReadBytes(IndexPath());
  const RebuildReport report = RebuildDatabase(DatabaseSpec());
  EXPECT_FALSE(report.Done);
  EXPECT_FALSE(report.IndexTouched);
  EXPECT_NE(report.Error.find("free chain"), std::string::npos) << report.Error;
  EXPECT_TRUE(test_support::ReadBytes(DataPath()) == data);
  EXPECT_TRUE(test_support::ReadBytes(IndexPath()) == index);
}

// A change cut off between its data header and its records: the header counts records that the
// file does not hold (the last file's record, or its head behind a tail section that made it).
// The rebuild takes the records the file holds, leaves out one whose sections lead beyond them,
// and the header's count ends with them.
TEST_F(DbRebuildTest, TakesTheRecordsTheFileHoldsWhenTheHeaderCountsMore) {
  const struct {
    const char* name;
    int32_t missing;  // records cut off the end of the data file
  } cases[] = {{"one record more", 1}, {"two records more", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restore();
    std::string data = data_;
    data.resize(data.size() - static_cast<size_t>(c.missing) * kRecordLength);
    data[20] = 1;  // the change was under way
    test_support::WriteBytes(DataPath(), data);
    const RebuildReport report = RebuildDatabase(DatabaseSpec());
    ASSERT_TRUE(report.Done) << report.Error;
    EXPECT_EQ(report.MissingRecords, c.missing);
    EXPECT_EQ(report.Records, kFiles - c.missing);
    const DbCheckReport check = CheckNow();
    EXPECT_TRUE(check.Sound()) << ProblemLines(check);
    const std::string after = test_support::ReadBytes(DataPath());
    EXPECT_EQ(after.size(), data.size()) << "no record added or cut";
    const auto allocated = [](const std::string& bytes) {
      return engine::LoadInt32(reinterpret_cast<const uint8_t*>(bytes.data()) + 8);
    };
    EXPECT_EQ(allocated(after), allocated(data_) - c.missing)
        << "the header counts the records the file holds";
    EXPECT_EQ(after[20], 0);
    EXPECT_TRUE(after.substr(kRecordLength) == data.substr(kRecordLength)) << "no record changed";
  }
}

// What a creation cut off leaves: a data file whose header was never written (its record, or
// nothing at all), an index file of any length up to its first super-page. Nothing was ever added:
// the database is made anew, empty.
TEST_F(DbRebuildTest, MakesADatabaseWhoseCreationWasCutOffAnewAndEmpty) {
  const struct {
    const char* name;
    std::string data;
    size_t indexBytes;
  } cases[] = {
      {"a claimed, empty data file and no index", "", 0},
      {"the header record with the modified byte, half an index",
       [] {
         std::string record(kRecordLength, '\0');
         record[20] = 1;
         return record;
       }(),
       3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::WriteBytes(DataPath(), c.data);
    test_support::WriteBytes(IndexPath(), index_.substr(0, c.indexBytes));
    std::remove(DialogPath().c_str());
    const RebuildReport report = RebuildDatabase(DatabaseSpec());
    ASSERT_TRUE(report.Done) << report.Error;
    EXPECT_TRUE(report.MadeAnew);
    const DbCheckReport check = CheckNow();
    EXPECT_TRUE(check.Sound()) << ProblemLines(check);
    EXPECT_TRUE(AllEntries().empty());
    EXPECT_EQ(test_support::SizeOf(DataPath()), kRecordLength) << "the header record alone";
  }
}

TEST_F(DbRebuildTest, LeavesOutARecordWhoseNameAnotherOneHoldsAndSaysSo) {
  // Record 2 takes the name of record 1 (sample 0): the unique keys allow only one of them.
  PatchBytes(DataPath(), 2 * kRecordLength + board::kFileNameField.Offset,
             std::string("\x0C"
                         "FILE0000.ZIP"));
  const RebuildReport report = RebuildDatabase(DatabaseSpec());
  ASSERT_TRUE(report.Done) << report.Error;
  EXPECT_EQ(report.Records, kFiles - 1);
  ASSERT_EQ(report.Unused.size(), 1u);
  EXPECT_EQ(report.Unused[0].Record, 2);
  EXPECT_EQ(report.Unused[0].Name, "FILE0000.ZIP");
  EXPECT_NE(report.Unused[0].Reason.find("record 1"), std::string::npos) << report.Unused[0].Reason;
  // The record left out went on the free chain: the database opens again and passes the check.
  const DbCheckReport check = CheckNow();
  EXPECT_TRUE(check.Problems.empty()) << ProblemLines(check);
  EXPECT_EQ(test_support::ReadBytes(DataPath()).substr(0, 8),
            std::string("\x02\0\0\0\x01\0\0\0", 8))
      << "record 2 heads the chain, which holds it alone";
}

TEST_F(DbRebuildTest, ACutOffRebuildLeavesTheDatabaseRefusedAndCanBeRunAgain) {
  // The index is unusable from the start, so only a finished rebuild can make the database open
  // again.
  PatchBytes(IndexPath(), 0, std::string(26, '\x00'));
  {
    // The third write to the new index's place fails: the old index is partly overwritten.
    int indexWrites = 0;
    test_support::ScopedFaultHook hook([&](platform::FileOp op, int fd, uint64_t, size_t&) {
      if (op == platform::FileOp::kWrite && test_support::HostPathOf(fd) == IndexPath() &&
          ++indexWrites == 3) {
        return EIO;
      }
      return 0;
    });
    // The hook lives only to the end of this block, so the second rebuild below runs without the
    // fault.
    const RebuildReport report = RebuildDatabase(DatabaseSpec());
    EXPECT_FALSE(report.Done);
    EXPECT_TRUE(report.IndexTouched);
  }
  EXPECT_EQ(test_support::ReadBytes(DataPath())[20], 1) << "the modified byte must stay set";
  engine::KeyedFile* file = nullptr;
  // The modified byte makes the engine refuse the database, so nobody works with a half-written
  // index.
  engine::OpenKeyedFile(file, DatabaseSpec());
  EXPECT_EQ(engine::EngineError, engine::kIndexOpenFailedOrModified);
  ExpectRebuilt(dbtool::RebuildDatabase(DatabaseSpec()));
}

TEST_F(DbRebuildTest, MarksTheDatabaseFirstWritesTheIndexInPlacePublishesAndClearsTheMarkLast) {
  // A short index shows in the end that the file grew in place. The inode number taken next
  // identifies the file itself, whatever its name.
  test_support::Truncate(IndexPath(), 5000);
  struct stat before {};
  ASSERT_EQ(::stat(IndexPath().c_str(), &before), 0);
  struct Call {
    platform::FileOp Op;
    std::string File;
    uint64_t Position;
    size_t Count;
  };
  std::vector<Call> calls;
  {
    test_support::ScopedFaultHook hook(
        [&](platform::FileOp op, int fd, uint64_t position, size_t& count) {
          const std::string path = test_support::HostPathOf(fd);
          const std::string name = path.substr(path.rfind('/') + 1);
          // Only names that begin with "ALLFILES." are recorded, which leaves out any ALLFILE$
          // files.
          if (name.rfind("ALLFILES.", 0) == 0) calls.push_back({op, name, position, count});
          return 0;
        });
    ASSERT_TRUE(dbtool::RebuildDatabase(DatabaseSpec()).Done);
  }
  // From the first write of the modified byte on: the steps of the replacement in their order.
  const auto first = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
    return c.Op == platform::FileOp::kWrite && c.File == "ALLFILES.DAT";
  });
  ASSERT_NE(first, calls.end());
  // Writes and commits only; the repeated writes of the copy count once.
  std::vector<std::string> steps;
  for (auto c = first; c != calls.end(); ++c) {
    // Reads, and anything else that is not a write or a commit, have no place in the order under
    // test.
    if (c->Op != platform::FileOp::kWrite && c->Op != platform::FileOp::kSync) continue;
    std::string step = (c->Op == platform::FileOp::kWrite ? "write " : "sync ") + c->File;
    // Writes to the data file carry position and length, so one that touched more than the
    // modified byte would show up as a different step.
    if (c->File == "ALLFILES.DAT" && c->Op == platform::FileOp::kWrite) {
      step += " @" + std::to_string(c->Position) + " " + std::to_string(c->Count);
    }
    // Only neighbours that are equal fall together. A return to the index after the dialog file
    // would still appear as a step of its own.
    if (steps.empty() || steps.back() != step) steps.push_back(step);
  }
  // The mark is committed before the first index byte is written, and cleared only after index and
  // dialog file are committed. A crash at any point between leaves the mark set, and the database
  // is refused until it is rebuilt.
  const std::vector<std::string> expected = {"write ALLFILES.DAT @20 1", "sync ALLFILES.DAT",
                                             "write ALLFILES.IX",        "write ALLFILES.DIA",
                                             "sync ALLFILES.IX",         "sync ALLFILES.DIA",
                                             "write ALLFILES.DAT @20 1", "sync ALLFILES.DAT"};
  EXPECT_EQ(steps, expected);
  EXPECT_TRUE(std::none_of(calls.begin(), first, [](const Call& c) {
    return c.Op == platform::FileOp::kWrite && c.File == "ALLFILES.IX";
  })) << "the index was written before the database was marked";
  // In place: the file of before, not a new one under the old name.
  struct stat after {};
  ASSERT_EQ(::stat(IndexPath().c_str(), &after), 0);
  // A program that already has the index open keeps the file it opened, so a new file under the
  // old name would leave it with the old content.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_GT(after.st_size, 5000);
}

// This station works as station 3 of a network of type 2.
void JoinNetwork() {
  engine::NetType = 2;
  engine::StationNumber = 3;
  engine::SelectNetwork(true);
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
}

TEST_F(DbRebuildTest, OnANetworkTellsEveryOtherStationThatEverythingChanged) {
  JoinNetwork();
  // The dialog file of a network in normal form, nothing published yet.
  test_support::WriteBytes(DialogPath(), test_support::FromHex("00 D0 07") + std::string(51, '\0'));
  ASSERT_TRUE(dbtool::RebuildDatabase(DatabaseSpec()).Done);
  const std::string dialog = test_support::ReadBytes(DialogPath());
  // Three bytes at the front and one for each of the slots 0 to 50 make 54.
  ASSERT_EQ(dialog.size(), 54u);
  EXPECT_EQ(test_support::ToHex(dialog.substr(0, 3)), "00 D0 07");
  for (int slot = 0; slot <= 50; ++slot) {
    SCOPED_TRACE(slot);
    // Slot 0 belongs to the station without network and this station's own slot stays empty.
    const char expected = slot == 0 || slot == 3 ? '\0' : '\xFF';
    EXPECT_EQ(dialog[static_cast<size_t>(3 + slot)], expected);
  }
}

TEST_F(DbRebuildTest, WaitsForAWriterAndGivesUpWhenItKeepsTheLockWithoutChangingAnything) {
  JoinNetwork();
  int pauses = 0;
  platform::SetSleepHookForTest([&](int) { ++pauses; });
  // Another station (a second open of this process, with a number of its own) holds the write
  // lock.
  const int16_t ownStation = engine::StationNumber;
  const auto asWriter = [&](const std::function<void()>& step) {
    engine::StationNumber = static_cast<int16_t>(ownStation + 1);
    step();
    engine::StationNumber = ownStation;
  };
  engine::KeyedFile* writer = nullptr;
  asWriter([&] { engine::OpenKeyedFile(writer, DatabaseSpec()); });
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  asWriter([&] { engine::LockKeyedFile(*writer); });
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  PatchBytes(DataPath(), 20, std::string(1, '\x01'));
  const std::string index = test_support::ReadBytes(IndexPath());
  const RebuildReport refused = RebuildDatabase(DatabaseSpec());
  EXPECT_FALSE(refused.Done);
  EXPECT_NE(refused.Error.find("10355"), std::string::npos) << refused.Error;
  EXPECT_EQ(pauses, board::kLockAttempts - 1);
  EXPECT_TRUE(test_support::ReadBytes(IndexPath()) == index);
  EXPECT_EQ(test_support::ReadBytes(DataPath())[20], 1);

  // Once the writer is done, the rebuild goes through.
  asWriter([&] {
    engine::UnlockKeyedFile(*writer);
    engine::CloseKeyedFile(writer);
  });
  ASSERT_TRUE(engine::EngineOk) << engine::EngineError;
  PatchBytes(DataPath(), 20, std::string(1, '\x01'));
  const RebuildReport report = RebuildDatabase(DatabaseSpec());
  ASSERT_TRUE(report.Done) << report.Error;
  EXPECT_TRUE(report.WasModified);
  EXPECT_TRUE(dbtool::CheckDatabase(DatabaseSpec(), {true, 2}).Sound());
}

}  // namespace
}  // namespace dbtool
